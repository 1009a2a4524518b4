/*
 * Tests PlayLogLine, which turns a TPlayReport into one JSON line with fixed key order. It also
 * tests IsoWithOffset, PlayLogFolder, and TPlayLog, which appends such lines to played.jsonl from
 * a writer of its own while Add returns at once. WaitWritten waits for the writer, and most tests
 * read the file only after the log's scope ends. Doubles sit where the log's callbacks go:
 * TTestDisk as the WriteFile option, TEchoed as the line observer and TProblems as the problem
 * callback. Each guards its state with a mutex, since the log calls it from its own thread. The
 * cases cover rotation, unwritable, stalled, full and non-regular targets, two logs sharing a
 * folder, and StartPlayLog with ReportPlay.
 */
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonParseError>
#include <QTimeZone>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/play_log.h"
#include "model/project_classes.h"
#include "testsupport/test_files.h"

namespace fs = std::filesystem;

namespace {

using testfiles::FreshTestDir;
using testfiles::ReadBytes;
using testfiles::WriteBytes;

const QTimeZone kBerlin("Europe/Berlin");

// Times on one fixed winter day, so every offset is +01:00. Ms supplies the milliseconds that
// heard and late_ms show.
QDateTime Berlin(int H, int M, int S, int Ms = 0) {
  return QDateTime(QDate(2026, 3, 2), QTime(H, M, S, Ms), kBerlin);
}

// The file path is built from the event name and the audio device is 1. Leave Heard empty for a
// result never heard; the line then writes heard and late_ms as null.
TPlayReport Report(TPlayResult Result, const std::string& Event, const QDateTime& Due,
                   const QDateTime& Heard, const std::string& Reason = {}) {
  TPlayReport report;
  report.Due = Due;
  report.Heard = Heard;
  report.Event = Event;
  report.File = "/srv/bells/" + Event + ".mp3";
  report.AudioDevice = 1;
  report.Result = Result;
  report.Reason = Reason;
  return report;
}

// getline drops each newline, and a last line without one still counts, so a cut last line shows
// up as a line.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> lines;
  std::istringstream in(Text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Prefix and N, its digits padded with zeros to Width. Appended, not added: GCC 12 at -O3
// warns wrongly (-Wrestrict) about a literal + a temporary std::string.
std::string Numbered(const std::string& Prefix, int N, size_t Width = 0) {
  const std::string digits = std::to_string(N);
  std::string text = Prefix;
  // Example: Numbered("E", 7, 2) adds one zero and gives "E07". A Width at or below the digit
  // count adds none.
  text.append(Width > digits.size() ? Width - digits.size() : 0, '0');
  text += digits;
  return text;
}

// True when every line is one JSON object, as a reader going line by line needs.
bool AllLinesAreJson(const std::string& Text, std::string& Bad) {
  // The first line that is not a JSON object is handed back in Bad.
  for (const std::string& line : Lines(Text)) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
      Bad = line;
      return false;
    }
  }
  // A last line without its newline means a cut write, so the text must end in one unless it is
  // empty.
  return Text.empty() || Text.back() == '\n';
}

// What a line's "reason" says of the entries lost, or 0 for any other line.
int DroppedIn(const std::string& Line) {
  // The pattern is 29 characters long, so substr starts at the reason's first digit. stoi then
  // reads the count up to the first non-digit, e.g. 3 from "3 entries not written".
  const size_t at = Line.find(R"("result":"dropped","reason":")");
  return at == std::string::npos ? 0 : std::stoi(Line.substr(at + 29));
}

// A disk for the log's writes: takes what fits of each write, then says it is full, as
// write(2) does; and a disk that stops answering until it is let go.
struct TTestDisk {
  std::mutex Mutex;
  std::condition_variable Changed;
  // SIZE_MAX means no limit, and then the count is never lowered.
  size_t Free = SIZE_MAX;
  // While true, every write blocks inside the writer until SetStuck(false).
  bool Stuck = false;
  int StuckWrites = 0;  // writes waiting now

  TLogFileWrite Writer() {
    // Each call counts itself and notifies before it waits, so WaitForStuckWrite sees a blocked
    // writer. With no room left it fails with ENOSPC. Otherwise it writes at most Free bytes, so
    // the log meets a short write.
    return [this](int Fd, const char* Data, size_t Size) -> ssize_t {
      std::unique_lock lock(Mutex);
      ++StuckWrites;
      Changed.notify_all();
      Changed.wait(lock, [this] { return !Stuck; });
      --StuckWrites;
      if (Free == 0) {
        errno = ENOSPC;
        return -1;
      }
      const size_t n = std::min(Size, Free);
      const ssize_t written = ::write(Fd, Data, n);
      // Only a bounded disk is charged, so the SIZE_MAX case never wraps.
      if (written > 0 && Free != SIZE_MAX) {
        Free -= static_cast<size_t>(written);
      }
      return written;
    };
  }
  void SetFree(size_t Bytes) {
    std::lock_guard lock(Mutex);
    Free = Bytes;
  }
  // Notifies so that writers blocked in the wait check Stuck again.
  void SetStuck(bool Value) {
    std::lock_guard lock(Mutex);
    Stuck = Value;
    Changed.notify_all();
  }
  // True once a write is inside the writer. False after five seconds without one, so a test fails
  // instead of hanging.
  bool WaitForStuckWrite() {
    std::unique_lock lock(Mutex);
    return Changed.wait_for(lock, std::chrono::seconds(5), [this] { return StuckWrites > 0; });
  }
};

