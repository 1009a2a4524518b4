/*
 * Drives the holidays window and the day-type parts of the event properties dialog through their
 * widgets, each found by object name, and checks what they show against the schedule model. The
 * HolidaysWindow fixture swaps several process-wide hooks for test doubles in SetUp and puts them
 * back in TearDown: the default locale, the global Schedule, the calendar file picker, AskUser and
 * the wall clock. Each test therefore sees a fixed clock, a two-event schedule and scripted
 * answers to questions. Tests fill fields, click buttons, then read the lists, the calendar's day
 * formats and the message field back as text. The last two tests use the shared
 * EventPropertiesTest fixture to check that the holiday box and the day-type menu store into the
 * event.
 */
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/schedule_session.h"
#include "dialog_test_helpers.h"
#include "event_properties_fixture.h"
#include "model/clock.h"
#include "model/project_classes.h"
#include "model/ticker.h"
#include "ui/editing_commands.h"
#include "ui/holidays_dialog.h"

namespace fs = std::filesystem;

namespace {

// Flattens each top-level row into its cells joined by '|', so a whole list can be compared in one
// EXPECT_EQ; a holiday row becomes "name|first day|last day". Child items are not visited, so the
// ranges under a day type need their own walk, as the types lambda in the day-type test does.
std::vector<QString> Rows(QTreeWidget* List) {
  std::vector<QString> rows;
  for (int i = 0; i < List->topLevelItemCount(); ++i) {
    QStringList cells;
    for (int c = 0; c < List->columnCount(); ++c) {
      cells << List->topLevelItem(i)->text(c);
    }
    // An empty last column still adds its separator, which is why the plan rows below end in "|".
    rows.push_back(cells.join(QLatin1Char('|')));
  }
  return rows;
}

// Each test gets a fresh TSchedule installed as the global Schedule with two events: "Bell" at
// 08:00 on weekdays, and "Doors" at 07:30 on Mondays only but marked to play on holidays too. That
// pair makes holidays visible in the plan: on a Monday holiday only Doors remains, on a weekday
// holiday nothing does.
class HolidaysWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLocale = QLocale();
    // The expected texts in the tests are written for the C locale's formats; the regional test
    // sets other locales case by case.
    QLocale::setDefault(QLocale::c());
    // The previous global is kept so TearDown can put it back; the replacement is owned by
    // `schedule`.
    savedSchedule = Schedule;
    schedule = std::make_unique<TSchedule>();
    Schedule = schedule.get();
    savedAsk = TfmHolidays::AskCalendarFile;
    // The picker returns whatever path the test put in chosenFile; left empty, it stands for a
    // cancelled picker.
    TfmHolidays::AskCalendarFile = [this](QWidget*) { return chosenFile; };
    savedAskUser = AskUser;
    // Records the question together with the captions registered for Yes and No at the moment of
    // asking, falling back to "Yes"/"No" when none is set, then returns `answer`. Tests can thus
    // check that a question was asked and which verbs its buttons carried, as in "[&Delete/&Keep
    // It]".
    AskUser = [this](QWidget*, const std::string& Text, TMsgDlgType, TPosition, TMsgDlgButtons,
                     TMsgDlgBtn) {
      // Read inside the callback, because the window under test sets these captions just before it
      // asks.
      const char* yes = TButtonVerbs::Of(mbYes);
      const char* no = TButtonVerbs::Of(mbNo);
      asked.push_back(Text + " [" + (yes != nullptr ? yes : "Yes") + "/" +
                      (no != nullptr ? no : "No") + "]");
      return answer;
    };
    // Sunday 13 December 2026, mid-morning.
    SetWallClock([] { return QDateTime(QDate(2026, 12, 13), QTime(10, 0)); });
    // TimeSeconds counts from midnight: 8 * 3600 = 28800 is 08:00:00, and 7 * 3600 + 30 * 60 =
    // 27000 is 07:30:00, the times the plan rows show.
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
    // Doors is the only event that still plays on a holiday, which the plan test relies on.
    doors->OnHolidays = true;
    Schedule->Events->Add(std::move(doors));
    // Made only after the locale, clock and schedule are set, because the window takes the
    // regional formats at construction and opens on the clock's today.
    window = std::make_unique<TfmHolidays>();
    // Shown, as the buttons on its tabs take clicks only then.
    window->show();
    // An ASSERT in SetUp ends the test before its body runs if the window is never exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  // The window goes first so that it is gone before the hooks it used are restored.
  void TearDown() override {
    window.reset();
    SetWallClock(nullptr);
    TfmHolidays::AskCalendarFile = savedAsk;
    AskUser = savedAskUser;
    Schedule = savedSchedule;
    QLocale::setDefault(savedLocale);
  }

  // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function that returns a
  // value; the name is streamed so a failure says which widget was not found.
  template <class T>
  T* Find(const char* Name) {
    T* found = window->findChild<T*>(QLatin1String(Name));
    EXPECT_NE(found, nullptr) << Name;
    return found;
  }
  // A real mouse click goes through the button's enabled and visible checks as a user's click
  // would.
  void Click(const char* Name) { QTest::mouseClick(Find<QPushButton>(Name), Qt::LeftButton); }
  // Only sets the fields; the same three fields feed both Add and Change.
  void Fill(const QString& Name, QDate From, QDate To) {
    Find<QLineEdit>("edHolidayName")->setText(Name);
    Find<QDateEdit>("edFrom")->setDate(From);
    Find<QDateEdit>("edTo")->setDate(To);
  }
  // Making a row current is what loads its name and dates into the fields.
  void Select(int Row) {
    QTreeWidget* list = Find<QTreeWidget>("lvHolidays");
    list->setCurrentItem(list->topLevelItem(Row));
  }
  std::vector<QString> Holidays() { return Rows(Find<QTreeWidget>("lvHolidays")); }
  // The message field is a plain text edit, so a multi-line import report is read whole; it is
  // empty after an action that succeeded.
  QString Message() { return Find<QPlainTextEdit>("laMessage")->toPlainText(); }
  // A marked day is one whose text format has a background brush at all; unmarked days carry no
  // such property rather than a plain colour.
  bool Marked(QDate Day) {
    return Find<QCalendarWidget>("calHolidays")
        ->dateTextFormat(Day)
        .hasProperty(QTextFormat::BackgroundBrush);
  }

  std::unique_ptr<TSchedule> schedule;
  std::unique_ptr<TfmHolidays> window;
  // Empty unless a test sets it, so an import without a chosen file acts as cancelled.
  QString chosenFile;
  // The questions asked, with the captions of their buttons, and the answer they get.
  std::vector<std::string> asked;
  // What every question is answered with; tests switch it to mrNo to refuse a delete.
  TModalResult answer = mrYes;

 private:
  // The hooks as they were before SetUp, restored in TearDown.
  TSchedule* savedSchedule = nullptr;
  TfmHolidays::TAskCalendarFile savedAsk;
  TAskUser savedAskUser;
  QLocale savedLocale;
};

// The schedule stays running throughout: holidays are edited without pausing it.
TEST_F(HolidaysWindow, AddChangeDeleteWhileTheScheduleRuns) {
  ASSERT_FALSE(Schedule->Paused());
  int modified = 0;
  // Counts every report whose new state is true, not only changes from false to true: after two
  // adds the count is 2, so each accepted edit reports once and refused input reports nothing.
  Schedule->OnModifiedChanged = [&modified](bool, bool New) { modified += New ? 1 : 0; };

  Fill("Winter break", QDate(2026, 12, 24), QDate(2027, 1, 1));
  Click("btAdd");
  Fill("Staff day", QDate(2026, 12, 18), QDate(2026, 12, 18));
  Click("btAdd");
  // The list is ordered by first day, not by the order of adding: the holiday added second comes
  // first.
  EXPECT_EQ(Holidays(), (std::vector<QString>{"Staff day|18 Dec 2026|18 Dec 2026",
                                              "Winter break|24 Dec 2026|1 Jan 2027"}));
  EXPECT_EQ(modified, 2);
  EXPECT_TRUE(Schedule->Modified());
  // Both ends of a range are marked and the days just outside are not.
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
  // Neither refused entry reached the schedule or reported a change.
  EXPECT_EQ(Schedule->Holidays.Count(), 2);
  EXPECT_EQ(modified, 2);

  // Selecting a row loads its fields; Change replaces it and the list stays in order.
  Select(1);
  EXPECT_EQ(Find<QLineEdit>("edHolidayName")->text(), "Winter break");
  EXPECT_EQ(Find<QDateEdit>("edTo")->date(), QDate(2027, 1, 1));
  // Moving the start earlier makes this holiday sort first, so Change re-sorts and keeps the
  // edited row current.
  Find<QDateEdit>("edFrom")->setDate(QDate(2026, 12, 1));
  Click("btEdit");
  EXPECT_EQ(Holidays(), (std::vector<QString>{"Winter break|1 Dec 2026|1 Jan 2027",
                                              "Staff day|18 Dec 2026|18 Dec 2026"}));
  EXPECT_EQ(Find<QTreeWidget>("lvHolidays")->currentItem()->text(0), "Winter break");
  EXPECT_TRUE(Marked(QDate(2026, 12, 1)));

  // Delete asks first, naming the holiday, with verbs on its buttons; kept, nothing changes.
  answer = mrNo;
  Click("btDelete");
  EXPECT_EQ(asked,
            std::vector<std::string>{"Delete the holiday \"Winter break\"? [&Delete/&Keep It]"});
  EXPECT_EQ(Holidays().size(), 2u);
  // The 3 comes from the Change; the refused delete added nothing.
  EXPECT_EQ(modified, 3);
  answer = mrYes;
  Click("btDelete");
  // A second question was asked, answered Yes this time.
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(Holidays(), (std::vector<QString>{"Staff day|18 Dec 2026|18 Dec 2026"}));
  EXPECT_FALSE(Marked(QDate(2026, 12, 1)));
  EXPECT_EQ(modified, 4);
  // The edits reached the schedule while its ticker kept running.
  EXPECT_TRUE(Schedule->Events->Ticker().Enabled()) << "the schedule keeps running";
  // The handler captures a local that ends with the test, so it is removed first.
  Schedule->OnModifiedChanged = nullptr;
}

