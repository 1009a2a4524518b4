// The settings file in odd places and with hostile contents: every case a clear error or a
// clean load, nothing blocks, nothing outside XML's characters is written back, and a save
// killed at any moment leaves the old or the new file and, after the next start, no temporary.
// Calendars made to exhaust the import: each is refused, or bounded, with a message.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <QTimeZone>

#include <pugixml.hpp>

#include "common/xml_chars_check.h"
#include "model/holiday_import.h"
#include "model/next_firings.h"
#include "model/project_classes.h"
#include "model/settings_file.h"
#include "model/stored_values.h"
#include "model/xml_helpers.h"
#include "testsupport/test_files.h"
#include "testsupport/watchdog.h"

namespace fs = std::filesystem;

namespace {

using testfiles::FileNamesIn;
using testfiles::FreshTestDir;
using testfiles::ReadBytes;
using testfiles::WithinSeconds;
using testfiles::WriteBytes;

// A complete file with one event and CRLF line ends. Cases expected to load check for exactly one
// event from it, and the extreme-value test loads it to have event 0 to change.
const std::string kValidFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Schedule>\r\n  <Events>\r\n"
    "    <Event TimeSeconds=\"60\" Name=\"Bell\" />\r\n  </Events>\r\n</Schedule>\r\n";

// Splices NameAttribute into the Name attribute without escaping, so the caller's raw bytes and
// character references reach the parser exactly as written.
std::string EventName(const std::string& NameAttribute) {
  return "<Schedule><Events><Event TimeSeconds=\"1\" Name=\"" + NameAttribute +
         "\" /></Events></Schedule>";
}

}  // namespace

// Each case runs through ToXmlChars, then FirstNonXmlChar must find nothing in the result, so a
// replacement that was itself outside XML's characters would fail too. The table shows the rule: a
// valid but cut-off prefix becomes one U+FFFD, while each byte of an overlong, surrogate or
// out-of-range sequence becomes one of its own. Tab, LF, CR and 0x7F are kept; other C0 controls
// and NUL are replaced.
TEST(XmlChars, InvalidSequencesAndForbiddenCharactersBecomeReplacements) {
  // The replacement character's encoding, used to build the expected outputs.
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain ASCII", "Bell 1", "Bell 1"},
      {"tab, LF, CR stay", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"two-, three- and four-byte characters stay", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x94",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x94"},
      {"a byte-order mark inside stays", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"U+FFFD and U+10FFFF stay", fffd + "\xF4\x8F\xBF\xBF", fffd + "\xF4\x8F\xBF\xBF"},
      {"a lone continuation byte", "a\x80z", "a" + fffd + "z"},
      {"a cut sequence at the end", "a\xE2\x82", "a" + fffd},
      {"an overlong slash", "\xC0\xAF", fffd + fffd},
      {"a sequence cut by another",
       "\xE2\x82"
       "A\xF0\x9F\x94"
       "\xC3\xA9",
       fffd + "A" + fffd + "\xC3\xA9"},
      {"an encoded surrogate (&#xD800;)", "\xED\xA0\x80", fffd + fffd + fffd},
      {"past U+10FFFF (&#x110000;)", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"control characters",
       std::string("a\x01"
                   "b\x1B"
                   "c\x7F",
                   6),
       "a" + fffd + "b" + fffd + "c\x7F"},
      {"a NUL inside", std::string("a\0b", 3), "a" + fffd + "b"},
      {"noncharacters U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", fffd + fffd},
  };
  // SCOPED_TRACE attaches the case's label to any failing expectation inside the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = ToXmlChars(c.in);
    EXPECT_EQ(got, c.out);
    EXPECT_EQ(FirstNonXmlChar(got), std::string::npos);
  }
}

