// Opens View > History through the program's own menu and saves a picture of it:
// docs/history.png. The settings file and the log are made by tools/history_shot.sh.
#include <QAction>
#include <QApplication>
#include <QTimer>

#include "model/project_classes.h"
#include "ui/about_dialog.h"
#include "ui/event_properties.h"
#include "ui/history_window.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"

#include "shot_support.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    return 2;
  }
  shots::OpenProgramWindows();
  const QString path = QString::fromLocal8Bit(argv[1]);
  QTimer::singleShot(500, [&app, path] {
    fmMain->findChild<QAction*>("mnHistory")->trigger();
    auto* history = fmMain->findChild<TfmHistory*>("fmHistory");
    // At the size it first opens with: what a person sees first.
    QObject::connect(history, &TfmHistory::Refreshed, [&app, history, path] {
      QTimer::singleShot(300, [&app, history, path] {
        history->grab().save(path);
        app.quit();
      });
    });
  });
  const int result = app.exec();
  shots::CloseProgramWindows();
  return result;
}
