/*
 * Tests for TSchedule: its new state and setters, the exact text that SaveToFile and SaveToText
 * write, what LoadFromFile and LoadFromText read back, how loading treats missing, odd or damaged
 * input, and how a failed save leaves the disk and the Modified flag. Snapshot turns a schedule,
 * including state the file does not hold, into one string, so a whole schedule can be compared in
 * one check. FillExample builds the fixed two-event schedule that several tests start from. The
 * FailedWrite fixture first saves that schedule, then makes an unsaved change, and only then
 * installs the notice hook, so each of its tests sees only what the failing save does. Files go
 * into a fresh directory from FreshTestDir, and the tests check the bytes on disk directly.
 */
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <pugixml.hpp>

#include "model/project_classes.h"
#include "model/ticker.h"
#include "model/xml_helpers.h"
#include "testsupport/test_files.h"

namespace fs = std::filesystem;

namespace {

using testfiles::FileNamesIn;
using testfiles::FreshTestDir;
using testfiles::ReadBytes;
using testfiles::WriteBytes;

// Everything the file holds, plus what loading must also leave alone, as comparable text.
std::string Snapshot(const TSchedule& S, bool WithUIDs = true) {
  // The root name "S" is only a container. Each part is written with the same writers the file
  // uses, so the two sides of a comparison are always formatted alike.
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("S");
  S.MainFormPos->SaveToXML(root);
  WriteIntElem(root, "AudioDevice", S.AudioDevice());
  WriteBoolElem(root, "MinimiseToTray", S.MinimiseToTray);
  WriteBoolElem(root, "StartMinimised", S.StartMinimised);
  // Modified, each event's UID and each event's device are not stored in the file. They are added
  // here so that a load that silently changes them still shows up as a difference.
  WriteBoolElem(root, "Modified", S.Modified());
  S.Defaults->SaveToXML(root.append_child("Defaults"));
  S.Events->SaveToXML(root);
  // Events are written in list order, so a load that reorders events also changes the snapshot.
  // Pass WithUIDs false when comparing against a loaded schedule, because loaded events are
  // checked to carry UID -1.
  for (int32_t i = 0; i < S.Events->Count(); ++i) {
    if (WithUIDs) {
      WriteIntElem(root, "UID", S.Events->GetItem(i)->UID());
    }
    WriteIntElem(root, "Device", S.Events->GetItem(i)->AudioDevice);
  }
  std::ostringstream out;
  doc.save(out);
  return out.str();
}

TEvent* AddEvent(TSchedule& S, uint32_t Seconds, const std::string& Name) {
  auto e = std::make_unique<TEvent>();
  e->TimeSeconds = Seconds;
  e->SetName(Name);
  // The pointer is taken before e is moved into the list, because e may no longer hold the event
  // after the move. It stays usable only while the Events list keeps the event.
  TEvent* raw = e.get();
  S.Events->Add(std::move(e));
  return raw;
}

void SetWeekdays(TEvent& E, bool Weekend) {
  // Monday to Friday are always on. Weekend sets Saturday and Sunday together; the file writes
  // true as -1 and false as 0.
  E.Mon = E.Tue = E.Wed = E.Thu = E.Fri = true;
  E.Sat = E.Sun = Weekend;
}

// The example schedule: 760 by 420 at left 200, top 120, device 1, weekday defaults at -6 dB.
void FillExample(TSchedule& S) {
  *S.MainFormPos = TFormPos{120, 200, 420, 760};
  // Set before any event exists. The test at 170 shows that SetAudioDevice also updates events
  // that are already in the list.
  S.SetAudioDevice(1);
  SetWeekdays(*S.Defaults, false);
  S.Defaults->SetVolume(-6);
  // 28800 seconds is 8 hours, and 64800 seconds (at 144) is 18 hours. The expected file text at
  // 201 shows these values exactly as written here.
  TEvent* bell = AddEvent(S, 28800, "Morning bell");
  SetWeekdays(*bell, false);
  bell->AudioFile = "C:\\Sounds\\bell.mp3";
  bell->SetVolume(-6);
  bell->RangeStart = 1500;
  bell->RangeEnd = 12000;
  bell->FadeOutTime = 2000;
  TEvent* closing = AddEvent(S, 64800, "Closing");
  SetWeekdays(*closing, true);
  closing->AudioFile = "C:\\Sounds\\closing.wav";
  closing->FadeInTime = 500;
}

// A fresh schedule is not paused and not modified. It uses device 0, has no events, has its ticker
// running, gives Defaults UID -1, and has a zero-height window.
TEST(Schedule, NewDocumentAndItsSetters) {
  TSchedule s;
  EXPECT_FALSE(s.Paused());
  EXPECT_FALSE(s.Modified());
  EXPECT_EQ(s.AudioDevice(), 0);
  EXPECT_EQ(s.Events->Count(), 0);
  EXPECT_TRUE(s.Events->Ticker().Enabled());
  EXPECT_EQ(s.Defaults->UID(), -1);
  EXPECT_EQ(s.MainFormPos->Height, 0);

  int modifiedCalls = 0;
  // The hook is installed after construction, and the count at 173 must still be 0. So adding an
  // event, pausing and changing the device never mark the document modified.
  s.OnModifiedChanged = [&](bool, bool) { ++modifiedCalls; };
  AddEvent(s, 1, "a")->AudioDevice = 7;
  s.SetPaused(true);
  EXPECT_TRUE(s.Paused());
  EXPECT_FALSE(s.Events->Ticker().Enabled());
  // Pausing twice leaves the ticker stopped; the repeated call does not toggle it back on.
  s.SetPaused(true);
  EXPECT_FALSE(s.Events->Ticker().Enabled());
  s.SetPaused(false);
  EXPECT_TRUE(s.Events->Ticker().Enabled());
  // Event "a" was given device 7 and now reads 2: the schedule's device overrides what each
  // existing event held.
  s.SetAudioDevice(2);
  EXPECT_EQ(s.AudioDevice(), 2);
  EXPECT_EQ(s.Events->GetItem(0)->AudioDevice, 2);
  EXPECT_EQ(modifiedCalls, 0);
  EXPECT_FALSE(s.Modified());
}

TEST(Schedule, SetModifiedNotifiesBeforeStoringOnEveryCall) {
  TSchedule s;
  std::vector<std::tuple<bool, bool, bool>> calls;  // old, new, flag during the call
  // The third value is Modified() read from inside the hook. It always equals the old value, so
  // the hook runs before the new value is stored.
  s.OnModifiedChanged = [&](bool Old, bool New) { calls.emplace_back(Old, New, s.Modified()); };
  s.SetModified(true);
  s.SetModified(true);
  s.SetModified(false);
  s.SetModified(false);
  // Every call notifies, including calls that do not change the value. For example, the second
  // call gives {true, true, true} and the third gives {true, false, true}.
  EXPECT_EQ(
      calls,
      (std::vector<std::tuple<bool, bool, bool>>{
          {false, true, false}, {true, true, true}, {true, false, true}, {false, false, false}}));
  EXPECT_FALSE(s.Modified());
}

// Pins the exact bytes: a UTF-8 declaration, CRLF line ends and two-space indents. Settings flags
// are written as 0 while event day flags are written as -1 and 0. Window attributes appear in the
// order Top, Left, Height, Width, which shows that TFormPos{120,200,420,760} is brace-initialised
// in that same order.
TEST(ScheduleFile, WrittenForm) {
  const fs::path dir = FreshTestDir();
  TSchedule s;
  s.FileName = (dir / "settings.xml").string();
  FillExample(s);
  s.SetModified(true);
  s.SaveToFile();
  // A successful save clears Modified.
  EXPECT_FALSE(s.Modified());

  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<Schedule>\r\n"
      "  <Settings>\r\n"
      "    <Window Top=\"120\" Left=\"200\" Height=\"420\" Width=\"760\" />\r\n"
      "    <AudioDevice>1</AudioDevice>\r\n"
      "    <MinimiseToTray>0</MinimiseToTray>\r\n"
      "    <StartMinimised>0</StartMinimised>\r\n"
      "    <Defaults TimeSeconds=\"0\" Name=\"\" Mon=\"-1\" Tue=\"-1\" Wed=\"-1\" Thu=\"-1\" "
      "Fri=\"-1\" Sat=\"0\" Sun=\"0\" AudioFile=\"\" Volume=\"-6\">\r\n"
      "      <Range Start=\"0\" End=\"0\" />\r\n"
      "      <Fade In=\"0\" Out=\"0\" />\r\n"
      "    </Defaults>\r\n"
      "  </Settings>\r\n"
      "  <Events>\r\n"
      "    <Event TimeSeconds=\"28800\" Name=\"Morning bell\" Mon=\"-1\" Tue=\"-1\" Wed=\"-1\" "
      "Thu=\"-1\" Fri=\"-1\" Sat=\"0\" Sun=\"0\" AudioFile=\"C:\\Sounds\\bell.mp3\" "
      "Volume=\"-6\">\r\n"
      "      <Range Start=\"1500\" End=\"12000\" />\r\n"
      "      <Fade In=\"0\" Out=\"2000\" />\r\n"
      "    </Event>\r\n"
      "    <Event TimeSeconds=\"64800\" Name=\"Closing\" Mon=\"-1\" Tue=\"-1\" Wed=\"-1\" "
      "Thu=\"-1\" Fri=\"-1\" Sat=\"-1\" Sun=\"-1\" AudioFile=\"C:\\Sounds\\closing.wav\" "
      "Volume=\"0\">\r\n"
      "      <Range Start=\"0\" End=\"0\" />\r\n"
      "      <Fade In=\"500\" Out=\"0\" />\r\n"
      "    </Event>\r\n"
      "  </Events>\r\n"
      "</Schedule>\r\n";
  EXPECT_EQ(ReadBytes(s.FileName), expected);
  EXPECT_EQ(FileNamesIn(dir), std::vector<std::string>{"settings.xml"}) << "no temporary left";
}

TEST(ScheduleFile, LineBreaksAndLargeTimesInTheFile) {
  const fs::path dir = FreshTestDir();
  TSchedule s;
  s.FileName = (dir / "settings.xml").string();
  // 4294967295 is the largest uint32_t value.
  AddEvent(s, 4294967295u, "Two\r\nlines");
  s.SaveToFile();
  const std::string text = ReadBytes(s.FileName);
  // The time is written as a signed 32-bit number, so 4294967295 appears as -1. The name's CR LF
  // pair is written as the literal text "&#xD;", whose ampersand is then escaped, giving
  // "&amp;#xD;".
  EXPECT_NE(text.find("TimeSeconds=\"-1\" Name=\"Two&amp;#xD;lines\""), std::string::npos) << text;

  TSchedule empty;
  empty.FileName = (dir / "empty.xml").string();
  empty.SaveToFile();
  // An empty schedule writes a self-closing Events element and reads back as zero events.
  EXPECT_NE(ReadBytes(empty.FileName).find("\r\n  <Events />\r\n</Schedule>"), std::string::npos);
  TSchedule loaded;
  loaded.FileName = empty.FileName;
  loaded.LoadFromFile();
  EXPECT_EQ(loaded.Events->Count(), 0);
}

// Pushes edge values through a save and load: negative and extreme window numbers, quotes, angle
// brackets and ampersands in names, whitespace around a file path, line breaks and tabs inside
// text, and times just above INT32_MAX and at UINT32_MAX.
TEST(ScheduleFile, RoundTripKeepsEveryValue) {
  const fs::path dir = FreshTestDir();
  TSchedule saved;
  saved.FileName = (dir / "settings.xml").string();
  FillExample(saved);
  *saved.MainFormPos = TFormPos{-20, -1, 2147483647, INT32_MIN};
  saved.MinimiseToTray = true;
  saved.StartMinimised = true;
  saved.Defaults->TimeSeconds = 45296;
  saved.Defaults->SetName("Default \"name\" <&> '");
  saved.Defaults->AudioFile = "  /music/\xC3\xA9t\xC3\xA9 & co.flac\t";
  saved.Defaults->RangeStart = -3;
  saved.Defaults->RangeEnd = 7;
  saved.Defaults->FadeInTime = 11;
  saved.Defaults->FadeOutTime = 13;
  TEvent* odd = AddEvent(saved, 4294967295u, "Line\r\nbreak, lone\nlf, lone\rcr, in\ttab");
  odd->Sun = true;
  odd->AudioFile = "C:\\a\r\nb.wav";
  // -60 is the lowest volume; the test at 665 shows -75 read back as -60.
  odd->SetVolume(-60);
  // 2147483648 is one more than INT32_MAX, so it is written as a negative number and must come
  // back unchanged.
  AddEvent(saved, 2147483648u, "")->Wed = true;
  // A lowercase "&#xd;" already present in a name survives the round trip. Only the uppercase
  // marker that the writer produces stands for CR LF (see 671).
  AddEvent(saved, 1, "small &#xd; stays");
  // Set after all events are added, so each of the five events takes device 3. The loaded events
  // at 285 get device 3 from the saved setting.
  saved.SetAudioDevice(3);
  // After sorting, the times are 1, 28800, 64800, 2147483648 and 4294967295, compared as unsigned.
  // The last of these is at index 4, which is what 287 checks.
  saved.Events->SortByTime();
  saved.SaveToFile();

  TSchedule loaded;
  loaded.FileName = saved.FileName;
  loaded.LoadFromFile();
  // Matching snapshots also means the loaded events are in file order and Modified is false after
  // the load.
  EXPECT_EQ(Snapshot(loaded, false), Snapshot(saved, false));
  ASSERT_EQ(loaded.Events->Count(), 5);
  for (int32_t i = 0; i < loaded.Events->Count(); ++i) {
    EXPECT_EQ(loaded.Events->GetItem(i)->UID(), -1);
    EXPECT_EQ(loaded.Events->GetItem(i)->AudioDevice, 3);
  }
  EXPECT_EQ(loaded.Events->GetItem(4)->TimeSeconds, 4294967295u);
  EXPECT_EQ(loaded.Events->GetItem(4)->Name(), "Line\r\nbreak, lone\nlf, lone\rcr, in\ttab");
  EXPECT_EQ(loaded.Defaults->AudioFile, "  /music/\xC3\xA9t\xC3\xA9 & co.flac\t");
  EXPECT_FALSE(loaded.Modified());
}

TEST(ScheduleFile, TheChosenOutputsNameIsAnElementOfItsOwnBesideTheNumber) {
  TSchedule s;
  FillExample(s);
  const std::string without = s.SaveToText();
  // With no device name set, no AudioOutput element is written at all. This keeps the text
  // identical to what readers from before device names expect.
  EXPECT_EQ(without.find("AudioOutput"), std::string::npos) << without;

  // Readers from before names pass over an element they do not know; the number stays.
  s.AudioDeviceName = "Hall \"B\" & <C>";
  const std::string with = s.SaveToText();
  std::string expected = without;
  const std::string number = "    <AudioDevice>1</AudioDevice>\r\n";
  ASSERT_NE(expected.find(number), std::string::npos);
  // The new element goes directly after the AudioDevice line. Quotes, ampersand and "<" are
  // escaped in the attribute, while ">" is left as it is.
  expected.insert(expected.find(number) + number.size(),
                  "    <AudioOutput Name=\"Hall &quot;B&quot; &amp; &lt;C>\" />\r\n");
  EXPECT_EQ(with, expected);

  // Each form reads back to itself byte for byte.
  for (const std::string* text : {&with, &without}) {
    TSchedule loaded;
    loaded.LoadFromText(*text, "test");
    EXPECT_EQ(loaded.AudioDevice(), 1);
    EXPECT_EQ(loaded.AudioDeviceName, text == &with ? s.AudioDeviceName : "");
    EXPECT_EQ(loaded.SaveToText(), *text);
  }
}

TEST(ScheduleFile, TheOutputsNameIsReadOnlyFromItsPlace) {
  // Each case gives what goes inside Settings, what goes after Settings, and the device name that
  // must be read back.
  const struct {
    const char* Settings;
    const char* Elsewhere;
    const char* Name;
  } cases[] = {
      {"<AudioDevice>2</AudioDevice><AudioOutput Name=\"HallB\"/>", "", "HallB"},
      {"<AudioOutput Name=\"HallB\"/>", "", "HallB"},
      {"<AudioDevice>2</AudioDevice>", "", ""},
      {"<AudioOutput Name=\"\"/>", "", ""},
      {"<AudioOutput>HallB</AudioOutput>", "", ""},
      {"", "<Events><AudioOutput Name=\"HallB\"/></Events>", ""},
      {"", "<AudioOutput Name=\"HallB\"/>", ""},
  };
  for (const auto& c : cases) {
    TSchedule s;
    // Each case starts with a name already set, so a load that finds no name must reset it to "",
    // not keep the old one.
    s.AudioDeviceName = "left over";
    // The name is read only from the Name attribute of an AudioOutput directly under Settings,
    // even when AudioDevice is absent. Element text and AudioOutput elements placed elsewhere are
    // ignored.
    s.LoadFromText(std::string("<Schedule><Settings>") + c.Settings + "</Settings>" + c.Elsewhere +
                       "</Schedule>",
                   "test");
    EXPECT_EQ(s.AudioDeviceName, c.Name) << c.Settings << c.Elsewhere;
  }
}

TEST(ScheduleFile, ZonesTargetsAndPrioritiesInTheirWrittenFormAndBack) {
  TSchedule s;
  FillExample(s);
  const std::string without = s.SaveToText();
  // None of these words may appear while zones, outputs, ducking and a non-Normal priority are all
  // unset. Normal priority is therefore never written.
  for (const char* word : {"Zone", "Outputs", "Priority", "Ducking"}) {
    EXPECT_EQ(without.find(word), std::string::npos) << word << " in " << without;
  }

  // The second zone holds a single empty output name, and the third zone holds no outputs at all.
  // The expected text at 364 shows how each of these is written.
  s.Zones = {{"Whole school", {"HallA", "HallB"}}, {"Default & <yard>", {""}}, {"Empty", {}}};
  s.Ducking = TDucking{-20, 400};
  TEvent& bell = *s.Events->GetItem(0);
  bell.Zone = "Whole school";
  bell.Priority = TPriority::Announcement;
  TEvent& closing = *s.Events->GetItem(1);
  // Outputs are joined with "|" into a single attribute, as in Outputs="HallA|HallB".
  closing.Outputs = {"HallA", "HallB"};
  closing.Priority = TPriority::Alarm;
  const std::string with = s.SaveToText();

  // The exact form other tools read: attributes on the event, elements of their own after the
  // other settings, nothing among the events but the events.
  for (const char* part : {
           "Volume=\"-6\" Zone=\"Whole school\" Priority=\"Announcement\">\r\n",
           "Volume=\"0\" Outputs=\"HallA|HallB\" Priority=\"Alarm\">\r\n",
           "    </Defaults>\r\n"
           "    <Zones>\r\n"
           "      <Zone Name=\"Whole school\">\r\n"
           "        <Output Name=\"HallA\" />\r\n"
           "        <Output Name=\"HallB\" />\r\n"
           "      </Zone>\r\n"
           "      <Zone Name=\"Default &amp; &lt;yard>\">\r\n"
           "        <Output Name=\"\" />\r\n"
           "      </Zone>\r\n"
           "      <Zone Name=\"Empty\" />\r\n"
           "    </Zones>\r\n"
           "    <Ducking Depth=\"-20\" Ramp=\"400\" />\r\n"
           "  </Settings>\r\n",
       }) {
    EXPECT_NE(with.find(part), std::string::npos) << part << "\nnot in\n" << with;
  }

  TSchedule loaded;
  loaded.LoadFromText(with, "test");
  EXPECT_EQ(loaded.Zones, s.Zones);
  EXPECT_EQ(loaded.Ducking, s.Ducking);
  ASSERT_EQ(loaded.Events->Count(), 2);
  EXPECT_EQ(loaded.Events->GetItem(0)->Zone, "Whole school");
  // The bell event was given only a zone, and it must not come back with outputs filled in from
  // that zone.
  EXPECT_TRUE(loaded.Events->GetItem(0)->Outputs.empty());
  EXPECT_EQ(loaded.Events->GetItem(0)->Priority, TPriority::Announcement);
  EXPECT_EQ(loaded.Events->GetItem(1)->Zone, "");
  EXPECT_EQ(loaded.Events->GetItem(1)->Outputs, closing.Outputs);
  EXPECT_EQ(loaded.Events->GetItem(1)->Priority, TPriority::Alarm);
  EXPECT_EQ(loaded.SaveToText(), with);
  ASSERT_NE(loaded.FindZone("Empty"), nullptr);
  EXPECT_TRUE(loaded.FindZone("Empty")->Outputs.empty());
  // FindZone matches names exactly, including case, so "whole school" does not find "Whole
  // school".
  EXPECT_EQ(loaded.FindZone("whole school"), nullptr) << "names are matched exactly";

  // Taken out again, the file is what it was before, byte for byte; so is an older file read
  // and written by this version.
  loaded.Zones.clear();
  loaded.Ducking = TDucking();
  for (int32_t i = 0; i < loaded.Events->Count(); ++i) {
    loaded.Events->GetItem(i)->Zone.clear();
    loaded.Events->GetItem(i)->Outputs.clear();
    loaded.Events->GetItem(i)->Priority = TPriority::Normal;
  }
  EXPECT_EQ(loaded.SaveToText(), without);
  TSchedule old;
  old.LoadFromText(without, "test");
  EXPECT_TRUE(old.Zones.empty());
  EXPECT_EQ(old.Ducking, TDucking());
  EXPECT_EQ(old.SaveToText(), without);
}

TEST(ScheduleFile, TargetsAndPrioritiesAsStoredByHandOrByOthers) {
  const struct {
    const char* Attributes;
    const char* Zone;
    std::vector<std::string> Outputs;
    TPriority Priority;
  } cases[] = {
      {"", "", {}, TPriority::Normal},
      {"Outputs=\"HallA\"", "", {"HallA"}, TPriority::Normal},
      // "" is the default output, so empty pieces stay where they are.
      {"Outputs=\"\"", "", {""}, TPriority::Normal},
      {"Outputs=\"|HallB|\"", "", {"", "HallB", ""}, TPriority::Normal},
      {"Zone=\"Yard\" Outputs=\"HallA\"", "Yard", {"HallA"}, TPriority::Normal},
      {"Priority=\"alarm\"", "", {}, TPriority::Alarm},
      {"Priority=\"ANNOUNCEMENT\"", "", {}, TPriority::Announcement},
      {"Priority=\"Normal\"", "", {}, TPriority::Normal},
      {"Priority=\"Siren\"", "", {}, TPriority::Normal},
      {"Priority=\"\"", "", {}, TPriority::Normal},
  };
  for (const auto& c : cases) {
    TSchedule s;
    s.LoadFromText(std::string("<Schedule><Events><Event Name=\"e\" ") + c.Attributes +
                       " /></Events></Schedule>",
                   "test");
    ASSERT_EQ(s.Events->Count(), 1) << c.Attributes;
    const TEvent& e = *s.Events->GetItem(0);
    EXPECT_EQ(e.Zone, c.Zone) << c.Attributes;
    EXPECT_EQ(e.Outputs, c.Outputs) << c.Attributes;
    EXPECT_EQ(e.Priority, c.Priority) << c.Attributes;
  }

  // Zones and the duck settings are read only from their place under Settings; a duck value
  // that cannot be read keeps its default.
  TSchedule s;
  // Values left from before must be replaced: the zones are cleared and the ducking is re-read.
  s.Zones = {{"left over", {}}};
  s.Ducking = TDucking{-1, 1};
  s.LoadFromText(
      "<Schedule><Settings><Ducking Depth=\"x\" Ramp=\"100\"/></Settings>"
      "<Zones><Zone Name=\"misplaced\"/></Zones>"
      "<Events><Zones><Zone Name=\"among events\"/></Zones></Events></Schedule>",
      "test");
  EXPECT_TRUE(s.Zones.empty());
  // Each duck attribute is read on its own. The unreadable Depth takes kDefaultDepthDb while Ramp
  // keeps its value of 100. Zones placed outside Settings, or among the events, are ignored.
  EXPECT_EQ(s.Ducking, (TDucking{TDucking::kDefaultDepthDb, 100}));
}

TEST(ScheduleFile, ColumnWidthsAreWrittenOnlyWhenSetAndReadBack) {
  const fs::path dir = FreshTestDir();
  TSchedule saved;
  saved.FileName = (dir / "settings.xml").string();
  // An empty ColumnWidths writes no Columns element.
  saved.SaveToFile();
  std::ifstream plain(saved.FileName, std::ios::binary);
  const std::string without((std::istreambuf_iterator<char>(plain)), {});
  EXPECT_EQ(without.find("Columns"), std::string::npos) << without;

  saved.ColumnWidths = {16, 95, 240, 32, 32, 32, 32, 32, 40, 40};
  saved.SaveToFile();
  TSchedule loaded;
  loaded.FileName = saved.FileName;
  loaded.LoadFromFile();
  EXPECT_EQ(loaded.ColumnWidths, saved.ColumnWidths);
  // Beside the other settings, never among the events.
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(saved.FileName.c_str()));
  // The widths are stored as one comma-separated attribute on Settings/Columns.
  EXPECT_STREQ(doc.child("Schedule").child("Settings").child("Columns").attribute("Widths").value(),
               "16,95,240,32,32,32,32,32,40,40");