// The clock's today is a Sunday, on which neither event is set.
TEST_F(HolidaysWindow, WhatPlaysOnTheChosenDate) {
  auto* calendar = Find<QCalendarWidget>("calHolidays");
  auto* plan = Find<QTreeWidget>("lvPlan");
  auto* note = Find<QLabel>("laPlanNote");
  EXPECT_EQ(calendar->selectedDate(), QDate(2026, 12, 13)) << "opens on the clock's today";
  EXPECT_EQ(note->text(), "Nothing plays on 13 Dec 2026: no event is set for this day.");

  // The next day is a Monday, when both events play, listed by time with Doors first; an empty
  // note means nothing needs explaining.
  calendar->setSelectedDate(QDate(2026, 12, 14));
  EXPECT_EQ(Find<QLabel>("laPlan")->text(), "What plays on Monday, 14 December 2026:");
  EXPECT_EQ(Rows(plan), (std::vector<QString>{"07:30:00|Doors|/sounds/doors.wav|",
                                              "08:00:00|Bell|/sounds/bell.wav|"}));
  EXPECT_TRUE(note->text().isEmpty());

  // A holiday over that Monday and the Tuesday after; adding it relists the selected Monday, where
  // only Doors is left.
  Fill("Winter break", QDate(2026, 12, 14), QDate(2026, 12, 15));
  Click("btAdd");
  EXPECT_EQ(Rows(plan), (std::vector<QString>{"07:30:00|Doors|/sounds/doors.wav|"}))
      << "the shown day is listed again after a change";
  EXPECT_EQ(note->text(),
            "Holiday \"Winter break\": only events marked \"Also on holidays\" play.");
  // Tuesday: Bell is dropped for the holiday and Doors is set for Mondays only, so nothing plays
  // and the note names the holiday.
  calendar->setSelectedDate(QDate(2026, 12, 15));
  EXPECT_TRUE(Rows(plan).empty());
  EXPECT_EQ(note->text(), "Nothing plays on 15 Dec 2026: holiday \"Winter break\".");

  // Paused, the window still answers what the day holds, and says that nothing runs now.
  Schedule->SetPaused(true);
  // ShowDay also moves the calendar's selection. Wednesday is outside the holiday, so Bell plays
  // and the note holds only the paused line.
  window->ShowDay(QDate(2026, 12, 16));
  EXPECT_EQ(calendar->selectedDate(), QDate(2026, 12, 16));
  EXPECT_EQ(Rows(plan), (std::vector<QString>{"08:00:00|Bell|/sounds/bell.wav|"}));
  EXPECT_EQ(note->text(), "(the schedule is paused now)");
  // With a reason and the paused line both present, they are joined by a newline.
  window->ShowDay(QDate(2026, 12, 15));
  EXPECT_EQ(
      note->text(),
      "Nothing plays on 15 Dec 2026: holiday \"Winter break\".\n(the schedule is paused now)");
}

