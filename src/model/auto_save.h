#pragma once

// The schedule's saves: about a second after the first change, the document is turned into
// text on the UI thread (cheap) and written, synced and renamed over the file on a worker
// thread; the result comes back to the UI thread. The main window and the run without a
// window share it.

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>

class QTimer;
class TSchedule;

class TAutoSave : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDelayMs = 1000;

  explicit TAutoSave(TSchedule& Document, QObject* Parent = nullptr);
  // Waits for the write in flight; its result is not delivered any more.
  ~TAutoSave() override;

  // A change was made: the countdown starts unless it runs, so a burst of changes is one write.
  void Changed();
  // Stops the countdown; a write in flight goes on.
  void Cancel();
  bool CountingDown() const;
  bool Writing() const;

  // Waits for the write in flight and delivers its result now.
  void WaitForPendingSave();
  // Writes the document now, on this thread, after the write in flight; throws as
  // TSchedule::SaveToFile does. For the end of the program.
  void SaveNow();

 signals:
  // A write ended on the UI thread: Error is empty when it succeeded. The modified flag is
  // cleared (before this) only when the document still reads as the text written.
  void Finished(const QString& Error);

 private:
  struct TResult {
    uint64_t Number = 0;
    std::string Text;
    std::exception_ptr Error;
  };

  void StartWrite();
  // Delivers every ended write.
  void DeliverResults();

  TSchedule& fDocument;
  QTimer* fTimer = nullptr;
  // One thread: writes land in the order they were started.
  QThreadPool fWriter;
  uint64_t fStarted = 0;
  uint64_t fDelivered = 0;
  std::mutex fMutex;
  // Ended writes not yet delivered, oldest first.
  std::deque<TResult> fResults;
};
