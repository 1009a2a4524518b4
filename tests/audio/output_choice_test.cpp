#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/engine/engine.h"
#include "audio/output_choice.h"
#include "audio/output_state.h"
#include "audio/test_output.h"
#include "model/project_classes.h"
#include "testsupport/audio_fixtures.h"
#include "testsupport/test_output.h"

namespace {

using testsupport::TestDeviceSpec;

const std::string kDataDir = SONARELLE_TEST_DATA_DIR;

class OutputChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAudioErrorReporter([this](const std::string& Message) { Told.push_back(Message); });
    SetOutputState({});
  }
  void TearDown() override { SetAudioErrorReporter(nullptr); }

  // The lines a schedule with one event writes, the output's line(s) replaced by Output.
  static std::string FileWithOutput(const std::string& Output) {
    TSchedule plain;
    plain.Events->Add(std::make_unique<TEvent>());
    std::string text = plain.SaveToText();
    const std::string line = "    <AudioDevice>0</AudioDevice>\r\n";
    const size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << text;
    return text.replace(at, line.size(), Output);
  }

  std::vector<std::string> Told;
};

TEST(ChooseOutput, StoredReferenceAgainstTheOutputsListed) {
  // As a sound server lists them: the default output first, without an id; the sinks by a
  // lasting id and a description that differs from it.
  const std::vector<TListedOutput> server = {
      {"", "Default output"}, {"hall_a", "Hall A speakers"}, {"hall_b", "Hall B speakers"}};
  // An output that gives no ids (SDL) is remembered by its name.
  const std::vector<TListedOutput> plain = {{"", "Default"}, {"", "Speakers"}, {"", "Headset"}};
  // One output is shown under another's id: the id must still find its own.
  const std::vector<TListedOutput> shadowed = {
      {"", "Default output"}, {"odd", "hall_b"}, {"hall_b", "Hall B speakers"}};
  const std::string fallback = ": playing on the default output";
  const struct {
    const char* Name;
    TOutputRef Stored;
    const std::vector<TListedOutput>* Listed;
    TOutputChoice Expected;
  } cases[] = {
      {"position only, listed", {"", "", 2}, &server, {2, false, ""}},
      {"position only, default", {"", "", 0}, &server, {0, false, ""}},
      {"position only, past the end",
       {"", "", 5},
       &server,
       {0, true, "Output number 6 is not in the list" + fallback}},
      {"no output chosen", {"", "", -1}, &server, {0, true, "No output was chosen" + fallback}},
      {"id, not its display name", {"hall_b", "", 2}, &server, {2, false, ""}},
      {"id wins over a stale position", {"hall_b", "", 1}, &server, {2, false, ""}},
      {"id wins over a position past the end", {"hall_a", "", 9}, &server, {1, false, ""}},
      {"display name from a file before ids", {"Hall B speakers", "", 0}, &server, {2, false, ""}},
      {"id compared exactly",
       {"Hall_B", "", 2},
       &server,
       {0, true, "Hall_B is not connected" + fallback}},
      {"id absent, said by its shown name",
       {"hall_c", "Hall C speakers", 2},
       &server,
       {0, true, "Hall C speakers is not connected" + fallback}},
      {"id absent, never seen",
       {"hall_c", "", 2},
       &server,
       {0, true, "hall_c is not connected" + fallback}},
      {"no ids: by name", {"Headset", "", 1}, &plain, {2, false, ""}},
      {"no ids: absent",
       {"Headphones", "", 1},
       &plain,
       {0, true, "Headphones is not connected" + fallback}},
      {"id before another's display name", {"hall_b", "", 1}, &shadowed, {2, false, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TOutputChoice got = ChooseOutput(c.Stored, *c.Listed);
    EXPECT_EQ(got.Position, c.Expected.Position);
    EXPECT_EQ(got.Fallback, c.Expected.Fallback);
    EXPECT_EQ(got.Why, c.Expected.Why);
  }
  // With nothing listed there is nothing to fall back to: the position stays, said so.
  for (const TOutputRef& stored : {TOutputRef{"", "", 3}, TOutputRef{"hall_b", "Hall B", 3}}) {
    const TOutputChoice got = ChooseOutput(stored, {});
    EXPECT_EQ(got.Position, 3);
    EXPECT_FALSE(got.Fallback);
    EXPECT_EQ(got.Why, "There is no audio output to play on");
  }
}

TEST_F(OutputChoice, TheStoredNameWinsAndAnAbsentOutputPlaysOnTheDefaultOne) {
  struct Case {
    const char* Name;
    std::vector<TestDeviceSpec> Devices;
    const char* Stored;  // the file's output lines
    int32_t Position;    // the schedule's and every event's position afterwards
    TOutputState State;
    const char* Saved;  // the output lines written back
  };
  const std::string notConnected = "HallB is not connected: playing on the default output";
  const std::string pastTheEnd =
      "Output number 6 is not in the list: playing on the default output";
  const Case cases[] = {
      {"old file without a name",
       {{"HallA"}, {"HallB"}, {"HallC"}},
       "    <AudioDevice>2</AudioDevice>\r\n",
       2,
       {"HallC", false, ""},
       "    <AudioDevice>2</AudioDevice>\r\n"},
      {"name at its own position",
       {{"HallA"}, {"HallB"}},
       "    <AudioDevice>1</AudioDevice>\r\n    <AudioOutput Name=\"HallB\" />\r\n",
       1,
       {"HallB", false, ""},
       "    <AudioDevice>1</AudioDevice>\r\n    <AudioOutput Name=\"HallB\" />\r\n"},
      {"name found at another position",
       {{"HallA"}, {"HallC"}, {"HallB"}},
       "    <AudioDevice>1</AudioDevice>\r\n    <AudioOutput Name=\"HallB\" />\r\n",
       2,
       {"HallB", false, ""},
       "    <AudioDevice>2</AudioDevice>\r\n    <AudioOutput Name=\"HallB\" />\r\n"},
      // Its position now holds another device: that one must not sound instead.
      {"name absent",
       {{"HallA"}, {"HallC"}},
       "    <AudioDevice>1</AudioDevice>\r\n    <AudioOutput Name=\"HallB\" />\r\n",
       0,
       {"HallA", true, notConnected},
       "    <AudioDevice>0</AudioDevice>\r\n    <AudioOutput Name=\"HallB\" />\r\n"},
      // Without a name the position is all there is: it stays for when the device is back.
      {"index past the end",
       {{"HallA"}, {"HallB"}},
       "    <AudioDevice>5</AudioDevice>\r\n",
       5,
       {"HallA", true, pastTheEnd},
       "    <AudioDevice>5</AudioDevice>\r\n"},
      // The largest position a file can hold: told as the user counts, kept as stored.
      {"largest position",
       {{"HallA"}, {"HallB"}},
       "    <AudioDevice>2147483647</AudioDevice>\r\n",
       2147483647,
       {"HallA", true,
        "Output number 2147483648 is not in the list: playing on the default output"},
       "    <AudioDevice>2147483647</AudioDevice>\r\n"},
      // What a blank Settings stored before: the events still sound.
      {"no output chosen",
       {{"HallA"}, {"HallB"}},
       "    <AudioDevice>-1</AudioDevice>\r\n",
       -1,
       {"HallA", true, "No output was chosen: playing on the default output"},
       "    <AudioDevice>-1</AudioDevice>\r\n"},
      {"no output at all",
       {{"Broken", true}},
       "    <AudioDevice>1</AudioDevice>\r\n    <AudioOutput Name=\"HallB\" />\r\n",
       1,
       {"", false, "There is no audio output to play on"},
       "    <AudioDevice>1</AudioDevice>\r\n    <AudioOutput Name=\"HallB\" />\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::TestEngine engine(c.Devices);
    std::vector<std::string> names;
    InitAudioDevices(names);
    Told.clear();
    SetOutputState({});
    TSchedule schedule;
    schedule.LoadFromText(FileWithOutput(c.Stored), "test");

    // Resolved at start and again whenever the list is read afresh: told once.
    for (int pass = 0; pass < 2; ++pass) {
      UseScheduleOutput(schedule);
    }
    EXPECT_EQ(schedule.AudioDevice(), c.Position);
    EXPECT_EQ(schedule.Events->GetItem(0)->AudioDevice, c.Position);
    const TOutputState state = OutputState();
    EXPECT_EQ(state.Device, c.State.Device);
    EXPECT_EQ(state.Fallback, c.State.Fallback);
    EXPECT_EQ(state.Why, c.State.Why);
    EXPECT_EQ(Told, c.State.Fallback ? std::vector<std::string>{c.State.Why + "."}
                                     : std::vector<std::string>{});
    EXPECT_EQ(schedule.SaveToText(), FileWithOutput(c.Saved));
  }
}

TEST_F(OutputChoice, ResolvingComparesTheRememberedNameOnly) {
  testsupport::TestEngine engine({{"Hall"}, {"Hall B"}, {"hallb"}});
  std::vector<std::string> names;
  InitAudioDevices(names);
  const struct {
    const char* Stored;
    int32_t Found;
  } cases[] = {{"Hall B", 1}, {"hallb", 2},    {"HallB", -1}, {"Hall", 0},
               {"", -1},      {"Hall B ", -1}, {"test2", 2},  {"test3", -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(FindAudioDevice(c.Stored), c.Found) << '"' << c.Stored << '"';
  }
  // Remembered by the lasting id its output gives; a name stored before ids still finds it.
  EXPECT_EQ(AudioDeviceName(1), "test1");
  EXPECT_EQ(AudioDeviceName(3), "");
  EXPECT_EQ(AudioDeviceName(-1), "");
}

TEST_F(OutputChoice, TheRecordNamesTheOutputAnEventPlaysOn) {
  {
    testsupport::TestEngine engine({{"Hall"}, {"Hall B"}});
    std::vector<std::string> names;
    InitAudioDevices(names);
    // A position without a device plays, and is recorded, on the default output.
    const struct {
      int32_t Position;
      const char* Named;
    } cases[] = {{1, "Hall B"}, {0, "Hall"}, {2, "Hall"}, {-1, "Hall"}};
    for (const auto& c : cases) {
      EXPECT_EQ(PlayingOutputName(c.Position), c.Named) << c.Position;
    }
  }
  testsupport::TestEngine none(std::vector<TestDeviceSpec>{});
  std::vector<std::string> names;
  InitAudioDevices(names);
  ASSERT_TRUE(names.empty());
  EXPECT_EQ(PlayingOutputName(0), "");
}

TEST_F(OutputChoice, AnEventOnAPositionWithoutDevicePlaysOnTheDefaultOutputRecordedOnce) {
  testoutput::OneTestDevice output;
  const std::string file = fixtures::MakeLevelFile(kDataDir, "choice_level.wav", 44100, 8192);
  ASSERT_FALSE(file.empty());
  const uint64_t before = OutputState().Changes;
  for (const int32_t position : {7, -1}) {
    SCOPED_TRACE(position);
    // Many events due at once on the missing position change the state once.
    std::vector<std::unique_ptr<TEvent>> events;
    for (int i = 0; i < 3; ++i) {
      events.push_back(std::make_unique<TEvent>());
      events.back()->AudioFile = file;
      events.back()->AudioDevice = position;
      ASSERT_TRUE(events.back()->Play());
    }
    const std::vector<testoutput::Frame> out = testoutput::Pull(512);
    EXPECT_NEAR(out[100].Left, 3 * 0.25f, 1e-4);
    for (auto& event : events) {
      event->Stop();
    }
    testoutput::Pull(2048);
    testoutput::DeliverNotifications();
  }
  const TOutputState state = OutputState();
  EXPECT_EQ(state.Changes, before + 2);
  EXPECT_EQ(state.Device, "Test output");
  EXPECT_TRUE(state.Fallback);
  EXPECT_EQ(state.Why, "No output was chosen: playing on the default output");
  // The firing path never opens a message box.
  EXPECT_TRUE(Told.empty());
}

}  // namespace
