#include "ui/application.h"

#include <exception>
#include <string>

#include "ui/message_dialog.h"

TApplication::TApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
  try {
    return QApplication::notify(Receiver, Event);
  } catch (...) {
    ReportException(std::current_exception());
  }
  return false;
}

void ReportException(const std::exception_ptr& Error) {
  std::string text;
  try {
    std::rethrow_exception(Error);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "An unknown error occurred.";
  }
  ReportError(text);
}
