#pragma once

// What the picture tools share: the program's windows built as the program builds them, and
// a grab of the next modal dialog.

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>

#include "model/project_classes.h"
#include "ui/about_dialog.h"
#include "ui/event_properties.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"

namespace shots {

// The schedule from the settings file and the program's four windows, the main one shown.
inline void OpenProgramWindows() {
  Schedule = new TSchedule;
  fmMain = new TfmMain;
  fmEventProperties = new TfmEventProperties(fmMain);
  fmAbout = new TfmAbout(fmMain);
  fmSettings = new TfmSettings(fmMain);
  fmMain->ShowAtStart();
}

// As the program ends: the dialogs, the main window, then the schedule.
inline void CloseProgramWindows() {
  delete fmSettings;
  delete fmAbout;
  delete fmEventProperties;
  delete fmMain;
  delete Schedule;
}

// Saves the next modal dialog once it has been drawn (after Prepare, when given), then
// closes it.
inline void GrabNextModal(const QString& Path, std::function<void(QDialog*)> Prepare = {}) {
  auto* Poll = new QTimer;
  Poll->setInterval(50);
  QObject::connect(Poll, &QTimer::timeout, [Poll, Path, Prepare] {
    auto* Modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (Modal == nullptr || !Modal->isVisible()) {
      return;
    }
    Poll->stop();
    Poll->deleteLater();
    if (Prepare) {
      Prepare(Modal);
    }
    QTimer::singleShot(300, Modal, [Modal, Path] {
      Modal->grab().save(Path);
      Modal->reject();
    });
  });
  Poll->start();
}

}  // namespace shots
