/*
 * Tests the event properties dialog's preview, which plays the event's audio into a test output
 * device while the dialog is open. Each test sets fields on `item`, opens the dialog, presses
 * `btPreview` and calls `DeliverNotifications` so status changes reach the dialog. It then pulls
 * frames from the output and counts how many are not silent. `Previewing()` reads the state from
 * the preview button's caption and, on every call, also checks that the SET buttons and fade
 * fields are enabled to match. Pulling, status changes, dialog closes and key presses are checked
 * together, so playing, stopping and closing stay consistent.
 */
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "audio/test_output.h"
#include "testsupport/audio_fixtures.h"
#include "ui/event_properties_fixture.h"

namespace {

using namespace testoutput;

// The data directory comes from the `SONARELLE_TEST_DATA_DIR` macro, so the build has to define it
// for this file to compile.
const std::string kDataDir = SONARELLE_TEST_DATA_DIR;
// Played at 0 dB, a pulled frame equals this level exactly; the volume test scales it by
// 10^(dB/20) instead.
constexpr float kLevel = 0.5f;  // every sample of the level file

std::string LevelFile() {
  // The file is 30 * kRate frames (30 s), long enough for the 10 s to 20 s range and the 12.345 s
  // position used below.
  return fixtures::MakeLevelFile(kDataDir, "editor_level_30s.wav", 30 * kRate, 16384);
}

// The test output mixes at most what a stream's decoder keeps ready: pull in blocks.
std::vector<Frame> PullBlocks(int64_t Frames) {
  // Reserving the full count up front lets the blocks be appended without regrowing the vector.
  std::vector<Frame> all;
  all.reserve(static_cast<size_t>(Frames));
  for (int64_t done = 0; done < Frames;) {
    // Each pull takes at most 4096 frames; for 10000 frames that is 4096, 4096, then 1808.
    const int64_t n = std::min<int64_t>(4096, Frames - done);
    const std::vector<Frame> part = Pull(n);
    all.insert(all.end(), part.begin(), part.end());
    done += n;
  }
  return all;
}

// A stop ends with this ramp to silence; what comes after it is silent.
constexpr int64_t kStopRamp = kRate / 100;

// Counts frames in which either channel is exactly non-zero. Frames inside the stop ramp are quiet
// but not zero, so callers pull `kStopRamp` frames first before expecting a count of 0.
int64_t Sounding(const std::vector<Frame>& Frames) {
  int64_t n = 0;
  for (const Frame& f : Frames) {
    // The bool is added as 0 or 1.
    n += f.Left != 0.0f || f.Right != 0.0f;
  }
  return n;
}

// Adds a test output device to the dialog fixture so the preview has somewhere to play.
class EventPropertiesPreviewTest : public EventPropertiesTest {
 public:
  // The base setup runs first, then the device is created, so each test starts with a fresh
  // output.
  void SetUp() override {
    EventPropertiesTest::SetUp();
    Output.emplace();
  }

  // Besides returning the state, every call asserts that SET is enabled only while previewing and
  // that the fade fields are disabled only while previewing. When the preview is not playing, it
  // also checks that the caption has gone back to "Preview".
  bool Previewing() {
    const bool previewing = Find<QPushButton>("btPreview")->text() == "Stop";
    EXPECT_EQ(Find<QPushButton>("btAudioSetStart")->isEnabled(), previewing);
    EXPECT_EQ(Find<QPushButton>("btAudioSetEnd")->isEnabled(), previewing);
    EXPECT_EQ(Field("edAudioFadeInTime")->isEnabled(), !previewing);
    EXPECT_EQ(Field("edAudioFadeOutTime")->isEnabled(), !previewing);
    if (!previewing) {
      EXPECT_EQ(Find<QPushButton>("btPreview")->text(), "Preview");
    }
    return previewing;
  }

