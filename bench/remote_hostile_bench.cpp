// Remote access under hostile clients while the schedule fires. The real server runs in this
// process on a schedule session, as the program runs it; events are due every other second.
// The same run is measured twice: once with only a good client asking /api/status every
// 100 ms (the reference), once with 200 idle connections held open, a slow-loris client (one
// header byte a second), 1,000 wrong logins (ten connections, spread over the firings) and two
// 100 MB bodies (one without credentials, one with, 4 s and 10 s in) beside it. Printed for each:
// the longest lateness of a 1 ms timer on the session's (UI) thread, the onset of every firing
// heard on the null sink's monitor against its second, and the good client's answers and their
// latency. The hostile clients come from 127.0.0.2 and 127.0.0.3, as the wrong passwords are
// counted per address and would lock out the good client, on 127.0.0.1, by design.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/schedule_session.h"
#include "audio/audio.h"
#include "model/project_classes.h"
#include "remote/password.h"
#include "remote/remote_access.h"
#include "support/time_display.h"
#include "testsupport/audio_fixtures.h"
#include "testsupport/pulse_capture.h"

#include "common/stats.h"

namespace {

using namespace std::chrono_literals;
using TSteady = std::chrono::steady_clock;

constexpr int kRate = 44100;
constexpr int kFiringsPerPhase = 10;  // one every other second
constexpr float kSilenceThreshold = 64.0f / 32768;
constexpr const char* kPassword = "bench password";
constexpr size_t kIdleConnections = 200;
constexpr int kWrongLogins = 1000;
constexpr int64_t kHugeBody = 100 * 1024 * 1024;

// Text built by appending: GCC 12 at -O3 warns falsely on a literal plus a temporary string.
template <class... TPart>
std::string Cat(const TPart&... Parts) {
  std::string text;
  (text.append(Parts), ...);
  return text;
}

int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A socket to 127.0.0.1:Port from Source (127.0.0.x); -1 when it cannot connect.
int Connect(uint16_t Port, const char* Source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, Source, &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(Port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int Fd, const char* Data, size_t Size) {
  size_t sent = 0;
  while (sent < Size) {
    const ssize_t n = ::send(Fd, Data + sent, Size - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

// One answer's status on a kept-alive connection (its body read by Content-Length); 0 when
// the connection ends or nothing comes within TimeoutMs.
int ReadStatus(int Fd, int TimeoutMs) {
  std::string data;
  const auto until = TSteady::now() + std::chrono::milliseconds(TimeoutMs);
  size_t headerEnd = std::string::npos;
  size_t need = SIZE_MAX;
  char buffer[16384];
  while (data.size() < need) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - TSteady::now()).count();
    pollfd p{Fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
      return 0;
    }
    const ssize_t n = ::recv(Fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      return 0;
    }
    data.append(buffer, static_cast<size_t>(n));
    if (headerEnd == std::string::npos &&
        (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
      const size_t at = QByteArray::fromStdString(data.substr(0, headerEnd))
                            .toLower()
                            .toStdString()
                            .find("content-length:");
      need = headerEnd + 4 + (at == std::string::npos ? 0 : std::stoul(data.substr(at + 15)));
    }
  }
  return data.size() > 9 ? std::atoi(data.c_str() + 9) : 0;
}

std::string BasicHeader() {
  std::string header = "Authorization: Basic ";
  header += QByteArray(std::string("bench:").append(kPassword).c_str()).toBase64().toStdString();
  header += "\r\n";
  return header;
}

// The good client: /api/status every 100 ms on one kept-alive connection.
struct TGoodClient {
  std::atomic<bool> Running{true};
  std::mutex Mutex;
  std::vector<double> LatencyMs;
  std::map<int, int> Statuses;
  std::thread Thread;

  void Start(uint16_t Port) {
    Thread = std::thread([this, Port] {
      int fd = -1;
      const std::string request =
          Cat("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n", BasicHeader(), "\r\n");
      while (Running) {
        if (fd < 0) {
          fd = Connect(Port, "127.0.0.1");
        }
        const auto start = TSteady::now();
        int status = 0;
        if (fd >= 0 && SendAll(fd, request.data(), request.size())) {
          status = ReadStatus(fd, 10000);
        }
        const double ms = std::chrono::duration<double, std::milli>(TSteady::now() - start).count();
        if (status == 0 && fd >= 0) {
          ::close(fd);
          fd = -1;
        }
        {
          std::lock_guard<std::mutex> lock(Mutex);
          ++Statuses[status];
          if (status != 0) {
            LatencyMs.push_back(ms);
          }
        }
        std::this_thread::sleep_for(100ms);
      }
      if (fd >= 0) {
        ::close(fd);
      }
    });
  }
  void Stop() {
    Running = false;
    Thread.join();
  }
};

// Everything hostile at once, each on a thread of its own, until stopped.
struct THostile {
  std::atomic<bool> Running{true};
  std::vector<std::thread> Threads;
  std::atomic<int> IdleHeld{0};
  std::atomic<int> IdleCut{0};
  std::atomic<int> LorisConnections{0};
  std::atomic<int> LorisBytes{0};
  std::mutex Mutex;
  std::map<int, int> LoginStatuses;
  double LoginSeconds = 0;
  std::vector<std::string> Bodies;  // what each 100 MB body got

  void Start(uint16_t Port) {
    // Idle connections: held, and opened again whenever the server cuts one.
    Threads.emplace_back([this, Port] {
      std::vector<pollfd> fds;
      for (size_t i = 0; i < kIdleConnections; ++i) {
        fds.push_back({Connect(Port, "127.0.0.2"), POLLIN, 0});
      }
      while (Running) {
        int held = 0;
        for (pollfd& p : fds) {
          held += p.fd >= 0;
        }
        IdleHeld = held;
        ::poll(fds.data(), fds.size(), 100);
        for (pollfd& p : fds) {
          if (p.fd < 0 || p.revents != 0) {
            if (p.fd >= 0) {
              ::close(p.fd);
              ++IdleCut;
            }
            p.fd = Connect(Port, "127.0.0.2");
            p.revents = 0;
          }
        }
      }
      for (pollfd& p : fds) {
        if (p.fd >= 0) {
          ::close(p.fd);
        }
      }
    });
    // Slow loris: one header byte a second, again on a new connection when cut.
    Threads.emplace_back([this, Port] {
      const std::string header =
          Cat("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ", std::string(4096, 'a'),
              "\r\n\r\n");
      while (Running) {
        const int fd = Connect(Port, "127.0.0.2");
        ++LorisConnections;
        for (size_t i = 0; Running && fd >= 0 && i < header.size(); ++i) {
          if (!SendAll(fd, &header[i], 1)) {
            break;
          }
          ++LorisBytes;
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 1000) > 0) {
            break;  // answered or cut
          }
        }
        if (fd >= 0) {
          ::close(fd);
        } else {
          std::this_thread::sleep_for(1s);
        }
      }
    });
    // 1,000 wrong logins, ten connections at a time.
    for (int c = 0; c < 10; ++c) {
      Threads.emplace_back([this, Port] {
        const std::string body = R"({"password": "wrong"})";
        const std::string request =
            Cat("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                "Content-Length: ",
                std::to_string(body.size()), "\r\n\r\n", body);
        const auto start = TSteady::now();
        int fd = -1;
        for (int i = 0; Running && i < kWrongLogins / 10; ++i) {
          if (fd < 0) {
            fd = Connect(Port, "127.0.0.2");
          }
          int status = 0;
          if (fd >= 0 && SendAll(fd, request.data(), request.size())) {
            status = ReadStatus(fd, 30000);
          }
          if (status == 0 && fd >= 0) {
            ::close(fd);
            fd = -1;
          }
          {
            std::lock_guard<std::mutex> lock(Mutex);
            ++LoginStatuses[status];
          }
          // Spread over the firings rather than over in a second.
          std::this_thread::sleep_for(150ms);
        }
        if (fd >= 0) {
          ::close(fd);
        }
        std::lock_guard<std::mutex> lock(Mutex);
        LoginSeconds =
            std::max(LoginSeconds, std::chrono::duration<double>(TSteady::now() - start).count());
      });
    }
    // 100 MB bodies, one from a stranger and one with the right password.
    for (const bool credentials : {false, true}) {
      Threads.emplace_back([this, Port, credentials] {
        // While the firings go on.
        for (int waited = 0; Running && waited < (credentials ? 100 : 40); ++waited) {
          std::this_thread::sleep_for(100ms);
        }
        const int fd = Connect(Port, "127.0.0.3");
        if (fd < 0) {
          return;
        }
        const std::string header = Cat(
            "POST /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n",
            credentials ? BasicHeader() : std::string(),
            "Content-Length: ", std::to_string(kHugeBody), "\r\n\r\n");
        SendAll(fd, header.data(), header.size());
        const std::string chunk(1 << 16, 'x');
        int64_t sent = 0;
        while (Running && sent < kHugeBody && SendAll(fd, chunk.data(), chunk.size())) {
          sent += static_cast<int64_t>(chunk.size());
        }
        const int status = ReadStatus(fd, 5000);
        ::close(fd);
        std::lock_guard<std::mutex> lock(Mutex);
        Bodies.push_back(Cat(credentials ? "with the password" : "stranger", ": answered ",
                             std::to_string(status), " after ", std::to_string(sent / 1024),
                             " KiB sent"));
      });
    }
  }
  void Stop() {
    Running = false;
    for (std::thread& t : Threads) {
      t.join();
    }
  }
};

// The longest lateness of a 1 ms timer on this thread while the event loop runs until Ms.
double LongestLatenessMs(QCoreApplication& App, int64_t UntilWallMs) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0;
  qint64 longest = 0;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (last != 0) {
      longest = std::max(longest, now - last - 1000000);
    }
    last = now;
  });
  timer.start(1);
  QTimer::singleShot(static_cast<int>(UntilWallMs - WallMs()), Qt::PreciseTimer, &App,
                     &QCoreApplication::quit);
  App.exec();
  return static_cast<double>(longest) / 1e6;
}