  // A damaged list is dropped whole: the defaults then.
  for (const char* bad : {"16,x,3", "16,,3", "-4", ""}) {
    std::ofstream(saved.FileName, std::ios::binary)
        << "<Schedule><Settings><Columns Widths=\"" << bad << "\"/></Settings></Schedule>";
    // Starting from a non-empty list shows that each bad load really clears it.
    loaded.ColumnWidths = {1};
    loaded.LoadFromFile();
    EXPECT_TRUE(loaded.ColumnWidths.empty()) << bad;
  }
}

TEST(ScheduleFile, AlertsAreWrittenOnlyWhenSetBesideTheOtherSettings) {
  TSchedule plain;
  const std::string without = plain.SaveToText();
  EXPECT_EQ(without.find("Alerts"), std::string::npos) << without;
  const struct {
    const char* Name;
    TAlertSettings Alerts;
    const char* Element;
  } cases[] = {
      {"a webhook",
       {"https://hooks.example.org/bells?a=1&b=2", "", 1000},
       R"(<Alerts Webhook="https://hooks.example.org/bells?a=1&amp;b=2" />)"},
      {"a command and a threshold",
       {"", R"(mail -s "Bell \"x\"" ops@example.org)", 2500},
       R"(<Alerts Command="mail -s &quot;Bell \&quot;x\&quot;&quot; ops@example.org" LateMs="2500" />)"},
      {"the threshold alone", {"", "", 0}, R"(<Alerts LateMs="0" />)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSchedule saved;
    saved.Alerts = c.Alerts;
    const std::string text = saved.SaveToText();
    EXPECT_NE(text.find(c.Element), std::string::npos) << text;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str()));
    EXPECT_TRUE(doc.child("Schedule").child("Settings").child("Alerts"));
    TSchedule loaded;
    loaded.LoadFromText(text, "alerts");
    EXPECT_EQ(loaded.Alerts, c.Alerts);
    EXPECT_EQ(loaded.SaveToText(), text);
  }
  // Read back from a file that has none: the defaults, and nothing written.
  TSchedule loaded;
  // A load without Alerts must reset the left-over webhook to the defaults.
  loaded.Alerts.Webhook = "http://left.over/";
  loaded.LoadFromText(without, "plain");
  EXPECT_EQ(loaded.Alerts, TAlertSettings());
  EXPECT_EQ(loaded.SaveToText(), without);
}

