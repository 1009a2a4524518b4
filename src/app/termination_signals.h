#pragma once

// SIGINT, SIGTERM and SIGHUP handed to the Qt event loop through a self-pipe; no widgets, so the
// run without a window uses it as the windows do.

#include <QObject>

#include <functional>

class TTerminationSignals : public QObject {
 public:
  // OnSignal runs on the thread of the event loop at each signal. Made before the audio
  // library starts, which then leaves the signals alone instead of swallowing them. One at a
  // time: a second one installs nothing.
  explicit TTerminationSignals(std::function<void()> OnSignal, QObject* Parent = nullptr);
  // The signals go back to their default action.
  ~TTerminationSignals() override;

  TTerminationSignals(const TTerminationSignals&) = delete;
  TTerminationSignals& operator=(const TTerminationSignals&) = delete;

 private:
  bool fInstalled = false;
};

// A write past the file-size limit (ulimit -f, a service's LimitFSIZE) then fails with EFBIG,
// which the log and the save tell, and one to a standard error whose reader went (a closed
// terminal pipe) fails with EPIPE, instead of either ending the program and its bells. Caught,
// not ignored: programs started from here get the default actions back.
void CatchWriteSignals();
