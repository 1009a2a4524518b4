#include "app/stderr_relay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>

namespace {

// Writes to descriptor 2 a whole line at a time, each thread its own: lines said at once on two
// threads (the log's echo and a message) never run into each other, and one write of a line
// to a pipe is not split. Takes every character: a full relay drops a line instead of leaving
// std::cerr failed, and so silent, for good.
class TStderrBuffer : public std::streambuf {
 public:
  // What this thread has said since its last line end.
  static void FlushThisThread() { WriteOut(Pending().size()); }

 protected:
  int_type overflow(int_type Char) override {
    if (!traits_type::eq_int_type(Char, traits_type::eof())) {
      Add(traits_type::to_char_type(Char));
    }
    return traits_type::not_eof(Char);
  }
  std::streamsize xsputn(const char* Data, std::streamsize Size) override {
    for (std::streamsize i = 0; i < Size; ++i) {
      Add(Data[i]);
    }
    return Size;
  }
  // std::cerr flushes after every insertion: a part of a line waits for its end.
  int sync() override { return 0; }

 private:
  static constexpr size_t kLongestLine = 16384;

  static std::string& Pending() {
    thread_local std::string line;
    return line;
  }

  static void Add(char Char) {
    std::string& line = Pending();
    line.push_back(Char);
    if (Char == '\n' || line.size() >= kLongestLine) {
      WriteOut(line.size());
    }
  }

  static void WriteOut(size_t Size) {
    std::string& line = Pending();
    size_t done = 0;
    while (done < Size) {
      const ssize_t n = ::write(STDERR_FILENO, line.data() + done, Size - done);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      done += static_cast<size_t>(n);
    }
    line.erase(0, Size);
  }
};

TStderrBuffer gBuffer;

}  // namespace

struct TStderrRelay::TState {
  int Original = -1;
  int Read = -1;
  std::mutex Mutex;
  std::condition_variable Changed;
  bool Done = false;

  ~TState() {
    if (Read >= 0) {
      ::close(Read);
    }
    if (Original >= 0) {
      ::close(Original);
    }
  }

  void Run() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(Read, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      // A reader that has gone takes nothing more: the rest is read and dropped.
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(Original, buffer + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) {
          continue;
        }
        if (w <= 0) {
          break;
        }
        done += w;
      }
    }
    std::lock_guard lock(Mutex);
    Done = true;
    Changed.notify_all();
  }
};

TStderrRelay::TStderrRelay() {
  std::cerr.flush();
  fOldCerr = std::cerr.rdbuf(&gBuffer);
  struct stat info {};
  if (::fstat(STDERR_FILENO, &info) != 0 || S_ISREG(info.st_mode)) {
    return;
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return;
  }
  auto state = std::make_shared<TState>();
  state->Read = ends[0];
  state->Original = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  // The relay's own end: never waits, whoever writes to descriptor 2.
  if (state->Original < 0 || ::fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
    ::close(ends[1]);
    return;
  }
  std::fflush(stderr);
  if (::dup2(ends[1], STDERR_FILENO) < 0) {
    ::close(ends[1]);
    return;
  }
  ::close(ends[1]);
  fState = std::move(state);
  fThread = std::thread([State = fState] { State->Run(); });
}

TStderrRelay::~TStderrRelay() {
  TStderrBuffer::FlushThisThread();
  std::cerr.rdbuf(fOldCerr);
  if (!fState) {
    return;
  }
  std::fflush(stderr);
  // The last writer's end closes: the relay ends once it has handed on what it holds, unless a
  // program started from here still has it.
  ::dup2(fState->Original, STDERR_FILENO);
  std::unique_lock lock(fState->Mutex);
  const bool done =
      fState->Changed.wait_for(lock, std::chrono::seconds(1), [this] { return fState->Done; });
  lock.unlock();
  if (done) {
    fThread.join();
  } else {
    fThread.detach();
  }
}