// The lines an observer saw, from the log's thread.
struct TEchoed {
  std::mutex Mutex;
  std::condition_variable Changed;
  std::vector<std::string> Lines;

  // Called on the log's thread. The lock guards Lines against the test reading them.
  TLogLineObserver Observer() {
    return [this](const std::string& Line) {
      std::lock_guard lock(Mutex);
      Lines.push_back(Line);
      Changed.notify_all();
    };
  }
  // Waits up to five seconds for at least Count lines. False lets the test fail instead of
  // hanging.
  bool WaitFor(size_t Count) {
    std::unique_lock lock(Mutex);
    return Changed.wait_for(lock, std::chrono::seconds(5), [&] { return Lines.size() >= Count; });
  }
  // A copy taken under the lock, so assertions read a list that no longer changes.
  std::vector<std::string> Copy() {
    std::lock_guard lock(Mutex);
    return Lines;
  }
};

// The problems a log told, from any thread.
struct TProblems {
  std::mutex Mutex;
  std::vector<std::string> Told;

  // May be called from the writer's thread or the caller's, hence the lock.
  TLogProblem Callback() {
    return [this](const std::string& Message) {
      std::lock_guard lock(Mutex);
      Told.push_back(Message);
    };
  }
  std::vector<std::string> Copy() {
    std::lock_guard lock(Mutex);
    return Told;
  }
};

// Each line is compared whole, so the key order, null for absent values and the escaping are all
// fixed.
TEST(PlayLogLine, FieldsInOrderForEveryResult) {
  ASSERT_TRUE(kBerlin.isValid());
  const QDateTime due = Berlin(8, 0, 0);
  // Passed as the third argument. It stamps heard for the reports that have no due time: output,
  // clock, start and unclean end.
  const QDateTime reported = Berlin(9, 15, 0, 5);
  TPlayReport output;
  output.Result = TPlayResult::Output;
  output.Device = "USB Audio";
  output.Reason = "device lost, on the default output";
  TPlayReport clock;
  clock.Result = TPlayResult::Clock;
  clock.Reason = "clock set forward by 3600.000 s";
  TPlayReport start;
  start.Result = TPlayResult::Start;
  start.Reason = "Sonarelle 1.0, pid 7";
  TPlayReport unclean;
  unclean.Result = TPlayResult::UncleanEnd;
  unclean.Reason = "pid 6 did not end cleanly";
  TPlayReport odd = Report(TPlayResult::Played, "Say \"hi\" \\ now\n\t\x01", due, due.addMSecs(3));
  odd.File = "/srv/Grüße ♪/bell.mp3";
  // A byte that is not UTF-8, in the event and so also in the file path Report builds from it.
  TPlayReport badBytes = Report(TPlayResult::Failed, "Bell \xff end", due, {}, "cannot decode");
  const struct {
    const char* Name;
    TPlayReport Report;
    std::string Device;
    std::string Expected;
  } cases[] = {
      {"played", Report(TPlayResult::Played, "Bell", due, due.addMSecs(2)), "Speakers",
       R"({"due":"2026-03-02T08:00:00+01:00","heard":"2026-03-02T08:00:00.002+01:00",)"
       R"("late_ms":2,"event":"Bell","file":"/srv/bells/Bell.mp3","device":"Speakers",)"
       R"("result":"played","reason":null})"},
      {"late, caught up", Report(TPlayResult::Late, "Bell", due, Berlin(8, 0, 37, 250)), "Speakers",
       R"({"due":"2026-03-02T08:00:00+01:00","heard":"2026-03-02T08:00:37.250+01:00",)"
       R"("late_ms":37250,"event":"Bell","file":"/srv/bells/Bell.mp3","device":"Speakers",)"
       R"("result":"late","reason":null})"},
      {"failed", Report(TPlayResult::Failed, "Bell", due, {}, "file missing"), "Speakers",
       R"({"due":"2026-03-02T08:00:00+01:00","heard":null,"late_ms":null,"event":"Bell",)"
       R"("file":"/srv/bells/Bell.mp3","device":"Speakers","result":"failed",)"
       R"("reason":"file missing"})"},
      {"skipped, no output named", Report(TPlayResult::Skipped, "Bell", due, {}, "missed by 37 s"),
       "",
       R"({"due":"2026-03-02T08:00:00+01:00","heard":null,"late_ms":null,"event":"Bell",)"
       R"("file":"/srv/bells/Bell.mp3","device":null,"result":"skipped",)"
       R"("reason":"missed by 37 s"})"},
      {"output change, stamped when reported", output, "USB Audio",
       R"({"due":null,"heard":"2026-03-02T09:15:00.005+01:00","late_ms":null,"event":"",)"
       R"("file":"","device":"USB Audio","result":"output",)"
       R"("reason":"device lost, on the default output"})"},
      {"the clock, stamped when reported, on no output", clock, "",
       R"({"due":null,"heard":"2026-03-02T09:15:00.005+01:00","late_ms":null,"event":"",)"
       R"("file":"","device":null,"result":"clock","reason":"clock set forward by 3600.000 s"})"},
      {"a run's start, stamped when reported", start, "",
       R"({"due":null,"heard":"2026-03-02T09:15:00.005+01:00","late_ms":null,"event":"",)"
       R"("file":"","device":null,"result":"start","reason":"Sonarelle 1.0, pid 7"})"},
      {"an earlier run's unclean end", unclean, "",
       R"({"due":null,"heard":"2026-03-02T09:15:00.005+01:00","late_ms":null,"event":"",)"
       R"("file":"","device":null,"result":"unclean-end","reason":"pid 6 did not end cleanly"})"},
      {"quotes, backslash, control characters, UTF-8 kept", odd, "Lautsprecher \"vorn\"",
       R"({"due":"2026-03-02T08:00:00+01:00","heard":"2026-03-02T08:00:00.003+01:00",)"
       R"("late_ms":3,"event":"Say \"hi\" \\ now\n\t\u0001","file":"/srv/Grüße ♪/bell.mp3",)"
       R"("device":"Lautsprecher \"vorn\"","result":"played","reason":null})"},
      {"bytes that are not UTF-8", badBytes, "",
       R"({"due":"2026-03-02T08:00:00+01:00","heard":null,"late_ms":null,)"
       R"("event":"Bell � end","file":"/srv/bells/Bell \xff end.mp3","device":null,)"
       R"("result":"failed","reason":"cannot decode"})"},
  };
  for (const auto& c : cases) {
    std::string expected = c.Expected;
    // The raw literal cannot hold the byte itself.
    if (const size_t at = expected.find("\\xff"); at != std::string::npos) {
      // The four characters \xff become the three bytes of the character that replaces the byte in
      // the event field.
      expected.replace(at, 4, "\xef\xbf\xbd");
    }
    // Device is passed apart from the report, and an empty one becomes null.
    EXPECT_EQ(PlayLogLine(c.Report, c.Device, reported), expected) << c.Name;
  }
}

