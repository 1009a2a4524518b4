/*
 * Runs the two holiday commands against real files: printing what plays on a given day from a
 * settings file, and importing holidays from an iCalendar file into that file. Each test writes a
 * fresh schedule with a Monday bell at 08:00 and a Sunday chime at 02:30. It then calls the
 * command with string streams and checks the exit code and text, and the settings file's bytes
 * before and after. Local time is read in the Berlin zone.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/holiday_commands.h"
#include "model/project_classes.h"
#include "testsupport/scoped_locale.h"
#include "testsupport/test_files.h"

namespace fs = std::filesystem;

namespace {

using testfiles::ReadBytes;

const QTimeZone kBerlin("Europe/Berlin");

// Removes whatever an earlier run left and recreates the folder, so each test starts from an empty
// directory under the test data folder.
fs::path FreshDir(const char* Name) {
  const fs::path dir = fs::path(SONARELLE_TEST_DATA_DIR) / "ui" / Name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A schedule file with one weekday bell and one Sunday night chime.
std::string WriteSchedule(const fs::path& Dir) {
  TSchedule s;
  s.FileName = (Dir / "settings.xml").string();
  for (const auto& [seconds, name, sunday] :
       {std::tuple{28800u, "Bell", false}, std::tuple{9000u, "Night", true}}) {
    auto e = std::make_unique<TEvent>();
    e->TimeSeconds = seconds;
    e->SetName(name);
    e->AudioFile = std::string("/sounds/") + name + ".wav";
    // Only one day is set for each event: Monday for the bell and Sunday for the chime; the other
    // days keep their defaults.
    e->Mon = !sunday;
    e->Sun = sunday;
    s.Events->Add(std::move(e));
  }
  s.SaveToFile();
  return s.FileName;
}

struct TRun {
  int Code;
  std::string Out;
  std::string Err;
};

TRun On(const std::string& Settings, const std::string& Day) {
  std::ostringstream out, err;
  const int code = PrintWhatPlaysOn(Settings, Day, kBerlin, out, err);
  return {code, out.str(), err.str()};
}

TRun Import(const std::string& Settings, const std::string& Calendar) {
  std::ostringstream out, err;
  // The import is given a fixed day and zone as arguments rather than taking them from the running
  // system.
  const int code = ImportHolidaysInto(Settings, Calendar, QDate(2026, 12, 13), kBerlin, out, err);
  return {code, out.str(), err.str()};
}

TEST(HolidayCommands, OnPrintsTheDayOrWhyNothingPlays) {
  // Regional settings that write times as 08:00:00 and dates as 15 Dec 2026.
  const testsupport::ScopedLocale locale(QLocale::c());
  const fs::path dir = FreshDir("HolidayCommands.On");
  const std::string settings = WriteSchedule(dir);
  const TRun monday = On(settings, "2026-12-14");
  EXPECT_EQ(monday.Code, 0);
  EXPECT_EQ(monday.Out, "08:00:00  Bell  /sounds/Bell.wav\n");
  // On this Sunday the Berlin clocks go back, so 02:30 comes twice that night; the printout notes
  // that the chime plays once.
  EXPECT_EQ(On(settings, "2026-10-25").Out,
            "02:30:00  Night  /sounds/Night.wav  (played once: this time comes twice tonight)\n");
  EXPECT_EQ(On(settings, "2026-12-15").Out,
            "Nothing plays on 15 Dec 2026: no event is set for this day.\n");
  // No settings file yet: an empty schedule.
  EXPECT_EQ(On((dir / "none.xml").string(), "2026-12-14").Out,
            "Nothing plays on 14 Dec 2026: no event is set for this day.\n");

  // A dotted form, an impossible day, parts without leading zeros, empty text and trailing
  // characters all give status 2, print nothing on standard output, and name the expected form.
  for (const char* bad : {"14.12.2026", "2026-02-30", "2026-1-5", "", "2026-12-14x"}) {
    const TRun run = On(settings, bad);
    EXPECT_EQ(run.Code, 2) << bad;
    EXPECT_TRUE(run.Out.empty()) << bad;
    EXPECT_NE(run.Err.find("YYYY-MM-DD"), std::string::npos) << bad;
  }
  // A truncated XML file is a read error with status 1 and an error naming the file, unlike the
  // missing file above, which reads as an empty schedule.
  std::ofstream(dir / "damaged.xml") << "<Schedule><Events>";
  const TRun damaged = On((dir / "damaged.xml").string(), "2026-12-14");
  EXPECT_EQ(damaged.Code, 1);
  EXPECT_NE(damaged.Err.find("damaged.xml"), std::string::npos);
}

TEST(HolidayCommands, ImportAddsToTheSettingsFile) {
  const fs::path dir = FreshDir("HolidayCommands.Import");
  const std::string settings = WriteSchedule(dir);
  const std::string before = ReadBytes(settings);
  const fs::path calendar = dir / "term.ics";
  // The lines end in CRLF, and the binary stream writes them unchanged. The first event's DTEND is
  // exclusive in iCalendar date form, so the stored holiday ends one day earlier. The second event
  // ends before it begins.
  std::ofstream(calendar, std::ios::binary)
      << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n"
         "BEGIN:VEVENT\r\nUID:1\r\nSUMMARY:Winter break\r\nDTSTART;VALUE=DATE:20261214\r\n"
         "DTEND;VALUE=DATE:20270102\r\nEND:VEVENT\r\n"
         "BEGIN:VEVENT\r\nUID:2\r\nSUMMARY:Broken\r\nDTSTART;VALUE=DATE:20261224\r\n"
         "DTEND;VALUE=DATE:20261220\r\nEND:VEVENT\r\n"
         "END:VCALENDAR\r\n";

  // A calendar that cannot be read gives status 1 and leaves the settings file exactly as it was.
  const TRun unreadable = Import(settings, (dir / "missing.ics").string());
  EXPECT_EQ(unreadable.Code, 1);
  EXPECT_NE(unreadable.Err.find("Nothing was imported"), std::string::npos);
  EXPECT_EQ(ReadBytes(settings), before) << "the settings file is left alone";

  const TRun first = Import(settings, calendar.string());
  EXPECT_EQ(first.Code, 0);
  EXPECT_EQ(first.Out, "1 holiday added.\nNot imported: \"Broken\": it ends before it begins.\n");
  TSchedule loaded;
  loaded.FileName = settings;
  loaded.LoadFromFile();
  ASSERT_EQ(loaded.Holidays.Count(), 1);
  EXPECT_EQ(loaded.Holidays.Item(0),
            (THoliday{QDate(2026, 12, 14), QDate(2027, 1, 1), "Winter break"}));
  EXPECT_EQ(loaded.Events->Count(), 2) << "the events stay";
  // The C locale is set here only for the date wording of the next check.
  const testsupport::ScopedLocale locale(QLocale::c());
  EXPECT_EQ(On(settings, "2026-12-14").Out,
            "Nothing plays on 14 Dec 2026: holiday \"Winter break\".\n");

  const std::string after = ReadBytes(settings);
  // Importing the same calendar again adds nothing and leaves the file bytes unchanged. Only the
  // first 34 characters, the first sentence, are compared.
  EXPECT_EQ(Import(settings, calendar.string()).Out.substr(0, 34),
            "0 holidays added, 1 already there.");
  EXPECT_EQ(ReadBytes(settings), after);

  // Into a folder that does not exist yet.
  const fs::path fresh = dir / "new" / "settings.xml";
  // The missing folder is created along with the settings file.
  EXPECT_EQ(Import(fresh.string(), calendar.string()).Code, 0);
  EXPECT_NE(ReadBytes(fresh).find("<Holiday From=\"2026-12-14\""), std::string::npos);
}

}  // namespace
