#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QTimeZone>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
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

QDateTime Berlin(int H, int M, int S, int Ms = 0) {
  return QDateTime(QDate(2026, 3, 2), QTime(H, M, S, Ms), kBerlin);
}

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

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> lines;
  std::istringstream in(Text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The problems a log told, from any thread.
struct TProblems {
  std::mutex Mutex;
  std::vector<std::string> Told;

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

TEST(PlayLogLine, FieldsInOrderForEveryResult) {
  ASSERT_TRUE(kBerlin.isValid());
  const QDateTime due = Berlin(8, 0, 0);
  const QDateTime reported = Berlin(9, 15, 0, 5);
  TPlayReport output;
  output.Result = TPlayResult::Output;
  output.Device = "USB Audio";
  output.Reason = "device lost, on the default output";
  TPlayReport odd = Report(TPlayResult::Played, "Say \"hi\" \\ now\n\t\x01", due, due.addMSecs(3));
  odd.File = "/srv/Grüße ♪/bell.mp3";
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
      expected.replace(at, 4, "\xef\xbf\xbd");
    }
    EXPECT_EQ(PlayLogLine(c.Report, c.Device, reported), expected) << c.Name;
  }
}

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
    EXPECT_EQ(IsoWithOffset(instant.toTimeZone(c.Zone), true), c.Expected);
  }
  // The program's local time carries its offset as well.
  const std::string local = IsoWithOffset(QDateTime::currentDateTime(), false);
  EXPECT_EQ(local.size(), std::string("2026-07-01T12:00:00+00:00").size()) << local;
}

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
  if (savedState != nullptr) {
    setenv("XDG_STATE_HOME", saved.c_str(), 1);
  }
}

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
    log.Add(named1);
    log.Add(known);
  }
  const std::vector<std::string> lines = Lines(ReadBytes(dir / "played.jsonl"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "{\"earlier\":1}");
  EXPECT_NE(lines[1].find("\"event\":\"A\",\"file\":\"/srv/bells/A.mp3\",\"device\":\"Output 1\""),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("\"device\":\"Headphones\""), std::string::npos) << lines[2];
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
      const std::string name = (i < 10 ? "E0" : "E") + std::to_string(i);
      log.Add(Report(TPlayResult::Played, name, Berlin(8, 0, 0), Berlin(8, 0, 0, 2)));
    }
  }
  EXPECT_EQ(testfiles::FileNamesIn(dir),
            (std::vector<std::string>{"played.1.jsonl", "played.2.jsonl", "played.3.jsonl",
                                      "played.jsonl"}));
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
    EXPECT_EQ(names[i], "E" + std::to_string(kCount - 16 + static_cast<int>(i)));
  }
}

TEST(PlayLog, UnwritableFolderIsToldOnceAndWritingResumes) {
  // Tests may run as root, whom permissions do not stop: a regular file stands where a
  // folder on the path has to be.
  const fs::path dir = FreshTestDir();
  WriteBytes(dir / "blocker", "not a folder");
  const fs::path folder = dir / "blocker" / "state";
  TProblems problems;
  TPlayLog log({folder.string(), {}, problems.Callback(), {}});
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    log.Add(Report(TPlayResult::Played, "Lost", Berlin(8, 0, i), Berlin(8, 0, i, 2)));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  ASSERT_TRUE(log.WaitWritten(5000));
  const std::vector<std::string> told = problems.Copy();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find((folder / "played.jsonl").string()), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("Not a directory"), std::string::npos) << told[0];

  fs::remove(dir / "blocker");
  log.Add(Report(TPlayResult::Played, "Kept", Berlin(8, 1, 0), Berlin(8, 1, 0, 2)));
  ASSERT_TRUE(log.WaitWritten(5000));
  const std::vector<std::string> lines = Lines(ReadBytes(folder / "played.jsonl"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"("result":"dropped","reason":"3 entries not written)"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\"event\":\"Kept\""), std::string::npos) << lines[1];

  // Failing again after it worked is a new problem, told again.
  fs::remove_all(folder);
  WriteBytes(folder, "");
  log.Add(Report(TPlayResult::Played, "Lost", Berlin(8, 2, 0), Berlin(8, 2, 0, 2)));
  ASSERT_TRUE(log.WaitWritten(5000));
  EXPECT_EQ(problems.Copy().size(), 2u);
}