// What pugixml reads into a value (references decoded, raw bytes as they are) is made valid
// on load, and what is written back is XML any reader accepts.
TEST(ScheduleFile, NothingOutsideXmlCharactersIsWrittenBack) {
  const fs::path dir = FreshTestDir();
  const std::string fffd = "\xEF\xBF\xBD";
  // A reference is decoded before it is checked and then treated like the same raw bytes. A
  // surrogate reference therefore yields three replacements, just as the encoded surrogate does in
  // the ToXmlChars table.
  const struct {
    const char* what;
    std::string attribute;
    std::string loaded;
  } cases[] = {
      {"invalid UTF-8",
       "a\xFF\xFE"
       "b",
       "a" + fffd + fffd + "b"},
      {"a reference to a surrogate", "a&#xD800;b", "a" + fffd + fffd + fffd + "b"},
      {"a reference past U+10FFFF", "&#x110000;", fffd + fffd + fffd + fffd},
      {"a reference to a control character", "a&#1;b", "a" + fffd + "b"},
      {"a reference to U+FFFF", "&#xFFFF;", fffd},
      {"a reference to an allowed character", "&#x1F514;", "\xF0\x9F\x94\x94"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TSchedule s;
    s.FileName = (dir / "settings.xml").string();
    WriteBytes(s.FileName, EventName(c.attribute));
    s.LoadFromFile();
    // ASSERT rather than EXPECT, because GetItem(0) below needs the event to exist.
    ASSERT_EQ(s.Events->Count(), 1);
    EXPECT_EQ(s.Events->GetItem(0)->Name(), c.loaded);

    // Writing back is checked three ways: no raw character outside XML's set, no reference to a
    // forbidden character, and pugixml must parse the result.
    s.SaveToFile();
    const std::string written = ReadBytes(s.FileName);
    EXPECT_EQ(FirstNonXmlChar(written), std::string::npos) << written;
    EXPECT_EQ(FirstForbiddenReference(written), std::string::npos) << written;
    pugi::xml_document doc;
    // load_string's result converts to true only on a successful parse.
    EXPECT_TRUE(doc.load_string(written.c_str()));
  }

  // Set in memory, a control character is written as U+FFFD, never as "&#27;".
  TSchedule s;
  s.FileName = (dir / "settings.xml").string();
  auto e = std::make_unique<TEvent>();
  // Set in memory, so it never passes through load; only the save can replace the escape byte.
  e->SetName(
      "esc\x1B"
      "end");
  e->AudioFile = "tab\there";
  s.Events->Add(std::move(e));
  s.SaveToFile();
  const std::string written = ReadBytes(s.FileName);
  EXPECT_NE(written.find("Name=\"esc" + fffd + "end\""), std::string::npos) << written;
  // The tab is written as a character reference. XML attribute-value normalization would turn a
  // literal tab into a space when the file is read back.
  EXPECT_NE(written.find("AudioFile=\"tab&#09;here\""), std::string::npos) << written;
  EXPECT_EQ(FirstForbiddenReference(written), std::string::npos) << written;
}

// Save, load and save again must give identical bytes. Escaping of <, &, >, quotes, tab, LF, lone
// CR and CRLF must be undone exactly, and a byte-order mark inside the text must survive.
TEST(ScheduleFile, ValidTextRoundTripsByteForByte) {
  const fs::path dir = FreshTestDir();
  TSchedule s;
  s.FileName = (dir / "settings.xml").string();
  auto e = std::make_unique<TEvent>();
  e->SetName("\xC3\xA9t\xC3\xA9 \xF0\x9F\x94\x94 \xEF\xBB\xBF <&> \"q\" \t lf\n cr\r crlf\r\n");
  e->AudioFile = "/music/\xE2\x82\xAC.mp3";
  s.Events->Add(std::move(e));
  s.SaveToFile();
  const std::string first = ReadBytes(s.FileName);

  TSchedule loaded;
  loaded.FileName = s.FileName;
  loaded.LoadFromFile();
  // Names are compared in memory before files, so a mismatch shows whether loading or saving lost
  // something.
  EXPECT_EQ(loaded.Events->GetItem(0)->Name(), s.Events->GetItem(0)->Name());
  loaded.SaveToFile();
  // The reloaded schedule's save must match the first save exactly.
  EXPECT_EQ(ReadBytes(loaded.FileName), first);
}

// Only 0 through 86399 are seconds of a day. Text, an empty value, a negative value, 86400 and
// values beyond 32 bits must all never fire. AddUnplayableValues must name each such event once.
TEST(ScheduleFile, UnreadableTimesNeverPlayAndAreNamed) {
  // A Monday at 00:00:00 Berlin time, so that a midnight firing would be the first of all.
  const QDateTime monday(QDate(2026, 3, 2), QTime(0, 0), QTimeZone("Europe/Berlin"));
  const struct {
    const char* stored;
    bool plays;  // else never, and the value is named
    int at;      // the second of the day it plays at
  } cases[] = {
      {"0", true, 0},           {"86399", true, 86399},
      {"abc", false, 0},        {"99999999999", false, 0},
      {"4294967295", false, 0}, {"", false, 0},
      {"-1", false, 0},         {"86400", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("TimeSeconds=\"") + c.stored + "\"");
    TSchedule s;
    s.LoadFromText(std::string("<Schedule><Events><Event TimeSeconds=\"") + c.stored +
                       "\" Name=\"Bell\" Mon=\"-1\"/></Events></Schedule>",
                   "test");
    ASSERT_EQ(s.Events->Count(), 1);
    // From the Sunday before, so that a firing at the Monday's midnight is found.
    const std::vector<TNextFiring> firings =
        NextFirings(*s.Events, &s.Holidays, monday.addSecs(-1), 1);
    std::vector<std::string> problems;
    AddUnplayableValues(*s.Events->GetItem(0), s.DayTypes, problems);
    if (c.plays) {
      ASSERT_EQ(firings.size(), 1u);
      EXPECT_EQ(firings[0].At, monday.addSecs(c.at));
      EXPECT_TRUE(problems.empty());
    } else {
      // The streamed text is evaluated only when the expectation fails, which is exactly when
      // firings[0] exists.
      EXPECT_TRUE(firings.empty()) << firings[0].At.toString().toStdString();
      ASSERT_EQ(problems.size(), 1u);
      EXPECT_NE(problems[0].find("\"Bell\" never plays"), std::string::npos) << problems[0];
    }
  }
}

// The file defines only "Exams", covering one date. No DayTypes, or a list naming Normal, plays on
// the normal Monday; a list naming Exams plays on the exam Monday. An unknown name beside a known
// one does no harm, but a list of only unknown names never plays. Names match case-sensitively.
TEST(ScheduleFile, KindsOfDayTheFileDoesNotDefineNeverPlayAndAreNamed) {
  // A Monday that is an exam day; the Monday before is a normal day.
  const QDateTime monday(QDate(2026, 3, 2), QTime(1, 0), QTimeZone("Europe/Berlin"));
  // One week earlier at the same 01:00, which is the event's TimeSeconds of 3600 after midnight.
  const QDateTime normalMonday = monday.addDays(-7);
  const std::string types =
      "<DayTypes><DayType Name=\"Exams\"><Dates From=\"2026-03-02\" To=\"2026-03-02\" />"
      "</DayType></DayTypes>";
  const struct {
    const char* marked;  // the event's DayTypes attribute; null: none
    QDateTime first;     // invalid: it never plays, and is named
  } cases[] = {
      {nullptr, normalMonday}, {"Normal|Exams", normalMonday},
      {"Exams", monday},       {"Trips|Exams", monday},
      {"Trips", {}},           {"Trips|Outings", {}},
      {"exams", {}},  // matched exactly, as the ticker matches them
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marked != nullptr ? c.marked : "(none)");
    const std::string marked =
        c.marked != nullptr ? std::string(" DayTypes=\"") + c.marked + "\"" : "";
    TSchedule s;
    s.LoadFromText("<Schedule><Events><Event TimeSeconds=\"3600\" Name=\"Bell\" Mon=\"-1\"" +
                       marked + "/></Events>" + types + "</Schedule>",
                   "test");
    ASSERT_EQ(s.Events->Count(), 1);
    // The search starts just before the normal Monday with the file's DayTypes, so the first
    // firing shows which kind of day the event is taken to belong to.
    const std::vector<TNextFiring> firings =
        NextFirings(*s.Events, &s.Holidays, normalMonday.addSecs(-1), 1, &s.DayTypes);
    std::vector<std::string> problems;
    AddUnplayableValues(*s.Events->GetItem(0), s.DayTypes, problems);
    if (c.first.isValid()) {
      ASSERT_EQ(firings.size(), 1u);
      EXPECT_EQ(firings[0].At, c.first);
      // The streamed problems[0] is evaluated only on failure, when the vector is non-empty.
      EXPECT_TRUE(problems.empty()) << problems[0];
    } else {
      EXPECT_TRUE(firings.empty()) << firings[0].At.toString().toStdString();
      ASSERT_EQ(problems.size(), 1u);
      // rfind with start 0 matches only at the beginning, so this checks the message's prefix. The
      // next check requires the attribute's value to be quoted in it.
      EXPECT_EQ(problems[0].rfind("\"Bell\" never plays: ", 0), 0u) << problems[0];
      EXPECT_NE(problems[0].find(std::string("(DayTypes \"") + c.marked + "\")"), std::string::npos)
          << problems[0];
    }
  }
}

