#include "ui/application.h"

#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <exception>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "ui/message_dialog.h"

namespace {

// Written by the signal handler, read on the UI thread.
int gSignalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  const char byte = 1;
  // Nothing can be done about a full pipe: a signal is already waiting there.
  [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[0], &byte, 1);
}

// The top window that owns the one the user works in: the box goes over the main window also
// when a dialog of it failed. The receiver itself may be gone by the time the error is caught.
QWidget* OwnerOfActiveWindow() {
  QWidget* window = QApplication::activeWindow();
  while (window != nullptr && window->parentWidget() != nullptr) {
    window = window->parentWidget()->window();
  }
  return window;
}

}  // namespace

TApplication::TApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}

TApplication::~TApplication() {
  if (gSignalPipe[0] >= 0) {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    ::close(gSignalPipe[0]);
    ::close(gSignalPipe[1]);
    gSignalPipe[0] = gSignalPipe[1] = -1;
  }
}

void TApplication::HandleTerminationSignals(std::function<void()> OnSignal) {
  if (gSignalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalPipe) != 0) {
    return;
  }
  auto* notifier = new QSocketNotifier(gSignalPipe[1], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [OnSignal = std::move(OnSignal)] {
    char byte = 0;
    if (::read(gSignalPipe[1], &byte, 1) == 1) {
      OnSignal();
    }
  });
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
  try {
    return QApplication::notify(Receiver, Event);
  } catch (...) {
    ReportException(std::current_exception(), OwnerOfActiveWindow());
  }
  return false;
}

std::string ExceptionText(const std::exception_ptr& Error) {
  try {
    std::rethrow_exception(Error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "An unknown error occurred.";
  }
}

void ReportException(const std::exception_ptr& Error, QWidget* Parent) {
  ReportError(ExceptionText(Error), Parent);
}
