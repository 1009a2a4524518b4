#pragma once

// Standard error handed on by a thread of its own: a reader that stops reading (a terminal
// stopped with Ctrl+S, a journal that hangs) then holds up that thread alone, and once the
// relay's buffer is full what is written is lost instead of waited for. The bells never wait
// for what is said about them.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <streambuf>
#include <thread>

class TStderrRelay {
 public:
  // std::cerr writes whole lines from here on; the relay is installed when standard error is
  // not a regular file (a file does not stop reading).
  TStderrRelay();
  // Standard error is the original again; what the relay still holds is handed on, waited for
  // at most a second.
  ~TStderrRelay();
  TStderrRelay(const TStderrRelay&) = delete;
  TStderrRelay& operator=(const TStderrRelay&) = delete;

  struct TState;

 private:
  std::shared_ptr<TState> fState;
  std::streambuf* fOldCerr = nullptr;
  std::thread fThread;
};