// AudioDevice INT32_MAX must be saved as its decimal digits. TimeSeconds 0xFFFFFFFF must be saved
// as "-1", the same 32 bits read as signed. Loading that text and saving again must reproduce it
// exactly.
TEST(ScheduleFile, ExtremeStoredValuesSaveAsStoredAndNeverOverflow) {
  // The file relies on these as they are: the largest output position, a time of "-1".
  TSchedule first;
  first.LoadFromText(kValidFile, "test");
  first.SetAudioDevice(INT32_MAX);
  first.Events->GetItem(0)->TimeSeconds = 0xFFFFFFFFu;
  const std::string saved = first.SaveToText();
  EXPECT_NE(saved.find("<AudioDevice>2147483647</AudioDevice>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("TimeSeconds=\"-1\""), std::string::npos) << saved;
  TSchedule loaded;
  loaded.LoadFromText(saved, "test");
  EXPECT_EQ(loaded.AudioDevice(), INT32_MAX);
  EXPECT_EQ(loaded.SaveToText(), saved);

  // Told to the user counted from 1, whatever is stored.
  const struct {
    int32_t position;
    const char* number;
  } numbers[] = {{INT32_MAX, "2147483648"}, {0, "1"}, {-1, "0"}, {INT32_MIN, "-2147483647"}};
  for (const auto& n : numbers) {
    EXPECT_EQ(OutputNumberText(n.position), n.number);
  }
}