// One instant in three zones. The half-hour zone shows that a negative offset keeps its sign and
// its minutes.
TEST(PlayLogLine, OffsetsEitherSideOfUtc) {
  const QDateTime instant = QDateTime(QDate(2026, 7, 1), QTime(12, 0), Qt::UTC);
  const struct {
    QTimeZone Zone;
    const char* Expected;
  } cases[] = {
      {QTimeZone("Europe/Berlin"), "2026-07-01T14:00:00.000+02:00"},
      {QTimeZone("America/St_Johns"), "2026-07-01T09:30:00.000-02:30"},
      {QTimeZone("UTC"), "2026-07-01T12:00:00.000+00:00"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.Zone.isValid());
    // true keeps the milliseconds, .000 included.
    EXPECT_EQ(IsoWithOffset(instant.toTimeZone(c.Zone), true), c.Expected);
  }
  // The program's local time carries its offset as well.
  const std::string local = IsoWithOffset(QDateTime::currentDateTime(), false);
  // Only the length is checked, since the local zone is not known here. Without milliseconds and
  // with a ±hh:mm offset the text is 25 characters.
  EXPECT_EQ(local.size(), std::string("2026-07-01T12:00:00+00:00").size()) << local;
}

// XDG_STATE_HOME is used only when absolute. A relative value, or none, falls back to HOME's
// .local/state, with the same two folders appended either way.
TEST(PlayLog, FolderByTheXdgRule) {
  const char* savedState = std::getenv("XDG_STATE_HOME");
  const std::string saved = savedState != nullptr ? savedState : "";
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  setenv("XDG_STATE_HOME", "/var/state here", 1);
  EXPECT_EQ(PlayLogFolder(), "/var/state here/Veltrano/Sonarelle");
  setenv("XDG_STATE_HOME", "relative/state", 1);
  EXPECT_EQ(PlayLogFolder(), home + "/.local/state/Veltrano/Sonarelle");
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(PlayLogFolder(), home + "/.local/state/Veltrano/Sonarelle");
  // Restores the caller's value. If none was set, the variable stays unset.
  if (savedState != nullptr) {
    setenv("XDG_STATE_HOME", saved.c_str(), 1);
  }
}

