/*
 * Checks that the program's windows, opened through the ProgramWindows fixture, use one text size
 * and show their labels and buttons whole and away from the borders. TextWidgets collects each
 * window's text-showing widgets. Every test shows a window before measuring, so its layout has
 * sized the widgets.
 */
#include <QAbstractButton>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

#include "program_windows_fixture.h"
#include "ui/pictures.h"

namespace {

class WindowLook : public ProgramWindows {
 protected:
  // The widgets that show text; headings and pictures aside.
  static QList<QWidget*> TextWidgets(QWidget* Window) {
    QList<QWidget*> found;
    for (QWidget* widget : Window->findChildren<QWidget*>()) {
      const QString name = widget->objectName();
      // Three widgets are left out by object name, along with any widget hidden within the window,
      // such as one whose parent inside the window is hidden.
      if (name == QStringLiteral("laBanner") || name == QStringLiteral("imBadge") ||
          name == QStringLiteral("JvClock1") || !widget->isVisibleTo(Window)) {
        continue;
      }
      // qobject_cast also matches subclasses, so check boxes, radio buttons and push buttons all
      // count as QAbstractButton.
      if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget) ||
          qobject_cast<QComboBox*>(widget) || qobject_cast<QLineEdit*>(widget) ||
          qobject_cast<QTableView*>(widget)) {
        found.append(widget);
      }
    }
    return found;
  }
};

TEST_F(WindowLook, EveryWindowUsesOneTextSize) {
  TfmMain& main = OpenWindows();
  // QFontInfo gives the pixel size of the font actually resolved, so fonts set in points and in
  // pixels compare alike.
  const int size = QFontInfo(ProgramFont()).pixelSize();
  for (QWidget* window : {static_cast<QWidget*>(&main), static_cast<QWidget*>(fmEventProperties),
                          static_cast<QWidget*>(fmAbout), static_cast<QWidget*>(fmSettings)}) {
    window->show();
    for (QWidget* widget : TextWidgets(window)) {
      EXPECT_EQ(QFontInfo(widget->font()).pixelSize(), size)
          << window->objectName().toStdString() << "." << widget->objectName().toStdString();
    }
    // The main window stays shown as the fixture left it, while each dialog is hidden before the
    // next one is shown.
    if (window != &main) {
      window->hide();
    }
  }
}

TEST_F(WindowLook, TheEditorsLabelsAreNotCut) {
  OpenWindows();
  fmEventProperties->show();
  for (QLabel* label : fmEventProperties->findChildren<QLabel*>()) {
    // A size hint wider than the label means its text is clipped.
    EXPECT_LE(label->sizeHint().width(), label->width()) << label->objectName().toStdString();
    // mapTo gives the label's top-left corner in the window's coordinates, and the whole rectangle
    // must lie inside the window.
    const QRect placed(label->mapTo(fmEventProperties, QPoint(0, 0)), label->size());
    EXPECT_TRUE(fmEventProperties->rect().contains(placed)) << label->objectName().toStdString();
  }
}

TEST_F(WindowLook, TextsInTheAboutBoxAndSettingsKeepOffTheBordersAndAreNotCut) {
  OpenWindows();
  constexpr int kMargin = 6;
  for (QWidget* window : {static_cast<QWidget*>(fmAbout), static_cast<QWidget*>(fmSettings)}) {
    window->show();
    // For a 400x300 window this gives x 6, y 6, 388 wide and 288 high.
    const QRect inside = window->rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    for (QWidget* widget : TextWidgets(window)) {
      const std::string where =
          window->objectName().toStdString() + "." + widget->objectName().toStdString();
      const QRect placed(widget->mapTo(window, QPoint(0, 0)), widget->size());
      EXPECT_TRUE(inside.contains(placed)) << where << " at " << placed.x() << "," << placed.y()
                                           << " " << placed.width() << "x" << placed.height();
      if (qobject_cast<QLabel*>(widget)) {
        EXPECT_LE(widget->sizeHint().width(), widget->width()) << where << ": text cut";
      } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        // A push button's hint has a style minimum; its text, icon and padding must fit.
        const int needed = button->fontMetrics().horizontalAdvance(button->text()) +
                           (button->icon().isNull() ? 0 : button->iconSize().width() + 4) + 8;
        // For example, 60 px of text and a 16 px icon need 60+16+4+8 = 88 px of width.
        EXPECT_LE(needed, button->width()) << where << ": text cut";
      }
    }
    window->hide();
  }
}

}  // namespace