// Dates and times as the user's regional settings write them, as the title above the plan
// does, the year whole; the date fields show them in the same form.
TEST_F(HolidaysWindow, DatesAndTimesFollowTheRegionalFormats) {
  // Row is the list's text for the holiday, Note the plan note on its first day, Time how Doors'
  // 07:30 is written, and Field how the date edit shows a January date.
  const struct {
    QLocale Locale;
    QString Row, Note, Time, Field;
  } cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), "Winter break|12/15/2026|12/16/2026",
       "Nothing plays on 12/15/2026: holiday \"Winter break\".", "7:30:00 AM", "1/2/2027"},
      {QLocale(QLocale::German, QLocale::Germany), "Winter break|15.12.2026|16.12.2026",
       "Nothing plays on 15.12.2026: holiday \"Winter break\".", "07:30:00", "02.01.2027"},
  };
  for (const auto& c : cases) {
    // Names the locale in any failure from this case.
    SCOPED_TRACE(c.Locale.name().toStdString());
    // The window reads the regional formats when it is made.
    window.reset();
    // Set before the window is made, since it reads the formats then; TearDown restores the
    // fixture's locale.
    QLocale::setDefault(c.Locale);
    // Emptied so that each case's list holds a single row.
    Schedule->Holidays = THolidayList();
    window = std::make_unique<TfmHolidays>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    Fill("Winter break", QDate(2026, 12, 15), QDate(2026, 12, 16));
    Click("btAdd");
    EXPECT_EQ(Holidays(), std::vector<QString>{c.Row});
    auto* calendar = Find<QCalendarWidget>("calHolidays");
    calendar->setSelectedDate(QDate(2026, 12, 15));
    EXPECT_EQ(Find<QLabel>("laPlanNote")->text(), c.Note);
    // The Monday before the holiday lists Doors first, with its time in the locale's form.
    calendar->setSelectedDate(QDate(2026, 12, 14));
    EXPECT_EQ(Rows(Find<QTreeWidget>("lvPlan")).front(),
              c.Time + QStringLiteral("|Doors|/sounds/doors.wav|"));
    // The date fields show (and take) the same form.
    auto* from = Find<QDateEdit>("edFrom");
    // A day and month of one digit each show the difference in padding between the two forms.
    from->setDate(QDate(2027, 1, 2));
    EXPECT_EQ(from->text(), c.Field);
  }
}

TEST_F(HolidaysWindow, ImportAddsWhatIsUsableAndNamesTheRest) {
  // Test files go into a "ui" folder under the test data directory, made if missing.
  const fs::path dir = fs::path(SONARELLE_TEST_DATA_DIR) / "ui";
  fs::create_directories(dir);
  // One all-day entry with DATE values and one with no start at all. In iCalendar an all-day DTEND
  // is the day after the last day, so the imported range ends one day before DTEND, as the list
  // below shows.
  const fs::path good = dir / "term-dates.ics";
  // Binary so the "\r\n" line ends are written as they stand.
  std::ofstream(good, std::ios::binary)
      << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n"
         "BEGIN:VEVENT\r\nUID:1\r\nSUMMARY:Winter break\r\nDTSTART;VALUE=DATE:20261224\r\n"
         "DTEND;VALUE=DATE:20270102\r\nEND:VEVENT\r\n"
         "BEGIN:VEVENT\r\nUID:2\r\nSUMMARY:No date\r\nEND:VEVENT\r\n"
         "END:VCALENDAR\r\n";
  const fs::path bad = dir / "not-a-calendar.ics";
  std::ofstream(bad, std::ios::binary) << "just some text\n";

  // A file that is not a calendar adds nothing and leaves the schedule unmodified; the message
  // ends with the summary after its reason.
  chosenFile = QString::fromStdString(bad.string());
  Click("btImport");
  EXPECT_TRUE(Message().endsWith("Nothing was imported.")) << Message().toStdString();
  EXPECT_EQ(Schedule->Holidays.Count(), 0);
  EXPECT_FALSE(Schedule->Modified());

  // An empty choice stands for a cancelled picker: no import happens.
  chosenFile.clear();
  Click("btImport");
  EXPECT_EQ(Schedule->Holidays.Count(), 0) << "cancelled";

  chosenFile = QString::fromStdString(good.string());
  Click("btImport");
  // A partial import adds what it can and names each entry it refused, with the reason.
  EXPECT_EQ(Message(), "1 holiday added.\nNot imported: \"No date\": it has no start date.");
  EXPECT_EQ(Holidays(), (std::vector<QString>{"Winter break|24 Dec 2026|1 Jan 2027"}));
  EXPECT_TRUE(Schedule->Modified());
  // A day inside the imported range is marked.
  EXPECT_TRUE(Marked(QDate(2026, 12, 31)));
}