  // Held as an optional so it is built in SetUp, after the base fixture has set up.
  std::optional<OneTestDevice> Output;
};

TEST_F(EventPropertiesPreviewTest, PlaysTheFieldsFromStartToStopAndEndsByItself) {
  item->AudioFile = LevelFile();
  item->RangeStart = 10000;
  item->RangeEnd = 20000;
  item->SetName("Stored name");
  Open();
  EXPECT_FALSE(Previewing());
  Find<QLineEdit>("edName")->setText("Edited name");
  // Changing the stop seconds from 20 to 15 shortens the range to 10 s through 15 s.
  Field("edAudioEndSec")->SetValue(15);  // the preview plays what the fields hold

  Click("btPreview");
  DeliverNotifications();
  EXPECT_EQ(item->Status(), csPlaying);
  EXPECT_TRUE(Previewing());
  // Starting the preview writes the range fields into the event (RangeEnd becomes 15000) but
  // leaves the name alone.
  EXPECT_EQ(item->RangeStart, 10000);
  EXPECT_EQ(item->RangeEnd, 15000);
  EXPECT_EQ(item->Name(), "Stored name");

  const std::vector<Frame> played = PullBlocks(5 * kRate);
  // 15 s minus 10 s gives 5 s, so exactly 5 * kRate frames sound, and the last one is still at
  // full level.
  EXPECT_EQ(Sounding(played), 5 * kRate);
  EXPECT_FLOAT_EQ(played.back().Left, kLevel);
  DeliverNotifications();
  // The preview is still on after exactly the range has been pulled; the stop comes with the next
  // pull.
  EXPECT_TRUE(Previewing());

  // Pulling past the range end stops the event. Once notifications are delivered, the button goes
  // back to "Preview".
  const std::vector<Frame> after = Pull(kRate / 10);
  DeliverNotifications();
  EXPECT_EQ(Sounding(after), 0);
  EXPECT_EQ(item->Status(), csStopped);
  EXPECT_FALSE(Previewing());
}

TEST_F(EventPropertiesPreviewTest, StopClickEndsItAndTheVolumeFieldActsOnlyWhilePlaying) {
  item->AudioFile = LevelFile();
  Open();
  Click("btPreview");
  DeliverNotifications();
  ASSERT_TRUE(Previewing());

  Field("edVolume")->SetValue(-20);
  EXPECT_EQ(item->LiveVolume(), -20);
  std::vector<Frame> out = Pull(kRate / 10);
  // At -20 dB the gain is 10^(-20/20) = 0.1, so a sample of 0.5 comes out as 0.05.
  EXPECT_NEAR(out.back().Left, kLevel * std::pow(10.0, -20.0 / 20), 1e-4);
  // Half-typed text above 0 dB does not drive the output past full scale.
  TypeInto("edVolume", "5");
  // A typed 5 is clamped to 0 for the live output.
  EXPECT_EQ(item->LiveVolume(), 0);
  EXPECT_EQ(item->Volume(), 0);  // OK stores the field later; the preview leaves Volume alone

  Click("btPreview");  // reads "Stop"
  EXPECT_EQ(item->Status(), csStopped);
  DeliverNotifications();
  EXPECT_FALSE(Previewing());
  // Skip the ramp to silence before counting sounding frames.
  Pull(kStopRamp);
  EXPECT_EQ(Sounding(Pull(kRate / 10)), 0);

  Field("edVolume")->SetValue(-40);
  // Once stopped, the volume field no longer reaches the live volume, which keeps its last value
  // of 0.
  EXPECT_EQ(item->LiveVolume(), 0);
}

TEST_F(EventPropertiesPreviewTest, SetButtonsTakeThePlayingPosition) {
  item->AudioFile = LevelFile();
  item->FadeInTime = 1000;
  Open();
  Click("btPreview");
  DeliverNotifications();
  // 544415 frames is 12.345 s at the test output's rate.
  PullBlocks(544415);  // 12.345 s
  ASSERT_EQ(item->Position(), 12345);

  Click("btAudioSetEnd");
  // The stop fields take the current position: 12345 ms splits into 0 min, 12 s and 345 ms.
  EXPECT_EQ(Position("edAudioEnd"), "0:12:345");
  // The start check runs after each of the three writes: 12 s plus the 1 s fade-in passes
  // the stop, so the seconds are stepped down once; 11.345 s plus 1 s does not.
  Click("btAudioSetStart");
  EXPECT_EQ(Position("edAudioStart"), "0:11:345");
  // Setting a position does not interrupt the preview.
  EXPECT_EQ(item->Status(), csPlaying);
}

TEST_F(EventPropertiesPreviewTest, EveryCloseStopsTheSound) {
  enum How { kOK, kCancel, kEscape };
  // Three passes run in one test, one for each way of closing: OK, Cancel and Escape.
  for (const How how : {kOK, kCancel, kEscape}) {
    SCOPED_TRACE(how);
    item->AudioFile = LevelFile();
    // The name is reset on every pass, because the OK pass stores "Saved" into the same event.
    item->SetName("");
    Open();
    Find<QLineEdit>("edName")->setText("Saved");
    Click("btPreview");
    DeliverNotifications();
    ASSERT_TRUE(Previewing());
    // The preview is really sounding before the close.
    ASSERT_GT(Sounding(Pull(1000)), 0);

    if (how == kOK) {
      Click("btOK");
    } else if (how == kCancel) {
      Click("btCancel");
    } else {
      QTest::keyClick(dialog.get(), Qt::Key_Escape);
    }
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(item->Status(), csStopped);
    Pull(kStopRamp);
    EXPECT_EQ(Sounding(Pull(kRate / 10)), 0);
    DeliverNotifications();
    EXPECT_FALSE(Previewing());
    // Only OK stores the edited name; Cancel and Escape leave it empty.
    EXPECT_EQ(item->Name(), how == kOK ? "Saved" : "");
  }
}

TEST_F(EventPropertiesPreviewTest, EnterPressesTheFocusedButtonRatherThanOk) {
  item->AudioFile = LevelFile();
  item->SetName("Kept");
  Open();
  Find<QLineEdit>("edName")->setText("Changed");
  auto* preview = Find<QPushButton>("btPreview");
  preview->setFocus();
  // Return on the focused preview button starts the preview instead of accepting through the
  // default OK button.
  QTest::keyClick(preview, Qt::Key_Return);
  DeliverNotifications();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(Previewing());

  auto* cancel = Find<QPushButton>("btCancel");
  cancel->setFocus();
  QTest::keyClick(cancel, Qt::Key_Return);
  EXPECT_FALSE(dialog->isVisible());
  // Return on the focused Cancel button rejects the dialog, so the edited name is not stored and
  // the preview stops.
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_EQ(item->Name(), "Kept");
  EXPECT_EQ(item->Status(), csStopped);
}

TEST_F(EventPropertiesPreviewTest, APreviewThatCannotStartChangesNothing) {
  const std::pair<std::string, const char*> cases[] = {
      {std::string(), "The preview cannot play: No audio file is chosen."},
      {kDataDir + "/editor_missing.wav", "does not exist."},
      {fixtures::MakeNonAudioFile(kDataDir, "editor_not_audio.wav"), "cannot be read."}};
  for (const auto& [file, why] : cases) {
    SCOPED_TRACE(file);
    item->AudioFile = file;
    // Warnings are cleared for each case so the count below covers just this attempt.
    warnings.clear();
    Open();
    Click("btPreview");
    DeliverNotifications();
    EXPECT_EQ(item->Status(), csStopped);
    EXPECT_FALSE(Previewing());
    // Nothing starts, so even the first thousand frames are silent.
    EXPECT_EQ(Sounding(Pull(1000)), 0);
    // It says why, once.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(why), std::string::npos) << warnings[0];
    // The dialog is closed before the next case opens it again.
    Click("btCancel");
  }
}

TEST_F(EventPropertiesPreviewTest, AHandlerCarriedToAnotherEventOutlivesTheDialogSafely) {
  item->AudioFile = LevelFile();
  Open();
  Click("btPreview");
  // Cancel comes straight after the click, before the notifications are delivered.
  Click("btCancel");
  DeliverNotifications();
  TEvent copy;
  copy.Assign(*item);  // carries the dialog's handler, as a caller's copy after OK does
  // The copy's status handler is the dialog's, so it points back at the dialog.
  ASSERT_TRUE(copy.OnStatusChange);
  // Destroys the dialog while the copy still holds its handler.
  dialog.reset();
  // Would reach the destroyed dialog's controls without the guard in the handler.
  copy.SetStatus(csPlaying);
  // There are no expectations here: the test passes if both status changes run without crashing.
  copy.SetStatus(csStopped);
}

}  // namespace
