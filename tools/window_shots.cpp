// The main window with its warning bar over a schedule whose files are missing
// (docs/warning-bar.png) and the notification area's menu (docs/tray-menu.png). The settings
// file is made by tools/window_shots.sh.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "shot_support.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) {
    return 2;
  }
  shots::OpenProgramWindows();
  const QString barPath = QString::fromLocal8Bit(argv[1]);
  const QString menuPath = QString::fromLocal8Bit(argv[2]);
  QTimer::singleShot(1500, [&app, barPath, menuPath] {
    fmMain->grab().save(barPath);
    QMenu* menu = fmMain->findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon"))->contextMenu();
    emit menu->aboutToShow();
    menu->popup(QPoint(40, 40));
    QTimer::singleShot(500, [&app, menu, menuPath] {
      menu->grab().save(menuPath);
      menu->hide();
      app.quit();
    });
  });
  const int result = app.exec();
  shots::CloseProgramWindows();
  return result;
}
