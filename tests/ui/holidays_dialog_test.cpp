#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dialog_test_helpers.h"
#include "event_properties_fixture.h"
#include "model/clock.h"
#include "model/project_classes.h"
#include "model/ticker.h"
#include "ui/holidays_dialog.h"

namespace fs = std::filesystem;

namespace {

std::vector<QString> Rows(QTreeWidget* List) {
  std::vector<QString> rows;
  for (int i = 0; i < List->topLevelItemCount(); ++i) {
    QStringList cells;
    for (int c = 0; c < List->columnCount(); ++c) {
      cells << List->topLevelItem(i)->text(c);
    }
    rows.push_back(cells.join(QLatin1Char('|')));
  }
  return rows;
}

class HolidaysWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLocale = QLocale();
    QLocale::setDefault(QLocale::c());
    savedSchedule = Schedule;
    schedule = std::make_unique<TSchedule>();
    Schedule = schedule.get();
    savedAsk = TfmHolidays::AskCalendarFile;
    TfmHolidays::AskCalendarFile = [this](QWidget*) { return chosenFile; };
    // Sunday 13 December 2026, mid-morning.
    SetWallClock([] { return QDateTime(QDate(2026, 12, 13), QTime(10, 0)); });
    auto bell = std::make_unique<TEvent>();
    bell->TimeSeconds = 8 * 3600;
    bell->SetName("Bell");
    bell->AudioFile = "/sounds/bell.wav";
    bell->Mon = bell->Tue = bell->Wed = bell->Thu = bell->Fri = true;
    Schedule->Events->Add(std::move(bell));
    auto doors = std::make_unique<TEvent>();
    doors->TimeSeconds = 7 * 3600 + 30 * 60;
    doors->SetName("Doors");
    doors->AudioFile = "/sounds/doors.wav";
    doors->Mon = true;
    doors->OnHolidays = true;
    Schedule->Events->Add(std::move(doors));
    window = std::make_unique<TfmHolidays>();
  }

  void TearDown() override {
    window.reset();
    SetWallClock(nullptr);
    TfmHolidays::AskCalendarFile = savedAsk;
    Schedule = savedSchedule;
    QLocale::setDefault(savedLocale);
  }

  template <class T>
  T* Find(const char* Name) {
    T* found = window->findChild<T*>(QLatin1String(Name));
    EXPECT_NE(found, nullptr) << Name;
    return found;
  }
  void Click(const char* Name) { QTest::mouseClick(Find<QPushButton>(Name), Qt::LeftButton); }
  void Fill(const QString& Name, QDate From, QDate To) {
    Find<QLineEdit>("edHolidayName")->setText(Name);
    Find<QDateEdit>("edFrom")->setDate(From);
    Find<QDateEdit>("edTo")->setDate(To);
  }
  void Select(int Row) {
    QTreeWidget* list = Find<QTreeWidget>("lvHolidays");
    list->setCurrentItem(list->topLevelItem(Row));
  }
  std::vector<QString> Holidays() { return Rows(Find<QTreeWidget>("lvHolidays")); }
  QString Message() { return Find<QLabel>("laMessage")->text(); }
  bool Marked(QDate Day) {
    return Find<QCalendarWidget>("calHolidays")
        ->dateTextFormat(Day)
        .hasProperty(QTextFormat::BackgroundBrush);
  }

  std::unique_ptr<TSchedule> schedule;
  std::unique_ptr<TfmHolidays> window;
  QString chosenFile;

 private:
  TSchedule* savedSchedule = nullptr;
  TfmHolidays::TAskCalendarFile savedAsk;
  QLocale savedLocale;
};