TEST_F(HolidaysWindow, ButtonsKeepTheirPlaceWhateverTheMessage) {
  // A fixed size, so that only the length of the message could move the buttons.
  window->resize(900, 600);
  const std::vector<const char*> buttons = {"btAdd", "btEdit", "btDelete", "btImport"};
  // Pending events are processed first so the layout after the last click is applied; positions
  // are mapped to the window so a move of any parent counts.
  auto places = [&] {
    QCoreApplication::processEvents();
    std::vector<QPoint> where;
    for (const char* name : buttons) {
      where.push_back(Find<QPushButton>(name)->mapTo(window.get(), QPoint(0, 0)));
    }
    return where;
  };
  // The positions with no message, which every later check compares against.
  const std::vector<QPoint> empty = places();

  // A reversed range gives a one-line message.
  Fill("Backwards", QDate(2027, 2, 5), QDate(2027, 2, 1));
  Click("btAdd");
  ASSERT_FALSE(Message().isEmpty());
  EXPECT_EQ(places(), empty) << "one line";

  // An import that names many entries it could not take: a long message, held whole.
  const fs::path dir = fs::path(SONARELLE_TEST_DATA_DIR) / "ui";
  fs::create_directories(dir);
  const fs::path file = dir / "undated.ics";
  std::ofstream out(file, std::ios::binary);
  out << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n";
  // Twelve entries without dates, each refused, so the report runs to many lines.
  for (int i = 1; i <= 12; ++i) {
    out << "BEGIN:VEVENT\r\nUID:" << i << "\r\nSUMMARY:Undated " << i << "\r\nEND:VEVENT\r\n";
  }
  out << "END:VCALENDAR\r\n";
  out.close();
  chosenFile = QString::fromStdString(file.string());
  Click("btImport");
  // The last refused entry is named: the message is held whole, not cut.
  EXPECT_TRUE(Message().contains("Undated 12")) << Message().toStdString();
  EXPECT_GE(Message().count(QLatin1Char('\n')), 6);
  EXPECT_EQ(places(), empty) << "many lines";

  // A successful add clears the message.
  Fill("Staff day", QDate(2027, 2, 1), QDate(2027, 2, 1));
  Click("btAdd");
  EXPECT_TRUE(Message().isEmpty());
  EXPECT_EQ(places(), empty) << "none again";
}

