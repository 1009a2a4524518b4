#pragma once

#include <QApplication>

#include <exception>
#include <functional>
#include <string>

// Shows an exception that leaves an event handler in a message box and keeps running.
class TApplication : public QApplication {
 public:
  TApplication(int& Argc, char** Argv);
  bool notify(QObject* Receiver, QEvent* Event) override;

  // SIGINT, SIGTERM and SIGHUP run OnSignal on the UI thread. Installed before the audio
  // library starts, which then leaves them alone instead of swallowing them.
  void HandleTerminationSignals(std::function<void()> OnSignal);
};

class QWidget;

// Runs a handler; an exception that leaves it is reported over Parent, not passed on.
template <typename F>
void RunReported(F&& Handler, QWidget* Parent = nullptr);

void ReportException(const std::exception_ptr& Error, QWidget* Parent = nullptr);
// The exception's own text.
std::string ExceptionText(const std::exception_ptr& Error);

template <typename F>
void RunReported(F&& Handler, QWidget* Parent) {
  try {
    Handler();
  } catch (...) {
    ReportException(std::current_exception(), Parent);
  }
}