// A played.jsonl already in the folder is appended to, not replaced, so its first line survives.
TEST(PlayLog, AppendsLinesAndNamesTheOutput) {
  const fs::path dir = FreshTestDir() / "state";
  WriteBytes(FreshTestDir() / "keep", "");
  fs::create_directories(dir);
  WriteBytes(dir / "played.jsonl", "{\"earlier\":1}\n");
  std::vector<int32_t> named;
  {
    TPlayLog log({dir.string(),
                  [&named](int32_t Device) {
                    named.push_back(Device);
                    return "Output " + std::to_string(Device);
                  },
                  {},
                  {}});
    TPlayReport named1 = Report(TPlayResult::Played, "A", Berlin(8, 0, 0), Berlin(8, 0, 0, 2));
    TPlayReport known = Report(TPlayResult::Failed, "B", Berlin(8, 1, 0), {}, "no output");
    known.Device = "Headphones";
    // The clock's line is of no output: output 0 must not be named for it.
    TPlayReport clock;
    clock.Result = TPlayResult::Clock;
    clock.Reason = "Clock synchronised";
    log.Add(named1);
    log.Add(known);
    log.Add(clock);
  }
  const std::vector<std::string> lines = Lines(ReadBytes(dir / "played.jsonl"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[3].find("\"device\":null,\"result\":\"clock\""), std::string::npos) << lines[3];
  EXPECT_EQ(lines[0], "{\"earlier\":1}");
  EXPECT_NE(lines[1].find("\"event\":\"A\",\"file\":\"/srv/bells/A.mp3\",\"device\":\"Output 1\""),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("\"device\":\"Headphones\""), std::string::npos) << lines[2];
  // Only the first report asked. The known device and the clock line did not call the callback.
  EXPECT_EQ(named, std::vector<int32_t>{1});
}

TEST(PlayLog, RotatesBySizeKeepingThree) {
  const fs::path dir = FreshTestDir();
  constexpr int kCount = 40;
  size_t lineSize = 0;
  {
    TPlayLogOptions options{dir.string(), {}, {}, {}};
    const TPlayReport sample =
        Report(TPlayResult::Played, "E00", Berlin(8, 0, 0), Berlin(8, 0, 0, 2));
    lineSize = PlayLogLine(sample, "", QDateTime()).size() + 1;
    options.MaxBytes = static_cast<int64_t>(lineSize * 4);  // four lines a file
    TPlayLog log(options);
    for (int i = 0; i < kCount; ++i) {
      const std::string name = Numbered("E", i, 2);
      log.Add(Report(TPlayResult::Played, name, Berlin(8, 0, 0), Berlin(8, 0, 0, 2)));
    }
  }
  EXPECT_EQ(testfiles::FileNamesIn(dir),
            (std::vector<std::string>{"played.1.jsonl", "played.2.jsonl", "played.3.jsonl",
                                      "played.jsonl", "played.lock"}));
  // Oldest first: played.3, .2, .1, then the current file, each whole lines, none past the
  // size, and together the newest lines without a gap.
  std::vector<std::string> names;
  for (const char* file : {"played.3.jsonl", "played.2.jsonl", "played.1.jsonl", "played.jsonl"}) {
    const std::string text = ReadBytes(dir / file);
    EXPECT_LE(text.size(), lineSize * 4) << file;
    for (const std::string& line : Lines(text)) {
      ASSERT_EQ(line.size() + 1, lineSize) << file << ": " << line;
      names.push_back(line.substr(line.find("\"event\":\"") + 9, 3));
    }
  }
  ASSERT_EQ(names.size(), 16u);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i], Numbered("E", kCount - 16 + static_cast<int>(i)));
  }
}

TEST(PlayLog, UnwritableFolderIsToldOnceAndWritingResumes) {
  // Tests may run as root, whom permissions do not stop: a regular file stands where a
  // folder on the path has to be.
  const fs::path dir = FreshTestDir();
  WriteBytes(dir / "blocker", "not a folder");
  const fs::path folder = dir / "blocker" / "state";
  TProblems problems;
  // No name callback and no observer; problems go to the TProblems list.
  TPlayLog log({folder.string(), {}, problems.Callback(), {}});
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    log.Add(Report(TPlayResult::Played, "Lost", Berlin(8, 0, i), Berlin(8, 0, i, 2)));
  }
  // Failed opens must not slow Add: three of them still return within 100 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  ASSERT_TRUE(log.WaitWritten(5000));
  const std::vector<std::string> told = problems.Copy();
  // Three failures in a row are told once, with the file's path and the system's error text.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find((folder / "played.jsonl").string()), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("Not a directory"), std::string::npos) << told[0];

  fs::remove(dir / "blocker");
  log.Add(Report(TPlayResult::Played, "Kept", Berlin(8, 1, 0), Berlin(8, 1, 0, 2)));
  ASSERT_TRUE(log.WaitWritten(5000));
  const std::vector<std::string> lines = Lines(ReadBytes(folder / "played.jsonl"));
  // On recovery the first line counts the three lost entries, and the new entry follows it.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"("result":"dropped","reason":"3 entries not written)"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\"event\":\"Kept\""), std::string::npos) << lines[1];

  // Failing again after it worked is a new problem, told again.
  fs::remove_all(folder);
  // A regular file now stands where the folder must be, so opening fails again.
  WriteBytes(folder, "");
  log.Add(Report(TPlayResult::Played, "Lost", Berlin(8, 2, 0), Berlin(8, 2, 0, 2)));
  ASSERT_TRUE(log.WaitWritten(5000));
  EXPECT_EQ(problems.Copy().size(), 2u);
}

