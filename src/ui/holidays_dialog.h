#pragma once

// The calendar window: holidays and day types with their dates, one calendar that marks both
// in their colours beside a legend, import from an iCalendar file and "What plays on ..." for
// the date chosen on the calendar. Every change is a change of the schedule, allowed while it
// runs, made through the schedule's session.

#include <QColor>
#include <QDate>
#include <QDialog>

#include <functional>

#include "model/day_types.h"
#include "model/holidays.h"

class QCalendarWidget;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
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
  // Reads the lists and the calendar's marks from the schedule again.
  void RefreshHolidays();
  void RefreshDayTypes();

 protected:
  void showEvent(QShowEvent* Event) override;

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
  void MarkCalendar();

  void btNewTypeClick();
  void btRenameTypeClick();
  void btDeleteTypeClick();
  void btAddDatesClick();
  void btChangeDatesClick();
  void btDeleteDatesClick();
  void DayTypeSelected();
  // The type of the selected row (its own or its range's) and the range's index, else -1.
  int SelectedType(int* Range = nullptr) const;
  // Hands the changed list to the session; shows the refusal and gives false.
  bool SetDayTypes(const TDayTypeList& Types, const std::string& Select, int SelectRange);

  // The schedule's session; the window's own when it is opened without one (alone in a test).
  TScheduleSession* fSession = nullptr;

  QTabWidget* tbKinds;
  QTreeWidget* lvHolidays;
  QLineEdit* edHolidayName;
  QDateEdit* edFrom;
  QDateEdit* edTo;
  QPushButton* btAdd;
  QPushButton* btEdit;
  QPushButton* btDelete;
  QPushButton* btImport;
  QTreeWidget* lvDayTypes;
  QLineEdit* edDayTypeName;
  QDateEdit* edTypeFrom;
  QDateEdit* edTypeTo;
  QPushButton* btNewType;
  QPushButton* btRenameType;
  QPushButton* btDeleteType;
  QPushButton* btAddDates;
  QPushButton* btChangeDates;
  QPushButton* btDeleteDates;
  // A fixed place below the buttons: a long message scrolls, nothing moves.
  QPlainTextEdit* laMessage;
  QCalendarWidget* calHolidays;
  QLabel* laLegend;
  QLabel* laPlan;
  QLabel* laPlanNote;
  QTreeWidget* lvPlan;
  QPushButton* btClose;
};

// The colour a day type's dates are marked in on the calendar, by its place in the list.
QColor DayTypeColour(int Index);
QColor HolidayColour();

// The File menu's "Holidays..." item, opening the window over Owner.
void AddHolidaysMenuItem(QMenu* FileMenu, QWidget* Owner);
