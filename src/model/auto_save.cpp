/*
 * Delays a write of the document: the timer calls StartWrite, which numbers the write and takes
 * the text on the UI thread for the single writer thread. Each ended write queues its result and
 * asks DeliverResults, on this object's thread, to report results in start order.
 */
#include "model/auto_save.h"

#include <QTimer>

#include <utility>

#include "model/project_classes.h"
#include "model/settings_file.h"

TAutoSave::TAutoSave(TSchedule& Document, QObject* Parent)
    : QObject(Parent), fDocument(Document), fTimer(new QTimer(this)) {
  fTimer->setObjectName(QStringLiteral("tmrAutoSave"));
  fTimer->setSingleShot(true);
  fTimer->setInterval(kDelayMs);
  connect(fTimer, &QTimer::timeout, this, &TAutoSave::StartWrite);
  fWriter.setMaxThreadCount(1);
}

TAutoSave::~TAutoSave() {
  fWriter.waitForDone();
}

void TAutoSave::Changed() {
  if (!fTimer->isActive()) {
    fTimer->start();
  }
}

void TAutoSave::Cancel() {
  fTimer->stop();
}

bool TAutoSave::CountingDown() const {
  return fTimer->isActive();
}

bool TAutoSave::Writing() const {
  // For example, three writes started and two delivered means one write is still pending.
  return fDelivered < fStarted;
}

void TAutoSave::StartWrite() {
  fTimer->stop();
  const uint64_t number = ++fStarted;
  // The file name and text are captured now, so later edits do not change what this write stores.
  fWriter.start([this, number, File = fDocument.FileName, Text = fDocument.SaveToText()] {
    std::exception_ptr error;
    try {
      WriteFileAtomically(File, Text);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(fMutex);
      fResults.push_back(TResult{number, Text, error});
    }
    // Queued to this object's thread; by then WaitForPendingSave may already have delivered the
    // result.
    QMetaObject::invokeMethod(this, &TAutoSave::DeliverResults, Qt::QueuedConnection);
  });
}

void TAutoSave::DeliverResults() {
  for (;;) {
    TResult result;
    {
      std::lock_guard lock(fMutex);
      // Already delivered by WaitForPendingSave.
      if (fResults.empty()) {
        return;
      }
      result = std::move(fResults.front());
      fResults.pop_front();
    }
    fDelivered = result.Number;
    QString error;
    if (result.Error) {
      try {
        std::rethrow_exception(result.Error);
      } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
      } catch (...) {
        error = QStringLiteral("The settings file could not be written.");
      }
      // Modified stays set: the next change tries again.
    } else if (fDocument.SaveToText() == result.Text) {
      fDocument.SetModified(false);
    }
    emit Finished(error);
  }
}

void TAutoSave::WaitForPendingSave() {
  // Waiting first means every earlier write has queued its result before the queue is drained.
  fWriter.waitForDone();
  DeliverResults();
}

void TAutoSave::SaveNow() {
  fTimer->stop();
  WaitForPendingSave();
  // Run after the wait, so an earlier write cannot land over this final save.
  fDocument.SaveToFile();
}