// With a stuck disk and MaxQueued 5, Add keeps returning at once. The entries past what the writer
// and the queue hold are counted as lost, and the stall is told once.
TEST(PlayLog, StalledFolderCapsWhatWaitsAndCountsTheRest) {
  // A write that does not return, as on a file system that stops answering.
  const fs::path dir = FreshTestDir();
  TTestDisk disk;
  disk.SetStuck(true);
  TProblems problems;
  TPlayLogOptions options{dir.string(), {}, problems.Callback(), {}};
  options.MaxQueued = 5;
  options.WriteFile = disk.Writer();
  {
    TPlayLog log(options);
    constexpr int kCount = 40;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCount; ++i) {
      log.Add(Report(TPlayResult::Played, Numbered("E", i), Berlin(8, 0, 0), Berlin(8, 0, 0, 2)));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    // Nothing can reach the file while the disk is stuck, so the 200 ms wait fails.
    EXPECT_FALSE(log.WaitWritten(200));
    // Checked without leaving: the disk must be let go before the log ends.
    const std::vector<std::string> told = problems.Copy();
    EXPECT_EQ(told.size(), 1u);
    EXPECT_TRUE(!told.empty() && told[0].find("is not being written") != std::string::npos)
        << (told.empty() ? "" : told[0]);

    // The folder answers again: what waited is written, after a line counting the lost.
    disk.SetStuck(false);
    EXPECT_TRUE(log.WaitWritten(5000));
  }
  const std::string received = ReadBytes(dir / "played.jsonl");
  int kept = 0;
  int dropped = 0;
  int lastEvent = -1;
  for (const std::string& line : Lines(received)) {
    if (const int lost = DroppedIn(line); lost > 0) {
      dropped += lost;
      continue;
    }
    // Numbers without padding, read by stoi. Each must exceed the last, so kept entries stay in
    // order.
    const int event = std::stoi(line.substr(line.find("\"event\":\"E") + 10));
    EXPECT_GT(event, lastEvent) << line;
    lastEvent = event;
    ++kept;
  }
  // At most the batch the writer held when it stalled and a full queue behind it.
  EXPECT_LE(kept, 5 + 5);
  EXPECT_GT(kept, 0);
  // Each of the 40 reports is either written or counted in a dropped line, never both and never
  // neither.
  EXPECT_EQ(kept + dropped, 40) << received;
  EXPECT_EQ(problems.Copy().size(), 1u);
}

// The observer must get every line while the file's writer is blocked and the queue of three
// overflows.
TEST(PlayLog, EchoGoesOnWhileTheFileDoesNotAnswer) {
  const fs::path dir = FreshTestDir();
  TTestDisk disk;
  disk.SetStuck(true);
  TEchoed echoed;
  TPlayLogOptions options{dir.string(), {}, {}, echoed.Observer()};
  options.MaxQueued = 3;
  options.WriteFile = disk.Writer();
  constexpr int kCount = 12;
  {
    TPlayLog log(options);
    log.Add(Report(TPlayResult::Played, "E0", Berlin(8, 0, 0), Berlin(8, 0, 0, 2)));
    // Makes sure the writer is blocked on E0 before the rest are added.
    EXPECT_TRUE(disk.WaitForStuckWrite());
    // One at a time, each waited for: the echo never waits for the file. A failure leaves the
    // loop, not the test, so that the disk is let go before the log ends.
    for (int i = 1; i < kCount; ++i) {
      log.Add(Report(TPlayResult::Played, Numbered("E", i), Berlin(8, 0, i), Berlin(8, 0, i, 2)));
      if (!echoed.WaitFor(static_cast<size_t>(i) + 1)) {
        ADD_FAILURE() << "the echo stopped at " << i;
        break;
      }
    }
    disk.SetStuck(false);
    EXPECT_TRUE(log.WaitWritten(5000));
  }
  const std::vector<std::string> seen = echoed.Copy();
  ASSERT_EQ(seen.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    std::string wanted = "\"event\":\"";
    wanted += Numbered("E", i);
    wanted += '"';
    EXPECT_NE(seen[static_cast<size_t>(i)].find(wanted), std::string::npos)
        << seen[static_cast<size_t>(i)];
  }
  // The file has what its writer could hold, and counts the rest.
  int kept = 0;
  int dropped = 0;
  for (const std::string& line : Lines(ReadBytes(dir / "played.jsonl"))) {
    const int lost = DroppedIn(line);
    dropped += lost;
    kept += lost == 0 ? 1 : 0;
  }
  EXPECT_EQ(kept + dropped, kCount);
  // Twelve reports overflow a queue of three behind a blocked writer, so some must be counted as
  // lost.
  EXPECT_GT(dropped, 0);
}

