#include "ui/about_dialog.h"

#include "ui/pictures.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QUrl>

#include "support/product_info.h"

TfmAbout* fmAbout = nullptr;

// Handed to QDesktopServices by the two link handlers; the mail target uses the mailto scheme, so
// the desktop's mail program receives it.
const char* const TfmAbout::WebLinkUrl = "https://www.veltrano.example/software/Sonarelle/";
const char* const TfmAbout::EmailUrl = "mailto:info@veltrano.example";

namespace {

// Places a label at fixed coordinates in the program's font and leaves text and size to the
// caller; with no layout, the caller must call adjustSize after setting text.
QLabel* SmallLabel(QWidget* Parent, const char* Name, int Left, int Top) {
  auto* Label = new QLabel(Parent);
  Label->setObjectName(Name);
  Label->setFont(ProgramFont());
  Label->move(Left, Top);
  return Label;
}

// Makes a label look like a link: blue text and a pointing-hand cursor, sized to its caption. It
// only reacts to clicks once the caller installs TfmAbout as its event filter.
QLabel* LinkLabel(QWidget* Parent, const char* Name, int Left, int Top, const QString& Caption) {
  QLabel* Label = SmallLabel(Parent, Name, Left, Top);
  Label->setText(Caption);
  QPalette Colours = Label->palette();
  Colours.setColor(QPalette::WindowText, Qt::blue);
  Label->setPalette(Colours);
  Label->setCursor(Qt::PointingHandCursor);
  Label->adjustSize();
  return Label;
}

}  // namespace

// A tool window with a title and a close button only; no minimize or maximize buttons.
TfmAbout::TfmAbout(QWidget* Parent)
    : QDialog(Parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
  // The resources live in a static library: the linker would drop them otherwise.
  Q_INIT_RESOURCE(about);

  setObjectName("fmAbout");
  setWindowTitle("About");
  // The banner's and badge's geometry below are laid out for this 342-pixel width.
  setFixedSize(342, 203);
  setFont(ProgramFont());
  QPalette Background = palette();
  Background.setColor(QPalette::Window, Qt::white);
  Background.setColor(QPalette::WindowText, Qt::black);
  setPalette(Background);
  setAutoFillBackground(true);

  laBanner = new QLabel(this);
  laBanner->setObjectName("laBanner");
  laBanner->setGeometry(0, 0, 342, 45);
  laBanner->setAlignment(Qt::AlignCenter);
  laBanner->setWordWrap(false);
  laBanner->setTextFormat(Qt::RichText);
  // Rich text lets the first letter carry its own colour inside a single label.
  laBanner->setText(
      "<div style=\"font-family: Arial; font-size: 16pt; font-weight: bold;\">"
      "<span style=\"color: red;\">V</span><span style=\"color: black;\">eltrano</span></div>"
      "<div style=\"font-family: Arial; font-size: 10pt; color: black;\">"
      "Sound software for schools and workplaces</div>");

  imBadge = new QLabel(this);
  imBadge->setObjectName("imBadge");
  imBadge->setGeometry(4, 51, 334, 95);
  // Loaded from the resource path, which is only reachable after the Q_INIT_RESOURCE call above.
  imBadge->setPixmap(QPixmap(":/about/badge.jpg"));

  laProgramName = SmallLabel(this, "laProgramName", 8, 152);
  laProgramVersion = SmallLabel(this, "laProgramVersion", 120, 152);
  laCopyright = SmallLabel(this, "laCopyright", 247, 152);
  laCopyright->setText(QString::fromUtf8("\u00a9 2026 Veltrano"));
  // The label has no layout, so it must be sized before the move below can use its width.
  laCopyright->adjustSize();
  // Kept off the right border whatever the font makes of its width.
  laCopyright->move(width() - 8 - laCopyright->width(), laCopyright->y());

  laWebLink = LinkLabel(this, "laWebLink", 8, 174, "veltrano.example");
  laEmail = LinkLabel(this, "laEmail", 120, 174, "info@veltrano.example");
  // The dialog filters the link labels' events, so plain QLabels can act as links without a
  // subclass.
  laWebLink->installEventFilter(this);
  laEmail->installEventFilter(this);

  btOK = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), "OK", this);
  btOK->setObjectName("btOK");
  btOK->setGeometry(259, 170, 75, 25);
  // Default button, so Enter accepts the dialog.
  btOK->setDefault(true);
  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
}

// spontaneous() is true for shows the window system causes, such as restoring from minimized; only
// a show asked for by the program refreshes the labels and refocuses OK.
void TfmAbout::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  if (!Event->spontaneous()) {
    FormShow();
  }
}

// Reads name and version on every show; adjustSize is needed because the labels have no layout.
// Focus goes to OK so that Enter and Space act on it.
void TfmAbout::FormShow() {
  laProgramName->setText(product_info::ProductName);
  laProgramName->adjustSize();
  laProgramVersion->setText(QString("Version ") + product_info::FileVersion);
  laProgramVersion->adjustSize();
  btOK->setFocus(Qt::ActiveWindowFocusReason);
}

// Only a bare Esc is taken here; Shift+Esc and every other key go to QDialog.
void TfmAbout::keyPressEvent(QKeyEvent* Event) {
  // OK is also the cancel button: Esc closes with the OK result, as a click does.
  if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
    btOK->click();
    return;
  }
  QDialog::keyPressEvent(Event);
}

// The link acts on the left-button release, not the press, and the event is consumed. Any other
// event, button or watched object falls through to QDialog.
bool TfmAbout::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
    if (Watched == laWebLink) {
      laWebLinkClick();
      return true;
    }
    if (Watched == laEmail) {
      laEmailClick();
      return true;
    }
  }
  return QDialog::eventFilter(Watched, Event);
}

// Whether a program took the link is not reported: nothing is shown either way.
void TfmAbout::laWebLinkClick() {
  QDesktopServices::openUrl(QUrl(WebLinkUrl));
}

void TfmAbout::laEmailClick() {
  QDesktopServices::openUrl(QUrl(EmailUrl));
}
