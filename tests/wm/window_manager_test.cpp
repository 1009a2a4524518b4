// Cases only a real window manager shows: the frame it adds, and how it maps a window.

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/program_windows_fixture.h"

namespace {

constexpr int kWaitMs = 5000;

class WindowManager : public ProgramWindows {
 protected:
  void SetUp() override {
    ProgramWindows::SetUp();
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
      GTEST_SKIP() << "needs an X server with a window manager (scripts/lib/with_openbox)";
    }
  }

  static std::string Settings(const char* Window, bool StartMinimised, bool MinimiseToTray) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Schedule><Settings>") +
           Window + "<MinimiseToTray>" + (MinimiseToTray ? "-1" : "0") +
           "</MinimiseToTray><StartMinimised>" + (StartMinimised ? "-1" : "0") +
           "</StartMinimised></Settings></Schedule>\r\n";
  }

  // The frame once the window manager has put it around the window.
  static QRect SettledFrame(TfmMain& Window) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&Window, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&Window] { return Window.frameGeometry() != Window.geometry(); },
                                kWaitMs));
    QTest::qWait(200);
    return Window.frameGeometry();
  }

  // The window manager's own word on the window: Normal, Iconic or Withdrawn.
  static QString WmState(const QWidget& Window) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(Window.windowHandle()->winId()),
                 QStringLiteral("WM_STATE")});
    EXPECT_TRUE(xprop.waitForFinished(kWaitMs));
    const QString text = QString::fromLocal8Bit(xprop.readAllStandardOutput());
    for (const char* state : {"Normal", "Iconic", "Withdrawn"}) {
      if (text.contains(QLatin1String(state))) {
        return QLatin1String(state);
      }
    }
    return text;
  }
};

TEST_F(WindowManager, StartCloseStartLeavesTheFrameWhereItWas) {
  WriteSettings(
      Settings(R"(<Window Top="120" Left="150" Height="320" Width="720"/>)", false, false).c_str());
  TfmMain& first = OpenWindows();
  const QRect frame = SettledFrame(first);
  // The stored corner is the frame's, whatever the title bar's height.
  EXPECT_EQ(frame.topLeft(), QPoint(150, 120));
  EXPECT_NE(frame, first.geometry()) << "no frame: is a window manager running?";
  EXPECT_EQ(first.size(), QSize(720, 320));

  for (int run = 0; run < 3; ++run) {
    ASSERT_TRUE(fWindow->close());
    DestroyWindows();
    Schedule->Events->Clear();
    TfmMain& next = OpenWindows();
    EXPECT_EQ(SettledFrame(next), frame) << "run " << run;
  }
}

TEST_F(WindowManager, APlacementOffEveryScreenComesBackOntoOne) {
  WriteSettings(
      Settings(R"(<Window Top="-4000" Left="9000" Height="300" Width="700"/>)", false, false)
          .c_str());
  TfmMain& window = OpenWindows();
  const QRect frame = SettledFrame(window);
  EXPECT_TRUE(window.screen()->availableGeometry().contains(frame.topLeft()))
      << frame.x() << "," << frame.y();
}

TEST_F(WindowManager, StartMinimisedStartsMinimised) {
  // Openbox has no notification area: Minimise To Tray makes no difference there.
  for (const bool toTray : {false, true}) {
    SCOPED_TRACE(toTray ? "with Minimise To Tray" : "without");
    WriteSettings(
        Settings(R"(<Window Top="40" Left="40" Height="300" Width="700"/>)", true, toTray).c_str());
    TfmMain& window = OpenWindows();
    QTest::qWait(500);
    EXPECT_EQ(WmState(window), QStringLiteral("Iconic"));
    EXPECT_TRUE(window.isMinimized());

    // And it comes back as the second start asks.
    window.BringToFront();
    EXPECT_TRUE(QTest::qWaitFor([&window] { return WmState(window) == QStringLiteral("Normal"); },
                                kWaitMs));
    ASSERT_TRUE(window.close());
    DestroyWindows();
    Schedule->Events->Clear();
  }
}

