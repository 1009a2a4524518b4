#include "app/termination_signals.h"

#include <QSocketNotifier>

#include <csignal>
#include <initializer_list>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Written by the signal handler, read on the event loop's thread.
int gSignalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  const char byte = 1;
  // Nothing can be done about a full pipe: a signal is already waiting there.
  [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[0], &byte, 1);
}

void OnWriteSignal(int) {}

void Catch(std::initializer_list<int> Signals, void (*Handler)(int)) {
  struct sigaction action {};
  action.sa_handler = Handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int number : Signals) {
    sigaction(number, &action, nullptr);
  }
}

}  // namespace

TTerminationSignals::TTerminationSignals(std::function<void()> OnSignal, QObject* Parent)
    : QObject(Parent) {
  if (gSignalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalPipe) != 0) {
    return;
  }
  fInstalled = true;
  auto* notifier = new QSocketNotifier(gSignalPipe[1], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [OnSignal = std::move(OnSignal)] {
    char byte = 0;
    if (::read(gSignalPipe[1], &byte, 1) == 1) {
      OnSignal();
    }
  });
  // A closed terminal or a service manager's hang-up ends the run as a shutdown does, saved.
  Catch({SIGINT, SIGTERM, SIGHUP}, OnTerminationSignal);
}

TTerminationSignals::~TTerminationSignals() {
  if (fInstalled) {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    ::close(gSignalPipe[0]);
    ::close(gSignalPipe[1]);
    gSignalPipe[0] = gSignalPipe[1] = -1;
  }
}

void CatchWriteSignals() {
  Catch({SIGXFSZ, SIGPIPE}, OnWriteSignal);
}