TEST(ScheduleFile, RemoteAccessIsWrittenOnlyWhenSetAndReadBack) {
  TSchedule plain;
  const std::string without = plain.SaveToText();
  EXPECT_EQ(without.find("RemoteAccess"), std::string::npos) << without;
  const struct {
    const char* Name;
    TRemoteSettings Remote;
    const char* Element;
  } cases[] = {
      {"an address on the default port",
       {"0.0.0.0", 8380, "", ""},
       R"(<RemoteAccess Address="0.0.0.0" Port="8380" />)"},
      {"HTTPS on another port",
       {"::", 443, "/etc/bells/a&b.pem", "/etc/bells/key.pem"},
       R"(<RemoteAccess Address="::" Port="443" Certificate="/etc/bells/a&amp;b.pem" Key="/etc/bells/key.pem" />)"},
      {"a port alone, remote access off",
       {"", 9000, "", ""},
       R"(<RemoteAccess Address="" Port="9000" />)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSchedule saved;
    saved.Remote = c.Remote;
    const std::string text = saved.SaveToText();
    EXPECT_NE(text.find(c.Element), std::string::npos) << text;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str()));
    EXPECT_TRUE(doc.child("Schedule").child("Settings").child("RemoteAccess"));
    TSchedule loaded;
    loaded.LoadFromText(text, "remote");
    EXPECT_EQ(loaded.Remote, c.Remote);
    EXPECT_EQ(loaded.SaveToText(), text);
  }
  // A port that is none reads as the default one.
  for (const char* port : {"0", "65536", "-1", "http"}) {
    SCOPED_TRACE(port);
    TSchedule loaded;
    loaded.LoadFromText(
        std::string(R"(<Schedule><Settings><RemoteAccess Address="10.0.0.1" Port=")") + port +
            R"("/></Settings></Schedule>)",
        "bad port");
    EXPECT_EQ(loaded.Remote, (TRemoteSettings{"10.0.0.1", 8380, "", ""}));
  }
  // Read back from a file that has none: off, and nothing written.
  TSchedule loaded;
  // A load without RemoteAccess resets the leftover address to the defaults.
  loaded.Remote.Address = "192.0.2.1";
  loaded.LoadFromText(without, "plain");
  EXPECT_EQ(loaded.Remote, TRemoteSettings());
  EXPECT_EQ(loaded.SaveToText(), without);
}

