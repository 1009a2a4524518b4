#include "app/stderr_relay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <streambuf>

namespace {

// Writes straight to descriptor 2 and takes every character: a full relay drops a message
// instead of leaving std::cerr failed, and so silent, for good.
class TStderrBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type Char) override {
    if (!traits_type::eq_int_type(Char, traits_type::eof())) {
      const char c = traits_type::to_char_type(Char);
      [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, &c, 1);
    }
    return traits_type::not_eof(Char);
  }
  std::streamsize xsputn(const char* Data, std::streamsize Size) override {
    std::streamsize done = 0;
    while (done < Size) {
      const ssize_t n = ::write(STDERR_FILENO, Data + done, static_cast<size_t>(Size - done));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      done += n;
    }
    return Size;
  }
};

TStderrBuffer gBuffer;

}  // namespace

struct TStderrRelay::TState {
  int Original = -1;
  int Read = -1;
  std::streambuf* OldCerr = nullptr;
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
  std::cerr.flush();
  std::fflush(stderr);
  if (::dup2(ends[1], STDERR_FILENO) < 0) {
    ::close(ends[1]);
    return;
  }
  ::close(ends[1]);
  state->OldCerr = std::cerr.rdbuf(&gBuffer);
  fState = std::move(state);
  fThread = std::thread([State = fState] { State->Run(); });
}

TStderrRelay::~TStderrRelay() {
  if (!fState) {
    return;
  }
  std::cerr.rdbuf(fState->OldCerr);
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