// The disk takes only Free bytes of a write, then fails with ENOSPC. Wherever the cut falls, the
// file must hold only whole JSON lines.
TEST(PlayLog, FullDiskLeavesOnlyWholeLines) {
  const TPlayReport sample = Report(TPlayResult::Played, "B", Berlin(8, 1, 0), Berlin(8, 1, 0, 2));
  // lineSize includes the newline, so lineSize - 1 lets the whole line through except its end.
  const size_t lineSize = PlayLogLine(sample, "", QDateTime()).size() + 1;
  const struct {
    const char* Name;
    size_t Free;  // when the second line is written
  } cases[] = {
      {"no byte free", 0},
      {"one byte free", 1},
      {"half a line free", lineSize / 2},
      {"all but the line end free", lineSize - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A folder per case, named by Free, so the cases never share a file.
    const fs::path dir = FreshTestDir() / std::to_string(c.Free);
    TTestDisk disk;
    TProblems problems;
    TPlayLogOptions options{dir.string(), {}, problems.Callback(), {}};
    options.WriteFile = disk.Writer();
    TPlayLog log(options);
    log.Add(Report(TPlayResult::Played, "A", Berlin(8, 0, 0), Berlin(8, 0, 0, 2)));
    ASSERT_TRUE(log.WaitWritten(5000));
    // Set after the first line is written, so only the second meets the limit.
    disk.SetFree(c.Free);
    log.Add(sample);
    ASSERT_TRUE(log.WaitWritten(5000));
    const std::vector<std::string> told = problems.Copy();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("No space left on device"), std::string::npos) << told[0];
    // Space again: the next line counts the lost one and starts a line of its own.
    disk.SetFree(SIZE_MAX);
    log.Add(Report(TPlayResult::Played, "C", Berlin(8, 2, 0), Berlin(8, 2, 0, 2)));
    ASSERT_TRUE(log.WaitWritten(5000));
    const std::string text = ReadBytes(dir / "played.jsonl");
    std::string bad;
    EXPECT_TRUE(AllLinesAreJson(text, bad)) << bad;
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_NE(lines[0].find("\"event\":\"A\""), std::string::npos) << lines[0];
    // The second line, whatever part of it reached the disk, ends up as a dropped line counting
    // one, between A and C.
    EXPECT_EQ(DroppedIn(lines[1]), 1) << lines[1];
    EXPECT_NE(lines[2].find("\"event\":\"C\""), std::string::npos) << lines[2];
  }
}