namespace {

// Loads means no exception, NotAFile a TSettingsNotAFile, and Error any other std::runtime_error.
enum class Outcome { Loads, Error, NotAFile };

struct OddPlace {
  const char* what;
  // Makes the place at Path (inside a fresh folder); false to skip the case, with a message.
  std::function<bool(const fs::path& Path)> make;
  // The outcome LoadFromFile must give at this place.
  Outcome load;
  bool saves;  // a save to the place succeeds
};

// A path of about 4,000 characters below Dir (each part within NAME_MAX).
fs::path LongPath(const fs::path& Dir) {
  // Appends 200-character parts until the path reaches 3800 characters. This keeps every part
  // under the usual 255-byte name limit while the whole path grows long.
  fs::path path = Dir;
  while (path.string().size() < 3800) {
    path /= std::string(200, 'd');
  }
  fs::create_directories(path);
  // The last name fills the path to exactly 4000 characters; the 1 is for its separator. Because
  // the folder part is already at least 3800 long, the name is at most 199 characters.
  return path / (std::string(4000 - path.string().size() - 1, 'f'));
}

// The long-path and newline cases are places made by their name rather than by their kind. Their
// make does nothing, and the test body creates the file.
std::vector<OddPlace> OddPlaces() {
  return {
      {"a FIFO", [](const fs::path& P) { return mkfifo(P.c_str(), 0644) == 0; }, Outcome::NotAFile,
       false},
      {"a socket", [](const fs::path& P) { return testfiles::MakeSocketAt(P); }, Outcome::NotAFile,
       false},
      {"a device node (reading /dev/zero would never end)",
       [](const fs::path& P) {
         // Our own node where we may make one, so that no failure can touch the real /dev/zero;
         // elsewhere a link to it, which an unprivileged save could not replace anyway.
         return mknod(P.c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0 ||
                symlink("/dev/zero", P.c_str()) == 0;
       },
       Outcome::NotAFile, false},
      {"a folder", [](const fs::path& P) { return fs::create_directory(P); }, Outcome::NotAFile,
       false},
      {"a symbolic link loop",
       [](const fs::path& P) {
         // Each link points at the other, so resolving either one fails instead of reaching a
         // file.
         return symlink((P.string() + ".b").c_str(), P.c_str()) == 0 &&
                symlink(P.c_str(), (P.string() + ".b").c_str()) == 0;
       },
       Outcome::NotAFile, false},
      {"a dangling symbolic link",
       [](const fs::path& P) {
         // The target does not exist. Loading reports that, but saving may create it, which is why
         // saves is true.
         return symlink((P.parent_path() / "elsewhere.xml").c_str(), P.c_str()) == 0;
       },
       Outcome::NotAFile, true},
      {"an unreadable file (mode 000)",
       [](const fs::path& P) {
         // Root ignores permission bits and would read the file, so the case is skipped. The
         // /proc/self/mem case still covers a read that fails.
         if (geteuid() == 0) {
           std::cout << "[ SKIPPED  ] mode 000: running as root, which reads it anyway; the "
                        "file whose read fails stands in\n";
           return false;
         }
         WriteBytes(P, kValidFile);
         // A save is expected to succeed here even though the old file cannot be read.
         return chmod(P.c_str(), 0) == 0;
       },
       Outcome::Error, true},
      {"a file whose read fails (a link to /proc/self/mem)",
       [](const fs::path& P) { return symlink("/proc/self/mem", P.c_str()) == 0; }, Outcome::Error,
       false},
      {"a zero-length file",
       [](const fs::path& P) {
         // An empty regular file is an Error, not NotAFile: it is a file, but holds nothing to
         // parse.
         WriteBytes(P, "");
         return true;
       },
       Outcome::Error, true},
      {"a 4,000-character path", [](const fs::path&) { return true; }, Outcome::Loads, true},
      {"a name with newlines", [](const fs::path&) { return true; }, Outcome::Loads, true},
  };
}

}  // namespace

// Each place gets its own temporary folder. The load and the save each run under a ten-second
// limit, and afterwards no temporary of settings.xml may remain beside it.
TEST(ScheduleFile, OddPlacesAreClearErrorsAndNothingBlocks) {
  for (const OddPlace& place : OddPlaces()) {
    SCOPED_TRACE(place.what);
    // Short: a socket's path must fit sockaddr_un.
    char folder[] = "/tmp/sonarelle-odd-XXXXXX";
    // mkdtemp fills in the XXXXXX in place and returns null on failure.
    ASSERT_NE(mkdtemp(folder), nullptr);
    const fs::path dir = folder;
    fs::path path = dir / "settings.xml";
    if (std::string(place.what) == "a 4,000-character path") {
      path = LongPath(dir);
      ASSERT_EQ(path.string().size(), 4000u);
      WriteBytes(path, kValidFile);
    } else if (std::string(place.what) == "a name with newlines") {
      path = dir / "settings\nwith\nlines.xml";
      WriteBytes(path, kValidFile);
    }
    // A false from make skips the case, removing its folder first.
    if (!place.make(path)) {
      fs::remove_all(dir);
      continue;
    }

    TSchedule s;
    s.FileName = path.string();
    // Stays Loads only if no exception is thrown.
    Outcome got = Outcome::Loads;
    std::string message;
    // WithinSeconds turns a blocked open or an endless read into a failure instead of a stalled
    // run. Examples are a FIFO without a writer or a character device.
    WithinSeconds(10, std::string("loading from ") + place.what, [&] {
      try {
        // TSettingsNotAFile's handler comes first, so that error is counted as NotAFile and not as
        // a general error.
        s.LoadFromFile();
      } catch (const TSettingsNotAFile& e) {
        got = Outcome::NotAFile;
        message = e.what();
      } catch (const std::runtime_error& e) {
        got = Outcome::Error;
        message = e.what();
      }
    });
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(place.load)) << message;
    if (got == Outcome::Loads) {
      EXPECT_EQ(s.Events->Count(), 1);
    } else {
      // Every error must name the path, including the 4000-character path and the name with
      // newlines.
      EXPECT_NE(message.find(path.string()), std::string::npos) << message;
    }

    // The save is tried even after a failed load, with whatever the schedule holds.
    bool saved = false;
    WithinSeconds(10, std::string("saving to ") + place.what, [&] {
      try {
        s.SaveToFile();
        saved = true;
      } catch (const std::runtime_error& e) {
        message = e.what();
      }
    });
    EXPECT_EQ(saved, place.saves) << message;
    if (saved) {
      // A successful save must read back with the same number of events.
      TSchedule again;
      again.FileName = path.string();
      WithinSeconds(10, "loading the saved file", [&] { again.LoadFromFile(); });
      EXPECT_EQ(again.Events->Count(), s.Events->Count());
    }
    // Whatever the outcome, no name left in the folder may be a temporary of settings.xml.
    for (const std::string& name : FileNamesIn(dir)) {
      EXPECT_FALSE(IsTemporaryNameOf("settings.xml", name)) << name;
    }
    // Restores a usable mode before removal; its result is ignored for places where chmod fails.
    chmod(path.c_str(), 0644);
    fs::remove_all(dir);
  }
}