TEST(ScheduleFile, TheSiteIsWrittenOnlyWhenSetUnderSettings) {
  TSchedule plain;
  // One event is added on both sides (see 601), so that the byte comparison at 616 differs only in
  // the site settings.
  plain.Events->Add(std::make_unique<TEvent>());
  const std::string without = plain.SaveToText();
  EXPECT_EQ(without.find("Mqtt"), std::string::npos) << without;
  const struct {
    const char* Name;
    TSiteSettings Site;
    const char* Element;
  } cases[] = {
      {"a follower",
       {"mqtt://bells@broker.example:1883/north", "Hall B", "follower"},
       R"(<Mqtt Url="mqtt://bells@broker.example:1883/north" Building="Hall B" Role="follower" />)"},
      {"a url alone", {"mqtts://b@h/s", "", ""}, R"(<Mqtt Url="mqtts://b@h/s" />)"},
      {"a role alone", {"", "", "leader"}, R"(<Mqtt Role="leader" />)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSchedule saved;
    saved.Events->Add(std::make_unique<TEvent>());
    saved.Site = c.Site;
    const std::string text = saved.SaveToText();
    EXPECT_NE(text.find(c.Element), std::string::npos) << text;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str()));
    EXPECT_TRUE(doc.child("Schedule").child("Settings").child("Mqtt"));
    // Older readers count every child of Events as an event.
    EXPECT_FALSE(doc.child("Schedule").child("Events").child("Mqtt"));
    TSchedule loaded;
    loaded.LoadFromText(text, "site");
    EXPECT_EQ(loaded.Site, c.Site);
    EXPECT_EQ(loaded.SaveToText(), text);
    // Without the site the text is the plain one, byte for byte.
    loaded.Site = TSiteSettings();
    EXPECT_EQ(loaded.SaveToText(), without);
  }
  TSchedule loaded;
  // A load without an Mqtt element resets the site to its defaults.
  loaded.Site.Url = "mqtt://left.over/x";
  loaded.LoadFromText(without, "plain");
  EXPECT_EQ(loaded.Site, TSiteSettings());
  EXPECT_EQ(loaded.SaveToText(), without);
}

TEST(ScheduleFile, MissingItemsTakeTheirDefaults) {
  const fs::path dir = FreshTestDir();
  TSchedule s;
  s.FileName = (dir / "settings.xml").string();
  // The root name is not checked, and Events children are read whatever their element name, as the
  // Cue element shows. The comment and the processing instruction are skipped.
  WriteBytes(s.FileName, R"(<?xml version="1.0" encoding="UTF-8"?>
<AnyRoot>
  <Settings>
    <Window/>
    <AudioDevice>2</AudioDevice>
    <MinimiseToTray>True</MinimiseToTray>
    <StartMinimised>yes</StartMinimised>
  </Settings>
  <Events>
    <!-- skipped -->
    <?skipped too?>
    <Event/>
    <Cue TimeSeconds="-1" Name="  Bell&#9;" Volume="-75" Mon="0" Tue="fAlSe" Wed="maybe"
         Sat="1" Sun="TRUE"/>
    <Event TimeSeconds="90000" Volume="3"><Range Start="x"/><Fade Out="200"/></Event>
    <Event TimeSeconds="abc" Volume="abc" Name="typed&amp;#xD;here&amp;#xd;not here"/>
  </Events>
</AnyRoot>
)");
  s.LoadFromFile();

  EXPECT_EQ(std::tie(s.MainFormPos->Top, s.MainFormPos->Left, s.MainFormPos->Height,
                     s.MainFormPos->Width),
            std::make_tuple(0, 0, 300, 700));
  EXPECT_EQ(s.AudioDevice(), 2);
  // "True" reads as true but "yes" reads as false.
  EXPECT_TRUE(s.MinimiseToTray);
  EXPECT_FALSE(s.StartMinimised);
  EXPECT_FALSE(s.Defaults->Mon) << "no Defaults element: the default event stays as created";

  ASSERT_EQ(s.Events->Count(), 4);
  struct Expected {
    uint32_t time;
    const char* name;
    bool days[7];
    int32_t volume, rangeStart, rangeEnd, fadeIn, fadeOut;
  };
  const Expected expected[] = {
      {0, "", {true, true, true, true, true, false, false}, 0, 0, 0, 0, 0},
      {4294967295u, "Bell", {false, false, true, true, true, true, true}, -60, 0, 0, 0, 0},
      {90000, "", {true, true, true, true, true, false, false}, 0, 0, 0, 0, 200},
      // An unreadable time never plays (a missing one is midnight, as before).
      {4294967295u,
       "typed\r\nhere&#xd;not here",
       {true, true, true, true, true, false, false},
       0,
       0,
       0,
       0,
       0},
  };
  for (int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const TEvent& e = *s.Events->GetItem(i);
    const Expected& x = expected[i];
    EXPECT_EQ(e.TimeSeconds, x.time);
    EXPECT_EQ(e.Name(), x.name);
    // DayFlag counts days from 1 to 7 starting with Monday, as the Cue row shows: Mon="0" makes
    // index 0 false.
    for (int day = 1; day <= 7; ++day) {
      EXPECT_EQ(e.DayFlag(day), x.days[day - 1]) << "day " << day;
    }
    EXPECT_EQ(e.AudioFile, "");
    EXPECT_EQ(e.Volume(), x.volume);
    EXPECT_EQ(e.RangeStart, x.rangeStart);
    EXPECT_EQ(e.RangeEnd, x.rangeEnd);
    EXPECT_EQ(e.FadeInTime, x.fadeIn);
    EXPECT_EQ(e.FadeOutTime, x.fadeOut);
    EXPECT_EQ(e.UID(), -1);
    // Every loaded event takes the file's AudioDevice of 2, whatever device it had before.
    EXPECT_EQ(e.AudioDevice, 2);
  }
}

TEST(ScheduleFile, MissingContainersLeaveTheirObjects) {
  const fs::path dir = FreshTestDir();
  // A file may start with a UTF-8 byte order mark.
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* what;
    std::string text;
    bool settingsRead;
    int32_t added;
  };
  const Case cases[] = {
      {"no Settings", "<Schedule><Events><Event TimeSeconds=\"5\"/></Events></Schedule>", false, 1},
      {"Settings without Window or Defaults",
       bom + "<Schedule><Settings><AudioDevice>4</AudioDevice></Settings></Schedule>", true, 0},
      {"only a root", "<x/>", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TSchedule s;
    s.FileName = (dir / "settings.xml").string();
    *s.MainFormPos = TFormPos{1, 2, 3, 4};
    s.Defaults->SetVolume(-9);
    s.Defaults->Sat = true;
    s.SetAudioDevice(1);
    s.MinimiseToTray = true;
    AddEvent(s, 10, "kept")->AudioDevice = 9;
    WriteBytes(s.FileName, c.text);

    s.LoadFromFile();

    EXPECT_EQ(std::tie(s.MainFormPos->Top, s.MainFormPos->Left, s.MainFormPos->Height,
                       s.MainFormPos->Width),
              std::make_tuple(1, 2, 3, 4));
    EXPECT_EQ(s.Defaults->Volume(), -9);
    EXPECT_TRUE(s.Defaults->Sat);
    // When Settings is read, the device becomes 4 and the absent MinimiseToTray becomes false. The
    // window and Defaults are still kept because their elements are missing.
    const int32_t device = c.settingsRead ? 4 : 1;
    EXPECT_EQ(s.AudioDevice(), device);
    EXPECT_EQ(s.MinimiseToTray, !c.settingsRead);
    ASSERT_EQ(s.Events->Count(), 1 + c.added);
    EXPECT_EQ(s.Events->GetItem(0)->Name(), "kept");
    // The "kept" event was given device 9, but after the load it carries whichever device the
    // schedule ended up with.
    for (int32_t i = 0; i < s.Events->Count(); ++i) {
      EXPECT_EQ(s.Events->GetItem(i)->AudioDevice, device);
    }
  }
}

TEST(ScheduleFile, NoFileChangesNothing) {
  const fs::path dir = FreshTestDir();
  TSchedule s;
  FillExample(s);
  const std::string before = Snapshot(s);
  // Neither an empty FileName nor a missing file throws or changes anything.
  s.LoadFromFile();  // no FileName
  s.FileName = (dir / "absent.xml").string();
  s.LoadFromFile();
  EXPECT_EQ(Snapshot(s), before);
}

TEST(ScheduleFile, MalformedFileThrowsAndChangesNothing) {
  const fs::path dir = FreshTestDir();
  const char* contents[] = {
      "",
      "not xml at all",
      "<Schedule><Settings><AudioDevice>5</AudioDevice><MinimiseToTray>-1</MinimiseToTray>"
      "</Settings><Events><Event TimeSeconds=\"1\"/>",
      "<Schedule></Schedul>",
      "<Schedule><Events><Event Name=\"a/></Events></Schedule>",
  };
  for (const char* text : contents) {
    SCOPED_TRACE(text);
    TSchedule s;
    s.FileName = (dir / "settings.xml").string();
    FillExample(s);
    s.Events->SortByTime();
    s.SetModified(true);
    const std::string before = Snapshot(s);
    WriteBytes(s.FileName, text);
    try {
      s.LoadFromFile();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      // The error message must contain the file name.
      EXPECT_NE(std::string(error.what()).find(s.FileName), std::string::npos) << error.what();
    }
    // The snapshot includes Modified, which was set to true before the load, so a failed load must
    // leave the flag set too.
    EXPECT_EQ(Snapshot(s), before);
  }

  // A folder where the file should be cannot be read either.
  TSchedule s;
  s.FileName = dir.string();
  // A directory given as FileName is an error, unlike a missing file, which is silently ignored
  // (see 751).
  EXPECT_THROW(s.LoadFromFile(), std::runtime_error);
}

class FailedWrite : public ::testing::Test {
 protected:
  // The document is saved once and then changed. The hook is installed last, so the
  // SetModified(true) call at 798 is not recorded in fNotices.
  void SetUp() override {
    fDir = FreshTestDir();
    fSchedule.FileName = (fDir / "settings.xml").string();
    FillExample(fSchedule);
    fSchedule.SaveToFile();
    fOldBytes = ReadBytes(fSchedule.FileName);
    AddEvent(fSchedule, 100, "unsaved change");
    fSchedule.SetModified(true);
    fSchedule.OnModifiedChanged = [this](bool, bool New) { fNotices.push_back(New); };
  }

  // Saving must throw a message naming the file and leave Modified set.
  void ExpectSaveFails(const std::string& FileName) {
    fSchedule.FileName = FileName;
    try {
      fSchedule.SaveToFile();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(FileName), std::string::npos) << error.what();
    }
    EXPECT_TRUE(fSchedule.Modified());
    // SetModified notifies on every call (see 177). An empty fNotices therefore means a failed
    // save never called SetModified at all.
    EXPECT_TRUE(fNotices.empty());
  }

  fs::path fDir;
  TSchedule fSchedule;
  std::string fOldBytes;
  std::vector<bool> fNotices;
};

