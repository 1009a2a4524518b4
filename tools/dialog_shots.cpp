// Builds the program's four windows as the program does, opens Settings, About and the event
// editor through the main window's menus and saves a picture of each, and of the Event menu:
// docs/settings.png, docs/about.png, docs/event-properties.png, docs/event-menu.png.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include "model/project_classes.h"
#include "ui/about_dialog.h"
#include "ui/event_properties.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"

#include "shot_support.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 5) {
    return 2;
  }
  shots::OpenProgramWindows();
  QTimer::singleShot(500, [&] {
    shots::GrabNextModal(QString::fromLocal8Bit(argv[1]));
    fmMain->findChild<QAction*>("mnSettings")->trigger();
    shots::GrabNextModal(QString::fromLocal8Bit(argv[2]));
    fmMain->findChild<QAction*>("mnAbout")->trigger();
    shots::GrabNextModal(QString::fromLocal8Bit(argv[3]));
    fmMain->findChild<QAction*>("actNewEvent")->trigger();
    auto* Menu = fmMain->findChild<QMenu*>("mnEvent");
    Menu->popup(fmMain->menuBar()->mapToGlobal(
        fmMain->menuBar()->actionGeometry(Menu->menuAction()).bottomLeft()));
    QTimer::singleShot(300, Menu, [Menu, Path = QString::fromLocal8Bit(argv[4]), &app] {
      Menu->grab().save(Path);
      Menu->hide();
      app.quit();
    });
  });
  const int Result = app.exec();
  shots::CloseProgramWindows();
  return Result;
}