TEST_F(HolidaysWindow, AddChangeDeleteWhileTheScheduleRuns) {
  ASSERT_FALSE(Schedule->Paused());
  int modified = 0;
  Schedule->OnModifiedChanged = [&modified](bool, bool New) { modified += New ? 1 : 0; };

  Fill("Winter break", QDate(2026, 12, 24), QDate(2027, 1, 1));
  Click("btAdd");
  Fill("Staff day", QDate(2026, 12, 18), QDate(2026, 12, 18));
  Click("btAdd");
  EXPECT_EQ(Holidays(), (std::vector<QString>{"Staff day|2026-12-18|2026-12-18",
                                              "Winter break|2026-12-24|2027-01-01"}));
  EXPECT_EQ(modified, 2);
  EXPECT_TRUE(Schedule->Modified());
  EXPECT_TRUE(Marked(QDate(2026, 12, 18)));
  EXPECT_TRUE(Marked(QDate(2027, 1, 1)));
  EXPECT_FALSE(Marked(QDate(2027, 1, 2)));
  EXPECT_FALSE(Marked(QDate(2026, 12, 23)));

  // A reversed range or a missing name adds nothing.
  Fill("Backwards", QDate(2027, 2, 5), QDate(2027, 2, 1));
  Click("btAdd");
  EXPECT_EQ(Message(), "The last day comes before the first.");
  Fill("  ", QDate(2027, 2, 1), QDate(2027, 2, 1));
  Click("btAdd");
  EXPECT_EQ(Message(), "A holiday needs a name.");
  EXPECT_EQ(Schedule->Holidays.Count(), 2);
  EXPECT_EQ(modified, 2);

  // Selecting a row loads its fields; Change replaces it and the list stays in order.
  Select(1);
  EXPECT_EQ(Find<QLineEdit>("edHolidayName")->text(), "Winter break");
  EXPECT_EQ(Find<QDateEdit>("edTo")->date(), QDate(2027, 1, 1));
  Find<QDateEdit>("edFrom")->setDate(QDate(2026, 12, 1));
  Click("btEdit");
  EXPECT_EQ(Holidays(), (std::vector<QString>{"Winter break|2026-12-01|2027-01-01",
                                              "Staff day|2026-12-18|2026-12-18"}));
  EXPECT_EQ(Find<QTreeWidget>("lvHolidays")->currentItem()->text(0), "Winter break");
  EXPECT_TRUE(Marked(QDate(2026, 12, 1)));

  Click("btDelete");
  EXPECT_EQ(Holidays(), (std::vector<QString>{"Staff day|2026-12-18|2026-12-18"}));
  EXPECT_FALSE(Marked(QDate(2026, 12, 1)));
  EXPECT_EQ(modified, 4);
  EXPECT_TRUE(Schedule->Events->Ticker().Enabled()) << "the schedule keeps running";
  Schedule->OnModifiedChanged = nullptr;
}

TEST_F(HolidaysWindow, WhatPlaysOnTheChosenDate) {
  auto* calendar = Find<QCalendarWidget>("calHolidays");
  auto* plan = Find<QTreeWidget>("lvPlan");
  auto* note = Find<QLabel>("laPlanNote");
  EXPECT_EQ(calendar->selectedDate(), QDate(2026, 12, 13)) << "opens on the clock's today";
  EXPECT_EQ(note->text(), "Nothing plays on 2026-12-13: no event is set for this day.");

  calendar->setSelectedDate(QDate(2026, 12, 14));
  EXPECT_EQ(Find<QLabel>("laPlan")->text(), "What plays on Monday, 14 December 2026:");
  EXPECT_EQ(Rows(plan), (std::vector<QString>{"07:30:00|Doors|/sounds/doors.wav|",
                                              "08:00:00|Bell|/sounds/bell.wav|"}));
  EXPECT_TRUE(note->text().isEmpty());

  Fill("Winter break", QDate(2026, 12, 14), QDate(2026, 12, 15));
  Click("btAdd");
  EXPECT_EQ(Rows(plan), (std::vector<QString>{"07:30:00|Doors|/sounds/doors.wav|"}))
      << "the shown day is listed again after a change";
  EXPECT_EQ(note->text(),
            "Holiday \"Winter break\": only events marked \"Also on holidays\" play.");
  calendar->setSelectedDate(QDate(2026, 12, 15));
  EXPECT_TRUE(Rows(plan).empty());
  EXPECT_EQ(note->text(), "Nothing plays on 2026-12-15: holiday \"Winter break\".");

  Schedule->SetPaused(true);
  window->ShowDay(QDate(2026, 12, 16));
  EXPECT_EQ(calendar->selectedDate(), QDate(2026, 12, 16));
  EXPECT_TRUE(Rows(plan).empty());
  EXPECT_EQ(note->text(), "Nothing plays on 2026-12-16: the schedule is paused.");
}