TEST_F(HolidaysWindow, DayTypesMadeDatedRenamedAndDeletedThroughTheSession) {
  // The second tab holds the day types.
  Find<QTabWidget>("tbKinds")->setCurrentIndex(1);
  auto* list = Find<QTreeWidget>("lvDayTypes");
  auto* calendar = Find<QCalendarWidget>("calHolidays");
  auto* plan = Find<QTreeWidget>("lvPlan");
  auto* note = Find<QLabel>("laPlanNote");
  // Each type's name at the top level, then its ranges from the children's columns 1 and 2,
  // indented as "  first..last".
  auto types = [list] {
    std::vector<QString> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      QTreeWidgetItem* type = list->topLevelItem(i);
      rows.push_back(type->text(0));
      for (int r = 0; r < type->childCount(); ++r) {
        rows.push_back("  " + type->child(r)->text(1) + ".." + type->child(r)->text(2));
      }
    }
    return rows;
  };
  // The colour of the brush the calendar gives that day.
  auto background = [calendar](QDate Day) {
    return calendar->dateTextFormat(Day).background().color();
  };
  auto name = [this](const QString& Name) { Find<QLineEdit>("edDayTypeName")->setText(Name); };
  auto dates = [this](QDate From, QDate To) {
    Find<QDateEdit>("edTypeFrom")->setDate(From);
    Find<QDateEdit>("edTypeTo")->setDate(To);
  };

  // Names the session refuses are said and leave the list as it was.
  for (const auto& [typed, why] : std::vector<std::pair<QString, QString>>{
           {"   ", "A day type needs a name."},
           {"Normal", "\"Normal\" is the name of a day without a type."}}) {
    name(typed);
    Click("btNewType");
    EXPECT_EQ(Message(), why);
  }
  // Without a chosen type, dates have nowhere to go, so the button is off.
  EXPECT_FALSE(Find<QPushButton>("btAddDates")->isEnabled()) << "no type chosen";
  EXPECT_TRUE(Schedule->DayTypes.Empty());
  EXPECT_FALSE(Schedule->Modified());

  // A new type clears the message; the same name again is refused.
  name("Exam day");
  Click("btNewType");
  EXPECT_TRUE(Message().isEmpty());
  name("Exam day");
  Click("btNewType");
  EXPECT_EQ(Message(), "There is a day type \"Exam day\" already.");
  name("Half day");
  Click("btNewType");
  // The new type is selected, so its dates go to it.
  dates(QDate(2026, 12, 16), QDate(2026, 12, 16));
  Click("btAddDates");
  // The first type is chosen again by hand before its dates are added.
  list->setCurrentItem(list->topLevelItem(0));
  dates(QDate(2026, 12, 14), QDate(2026, 12, 15));
  Click("btAddDates");
  // A reversed range is refused with the same message as for holidays.
  dates(QDate(2027, 1, 20), QDate(2027, 1, 18));
  Click("btAddDates");
  EXPECT_EQ(Message(), "The last day comes before the first.");
  EXPECT_EQ(types(), (std::vector<QString>{"Exam day", "  14 Dec 2026..15 Dec 2026", "Half day",
                                           "  16 Dec 2026..16 Dec 2026"}));
  ASSERT_EQ(Schedule->DayTypes.Items.size(), 2u);
  // The model holds the range as its first and last day.
  EXPECT_EQ(Schedule->DayTypes.Items[0].Dates,
            (std::vector<TDayRange>{{QDate(2026, 12, 14), QDate(2026, 12, 15)}}));
  EXPECT_TRUE(Schedule->Modified());

  // One calendar: each type in its own colour, a holiday over a typed date in the holiday's,
  // and the legend names them all.
  EXPECT_EQ(background(QDate(2026, 12, 14)), DayTypeColour(0));
  EXPECT_EQ(background(QDate(2026, 12, 16)), DayTypeColour(1));
  EXPECT_NE(DayTypeColour(0), DayTypeColour(1));
  EXPECT_NE(DayTypeColour(0), HolidayColour());
  // A day with neither a type nor a holiday has no brush.
  EXPECT_FALSE(
      calendar->dateTextFormat(QDate(2026, 12, 17)).hasProperty(QTextFormat::BackgroundBrush));
  const QString legend = Find<QLabel>("laLegend")->text();
  EXPECT_TRUE(legend.contains("Holiday") && legend.contains("Exam day") &&
              legend.contains("Half day"))
      << legend.toStdString();
  // The legend names each type's colour by QColor::name().
  EXPECT_TRUE(legend.contains(DayTypeColour(1).name())) << legend.toStdString();
  Find<QTabWidget>("tbKinds")->setCurrentIndex(0);
  // A holiday on a day that already has a type: the holiday's colour wins, and the tooltip names
  // both.
  Fill("Staff day", QDate(2026, 12, 15), QDate(2026, 12, 15));
  Click("btAdd");
  EXPECT_EQ(background(QDate(2026, 12, 15)), HolidayColour());
  EXPECT_EQ(calendar->dateTextFormat(QDate(2026, 12, 15)).toolTip(), "Staff day (Exam day)");
  Find<QTabWidget>("tbKinds")->setCurrentIndex(1);

  // "What plays on" names the day's type; the Bell plays on exam days only once it is marked.
  calendar->setSelectedDate(QDate(2026, 12, 14));
  EXPECT_TRUE(Rows(plan).empty());
  EXPECT_TRUE(note->text().startsWith("Day type \"Exam day\": 0 events."))
      << note->text().toStdString();
  // Bell was added to the list first, which the ASSERT confirms.
  TEvent* bell = Schedule->Events->GetItem(0);
  ASSERT_EQ(bell->Name(), "Bell");
  // The event is changed directly, so the day is listed again by hand.
  bell->DayTypes = {"Exam day"};
  window->ShowDay(QDate(2026, 12, 14));
  EXPECT_EQ(Rows(plan), (std::vector<QString>{"08:00:00|Bell|/sounds/bell.wav|"}));
  EXPECT_EQ(note->text(), "Day type \"Exam day\": 1 event.");

  // A rename follows into the event; a type an event plays on cannot be deleted.
  list->setCurrentItem(list->topLevelItem(0));
  name("Exams");
  Click("btRenameType");
  EXPECT_EQ(bell->DayTypes, std::vector<std::string>{"Exams"});
  EXPECT_EQ(types().front(), "Exams");
  EXPECT_EQ(note->text(), "Day type \"Exams\": 1 event.") << "the shown day is told again";
  // The delete is asked first (answered Yes), then refused because Bell plays on the type; both
  // types remain.
  Click("btDeleteType");
  EXPECT_EQ(asked.back(), "Delete the day type \"Exams\" and its dates? [&Delete/&Keep It]");
  EXPECT_EQ(Message(), "The day type \"Exams\" is kept: \"Bell\" plays on it.");
  EXPECT_EQ(Schedule->DayTypes.Items.size(), 2u);

  // A range changed, then deleted; the other type deleted after its question.
  list->setCurrentItem(list->topLevelItem(0)->child(0));
  EXPECT_EQ(Find<QDateEdit>("edTypeTo")->date(), QDate(2026, 12, 15));
  dates(QDate(2027, 3, 1), QDate(2027, 3, 3));
  Click("btChangeDates");
  EXPECT_EQ(types(), (std::vector<QString>{"Exams", "  1 Mar 2027..3 Mar 2027", "Half day",
                                           "  16 Dec 2026..16 Dec 2026"}));
  EXPECT_FALSE(
      calendar->dateTextFormat(QDate(2026, 12, 14)).hasProperty(QTextFormat::BackgroundBrush));
  // Deleting a range leaves its type with no dates.
  list->setCurrentItem(list->topLevelItem(0)->child(0));
  Click("btDeleteDates");
  EXPECT_TRUE(Schedule->DayTypes.Items[0].Dates.empty());
  // The other type is kept while the answer is No, and deleted on Yes, taking its day's colour
  // with it.
  list->setCurrentItem(list->topLevelItem(1));
  answer = mrNo;
  Click("btDeleteType");
  EXPECT_EQ(Schedule->DayTypes.Items.size(), 2u) << "kept when the answer is Keep It";
  answer = mrYes;
  Click("btDeleteType");
  EXPECT_EQ(types(), std::vector<QString>{"Exams"});
  EXPECT_FALSE(
      calendar->dateTextFormat(QDate(2026, 12, 16)).hasProperty(QTextFormat::BackgroundBrush));
  EXPECT_FALSE(Schedule->Paused()) << "the schedule kept running throughout";

  // A change made elsewhere through the session shows at once.
  TDayTypeList outside = Schedule->DayTypes;
  outside.Items.push_back({"Sports day", {{QDate(2027, 6, 4), QDate(2027, 6, 4)}}, {}});
  ASSERT_TRUE(TScheduleSession::Of(*Schedule)->SetDayTypes(outside).Done);
  EXPECT_EQ(types(), (std::vector<QString>{"Exams", "Sports day", "  4 Jun 2027..4 Jun 2027"}));
}