// Loading through a dangling relative link must throw NotAFile, naming the link and saying the
// target does not exist, without creating anything. Saving must then write the target through the
// link, leave the link in place, and leave no temporary beside the target.
TEST(ScheduleFile, DanglingLinkIsReportedAndSavingCreatesItsTarget) {
  const fs::path dir = FreshTestDir();
  fs::create_directories(dir / "kept");
  const fs::path link = dir / "settings.xml";
  // A relative target resolves against the link's folder, so it points at kept/settings.xml.
  fs::create_symlink("kept/settings.xml", link);  // relative, as a user makes them

  TSchedule s;
  s.FileName = link.string();
  try {
    s.LoadFromFile();
    ADD_FAILURE() << "no exception";
  } catch (const TSettingsNotAFile& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(link.string()), std::string::npos) << message;
    EXPECT_NE(message.find("does not exist"), std::string::npos) << message;
  }
  // Nothing was created by the failed load.
  EXPECT_EQ(FileNamesIn(dir), (std::vector<std::string>{"kept", "settings.xml"}));

  auto e = std::make_unique<TEvent>();
  e->SetName("Through the dangling link");
  s.Events->Add(std::move(e));
  s.SaveToFile();
  // The save must not have replaced the link with a regular file.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_NE(ReadBytes(dir / "kept" / "settings.xml").find("Through the dangling link"),
            std::string::npos);
  EXPECT_EQ(FileNamesIn(dir / "kept"), std::vector<std::string>{"settings.xml"});
}

