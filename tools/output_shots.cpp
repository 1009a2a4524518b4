// Opens the program's windows over a settings file whose chosen output is not connected and
// saves the main window, its status bar saying so, and Settings showing the absent output:
// docs/output-fallback.png and docs/settings-absent-output.png.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>

#include "model/project_classes.h"
#include "ui/about_dialog.h"
#include "ui/event_properties.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"

#include "shot_support.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) {
    return 2;
  }
  // The message at start that the output is absent is answered as a user would.
  QTimer answer;
  answer.setInterval(50);
  QObject::connect(&answer, &QTimer::timeout, [] {
    if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      Box->accept();
    }
  });
  answer.start();
  shots::OpenProgramWindows();
  QTimer::singleShot(1500, [&] {
    answer.stop();
    fmMain->grab().save(QString::fromLocal8Bit(argv[1]));
    shots::GrabNextModal(QString::fromLocal8Bit(argv[2]));
    fmMain->findChild<QAction*>("mnSettings")->trigger();
    app.quit();
  });
  const int Result = app.exec();
  shots::CloseProgramWindows();
  return Result;
}
