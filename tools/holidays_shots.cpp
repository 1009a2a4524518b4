// Opens the calendar window (File > Holidays and Day Types) on each of its tabs and the event
// editor through the program's own menu and saves a picture of each: docs/holidays.png,
// docs/day-types.png, docs/event-properties.png. The settings file is made by
// tools/holidays_shots.sh.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include "model/project_classes.h"
#include "ui/about_dialog.h"
#include "ui/event_properties.h"
#include "ui/holidays_dialog.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"

#include "shot_support.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 4) {
    return 2;
  }
  shots::OpenProgramWindows();
  QTimer::singleShot(500, [&] {
    shots::GrabNextModal(QString::fromLocal8Bit(argv[1]), [](QDialog* Window) {
      Window->resize(860, 560);
      if (auto* Holidays = qobject_cast<TfmHolidays*>(Window)) {
        auto* List = Holidays->findChild<QTreeWidget*>("lvHolidays");
        List->setCurrentItem(List->topLevelItem(1));
        Holidays->ShowDay(QDate(2026, 12, 18));
      }
    });
    fmMain->findChild<QAction*>("mnHolidays")->trigger();
    // The same window on its Day Types tab, an exam day chosen.
    shots::GrabNextModal(QString::fromLocal8Bit(argv[2]), [](QDialog* Window) {
      Window->resize(860, 560);
      if (auto* Holidays = qobject_cast<TfmHolidays*>(Window)) {
        Holidays->findChild<QTabWidget*>("tbKinds")->setCurrentIndex(1);
        auto* Types = Holidays->findChild<QTreeWidget*>("lvDayTypes");
        Types->setCurrentItem(Types->topLevelItem(0)->child(0));
        Holidays->ShowDay(QDate(2027, 1, 18));
      }
    });
    fmMain->findChild<QAction*>("mnHolidays")->trigger();
    fmMain->actPauseScheduleExecute();
    shots::GrabNextModal(QString::fromLocal8Bit(argv[3]));
    fmMain->findChild<QAction*>("actEditEvent")->trigger();
    app.quit();
  });
  const int Result = app.exec();
  shots::CloseProgramWindows();
  return Result;
}
