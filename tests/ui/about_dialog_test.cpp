/*
 * Checks the About dialog: its title, name, version and badge picture, that its two links go out
 * through the desktop URL handlers, and that Enter, Esc and a click on OK each close it with the
 * accepted result.
 */
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <memory>

#include <gtest/gtest.h>

#include "dialog_test_helpers.h"
#include "ui/about_dialog.h"

namespace {

// QDesktopServices passes the URLs to this object's slot named "Open", so clicked links are
// recorded instead of being opened.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> Opened;

 public slots:
  void Open(const QUrl& Url) { Opened.append(Url); }
};

TEST(AboutDialog, ShowsProductNameAndFileVersion) {
  TfmAbout About;
  About.show();
  EXPECT_EQ(About.windowTitle(), "About");
  EXPECT_EQ(About.findChild<QLabel*>("laProgramName")->text(), "Sonarelle");
  EXPECT_EQ(About.findChild<QLabel*>("laProgramVersion")->text(), "Version 1.3.0.0");
  const QLabel* Badge = About.findChild<QLabel*>("imBadge");
  ASSERT_NE(Badge, nullptr);
  EXPECT_FALSE(Badge->pixmap().isNull()) << "the badge picture is missing from the resources";
}

TEST(AboutDialog, LinksOpenTheMakersPageAndMailAddress) {
  UrlCatcher Catcher;
  QDesktopServices::setUrlHandler("https", &Catcher, "Open");
  QDesktopServices::setUrlHandler("mailto", &Catcher, "Open");
  TfmAbout About;
  About.show();
  QTest::mouseClick(About.findChild<QLabel*>("laWebLink"), Qt::LeftButton);
  QTest::mouseClick(About.findChild<QLabel*>("laEmail"), Qt::LeftButton);
  // The handlers are removed before the assertions, so a failing assertion cannot leave them
  // registered for later tests.
  QDesktopServices::unsetUrlHandler("https");
  QDesktopServices::unsetUrlHandler("mailto");

  // The URLs come in click order: the web link first, then the mail address.
  ASSERT_EQ(Catcher.Opened.size(), 2);
  EXPECT_EQ(Catcher.Opened[0].scheme(), "https");
  EXPECT_EQ(Catcher.Opened[0].path(), "/software/Sonarelle/");
  EXPECT_TRUE(Catcher.Opened[0].host().endsWith(".example"));
  EXPECT_EQ(Catcher.Opened[1].scheme(), "mailto");
  EXPECT_TRUE(Catcher.Opened[1].path().endsWith("@veltrano.example"));
}

TEST(AboutDialog, EnterEscAndOkCloseWithTheOkResult) {
  struct Case {
    const char* Name;
    std::function<void(QWidget*)> Press;
  };
  const Case Cases[] = {
      {"Enter", [](QWidget* W) { QTest::keyClick(dialog_test::KeyTarget(W), Qt::Key_Return); }},
      {"Esc", [](QWidget* W) { QTest::keyClick(dialog_test::KeyTarget(W), Qt::Key_Escape); }},
      {"OK click",
       [](QWidget* W) { QTest::mouseClick(W->findChild<QPushButton*>("btOK"), Qt::LeftButton); }},
  };
  TfmAbout About;
  for (const Case& C : Cases) {
    // The press is handed over before exec because exec does not return until the dialog closes.
    // The same dialog is reused for every case, so each case also shows that it opens again after
    // closing.
    dialog_test::OnNextModal(C.Press);
    EXPECT_EQ(About.exec(), QDialog::Accepted) << C.Name;
    EXPECT_FALSE(About.isVisible()) << C.Name;
  }
}

}  // namespace

#include "about_dialog_test.moc"