// A small tmpfs of the test's own; mounting needs root, so elsewhere the test is skipped.
class TSmallFileSystem {
 public:
  // Mounting fails unless run as root. fMounted records the result, and the destructor unmounts
  // only when it is true.
  TSmallFileSystem(const fs::path& Dir, const char* Size) : fDir(Dir) {
    fs::create_directories(Dir);
    const std::string options = std::string("size=") + Size;
    fMounted = ::mount("tmpfs", Dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  // MNT_DETACH unmounts lazily, so files still open there do not block it.
  ~TSmallFileSystem() {
    if (fMounted) {
      ::umount2(fDir.c_str(), MNT_DETACH);
    }
  }
  TSmallFileSystem(const TSmallFileSystem&) = delete;
  TSmallFileSystem& operator=(const TSmallFileSystem&) = delete;
  bool Mounted() const { return fMounted; }

 private:
  fs::path fDir;
  bool fMounted = false;
};

// A real 16k file system, filled by 120 lines, puts the log against a true ENOSPC and short
// writes.
TEST(PlayLog, FullFileSystemLeavesOnlyWholeLines) {
  const fs::path dir = FreshTestDir() / "small";
  const TSmallFileSystem small(dir, "16k");
  if (!small.Mounted()) {
    GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
  }
  // Room to free later, and lines of several sizes, so a write is cut at some odd byte.
  WriteBytes(dir / "spare", std::string(4096, 'x'));
  TProblems problems;
  constexpr int kCount = 120;
  {
    TPlayLog log({dir.string(), {}, problems.Callback(), {}});
    for (int i = 0; i < kCount; ++i) {
      // Prefix lengths cycle from 1 to 7, 'E' then dashes, so line sizes vary and the cut lands at
      // different offsets.
      std::string prefix(static_cast<size_t>(i % 7) + 1, '-');
      prefix.front() = 'E';
      log.Add(
          Report(TPlayResult::Played, Numbered(prefix, i), Berlin(8, 0, 0), Berlin(8, 0, 0, 2)));
    }
    ASSERT_TRUE(log.WaitWritten(5000));
    const std::vector<std::string> told = problems.Copy();
    // The full file system is told once. No problem at all means the 16k were never filled.
    ASSERT_EQ(told.size(), 1u) << "the file system never filled";
    EXPECT_NE(told[0].find("No space left on device"), std::string::npos) << told[0];
    // Removing the 4096-byte spare file frees room for the next line.
    fs::remove(dir / "spare");
    log.Add(Report(TPlayResult::Played, "After", Berlin(8, 1, 0), Berlin(8, 1, 0, 2)));
    ASSERT_TRUE(log.WaitWritten(5000));
  }
  const std::string text = ReadBytes(dir / "played.jsonl");
  std::string bad;
  EXPECT_TRUE(AllLinesAreJson(text, bad)) << bad;
  const std::vector<std::string> lines = Lines(text);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines.back().find("\"event\":\"After\""), std::string::npos) << lines.back();
  const int dropped = DroppedIn(lines[lines.size() - 2]);
  EXPECT_GT(dropped, 0) << lines[lines.size() - 2];
  // Lines other than the dropped line and After, plus the dropped count, add up to all 120.
  EXPECT_EQ(static_cast<int>(lines.size()) - 2 + dropped, kCount);
}

// Each kind of non-regular file at the log's path is refused with a problem naming its kind, while
// every line still reaches the observer.
TEST(PlayLog, NonRegularFilesAreRefusedAndTheEchoGoesOn) {
  const struct {
    const char* Name;
    std::function<void(const fs::path&)> Make;
    const char* Kind;
  } cases[] = {
      {"a FIFO nobody reads", [](const fs::path& P) { ASSERT_EQ(mkfifo(P.c_str(), 0600), 0); },
       "a FIFO"},
      {"a folder", [](const fs::path& P) { fs::create_directory(P); }, "a folder"},
      {"a link to a device", [](const fs::path& P) { fs::create_symlink("/dev/null", P); },
       "a device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path dir = FreshTestDir() / c.Kind;
    fs::create_directories(dir);
    // Made where played.jsonl goes, before the log starts.
    c.Make(dir / "played.jsonl");
    TProblems problems;
    TEchoed echoed;
    {
      TPlayLog log({dir.string(), {}, problems.Callback(), echoed.Observer()});
      for (int i = 0; i < 3; ++i) {
        log.Add(Report(TPlayResult::Played, Numbered("E", i), Berlin(8, 0, i), Berlin(8, 0, i, 2)));
      }
      EXPECT_TRUE(log.WaitWritten(5000));
      EXPECT_TRUE(echoed.WaitFor(3));
    }
    EXPECT_EQ(echoed.Copy().size(), 3u);
    const std::vector<std::string> told = problems.Copy();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(std::string("it is ") + c.Kind + ", not a regular file"),
              std::string::npos)
        << told[0];
  }
  // A FIFO with a reader is refused all the same: nothing reaches the reader.
  const fs::path dir = FreshTestDir() / "read";
  fs::create_directories(dir);
  const fs::path fifo = dir / "played.jsonl";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // O_NONBLOCK lets a read-only open of a FIFO return without a writer. With a reader present, the
  // refusal cannot come from the FIFO being unopened.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  TProblems problems;
  {
    TPlayLog log({dir.string(), {}, problems.Callback(), {}});
    log.Add(Report(TPlayResult::Played, "E", Berlin(8, 0, 0), Berlin(8, 0, 0, 2)));
    EXPECT_TRUE(log.WaitWritten(5000));
  }
  char buffer[64];
  // 0, or -1 with EAGAIN, means no byte was written into the FIFO.
  EXPECT_LE(::read(reader, buffer, sizeof buffer), 0);
  ::close(reader);
  ASSERT_EQ(problems.Copy().size(), 1u);
  EXPECT_NE(problems.Copy()[0].find("it is a FIFO"), std::string::npos) << problems.Copy()[0];
}

TEST(PlayLog, TwoWritersRotatingOneFolderSkipNoGenerationAndLoseNoLine) {
  // Two logs on one folder, each with a writer and a file of its own, as two programs, and a
  // file full after one line, so that nearly every line rotates: every full file rotates
  // exactly once, so each generation holds exactly one line, and none is missing.
  constexpr int kTrials = 20;
  constexpr int kEach = 20;
  // Each of the 40 lines fills a file and so makes one generation: played.jsonl, then played.1 to
  // played.39.
  constexpr int kGenerations = 2 * kEach;
  const TPlayReport sample =
      Report(TPlayResult::Played, "A00", Berlin(8, 0, 0), Berlin(8, 0, 0, 2));
  const size_t lineSize = PlayLogLine(sample, "", QDateTime()).size() + 1;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(Numbered("trial ", trial));
    const fs::path dir = FreshTestDir() / std::to_string(trial);
    TPlayLogOptions options{dir.string(), {}, {}, {}};
    // One line fills a file, so each full file rotates before the next line.
    options.MaxBytes = static_cast<int64_t>(lineSize);
    options.Keep = kGenerations + 5;  // none deleted
    {
      TPlayLog first(options);
      TPlayLog second(options);
      // The second log is fed from another thread, so both writers rotate at the same time.
      std::thread other([&second] {
        for (int i = 0; i < kEach; ++i) {
          second.Add(Report(TPlayResult::Played, Numbered("B", i, 2), Berlin(8, 0, 0),
                            Berlin(8, 0, 0, 2)));
        }
      });
      for (int i = 0; i < kEach; ++i) {
        first.Add(
            Report(TPlayResult::Played, Numbered("A", i, 2), Berlin(8, 0, 0), Berlin(8, 0, 0, 2)));
      }
      other.join();
      ASSERT_TRUE(first.WaitWritten(5000));
      ASSERT_TRUE(second.WaitWritten(5000));
    }
    std::vector<std::string> expectedFiles;
    for (int g = 0; g < kGenerations; ++g) {
      // Numbered without Width, so the names read played.1.jsonl, not played.01.jsonl.
      expectedFiles.push_back(g == 0 ? "played.jsonl" : Numbered("played.", g) + ".jsonl");
    }
    std::sort(expectedFiles.begin(), expectedFiles.end());
    std::vector<std::string> files;
    for (const std::string& name : testfiles::FileNamesIn(dir)) {
      // Only .jsonl names count, so a lock file in the folder is left out.
      if (name.size() > 6 && name.compare(name.size() - 6, 6, ".jsonl") == 0) {
        files.push_back(name);
      }
    }
    EXPECT_EQ(files, expectedFiles);
    // Each line once.
    std::vector<std::string> seen;
    for (const std::string& name : files) {
      const std::vector<std::string> lines = Lines(ReadBytes(dir / name));
      EXPECT_EQ(lines.size(), 1u) << name;
      for (const std::string& line : lines) {
        // The three characters after the event key, e.g. A07 or B19.
        seen.push_back(line.substr(line.find("\"event\":\"") + 9, 3));
      }
    }
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> expected;
    for (const char* writer : {"A", "B"}) {
      for (int i = 0; i < kEach; ++i) {
        expected.push_back(Numbered(writer, i, 2));
      }
    }
    EXPECT_EQ(seen, expected);
    if (HasFailure()) {
      break;  // one failing trial tells all
    }
  }
}