struct TPhase {
  const char* Name;
  std::vector<int64_t> DueMs;
  double StallMs = 0;
  std::vector<double> LatencyMs;
  std::map<int, int> Statuses;
};

// Events due every other second from FirstSecond on.
void AddEvents(TSchedule& Document, TScheduleSession& Session, const std::string& Tone,
               int64_t FirstSecond, TPhase& Phase) {
  Session.Pause();
  for (int i = 0; i < kFiringsPerPhase; ++i) {
    const int64_t due = (FirstSecond + 2 * i) * 1000;
    auto event = std::make_unique<TEvent>();
    event->SetName(Cat("bench ", std::to_string(i)));
    event->TimeSeconds = SecondsSinceMidnight(QDateTime::fromMSecsSinceEpoch(due));
    event->Mon = event->Tue = event->Wed = event->Thu = event->Fri = event->Sat = event->Sun = true;
    event->AudioFile = Tone;
    event->RangeEnd = 0;
    Document.Events->Add(std::move(event));
    Phase.DueMs.push_back(due);
  }
  Document.Events->SortByTime();
  Session.Resync();
  Session.Run();
}

void RunPhase(QCoreApplication& App, TSchedule& Document, TScheduleSession& Session,
              const std::string& Tone, uint16_t Port, THostile* Hostile, TPhase& Phase) {
  TGoodClient good;
  good.Start(Port);
  if (Hostile != nullptr) {
    Hostile->Start(Port);
    // The idle connections are all held before the firings start.
    const auto until = TSteady::now() + 10s;
    while (Hostile->IdleHeld < static_cast<int>(kIdleConnections) && TSteady::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
  }
  const int64_t first = WallMs() / 1000 + 3;
  AddEvents(Document, Session, Tone, first, Phase);
  Phase.StallMs = LongestLatenessMs(App, (first + 2 * kFiringsPerPhase) * 1000);
  good.Stop();
  Session.StopAll();
  Session.Pause();
  Phase.LatencyMs = good.LatencyMs;
  Phase.Statuses = good.Statuses;
}

std::string StatusText(const std::map<int, int>& Statuses) {
  std::string text;
  for (const auto& [status, count] : Statuses) {
    text += Cat(text.empty() ? "" : ", ", std::to_string(count), " x ",
                status == 0 ? std::string("none") : std::to_string(status));
  }
  return text;
}

void Print(const TPhase& Phase, const std::vector<float>& Samples, double T0Ms) {
  std::printf("  %s:\n", Phase.Name);
  std::printf("    UI thread: a 1 ms timer's longest lateness %.1f ms\n", Phase.StallMs);
  std::vector<double> onsets;
  for (const int64_t due : Phase.DueMs) {
    const int64_t from =
        static_cast<int64_t>((static_cast<double>(due) - 200 - T0Ms) * kRate / 1000);
    const int64_t to = from + kRate;
    for (int64_t n = std::max<int64_t>(from, 0);
         n < to && 2 * n + 1 < static_cast<int64_t>(Samples.size()); ++n) {
      if (std::fabs(Samples[static_cast<size_t>(2 * n)]) > kSilenceThreshold) {
        onsets.push_back(T0Ms + static_cast<double>(n) * 1000.0 / kRate - static_cast<double>(due));
        break;
      }
    }
  }
  if (onsets.empty()) {
    std::printf("    firings: none heard of %zu\n", Phase.DueMs.size());
  } else {
    std::printf(
        "    firings: heard %zu of %zu, onset median %+.1f ms, earliest %+.1f ms, latest %+.1f "
        "ms\n",
        onsets.size(), Phase.DueMs.size(), Median(onsets),
        *std::min_element(onsets.begin(), onsets.end()),
        *std::max_element(onsets.begin(), onsets.end()));
  }
  std::printf("    good client, /api/status every 100 ms: %s", StatusText(Phase.Statuses).c_str());
  if (!Phase.LatencyMs.empty()) {
    std::vector<double> sorted = Phase.LatencyMs;
    std::sort(sorted.begin(), sorted.end());
    std::printf("; latency median %.1f ms, 99th percentile %.1f ms, longest %.1f ms",
                Median(sorted), sorted[sorted.size() * 99 / 100], sorted.back());
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "sonarelle-bench";
  std::filesystem::create_directories(dir);
  const std::string tone = fixtures::MakeToneFile(dir.string(), "hostile_tone.wav", 0.3, 1000);
  if (tone.empty()) {
    std::printf("remote hostile: could not make the tone file\n");
    return 1;
  }
  std::vector<std::string> devices;
  InitAudioDevices(devices);
  if (devices.empty()) {
    std::printf("remote hostile: no output device\n");
    return 1;
  }
  enginetest::MonitorCapture capture;
  capture.latencyMs = 2;
  capture.processMs = 2;
  std::string captureError;
  if (!capture.Start(&captureError)) {
    std::printf("remote hostile: %s\n", captureError.c_str());
    return 1;
  }
  const int64_t steadyToWallMs =
      WallMs() - std::chrono::duration_cast<std::chrono::milliseconds>(
                     enginetest::MonitorCapture::Clock::now().time_since_epoch())
                     .count();

  TSchedule document;
  document.SetPaused(true);
  TScheduleSession session(document, TScheduleSession::TSaving::None);
  TRemoteOptions options;
  options.Address = "127.0.0.1";
  options.Port = 0;
  options.PasswordHash = HashPassword(kPassword);
  options.LogFolder = dir.string();
  TRemoteAccess access(session, options);
  std::string error;
  if (!access.Start(error)) {
    std::printf("remote hostile: the server did not start: %s\n", error.c_str());
    return 1;
  }
  const uint16_t port = access.Port();
  std::this_thread::sleep_for(1s);

  TPhase quiet{"reference: the good client alone", {}, 0, {}, {}};
  RunPhase(app, document, session, tone, port, nullptr, quiet);
  document.Events->Clear();
  session.Resync();
  TPhase hostile{"with the hostile clients", {}, 0, {}, {}};
  THostile clients;
  RunPhase(app, document, session, tone, port, &clients, hostile);
  clients.Stop();
  std::this_thread::sleep_for(500ms);
  capture.Stop();
  ShutdownAudio();

  double t0 = 1e300;
  for (const auto& [framesSoFar, arrival] : capture.Arrivals()) {
    if (framesSoFar > kRate) {
      const double arrivalMs =
          static_cast<double>(
              std::chrono::duration_cast<std::chrono::microseconds>(arrival.time_since_epoch())
                  .count()) /
              1000.0 +
          static_cast<double>(steadyToWallMs);
      t0 = std::min(t0, arrivalMs - static_cast<double>(framesSoFar) * 1000.0 / kRate);
    }
  }
  const std::vector<float> samples = capture.Samples();
  std::printf("remote access under hostile clients (server in process, PulseAudio null sink):\n");
  Print(quiet, samples, t0);
  Print(hostile, samples, t0);
  std::printf("    hostile: %d idle connections held (%d cut by the server and opened again)\n",
              clients.IdleHeld.load(), clients.IdleCut.load());
  std::printf("    hostile: slow loris sent %d header bytes on %d connections\n",
              clients.LorisBytes.load(), clients.LorisConnections.load());
  int logins = 0;
  for (const auto& [status, count] : clients.LoginStatuses) {
    logins += count;
  }
  // The phase may end before all are sent: what was sent is what is printed.
  std::printf("    hostile: %d of %d wrong logins sent in %.1f s: %s\n", logins, kWrongLogins,
              clients.LoginSeconds, StatusText(clients.LoginStatuses).c_str());
  for (const std::string& body : clients.Bodies) {
    std::printf("    hostile: 100 MB body, %s\n", body.c_str());
  }
  std::printf(
      "  goal: every firing heard on its second and the UI thread's longest stall <= 20 ms\n");
  return 0;
}