TEST(PlayLog, StalledFolderCapsWhatWaitsAndCountsTheRest) {
  // A FIFO without a reader blocks the writer in open(), as a file system that stops
  // answering would.
  const fs::path dir = FreshTestDir();
  const fs::path fifo = dir / "played.jsonl";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  TProblems problems;
  TPlayLogOptions options{dir.string(), {}, problems.Callback(), {}};
  options.MaxQueued = 5;
  std::string received;
  std::thread reader;
  {
    TPlayLog log(options);
    constexpr int kCount = 40;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCount; ++i) {
      log.Add(Report(TPlayResult::Played, "E" + std::to_string(i), Berlin(8, 0, 0),
                     Berlin(8, 0, 0, 2)));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_FALSE(log.WaitWritten(200));
    const std::vector<std::string> told = problems.Copy();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("is not being written"), std::string::npos) << told[0];

    // The folder answers again: what waited is written, after a line counting the lost.
    reader = std::thread([&fifo, &received] {
      const int fd = ::open(fifo.c_str(), O_RDONLY);
      char buffer[4096];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<size_t>(n));
      }
      ::close(fd);
    });
    EXPECT_TRUE(log.WaitWritten(5000));
  }
  reader.join();
  const std::vector<std::string> lines = Lines(received);
  int kept = 0;
  int dropped = 0;
  int lastEvent = -1;
  for (const std::string& line : lines) {
    if (const size_t at = line.find(R"("result":"dropped","reason":")"); at != std::string::npos) {
      dropped += std::stoi(line.substr(at + 29));
      continue;
    }
    const int event = std::stoi(line.substr(line.find("\"event\":\"E") + 10));
    EXPECT_GT(event, lastEvent) << line;
    lastEvent = event;
    ++kept;
  }
  // At most the batch the writer held when it stalled and a full queue behind it.
  EXPECT_LE(kept, 5 + 5);
  EXPECT_GT(kept, 0);
  EXPECT_EQ(kept + dropped, 40) << received;
  EXPECT_EQ(problems.Copy().size(), 1u);
}

TEST(PlayLog, HolidaySkipsAndFiringsReachTheProgramsLog) {
  const fs::path dir = FreshTestDir();
  THolidayList holidays;
  holidays.Add({QDate(2026, 3, 2), QDate(2026, 3, 2), "Closed"});
  TEventList events;
  events.Gate.Holidays = &holidays;
  auto bell = std::make_unique<TEvent>();
  bell->SetName("Bell");
  bell->AudioFile = "/srv/bells/Bell.mp3";
  bell->TimeSeconds = 8 * 3600;
  TEvent& event = *bell;
  events.Add(std::move(bell));
  std::vector<std::string> observed;
  {
    const std::unique_ptr<TPlayLog> log = StartPlayLog(
        &events, [](int32_t) { return std::string("Speakers"); }, {}, dir.string(),
        [&observed](const std::string& Line) { observed.push_back(Line); });
    EXPECT_FALSE(events.Gate.Allows(event, Berlin(8, 0, 0, 2)));
    ReportPlay(Report(TPlayResult::Played, "Other", Berlin(8, 5, 0), Berlin(8, 5, 0, 3)));
  }
  // Gone with the log: nothing more is recorded, nothing refers to it.
  ReportPlay(Report(TPlayResult::Played, "After", Berlin(8, 6, 0), Berlin(8, 6, 0, 3)));
  const std::vector<std::string> lines = Lines(ReadBytes(dir / "played.jsonl"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            R"({"due":"2026-03-02T08:00:00+01:00","heard":null,"late_ms":null,"event":"Bell",)"
            R"("file":"/srv/bells/Bell.mp3","device":"Speakers","result":"skipped",)"
            R"("reason":"holiday"})");
  EXPECT_NE(lines[1].find("\"event\":\"Other\""), std::string::npos) << lines[1];
  // The observer sees every line as written.
  EXPECT_EQ(observed, lines);
}

}  // namespace