// StartPlayLog ties a log to the event list's holiday gate and to ReportPlay. The gate's refusal
// of Bell on a holiday becomes a skipped line, and ReportPlay writes only while the log lives.
TEST(PlayLog, HolidaySkipsAndFiringsReachTheProgramsLog) {
  const fs::path dir = FreshTestDir();
  THolidayList holidays;
  holidays.Add({QDate(2026, 3, 2), QDate(2026, 3, 2), "Closed"});
  TEventList events;
  // The gate reads this list, and the single-day range covers the test day.
  events.Gate.Holidays = &holidays;
  auto bell = std::make_unique<TEvent>();
  bell->SetName("Bell");
  bell->AudioFile = "/srv/bells/Bell.mp3";
  bell->TimeSeconds = 8 * 3600;
  // A reference kept before the move, for the gate query.
  TEvent& event = *bell;
  events.Add(std::move(bell));
  std::vector<std::string> observed;
  {
    const std::unique_ptr<TPlayLog> log = StartPlayLog(
        &events, [](int32_t) { return std::string("Speakers"); }, {}, dir.string(),
        [&observed](const std::string& Line) { observed.push_back(Line); });
    // Asked on the holiday, just after 08:00, the gate refuses. The refusal is logged with due at
    // 08:00 and the holiday's name as its reason.
    EXPECT_FALSE(events.Gate.Allows(event, Berlin(8, 0, 0, 2)));
    ReportPlay(Report(TPlayResult::Played, "Other", Berlin(8, 5, 0), Berlin(8, 5, 0, 3)));
  }
  // Gone with the log: nothing more is recorded, nothing refers to it.
  ReportPlay(Report(TPlayResult::Played, "After", Berlin(8, 6, 0), Berlin(8, 6, 0, 3)));
  const std::vector<std::string> lines = Lines(ReadBytes(dir / "played.jsonl"));
  // Only the skip and Other: the report made after the log ended is not written.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            R"({"due":"2026-03-02T08:00:00+01:00","heard":null,"late_ms":null,"event":"Bell",)"
            R"("file":"/srv/bells/Bell.mp3","device":"Speakers","result":"skipped",)"
            R"("reason":"holiday: Closed"})");
  EXPECT_NE(lines[1].find("\"event\":\"Other\""), std::string::npos) << lines[1];
  // The observer sees every line as written.
  EXPECT_EQ(observed, lines);
}

}  // namespace