TEST_F(HolidaysWindow, ImportAddsWhatIsUsableAndNamesTheRest) {
  const fs::path dir = fs::path(SONARELLE_TEST_DATA_DIR) / "ui";
  fs::create_directories(dir);
  const fs::path good = dir / "term-dates.ics";
  std::ofstream(good, std::ios::binary)
      << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n"
         "BEGIN:VEVENT\r\nUID:1\r\nSUMMARY:Winter break\r\nDTSTART;VALUE=DATE:20261224\r\n"
         "DTEND;VALUE=DATE:20270102\r\nEND:VEVENT\r\n"
         "BEGIN:VEVENT\r\nUID:2\r\nSUMMARY:No date\r\nEND:VEVENT\r\n"
         "END:VCALENDAR\r\n";
  const fs::path bad = dir / "not-a-calendar.ics";
  std::ofstream(bad, std::ios::binary) << "just some text\n";

  chosenFile = QString::fromStdString(bad.string());
  Click("btImport");
  EXPECT_TRUE(Message().endsWith("Nothing was imported.")) << Message().toStdString();
  EXPECT_EQ(Schedule->Holidays.Count(), 0);
  EXPECT_FALSE(Schedule->Modified());

  chosenFile.clear();
  Click("btImport");
  EXPECT_EQ(Schedule->Holidays.Count(), 0) << "cancelled";

  chosenFile = QString::fromStdString(good.string());
  Click("btImport");
  EXPECT_EQ(Message(), "1 holiday added.\nNot imported: \"No date\": it has no start date.");
  EXPECT_EQ(Holidays(), (std::vector<QString>{"Winter break|2026-12-24|2027-01-01"}));
  EXPECT_TRUE(Schedule->Modified());
  EXPECT_TRUE(Marked(QDate(2026, 12, 31)));
}

TEST_F(HolidaysWindow, FileMenuItemOpensTheWindow) {
  QWidget owner;
  QMenu file;
  AddHolidaysMenuItem(&file, &owner);
  auto* item = owner.findChild<QAction*>("mnHolidays");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(file.actions().value(0), item);
  QString opened;
  dialog_test::OnNextModal([&opened](QWidget* Modal) {
    opened = Modal->objectName();
    QTest::mouseClick(Modal->findChild<QPushButton*>("btClose"), Qt::LeftButton);
  });
  item->trigger();
  EXPECT_EQ(opened, "fmHolidays");
}

TEST_F(EventPropertiesTest, AlsoOnHolidaysIsLoadedAndStored) {
  item->OnHolidays = true;
  Open();
  auto* box = Find<QCheckBox>("cbOnHolidays");
  EXPECT_EQ(box->text(), "Also on holidays");
  EXPECT_TRUE(box->isChecked());
  Click("cbOnHolidays");
  Click("btOK");
  EXPECT_FALSE(item->OnHolidays);

  // It fits its place and covers no other control.
  EXPECT_GE(box->width(), box->sizeHint().width());
  EXPECT_TRUE(dialog->rect().contains(box->geometry()));
  for (QWidget* other : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (other != box && other->isVisible()) {
      EXPECT_FALSE(other->geometry().intersects(box->geometry()))
          << other->objectName().toStdString();
    }
  }
}

}  // namespace
