#pragma once

// The Holidays window: the list of holidays, a calendar that marks them, import from an
// iCalendar file and "What plays on ..." for the date chosen on the calendar. Every change is
// a change of the schedule, allowed while it runs, made through the schedule's session.

#include <QDate>
#include <QDialog>

#include <functional>

#include "model/holidays.h"

class QCalendarWidget;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class QWidget;
class TScheduleSession;

class TfmHolidays : public QDialog {
  Q_OBJECT

 public:
  explicit TfmHolidays(QWidget* Parent = nullptr);

  // Asks for the .ics file to import; empty means cancelled. Replaceable so that tests choose a
  // file without a modal dialog.
  using TAskCalendarFile = std::function<QString(QWidget* Owner)>;
  static TAskCalendarFile AskCalendarFile;

  // Lists the firings of Day below the calendar and selects it there.
  void ShowDay(QDate Day);
  // Reads the list and the calendar's marks from the schedule again.
  void RefreshHolidays();

 private:
  void btAddClick();
  void btEditClick();
  void btDeleteClick();
  void btImportClick();
  void HolidaySelected();
  // The holiday the fields describe; shows why and gives false when they make none.
  bool FieldsHoliday(THoliday& Holiday);
  void Changed(int SelectIndex);
  void ShowMessage(const QString& Text);

  // The schedule's session; the window's own when it is opened without one (alone in a test).
  TScheduleSession* fSession = nullptr;

  QTreeWidget* lvHolidays;
  QLineEdit* edHolidayName;
  QDateEdit* edFrom;
  QDateEdit* edTo;
  QPushButton* btAdd;
  QPushButton* btEdit;
  QPushButton* btDelete;
  QPushButton* btImport;
  QLabel* laMessage;
  QCalendarWidget* calHolidays;
  QLabel* laPlan;
  QLabel* laPlanNote;
  QTreeWidget* lvPlan;
  QPushButton* btClose;
};

// The File menu's "Holidays..." item, opening the window over Owner.
void AddHolidaysMenuItem(QMenu* FileMenu, QWidget* Owner);
