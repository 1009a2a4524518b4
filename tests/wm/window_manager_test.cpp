// Cases only a real window manager shows: the frame it adds, and how it maps a window.

#include <QProcess>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