TEST_F(HolidaysWindow, OpensCentredOverItsOwnerOrTheScreen) {
  // The fixture's window is destroyed; this test opens its own through the menu item.
  window.reset();
  QWidget owner;
  owner.setGeometry(60, 50, 420, 300);
  QMenu file;
  AddHolidaysMenuItem(&file, &owner);
  // The callback runs on the next modal dialog: it records where the dialog was placed and closes
  // it, so trigger() returns.
  auto open = [&owner] {
    QRect placed;
    dialog_test::OnNextModal([&placed](QWidget* Modal) {
      placed = Modal->frameGeometry();
      Modal->close();
    });
    owner.findChild<QAction*>("mnHolidays")->trigger();
    return placed;
  };
  // Centred on Centre, then moved as little as needed to lie on the screen.
  auto expected = [&owner](QPoint Centre, QSize Size) {
    const QRect area = owner.screen()->availableGeometry();
    const int x = std::clamp(Centre.x() - Size.width() / 2, area.left(),
                             std::max(area.left(), area.right() + 1 - Size.width()));
    const int y = std::clamp(Centre.y() - Size.height() / 2, area.top(),
                             std::max(area.top(), area.bottom() + 1 - Size.height()));
    return QPoint(x, y);
  };

  owner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
  const QRect over = open();
  ASSERT_TRUE(over.isValid());
  EXPECT_EQ(over.topLeft(), expected(owner.frameGeometry().center(), over.size()));

  // The owner hidden (the program in the notification area): the screen's middle.
  owner.hide();
  const QRect alone = open();
  ASSERT_TRUE(alone.isValid());
  EXPECT_EQ(alone.topLeft(), expected(owner.screen()->availableGeometry().center(), alone.size()));
}

