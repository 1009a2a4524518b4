/*
 * Tests how the audio output in use is described: OutputStateText turns a TOutputState into one
 * line of text, and the OutputStatus fixture opens the program's windows over two test outputs,
 * then reads the status bar field, the tray tooltip and the output list that Settings shows. One
 * test starts from stored settings naming an output that neither test device has and checks that
 * the fallback is told once on standard error and shown until a new engine lists that output. The
 * other sets the state as the playing side would and waits for the status bar to follow. SetUp
 * clears the shared output state so no test sees the last one's.
 */
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/output_state.h"
#include "dialog_test_helpers.h"
#include "program_windows_fixture.h"
#include "ui/eliding_label.h"
#include "ui/output_status.h"

namespace {

// Upper bound in milliseconds for QTRY_COMPARE_WITH_TIMEOUT, which polls the status text and
// passes as soon as it matches.
constexpr int kWaitMs = 3000;

// Stored settings that select device 1 and name the output HallB, which neither device in
// TestDevices is, so opening the windows has to fall back.
const char* const kAbsentHallB =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<Schedule>\r\n"
    "  <Settings>\r\n"
    "    <AudioDevice>1</AudioDevice>\r\n"
    "    <AudioOutput Name=\"HallB\" />\r\n"
    "  </Settings>\r\n"
    "  <Events />\r\n"
    "</Schedule>\r\n";

// Searching again from at + 1 counts overlapping matches too: "aa" in "aaa" gives 2.
size_t Count(const std::string& Text, const std::string& Part) {
  size_t n = 0;
  for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1)) {
    ++n;
  }
  return n;
}

class OutputStatus : public ProgramWindows {
 protected:
  void SetUp() override {
    ProgramWindows::SetUp();
    SetOutputState({});
  }
  // HallA and HallC only, so the HallB of kAbsentHallB is absent until the test replaces the
  // engine.
  std::vector<testsupport::TestDeviceSpec> TestDevices() const override {
    return {{"HallA"}, {"HallC"}};
  }

  QString StatusText() const {
    // The whole text: the field may be cut at the window's width, and shows it in its tooltip.
    auto* field = fWindow->findChild<TElidingLabel*>(QStringLiteral("laOutputState"));
    // The tooltip must carry the full text as well, so the test fails if the two drift apart.
    EXPECT_EQ(field->toolTip(), field->FullText());
    return field->FullText();
  }
  QString TrayTip() const {
    return fWindow->findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon"))->toolTip();
  }
  // Opens Settings from the menu; returns the list it shows and its selection, then Action.
  std::vector<std::string> OpenSettings(int& Selected, std::function<void(QDialog*)> Action) {
    std::vector<std::string> shown;
    // Registered before the menu item is triggered, because the dialog runs modally inside
    // trigger() and the callback fills shown and Selected before trigger() returns.
    dialog_test::OnNextModal([&](QWidget* Dialog) {
      auto* box = Dialog->findChild<QComboBox*>(QStringLiteral("edAudioOutput"));
      for (int i = 0; i < box->count(); ++i) {
        shown.push_back(box->itemText(i).toStdString());
      }
      Selected = box->currentIndex();
      Action(static_cast<QDialog*>(Dialog));
    });
    fWindow->findChild<QAction*>(QStringLiteral("mnSettings"))->trigger();
    return shown;
  }
};

// Each case pairs a state with its line: an output alone, an output with the reason it was chosen,
// a reason with no output, and neither.
TEST(OutputStateText, NamesTheOutputAndWhy) {
  const struct {
    TOutputState State;
    const char* Text;
  } cases[] = {
      {{"HallB", false, "", 0}, "Output: HallB"},
      {{"HallA", true, "HallB is not connected: playing on the default output", 0},
       "Output: HallA (HallB is not connected: playing on the default output)"},
      {{"", false, "There is no audio output to play on", 0},
       "There is no audio output to play on"},
      {{"", false, "", 0}, "No audio output"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OutputStateText(c.State).toStdString(), c.Text);
  }
}

TEST_F(OutputStatus, AnAbsentOutputIsToldOnceAndShownUntilItIsBack) {
  WriteSettings(kAbsentHallB);
  // Capturing starts before the windows open, since the fallback is told while they open.
  testing::internal::CaptureStderr();
  OpenWindows();
  const QString fallback =
      QStringLiteral("Output: HallA (HallB is not connected: playing on the default output)");
  EXPECT_EQ(StatusText(), fallback);
  EXPECT_TRUE(TrayTip().endsWith(QStringLiteral("\n") + fallback)) << TrayTip().toStdString();
  // The number follows the fallback to the first output while the stored name stays HallB, so the
  // output can still be found by name later.
  EXPECT_EQ(Schedule->AudioDevice(), 0);
  EXPECT_EQ(Schedule->AudioDeviceName, "HallB");

  // Settings shows it, and confirming it as it is says nothing again.
  int selected = -2;
  const std::vector<std::string> shown =
      OpenSettings(selected, [](QDialog* Dialog) { Dialog->accept(); });
  // The absent output is listed after the present ones, marked as not connected, and selected at
  // index 2.
  EXPECT_EQ(shown, (std::vector<std::string>{"HallA", "HallC", "HallB (not connected)"}));
  EXPECT_EQ(selected, 2);
  const std::string told = testing::internal::GetCapturedStderr();
  // Exactly one message: neither the opening nor confirming the absent output again told it a
  // second time.
  EXPECT_EQ(Count(told, "HallB is not connected: playing on the default output."), 1u) << told;
  EXPECT_EQ(Schedule->AudioDeviceName, "HallB");

  // HallB is back, third in the list: the next opening finds it and the status bar follows.
  fEngine.emplace(std::vector<testsupport::TestDeviceSpec>{{"HallA"}, {"HallC"}, {"HallB"}});
  const std::vector<std::string> back =
      OpenSettings(selected, [](QDialog* Dialog) { Dialog->reject(); });
  EXPECT_EQ(back, (std::vector<std::string>{"HallA", "HallC", "HallB"}));
  EXPECT_EQ(selected, 2);
  // The dialog was rejected, so the index 2 comes from the opening finding HallB by name, not from
  // a confirmed choice.
  EXPECT_EQ(Schedule->AudioDevice(), 2);
  QTRY_COMPARE_WITH_TIMEOUT(StatusText(), QStringLiteral("Output: HallB"), kWaitMs);
  EXPECT_TRUE(TrayTip().endsWith(QStringLiteral("\nOutput: HallB"))) << TrayTip().toStdString();
}

TEST_F(OutputStatus, TheStateThePlayingSideSetsIsShownWithinASecond) {
  OpenWindows();
  EXPECT_EQ(StatusText(), QStringLiteral("Output: HallA"));
  SetOutputState({"HallA", true, "HallC was lost: playing on the default output", 0});
  QTRY_COMPARE_WITH_TIMEOUT(
      StatusText(), QStringLiteral("Output: HallA (HallC was lost: playing on the default output)"),
      1000);
}

}  // namespace