TEST_F(FailedWrite, FolderMissing) {
  ExpectSaveFails((fDir / "missing" / "settings.xml").string());
  // Saving does not create missing folders.
  EXPECT_FALSE(fs::exists(fDir / "missing"));
}

TEST_F(FailedWrite, FileNameIsAFolder) {
  fs::create_directory(fDir / "folder");
  WriteBytes(fDir / "folder" / "inside", "x");
  ExpectSaveFails((fDir / "folder").string());
  // The folder and its contents are left untouched, and no stray file is added beside the
  // document.
  EXPECT_EQ(ReadBytes(fDir / "folder" / "inside"), "x");
  EXPECT_EQ(FileNamesIn(fDir), (std::vector<std::string>{"folder", "settings.xml"}));
}

// A file-size limit stands in for a full disk: the write fails part way through.
TEST_F(FailedWrite, DiskFullKeepsTheOldFileWhole) {
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // SIGXFSZ is ignored so that writing past the limit does not end the process. The write then
  // fails with an error instead.
  struct sigaction ignore {
  }, oldAction{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &oldAction), 0);
  struct rlimit small = old;
  // Half of the old file's size is too small for the new document, which also carries the added
  // event, so the save fails part way through.
  small.rlim_cur = fOldBytes.size() / 2;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

  ExpectSaveFails(fSchedule.FileName);

  // Both limits are restored before the checks, so that reading the file and the later save work
  // normally.
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &oldAction, nullptr);
  EXPECT_EQ(ReadBytes(fSchedule.FileName), fOldBytes);
  EXPECT_EQ(FileNamesIn(fDir), std::vector<std::string>{"settings.xml"}) << "no temporary left";

  // Once there is room again the same document saves.
  fSchedule.SaveToFile();
  EXPECT_FALSE(fSchedule.Modified());
  EXPECT_EQ(fNotices, std::vector<bool>{false});
  EXPECT_NE(ReadBytes(fSchedule.FileName).find("unsaved change"), std::string::npos);
}

}  // namespace

TEST(ScheduleFile, SavingThroughALinkKeepsTheLink) {
  const fs::path dir = FreshTestDir();
  fs::create_directories(dir / "kept");
  const fs::path real = dir / "kept" / "settings.xml";
  WriteBytes(real, "<Schedule/>");
  const fs::path link = dir / "settings.xml";
  // FileName points at a symbolic link that leads into another folder.
  fs::create_symlink(real, link);

  TSchedule saved;
  saved.FileName = link.string();
  AddEvent(saved, 60, "Through the link");
  saved.SaveToFile();

  // After saving, the link is still a link and the new content is in its target. The target's
  // folder holds only the file, with no temporary left beside it.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_NE(ReadBytes(real).find("Through the link"), std::string::npos);
  EXPECT_EQ(FileNamesIn(dir / "kept"), std::vector<std::string>{"settings.xml"});
}