// The menu item is added as the File menu's first entry, and the dialog it opens closes on its
// Close button.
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

// The box is ticked when the event has the flag; clicking it clears it, and OK stores the cleared
// state.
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

// A local schedule with three day types replaces the global one so the dialog lists them; it is
// put back at the end.
TEST_F(EventPropertiesTest, PlaysOnDayTypesChosenFromTheScheduleAndStoredAsBefore) {
  TSchedule schedule;
  schedule.DayTypes.Items = {{"Exam day", {}, {}}, {"Half day", {}, {}}, {"Drama & Music", {}, {}}};
  TSchedule* const saved = Schedule;
  Schedule = &schedule;
  // Stored is the event's list before opening, Toggled the menu entries triggered, Kept the list
  // after OK.
  struct Case {
    std::vector<std::string> Stored;
    std::vector<const char*> Toggled;
    std::vector<std::string> Kept;
    const char* Why;
  };
  // "Normal" stands for days without a type: an empty list means Normal alone, ticking another
  // type writes Normal first, the last remaining tick cannot be removed, and a stored name the
  // schedule no longer has is listed and can be unticked. Untouched lists are written back exactly
  // as stored.
  const std::vector<Case> cases = {
      {{}, {}, {}, "Normal alone stays unwritten"},
      {{}, {"Exam day"}, {"Normal", "Exam day"}, "Normal first, then the schedule's order"},
      {{}, {"Half day", "Normal"}, {"Half day"}, "Normal taken off"},
      {{"Exam day"}, {"Exam day"}, {"Exam day"}, "the last tick stays"},
      {{"Normal", "Gone"}, {"Gone"}, {}, "a name the schedule lost is shown and can go"},
      {{"Half day", "Normal"}, {}, {"Half day", "Normal"}, "untouched: as stored"},
      {{"Normal"}, {}, {"Normal"}, "untouched Normal written out: as stored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    dialog = std::make_unique<TfmEventProperties>();
    item = dialog->Item.get();
    item->DayTypes = c.Stored;
    Open();
    auto* menu = Find<QMenu>("pmDayTypes");
    for (const char* name : c.Toggled) {
      const QList<QAction*> actions = menu->actions();
      // Matched by the action's data, the plain name, because its text escapes "&".
      const auto action = std::find_if(actions.begin(), actions.end(), [name](QAction* A) {
        return A->data().toString() == QLatin1String(name);
      });
      ASSERT_NE(action, actions.end()) << name;
      (*action)->trigger();
    }
    Click("btOK");
    EXPECT_EQ(item->DayTypes, c.Kept);
  }

  // The button says what is ticked, whole in its tooltip, in its own place.
  dialog = std::make_unique<TfmEventProperties>();
  item = dialog->Item.get();
  item->DayTypes = {"Normal", "Exam day"};
  Open();
  auto* button = Find<QToolButton>("btDayTypes");
  QStringList entries;
  for (const QAction* action : Find<QMenu>("pmDayTypes")->actions()) {
    entries << action->text() + (action->isChecked() ? "*" : "");
  }
  // Ticked entries carry "*". Normal comes first, then the schedule's order; "&&" in the text
  // shows a literal "&" rather than marking a shortcut key.
  EXPECT_EQ(entries, (QStringList{"Normal*", "Exam day*", "Half day", "Drama && Music"}));
  EXPECT_EQ(button->toolTip(), "Plays on days of type: Normal, Exam day");
  EXPECT_TRUE(dialog->rect().contains(button->geometry()));
  for (QWidget* other : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (other != button && other->isVisible()) {
      EXPECT_FALSE(other->geometry().intersects(button->geometry()))
          << other->objectName().toStdString();
    }
  }
  // A name with "&" is shown and stored as it is.
  Find<QMenu>("pmDayTypes")->actions().at(3)->trigger();
  EXPECT_EQ(button->toolTip(), "Plays on days of type: Normal, Exam day, Drama & Music");
  Click("btOK");
  // Stored with the plain "&", not the escaped form.
  EXPECT_EQ(item->DayTypes, (std::vector<std::string>{"Normal", "Exam day", "Drama & Music"}));
  // The dialog is released while the local schedule still exists, and only then is the global
  // restored.
  dialog.reset();
  Schedule = saved;
}

}  // namespace