// A desktop with a real notification area: a panel's system tray (trayer) beside openbox, and
// the window closed as the window manager closes it, from its title bar or a task list.
class WindowManagerWithTray : public WindowManager {
 protected:
  void SetUp() override {
    WindowManager::SetUp();
    if (IsSkipped()) {
      return;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("wmctrl")).isEmpty()) {
      GTEST_SKIP() << "needs trayer and wmctrl (scripts/setup installs them)";
    }
    fTray.start(
        QStringLiteral("trayer"),
        {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--widthtype"),
         QStringLiteral("request"), QStringLiteral("--SetDockType"), QStringLiteral("true")});
    ASSERT_TRUE(fTray.waitForStarted(kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, kWaitMs))
        << "trayer runs, but no notification area came";
  }
  void TearDown() override {
    DestroyWindows();
    if (fTray.state() != QProcess::NotRunning) {
      fTray.kill();
      fTray.waitForFinished(kWaitMs);
      // The other cases expect a desktop without one.
      EXPECT_TRUE(
          QTest::qWaitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, kWaitMs));
    }
    WindowManager::TearDown();
  }

  // As the window manager closes a window: it asks the client (WM_DELETE_WINDOW).
  static void CloseFromTheWindowManager(const QWidget& Window) {
    QProcess wmctrl;
    wmctrl.start(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"),
                                            QString::number(Window.windowHandle()->winId())});
    ASSERT_TRUE(wmctrl.waitForFinished(kWaitMs));
    ASSERT_EQ(wmctrl.exitCode(), 0) << wmctrl.readAllStandardError().toStdString();
  }

  // The texts of the balloons on screen.
  static std::vector<QString> Balloons() {
    std::vector<QString> texts;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible() && top->inherits("QBalloonTip")) {
        for (const QLabel* label : top->findChildren<QLabel*>()) {
          texts.push_back(label->text());
        }
      }
    }
    return texts;
  }

  QProcess fTray;
};

TEST_F(WindowManagerWithTray, ClosingHidesInTheTrayWhenTickedAndAsksWhenNot) {
  std::vector<std::string> asked;
  TModalResult answer = mrCancel;
  AskUser = [&asked, &answer](QWidget*, const std::string& Text, TMsgDlgType, TPosition,
                              TMsgDlgButtons, TMsgDlgBtn) {
    asked.push_back(Text);
    return answer;
  };
  WriteSettings(
      Settings(R"(<Window Top="60" Left="60" Height="320" Width="720"/>)", false, true).c_str());
  TfmMain& window = OpenWindows();
  SettledFrame(window);
  bool closed = false;
  QObject::connect(&window, &TfmMain::Closed, [&closed] { closed = true; });
  auto* tray = window.findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon"));
  ASSERT_NE(tray, nullptr);
  EXPECT_FALSE(tray->isVisible());

  // Minimise To Tray ticked: the window goes into the notification area, nothing is asked,
  // the program and the schedule go on, and a balloon says so.
  CloseFromTheWindowManager(window);
  ASSERT_TRUE(QTest::qWaitFor([&window] { return !window.isVisible(); }, kWaitMs));
  EXPECT_TRUE(
      QTest::qWaitFor([&window] { return WmState(window) != QStringLiteral("Normal"); }, kWaitMs));
  EXPECT_FALSE(closed);
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(tray->isVisible());
  // Docked in the panel: the icon has a place on the screen.
  EXPECT_TRUE(QTest::qWaitFor([tray] { return tray->geometry().isValid(); }, kWaitMs));
  EXPECT_TRUE(QTest::qWaitFor(
      [] {
        for (const QString& text : Balloons()) {
          if (text.contains(QStringLiteral("Exit is in the File menu"))) {
            return true;
          }
        }
        return false;
      },
      kWaitMs));

  // Back from the tray, unticked: the close asks, and Cancel keeps the window.
  window.BringToFront();
  ASSERT_TRUE(
      QTest::qWaitFor([&window] { return WmState(window) == QStringLiteral("Normal"); }, kWaitMs));
  Schedule->MinimiseToTray = false;
  CloseFromTheWindowManager(window);
  ASSERT_TRUE(QTest::qWaitFor([&asked] { return !asked.empty(); }, kWaitMs));
  EXPECT_EQ(asked, std::vector<std::string>{"Closing Sonarelle stops the schedule. Exit?"});
  QTest::qWait(300);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(WmState(window), QStringLiteral("Normal"));
  EXPECT_FALSE(closed);

  // Exit ends it.
  answer = mrYes;
  CloseFromTheWindowManager(window);
  EXPECT_TRUE(QTest::qWaitFor([&closed] { return closed; }, kWaitMs));
  EXPECT_EQ(asked.size(), 2u);
}

}  // namespace
