#include "ui/application.h"

#include <QWidget>

#include <exception>
#include <string>
#include <utility>

#include "ui/message_dialog.h"
#include "app/termination_signals.h"

namespace {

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

void TApplication::HandleTerminationSignals(std::function<void()> OnSignal) {
  new TTerminationSignals(std::move(OnSignal), this);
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