// Only settings.xml plus a dot and exactly six letters or digits counts as a temporary. Five or
// seven characters, a hyphen, a longer suffix or another base name are kept. A matching name is
// also kept if it is a symbolic link, or a file someone holds an exclusive flock on.
TEST(SettingsTemporaries, OnlyUnlockedFilesOfOurPatternAreRemovedAtStart) {
  const fs::path dir = FreshTestDir();
  WriteBytes(dir / "settings.xml", kValidFile);
  const std::vector<std::string> stale = {"settings.xml.AbC123", "settings.xml.zzzzzz"};
  const std::vector<std::string> kept = {"settings.xml",
                                         "settings.xml.abc12",
                                         "settings.xml.abc1234",
                                         "settings.xml.ab-123",
                                         "settings.xml.damaged-20260101-120000",
                                         "other.xml.AbC123",
                                         "settings.xml.LinkXX"};
  for (const std::string& name : stale) {
    WriteBytes(dir / name, "partial");
  }
  for (const std::string& name : kept) {
    // The settings file itself and the link are made separately below.
    if (name != "settings.xml" && name != "settings.xml.LinkXX") {
      WriteBytes(dir / name, "not ours");
    }
  }
  WriteBytes(dir / "settings.xml.Lockd1", "a save in progress");
  // A read-only descriptor is enough for flock. Holding LOCK_EX on it stands for a save still
  // running elsewhere.
  const int owner = open((dir / "settings.xml.Lockd1").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(owner, 0);
  ASSERT_EQ(flock(owner, LOCK_EX), 0);
  fs::create_symlink(dir / "settings.xml", dir / "settings.xml.LinkXX");  // a link is not ours

  TSchedule s;
  s.FileName = (dir / "settings.xml").string();
  // Loading at start is what removes the two stale temporaries.
  s.LoadFromFile();
  std::vector<std::string> expected = kept;
  expected.push_back("settings.xml.Lockd1");
  // Sorted so it can be compared with FileNamesIn's listing.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FileNamesIn(dir), expected);
  close(owner);
  // Closing the descriptor releases the lock, so a direct call now removes exactly that one file
  // and reports 1.
  EXPECT_EQ(RemoveStaleTemporaries(s.FileName), 1) << "unlocked now";
}

// A child saves two versions of a large schedule in turn; it is killed at a random moment,
// over and over. The file must always be one of the two versions, whole, and after the next
// start no temporary may be left: for the unnamed temporary, and for the named one that file
// systems without unnamed files get.
TEST(SettingsTemporaries, SaveKilledAtRandomMomentsLeavesAWholeFileAndNoTemporary) {
  const fs::path dir = FreshTestDir();
  const std::string fileName = (dir / "settings.xml").string();
  TSchedule versions[2];
  for (int v = 0; v < 2; ++v) {
    versions[v].FileName = fileName;
    // Two thousand events make the text large, so a kill often lands in the middle of writing.
    // Adding v to the time makes the two versions differ in every event.
    for (int i = 0; i < 2000; ++i) {
      auto e = std::make_unique<TEvent>();
      e->TimeSeconds = static_cast<uint32_t>(i * 7 + v);
      e->SetName("Event " + std::to_string(i) + (v == 0 ? " old" : " new"));
      e->AudioFile = "/srv/sounds/bell-" + std::to_string(i % 17) + ".wav";
      versions[v].Events->Add(std::move(e));
    }
  }
  // Serialized once here, so the child only writes and the parent can compare against exact texts.
  const std::string texts[2] = {versions[0].SaveToText(), versions[1].SaveToText()};
  // The file starts as version 0, so version 0 is a valid answer even if the first save is killed.
  versions[0].SaveToFile();

  const struct {
    const char* what;
    TTemporary temporary;
    int trials;
  } kinds[] = {{"unnamed", TTemporary::UnnamedIfPossible, 100}, {"named", TTemporary::Named, 50}};
  // A fixed seed makes the sequence of kill delays the same on every run.
  std::mt19937 random(20261213);
  std::uniform_int_distribution<int> delayUs(0, 30000);
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    int sawNew = 0;
    int strandedBeforeStart = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int trial = 0; trial < kind.trials; ++trial) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      // The child alternates the two versions forever and never returns. Only SIGKILL ends it, so
      // no test code runs in it after the fork.
      if (child == 0) {
        for (int round = 0;; ++round) {
          WriteFileAtomically(fileName, texts[round % 2], kind.temporary);
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
      // SIGKILL cannot be caught, so the save stops at an arbitrary point with no cleanup of its
      // own.
      kill(child, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);

      const std::string now = ReadBytes(fileName);
      // Any partial or mixed content fails here: the file must equal one of the two texts byte for
      // byte.
      ASSERT_TRUE(now == texts[0] || now == texts[1])
          << "trial " << trial << ": torn file of " << now.size() << " bytes";
      sawNew += now == texts[1] ? 1 : 0;
      // Any name besides settings.xml is a temporary stranded by the kill. The total is only
      // reported.
      strandedBeforeStart += static_cast<int>(FileNamesIn(dir).size()) - 1;

      TSchedule next;
      next.FileName = fileName;
      // The next start's load must remove what the kill stranded, so afterwards the folder holds
      // settings.xml alone.
      next.LoadFromFile();
      ASSERT_EQ(next.Events->Count(), 2000);
      ASSERT_EQ(FileNamesIn(dir), std::vector<std::string>{"settings.xml"}) << "trial " << trial;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << kind.what << ": " << kind.trials << " kills in " << seconds
              << " s; new version seen " << sawNew
              << " times; temporaries stranded by a kill and removed at start: "
              << strandedBeforeStart << "\n";
    // Seeing neither version always, nor never, shows that the kills landed at varied moments of
    // the save.
    EXPECT_GT(sawNew, 0);
    EXPECT_LT(sawNew, kind.trials);
  }
}

namespace {

// A zone defined inside the file with yearly daylight and standard rules, for entries whose start
// names Europe/Berlin.
const std::string kBerlinZone =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\n"
    "DTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\n"
    "DTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\n"
    "END:VTIMEZONE\r\n";

// Wraps Body in the calendar's header and closing line, all with CRLF line ends.
std::string Ics(const std::string& Body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Hostile//EN\r\n" + Body +
         "END:VCALENDAR\r\n";
}

// Summary becomes both UID and SUMMARY, so refusals and imports can be matched by it. Each of
// Lines must end in CRLF.
std::string Entry(const std::string& Summary, const std::string& Lines) {
  return "BEGIN:VEVENT\r\nUID:" + Summary + "@test\r\nSUMMARY:" + Summary + "\r\n" + Lines +
         "END:VEVENT\r\n";
}

// A single all-day date that every non-refused case expects to import. It shows that refusing one
// entry does not drop the others.
const std::string kGood = Entry("Good", "DTSTART;VALUE=DATE:20270301\r\n");
// Starts at midnight with neither COUNT nor UNTIL, so it repeats without end.
const std::string kSecondly =
    "DTSTART;TZID=Europe/Berlin:20261214T000000\r\nRRULE:FREQ=SECONDLY\r\n";

// Reserves the full size once, so even a million repetitions grow the string only once.
std::string Repeated(const std::string& Text, size_t Times) {
  std::string out;
  out.reserve(Text.size() * Times);
  for (size_t i = 0; i < Times; ++i) {
    out += Text;
  }
  return out;
}

// A property value folded as the format folds long lines.
std::string Folded(const std::string& Name, size_t Length) {
  std::string line = Name + ":" + std::string(Length, 'x');
  std::string out;
  // Each physical line holds 74 characters, and each continuation begins with a space that
  // unfolding removes. For example, DESCRIPTION plus 100000 x's is 100012 characters, which makes
  // 1352 physical lines.
  for (size_t at = 0; at < line.size(); at += 74) {
    out += (at == 0 ? "" : " ") + line.substr(at, 74) + "\r\n";
  }
  return out;
}

// An empty Thrown means ReadICalendar must not throw. Then Refused and Imported must match the
// import exactly and in order.
struct HostileCalendar {
  const char* What;
  std::function<std::string()> Make;
  // The whole file refused with this in the message; else the entries below.
  std::string Thrown;
  std::vector<std::string> Refused;   // "Summary: reason"
  std::vector<std::string> Imported;  // summaries
};

std::vector<HostileCalendar> HostileCalendars() {
  return {
      {"a secondly rule in a zone of the file's own",
       [] { return Ics(kBerlinZone + Entry("Every second", kSecondly) + kGood); },
       "",
       {"Every second: it repeats more than 10000 times"},
       {"Good"}},
      {"a daily rule with an absurd count, begun long ago",
       [] {
         // Two billion daily repeats from long ago; only the 10000-repeat limit stops the
         // expansion.
         return Ics(Entry("Daily",
                          "DTSTART;VALUE=DATE:19000101\r\nRRULE:FREQ=DAILY;COUNT=2000000000\r\n") +
                    kGood);
       },
       "",
       {"Daily: it repeats more than 10000 times"},
       {"Good"}},
      {"a rule within a day no date matches",
       [] {
         // Refused for repeating within a day, although no date ever matches it.
         return Ics(Entry("Never",
                          "DTSTART:20261214T000000Z\r\n"
                          "RRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30\r\n") +
                    kGood);
       },
       "",
       {"Never: its repeat rule picks times within a day, which a holiday cannot use"},
       {"Good"}},
      {"a daily rule no date matches: only its first day",
       [] {
         // A daily rule whose filter matches no date still imports its start date.
         return Ics(Entry("Never",
                          "DTSTART;VALUE=DATE:20261214\r\n"
                          "RRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30\r\n") +
                    kGood);
       },
       "",
       {},
       {"Never", "Good"}},
      {"a hundred secondly rules",
       [] {
         std::string body = kBerlinZone;
         for (int i = 0; i < 100; ++i) {
           body += Entry("Copy " + std::to_string(i), kSecondly);
         }
         return Ics(body + kGood);
       },
       "",
       [] {
         // Each of the first ten copies is refused at 10000 repeats. That uses up the file's
         // 100000-date budget, since 10 × 10000 is 100000, so the remaining ninety get the file's
         // limit as their reason.
         std::vector<std::string> refused;
         for (int i = 0; i < 100; ++i) {
           refused.push_back("Copy " + std::to_string(i) +
                             (i < 10 ? ": it repeats more than 10000 times"
                                     : ": the file's limit of 100000 dates was reached"));
         }
         return refused;
       }(),
       {"Good"}},
      {"twenty thousand dates listed",
       [] {
         // Twenty lines of 1000 dates each list 20000 dates. This is over the per-entry limit even
         // though every date is the same.
         return Ics(Entry("Listed", "DTSTART;VALUE=DATE:20270101\r\n" +
                                        Repeated("RDATE;VALUE=DATE:" + Repeated("20270101,", 999) +
                                                     "20270101\r\n",
                                                 20)) +
                    kGood);
       },
       "",
       {"Listed: it repeats more than 10000 times"},
       {"Good"}},
      {"ninety thousand exceptions to a long rule",
       [] {
         // Nine lines of 10000 exceptions each is 90000 in all. That is accepted against a
         // 5000-day rule, so exceptions are not counted as repeats.
         return Ics(
             Entry("Excepted",
                   "DTSTART;VALUE=DATE:20270101\r\n"
                   "RRULE:FREQ=DAILY;COUNT=5000\r\n" +
                       Repeated("EXDATE;VALUE=DATE:" + Repeated("20270102,", 9999) + "20270103\r\n",
                                9)) +
             kGood);
       },
       "",
       {},
       {"Excepted", "Good"}},
      {"a million dates listed",
       [] {
         // Ten lines of 100000 dates is a million in all, and the whole file is refused.
         return Ics(Entry("Listed", "DTSTART;VALUE=DATE:20270101\r\n" +
                                        Repeated("RDATE;VALUE=DATE:" +
                                                     Repeated("20270101,", 99999) + "20270101\r\n",
                                                 10)) +
                    kGood);
       },
       "lists more than 100000 dates",
       {},
       {}},
      {"a time zone whose clocks change every second",
       [] {
         // The rule is written in lower case. Property names in this format are case-insensitive,
         // so it must still be recognized as a repeat rule.
         return Ics(
             "BEGIN:VTIMEZONE\r\nTZID:Fast\r\nBEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\n"
             "TZOFFSETTO:+0200\r\nDTSTART:19700329T020000\r\nrrule:freq=secondly\r\n"
             "END:DAYLIGHT\r\nEND:VTIMEZONE\r\n" +
             Entry("Zoned", "DTSTART;TZID=Fast:20270101T080000\r\n"));
       },
       "a time zone whose clocks change more often than yearly",
       {},
       {}},
      {"a million nested components",
       [] { return Ics(Repeated("BEGIN:VEVENT\r\n", 1000000)); },
       "components nested deeper than 32 levels",
       {},
       {}},
      {"33 nested components, ended",
       [] { return Ics(Repeated("BEGIN:X-A\r\n", 32) + Repeated("END:X-A\r\n", 32) + kGood); },
       "components nested deeper than 32 levels",
       {},
       {}},
      {"31 nested components are read",
       [] { return Ics(Repeated("BEGIN:X-A\r\n", 30) + Repeated("END:X-A\r\n", 30) + kGood); },
       "",
       {},
       {"Good"}},
      {"a single line of 50 MB",
       [] { return Ics(Entry("Huge", "DESCRIPTION:" + std::string(50 << 20, 'x') + "\r\n")); },
       "larger than 20 MB",
       {},
       {}},
      {"a line of 2 MB",
       [] {
         // A 2 MiB line is over the 1 MB line limit but under the file limit. The good entry
         // before it does not save the file.
         return Ics(kGood + Entry("Long", "DTSTART;VALUE=DATE:20270302\r\nDESCRIPTION:" +
                                              std::string(2 << 20, 'x') + "\r\n"));
       },
       "a line longer than 1 MB",
       {},
       {}},
      {"a line of 2 MB folded",
       [] {
         // The line limit applies to the unfolded line, so folding into short physical lines does
         // not get past it.
         return Ics(kGood + Entry("Folded", "DTSTART;VALUE=DATE:20270302\r\n" +
                                                Folded("DESCRIPTION", 2 << 20)));
       },
       "a line longer than 1 MB",
       {},
       {}},
      {"a folded line under the limit is read",
       [] {
         // 100000 characters unfolded is well under the 1 MB line limit.
         return Ics(
             Entry("Folded", "DTSTART;VALUE=DATE:20270302\r\n" + Folded("DESCRIPTION", 100000)));
       },
       "",
       {},
       {"Folded"}},
  };
}

}  // namespace

// Each hostile calendar is read under a 300-second limit and its time is printed. Then either the
// thrown message must contain Thrown, or no exception may occur and the refusals and imported
// names must match.
TEST(HostileCalendar, EveryAttackIsBoundedAndSaysWhatItRefused) {
  const QTimeZone berlin("Europe/Berlin");
  const QDate today(2026, 12, 13);
  for (const HostileCalendar& c : HostileCalendars()) {
    SCOPED_TRACE(c.What);
    const std::string text = c.Make();
    std::string thrown;
    // Left default-constructed if ReadICalendar throws.
    THolidayImport import;
    const auto started = std::chrono::steady_clock::now();
    // Only so that a hang fails rather than stalls the run.
    WithinSeconds(300, c.What, [&] {
      try {
        import = ReadICalendar(text, today, berlin);
      } catch (const std::runtime_error& e) {
        thrown = e.what();
      }
    });
    std::cout << c.What << ": "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
              << " s\n";
    // A case expecting a throw checks only the message.
    if (!c.Thrown.empty()) {
      EXPECT_NE(thrown.find(c.Thrown), std::string::npos) << thrown;
      continue;
    }
    ASSERT_EQ(thrown, "");
    std::vector<std::string> refused;
    for (const TUnusableEntry& e : import.Unusable) {
      refused.push_back(e.Summary + ": " + e.Reason);
    }
    EXPECT_EQ(refused, c.Refused);
    std::vector<std::string> imported;
    // One entry can yield many holidays with the same name. Consecutive repeats are collapsed, so
    // each entry appears once, in file order.
    for (const THoliday& h : import.Holidays) {
      if (imported.empty() || imported.back() != h.Name) {
        imported.push_back(h.Name);
      }
    }
    EXPECT_EQ(imported, c.Imported);
  }
}

// A file of 21 MiB written to disk must be refused before any parsing, and the message must name
// both its path and the 20 MB limit.
TEST(HostileCalendar, FileOverTheLimitIsRefusedByName) {
  const fs::path dir = FreshTestDir();
  const fs::path file = dir / "big.ics";
  WriteBytes(file, Ics(Entry("Big", "DTSTART;VALUE=DATE:20270301\r\nDESCRIPTION:" +
                                        std::string(21 << 20, 'x') + "\r\n")));
  try {
    ReadICalendarFile(file.string(), QDate(2026, 12, 13), QTimeZone("Europe/Berlin"));
    ADD_FAILURE() << "read";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("larger than 20 MB"), std::string::npos) << e.what();
  }
}
