// An event's audio file in odd places: each is a clear refusal before FFmpeg opens anything,
// and nothing blocks (a FIFO used to hold up the firing in avformat_open_input for ever).

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "audio/engine/decoder.h"
#include "audio/engine/file_check.h"
#include "audio/test_output.h"
#include "model/project_classes.h"
#include "testsupport/audio_fixtures.h"
#include "testsupport/test_files.h"
#include "testsupport/watchdog.h"

namespace fs = std::filesystem;

namespace {

using testfiles::WithinSeconds;

// One odd-file case: a label, a function that creates the file at a path, the text expected inside
// RegularFileProblem's answer, and whether the file should play.
struct OddFile {
  const char* what;
  // Makes the file at Path from the playable Wav; false to skip the case, with a message.
  std::function<bool(const fs::path& Path, const std::string& Wav)> make;
  const char* problem;  // part of RegularFileProblem's answer; "" for a file that plays
  bool plays;
};

// This overload of copy_file reports failure through the error code and returns false rather than
// throwing. That also happens when the target already exists.
bool Copy(const std::string& From, const fs::path& To) {
  std::error_code error;
  return fs::copy_file(From, To, error);
}

std::vector<OddFile> OddFiles() {
  return {
      {"a FIFO", [](const fs::path& P, auto&) { return mkfifo(P.c_str(), 0644) == 0; },
       "it is a FIFO, not a regular file", false},
      {"a socket", [](const fs::path& P, auto&) { return testfiles::MakeSocketAt(P); },
       "it is a socket, not a regular file", false},
      {"a device (a link to /dev/zero, an endless stream)",
       [](const fs::path& P, auto&) { return symlink("/dev/zero", P.c_str()) == 0; },
       "it is a device, not a regular file", false},
      {"a folder", [](const fs::path& P, auto&) { return fs::create_directory(P); },
       "it is a folder, not a regular file", false},
      {"a symbolic link loop",
       [](const fs::path& P, auto&) {
         // The two links point at each other (x.wav to x.wav.b and back), so resolving them fails
         // with ELOOP.
         return symlink((P.string() + ".b").c_str(), P.c_str()) == 0 &&
                symlink(P.c_str(), (P.string() + ".b").c_str()) == 0;
       },
       "Too many levels of symbolic links", false},
      {"a dangling symbolic link",
       [](const fs::path& P, auto&) {
         // gone.wav is never created in the fresh folder, so the link resolves to nothing.
         return symlink((P.parent_path() / "gone.wav").c_str(), P.c_str()) == 0;
       },
       "No such file or directory", false},
      {"an unreadable file (mode 000)",
       [](const fs::path& P, const std::string& Wav) {
         // Root ignores mode bits, so the case is skipped when running as root.
         if (geteuid() == 0) {
           std::cout << "[ SKIPPED  ] mode 000: running as root, which reads it anyway; the "
                        "file whose read fails stands in\n";
           return false;
         }
         // The file is a real copy of the tone; chmod 0 then removes every permission.
         return Copy(Wav, P) && chmod(P.c_str(), 0) == 0;
       },
       "Permission denied", false},
      {"a file whose read fails (a link to /proc/self/mem)",
       [](const fs::path& P, auto&) { return symlink("/proc/self/mem", P.c_str()) == 0; },
       "Input/output error", false},
      {"a zero-length file",
       [](const fs::path& P, auto&) {
         // An empty regular file raises no problem in the check, but it still must not play.
         std::ofstream(P).close();
         return true;
       },
       "", false},
      {"a 4,000-character path",
       [](const fs::path& P, const std::string& Wav) { return Copy(Wav, P); }, "", true},
      {"a name with newlines",
       [](const fs::path& P, const std::string& Wav) { return Copy(Wav, P); }, "", true},
  };
}

fs::path PathFor(const OddFile& File, const fs::path& Dir) {
  const std::string what = File.what;
  if (what == "a 4,000-character path") {
    fs::path folder = Dir;
    // A single path component cannot be longer than the file system's name limit, so the length
    // comes from many components of 200 characters each. From the 25-character temp folder, 19
    // components (201 characters each with the separator) bring the folder to 3844 characters.
    while (folder.string().size() < 3800) {
      folder /= std::string(200, 'd');
    }
    fs::create_directories(folder);
    // The 5 covers the separator and ".wav". With a 3844-character folder this gives 151 'f'
    // characters: 3844 + 1 + 151 + 4 = 4000.
    return folder / (std::string(4000 - folder.string().size() - 5, 'f') + ".wav");
  }
  if (what == "a name with newlines") {
    return Dir / "bell\nat\nnoon.wav";
  }
  return Dir / "x.wav";
}

}  // namespace

TEST(OddAudioFiles, RefusedBeforeOpeningAndNothingBlocks) {
  testoutput::OneTestDevice Output;
  const std::string wav =
      fixtures::MakeToneFile(SONARELLE_TEST_DATA_DIR, "odd_places_1s.wav", 1.0, 440.0);
  ASSERT_FALSE(wav.empty());
  for (const OddFile& file : OddFiles()) {
    SCOPED_TRACE(file.what);
    // Short: a socket's path must fit sockaddr_un.
    char folder[] = "/tmp/sonarelle-odd-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so each case gets its own empty folder and fixed names
    // like x.wav never clash.
    ASSERT_NE(mkdtemp(folder), nullptr);
    const fs::path path = PathFor(file, folder);
    // A case that cannot be set up, such as mode 000 under root, is cleaned up and skipped.
    if (!file.make(path, wav)) {
      fs::remove_all(folder);
      continue;
    }

    std::string problem;
    int64_t frames = 0;
    bool opened = false;
    int32_t lengthMs = 0;
    // The four calls run under a 10-second limit, so a call that blocks on the file fails the test
    // instead of hanging it.
    WithinSeconds(10, std::string("checking, measuring and opening ") + file.what, [&] {
      problem = sndengine::RegularFileProblem(path.string());
      frames = sndengine::MeasureFileLength(path.string());
      opened = sndengine::FileDecoder::Open(path.string()) != nullptr;
      lengthMs = GetAudioFileLength(path.string());
    });
    // find("") returns 0, so this check always passes for playable cases. The next line then
    // requires that the answer is empty exactly when no problem is expected.
    EXPECT_NE(problem.find(file.problem), std::string::npos) << problem;
    EXPECT_EQ(problem.empty(), std::string(file.problem).empty()) << problem;
    EXPECT_EQ(opened, file.plays);
    EXPECT_EQ(frames > 0, file.plays) << frames;
    // The fixture tone lasts 1.0 s, so a playable file measures 1000 ms. Every refused file
    // measures 0.
    EXPECT_EQ(lengthMs, file.plays ? 1000 : 0);

    // As a due event: the thread that fires never waits on the file; a refusal comes back
    // once the preparing thread has tried it.
    testoutput::OneTestDevice output;
    // A fresh event with only its audio file set. Its status and LastFailure must agree with the
    // case's plays flag once notifications have been delivered.
    TEvent event;
    event.AudioFile = path.string();
    WithinSeconds(10, std::string("playing ") + file.what, [&] {
      event.Play();
      testoutput::DeliverNotifications();
    });
    EXPECT_EQ(event.Status() == csPlaying, file.plays);
    EXPECT_EQ(event.LastFailure().empty(), file.plays) << event.LastFailure();
    event.Stop();

    // Gives the file back ordinary permissions before the folder is removed. The result is not
    // checked, since for the other kinds of file chmod may not apply.
    chmod(path.c_str(), 0644);
    fs::remove_all(folder);
  }
}
