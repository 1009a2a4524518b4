#pragma once

// A private sound server for a test: PulseAudio, or PipeWire with its pulse server, its
// runtime files in a folder of its own, driven with pactl. It can be stopped and started
// again in the same folder (the same address), as a desktop restarts its server.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

class SoundServer {
 public:
  enum class Kind { PulseAudio, PipeWire };

  explicit SoundServer(Kind kind) : fKind(kind) {
    char pattern[] = "/tmp/sonarelle-server.XXXXXX";
    if (mkdtemp(pattern) != nullptr)
      fDir = pattern;
  }
  ~SoundServer() {
    Stop(true);
    EndKeepAlives();
    if (!fDir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(fDir, ignored);
    }
  }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Empty when the server's programs are installed; else what is missing.
  static std::string Missing(Kind kind) {
    const char* programs = kind == Kind::PulseAudio
                               ? "pulseaudio pactl parec"
                               : "pipewire wireplumber pipewire-pulse dbus-daemon pactl parec";
    std::string missing;
    std::string list = programs;
    size_t start = 0;
    while (start < list.size()) {
      const size_t end = list.find(' ', start);
      const std::string name = list.substr(start, end - start);
      if (std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) != 0)
        missing += (missing.empty() ? "" : " ") + name;
      start = end == std::string::npos ? list.size() : end + 1;
    }
    return missing;
  }

  static const char* Name(Kind kind) {
    return kind == Kind::PulseAudio ? "PulseAudio" : "PipeWire";
  }

  std::string Address() const { return "unix:" + fDir + "/pulse/native"; }
  const std::string& Dir() const { return fDir; }

  // `modules` (PulseAudio only): more "-L ..." arguments, loaded before it answers.
  bool Start(const std::string& modules = {}) {
    if (fDir.empty())
      return false;
    std::string command;
    if (fKind == Kind::PulseAudio) {
      command = "XDG_RUNTIME_DIR=" + fDir +
                " pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit"
                " -L module-native-protocol-unix " +
                modules + " --log-target=file:" + fDir + "/pulse.log 2>/dev/null";
    } else {
      command = "bash -c 'source " SONARELLE_SCRIPTS_LIB_DIR "/pipewire.sh && pipewire_start " +
                fDir + "' >/dev/null 2>&1";
    }
    std::system(command.c_str());
    for (int i = 0; i < 100; ++i) {
      if (Pactl("info"))
        return fRunning = true;
      usleep(50000);
    }
    return false;
  }

  // Ends the server; the folder (and for PipeWire the D-Bus session unless `all`) stays.
  void Stop(bool all = false) {
    if (fDir.empty())
      return;
    if (fKind == Kind::PulseAudio) {
      if (fRunning) {
        std::system(("XDG_RUNTIME_DIR=" + fDir + " pulseaudio --kill 2>/dev/null").c_str());
        for (int i = 0; i < 100 && Pactl("info"); ++i)
          usleep(20000);
        usleep(50000);
      }
    } else if (fRunning || all) {
      std::system(("bash -c 'source " SONARELLE_SCRIPTS_LIB_DIR "/pipewire.sh && pipewire_stop " +
                   fDir + (all ? " all" : "") + "'")
                      .c_str());
    }
    fRunning = false;
    EndKeepAlives();
  }

  // A null sink named and described `name`; its module number, or -1. With `settle`, returns
  // once a silent stream has kept it awake long enough for a new stream to sound at once.
  int LoadNullSink(const std::string& name, bool settle = true) {
    std::string out;
    if (!Pactl("load-module module-null-sink sink_name=" + name +
                   " sink_properties=device.description=" + name + " rate=44100 channels=2",
               &out))
      return -1;
    // An idle null sink holds a new stream back for up to two seconds (it sleeps for its
    // longest latency); a silent stream keeps it awake once that has passed. The stream ends
    // by itself with its sink.
    const std::string server = "--server=" + Address(), device = "--device=" + name;
    const char* argv[] = {"pacat",        "--playback",   server.c_str(),
                          device.c_str(), "--raw",        "--format=s16le",
                          "--rate=44100", "--channels=2", "--latency-msec=50",
                          "/dev/zero",    nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "pacat", nullptr, nullptr, const_cast<char**>(argv), environ) == 0)
      fKeepAlives.push_back(pid);
    if (settle)
      usleep(2200000);
    return std::atoi(out.c_str());
  }

  bool Pactl(const std::string& args, std::string* out = nullptr) const {
    const std::string command = "pactl --server=" + Address() + " " + args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
      return false;
    char buffer[512];
    std::string text;
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
      text += buffer;
    const int rc = pclose(pipe);
    if (out != nullptr)
      *out = text;
    return rc == 0;
  }

 private:
  void EndKeepAlives() {
    for (pid_t pid : fKeepAlives) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    fKeepAlives.clear();
  }

  std::vector<pid_t> fKeepAlives;
  Kind fKind;
  std::string fDir;
  bool fRunning = false;
};

}  // namespace testsupport
