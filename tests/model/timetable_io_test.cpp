/*
 * Round-trips schedules through the JSON and CSV timetable formats and checks their error messages
 * and how parsed timetables are applied. FillAwkward fills a TSchedule with texts holding commas,
 * quotes, CR LF, LF and non-ASCII letters. Each test exports it, parses the text back with
 * ParseTimetableJson or ParseTimetableCsv, and passes the result to ApplyTimetable, whose last
 * argument merges (true) or replaces (false). CSV parsing takes the target schedule because CSV
 * carries only events and checks their day type names against that schedule, while JSON brings its
 * own day types and holidays.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/project_classes.h"
#include "model/timetable_io.h"

namespace {

// Adds an event on Mon, Wed and Fri at the given second. The list takes the unique_ptr, and the
// raw pointer lets the caller set further fields.
TEvent* AddEvent(TSchedule& S, uint32_t Seconds, const std::string& Name, const std::string& File) {
  auto e = std::make_unique<TEvent>();
  e->TimeSeconds = Seconds;
  e->SetName(Name);
  e->AudioFile = File;
  e->Mon = e->Wed = e->Fri = true;
  TEvent* raw = e.get();
  S.Events->Add(std::move(e));
  return raw;
}

// Names that test the quoting of both formats and of the settings file.
void FillAwkward(TSchedule& S) {
  S.DayTypes.Items.push_back({"Exam day", {{QDate(2027, 1, 18), QDate(2027, 1, 19)}}, {}});
  S.DayTypes.Items.push_back(
      {"Späť, \"late\" start", {{QDate(2027, 2, 1), QDate(2027, 2, 1)}}, {}});
  S.Holidays.Add({QDate(2026, 12, 21), QDate(2027, 1, 1), "Winter break, \"long\""});
  S.Holidays.Add({QDate(2027, 4, 1), QDate(2027, 4, 1), "休日\nsecond line"});
  // Volume, range and fade fields are set so their columns carry values. 'Normal' is never added
  // to DayTypes.Items, yet the round trips below still accept it.
  TEvent* bell = AddEvent(S, 8 * 3600, "Morning, \"first\" bell", "/srv/bells/a,b \"c\".mp3");
  bell->SetVolume(-6);
  bell->RangeStart = 1500;
  bell->RangeEnd = 12000;
  bell->FadeInTime = 20;
  bell->FadeOutTime = 2000;
  bell->DayTypes = {"Normal", "Exam day"};
  // 9 * 3600 + 59 is 09:00:59. Only this event plays on holidays and at weekends.
  TEvent* exam = AddEvent(S, 9 * 3600 + 59, "Экзамен\r\nначало", "/srv/bells/звонок.wav");
  exam->DayTypes = {"Späť, \"late\" start"};
  exam->OnHolidays = true;
  exam->Sat = exam->Sun = true;
  // 23:59:59 is the last second SecondsToTime accepts, and the empty name and file make empty
  // fields survive the trip too.
  AddEvent(S, 23 * 3600 + 59 * 60 + 59, "", "");
}

TEST(TimetableJson, ExportImportExportGivesTheSameBytes) {
  TSchedule source;
  FillAwkward(source);
  const std::string json = ExportTimetableJson(source);
  TSchedule empty;
  // Replacing into an empty schedule and exporting again must give the very same bytes, so field,
  // event and holiday order must come out the same each time.
  ApplyTimetable(empty, ParseTimetableJson(json), false);
  EXPECT_EQ(ExportTimetableJson(empty), json);
  // The settings file made from it is the one the timetable came from.
  EXPECT_EQ(empty.SaveToText(), source.SaveToText());
  // Field names and order as the remote API has them; no id.
  EXPECT_NE(json.find("{\n      \"name\": \"Morning, \\\"first\\\" bell\",\n      \"time\": "
                      "\"08:00:00\",\n      \"days\": [\n        \"Mon\",\n        \"Wed\",\n"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"day_types\": [\n        \"Normal\",\n        \"Exam day\"\n      ]"),
            std::string::npos);
  // Events carry no id; the JSON parser refuses one too, as BadInputIsNamedByItsPointer shows.
  EXPECT_EQ(json.find("\"id\""), std::string::npos);
  // The non-ASCII holiday name is written as raw UTF-8, and only its LF is escaped, as \n.
  EXPECT_NE(json.find("休日\\nsecond line"), std::string::npos) << "UTF-8 as it is";
}

TEST(TimetableCsv, ExportImportExportGivesTheSameBytes) {
  TSchedule source;
  FillAwkward(source);
  const std::string csv = ExportTimetableCsv(source);
  TSchedule target;
  // CSV brings no day types or holidays, so they are copied first, and the day_types column is
  // checked against them.
  target.DayTypes = source.DayTypes;
  target.Holidays = source.Holidays;
  ApplyTimetable(target, ParseTimetableCsv(csv, target), false);
  EXPECT_EQ(ExportTimetableCsv(target), csv);
  // The header names every column in this order, and records end with CR LF.
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "name,time,days,file,volume_db,start_ms,stop_ms,fade_in_ms,fade_out_ms,on_holidays,"
            "day_types");
  // Fields with commas or quotes are quoted, with inner quotes doubled. Days are separated by
  // spaces, day types are joined by '|', and on_holidays is written as false or true.
  EXPECT_NE(csv.find("\r\n\"Morning, \"\"first\"\" bell\",08:00:00,Mon Wed Fri,"
                     "\"/srv/bells/a,b \"\"c\"\".mp3\",-6,1500,12000,20,2000,false,"
                     "Normal|Exam day\r\n"),
            std::string::npos)
      << csv;
  // CSV holds events alone: the calendar stays as it was.
  EXPECT_EQ(target.SaveToText(), source.SaveToText());
}

// A field is quoted only if it holds a comma, a quote, CR or LF. Spaces at its ends and non-ASCII
// letters stay as they are, and an empty value stays empty.
TEST(TimetableCsv, QuotingOfOneField) {
  const struct {
    std::string Value;
    std::string Written;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"lf\nonly", "\"lf\nonly\""},
      {" spaces kept ", " spaces kept "},
      {"Прüfung", "Прüfung"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CsvField(c.Value), c.Written) << c.Value;
    // Each written form, followed by a second field and CR LF, must parse back into exactly the
    // original value and "x".
    EXPECT_EQ(ParseCsv(c.Written + ",x\r\n"),
              (std::vector<std::vector<std::string>>{{c.Value, "x"}}))
        << c.Written;
  }
  // LF ends, a last record without an end, empty fields.
  EXPECT_EQ(ParseCsv("a,,\n\"b\nc\",d"),
            (std::vector<std::vector<std::string>>{{"a", "", ""}, {"b\nc", "d"}}));
}

// Each case must throw TTimetableError with exactly this text. Records count from 1 after the
// header, which is record 0, and columns are named as the header names them. The header has no
// range or fade columns, so those are optional while 'file' is required. Hours need two digits and
// stop at 23, and volume runs from -60 to 0. 'Normal' passes where 'Sports day' fails, and 'Exam
// day' is the document's one added day type.
TEST(TimetableCsv, BadInputIsNamedByRecordAndColumnAndNothingChanges) {
  const std::string header = "name,time,days,file,volume_db,day_types\r\n";
  const struct {
    std::string Text;
    std::string Message;
  } cases[] = {
      {header + "Bell,8:00,Mon,/a.wav,0,Normal\r\n",
       "Record 1, column \"time\": \"8:00\" is not a time as HH:MM:SS"},
      {header + "Bell,08:00:00,Mon,/a.wav,0,Normal\r\nB,24:00:00,Mon,/a.wav,0,Normal\r\n",
       "Record 2, column \"time\": \"24:00:00\" is not a time as HH:MM:SS"},
      {header + "Bell,08:00:00,Mon Funday,/a.wav,0,Normal\r\n",
       "Record 1, column \"days\": \"Funday\" is not a day (Mon Tue Wed Thu Fri Sat Sun)"},
      {header + "Bell,08:00:00,Mon,/a.wav,-61,Normal\r\n",
       "Record 1, column \"volume_db\": -61 is not from -60 to 0"},
      {header + "Bell,08:00:00,Mon,/a.wav,loud,Normal\r\n",
       "Record 1, column \"volume_db\": \"loud\" is not a whole number"},
      {header + "Bell,08:00:00,Mon,/a.wav,0,Normal|Sports day\r\n",
       "Record 1, column \"day_types\": \"Sports day\" is no day type of the timetable"},
      {header + "Bell,08:00:00,Mon,/a.wav,0\r\n", "Record 1: 5 fields where the header has 6"},
      {header + "Bell,08:00:00,Mon,\"/a.wav,0,Normal\r\n",
       "Record 1: a quoted field is not closed"},
      {header + "Be\"ll,08:00:00,Mon,/a.wav,0,Normal\r\n",
       "Record 1: a quote inside a field not quoted"},
      {"name,time,days,colour\r\n", "Record 0, column \"colour\": not a field of an event"},
      {"name,time,days\r\n", "Record 0: the column \"file\" is missing"},
  };
  TSchedule document;
  document.DayTypes.Items.push_back({"Exam day", {}, {}});
  for (const auto& c : cases) {
    try {
      ParseTimetableCsv(c.Text, document);
      // Reached only if parsing did not throw.
      ADD_FAILURE() << "taken: " << c.Text;
    } catch (const TTimetableError& error) {
      EXPECT_EQ(std::string(error.what()), c.Message);
    }
  }
}

// JSON errors begin with the JSON pointer of the bad value. rfind(Message, 0) == 0 checks only
// that the text starts with the message, so more may follow. The parser gets no schedule, so
// day_types must name day types from the same JSON. A '|' is refused in day type names, since CSV
// joins day types with it.
TEST(TimetableJson, BadInputIsNamedByItsPointer) {
  const std::string head = R"({"format":"sonarelle-timetable","version":1,)";
  const std::string event = R"("name":"Bell","time":"08:00:00","days":["Mon"],"file":"/a.wav")";
  const struct {
    std::string Text;
    std::string Message;
  } cases[] = {
      {"{", "Not JSON"},
      {R"({"format":"other","version":1})", "/format: not \"sonarelle-timetable\""},
      {R"({"format":"sonarelle-timetable","version":2})", "/version: only version 1"},
      {head + R"("events":[{)" + event + R"(},{"name":"B","time":"08:00:00","days":["Mon"]}]})",
       "/events/1: \"file\" is missing"},
      {head + R"("events":[{)" + event + R"(,"volume_db":-6.5}]})",
       "/events/0/volume_db: not a whole number"},
      {head + R"("events":[{)" + event + R"(,"days":["Mon",3]}]})", "/events/0/days/1: not a text"},
      {head + R"("events":[{)" + event + R"(,"id":4}]})", "/events/0/id: not a field of an event"},
      {head + R"("events":[{)" + event + R"(,"day_types":["Exam day"]}]})",
       "/events/0/day_types: \"Exam day\" is no day type of the timetable"},
      {head + R"("events":[{)" + event + R"(,"day_types":[]}]})",
       "/events/0/day_types: an event needs at least one kind of day"},
      {head + R"("holidays":[{"name":"X","from":"2027-01-02","to":"2027-01-01"}]})",
       "/holidays/0/to: the last day is before the first"},
      {head + R"("holidays":[{"name":"X","from":"2027-1-2","to":"2027-01-01"}]})",
       "/holidays/0/from: \"2027-1-2\" is not a date as YYYY-MM-DD"},
      {head + R"("day_types":[{"name":"A|B","dates":[]}]})",
       "/day_types/0/name: a day type needs a name without \"|\""},
      {head + R"("day_types":[{"name":"A","dates":[]},{"name":"A","dates":[]}]})",
       "/day_types/1/name: \"A\" is named twice"},
  };
  for (const auto& c : cases) {
    try {
      ParseTimetableJson(c.Text);
      ADD_FAILURE() << "taken: " << c.Text;
    } catch (const TTimetableError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(c.Message, 0), 0u)
          << error.what() << "\nwanted: " << c.Message;
    }
  }
}

// The target has its own settings, an 'Exam day' on another date, and an event with the bell's
// name and time but another file. The merge returns 3 for the source's 3 events, so matching name
// and time alone do not make a duplicate; a second merge adds nothing. The day type is joined, not
// doubled, and its date list grows to 2.
TEST(Timetable, MergeAddsWhatIsNotThereAndReplaceKeepsTheSettings) {
  TSchedule source;
  FillAwkward(source);
  const std::string json = ExportTimetableJson(source);

  TSchedule target;
  target.MinimiseToTray = true;
  target.SetAudioDevice(2);
  target.AudioDeviceName = "sink.usb";
  target.DayTypes.Items.push_back({"Exam day", {{QDate(2027, 3, 1), QDate(2027, 3, 1)}}, {}});
  AddEvent(target, 8 * 3600, "Morning, \"first\" bell", "/other.mp3");
  EXPECT_EQ(ApplyTimetable(target, ParseTimetableJson(json), true), 3);
  EXPECT_EQ(ApplyTimetable(target, ParseTimetableJson(json), true), 0) << "nothing twice";
  EXPECT_EQ(target.Events->Count(), 4);
  EXPECT_EQ(target.Holidays.Count(), 2);
  ASSERT_EQ(target.DayTypes.Items.size(), 2u);
  EXPECT_EQ(target.DayTypes.Items[0].Dates.size(), 2u);
  EXPECT_TRUE(target.Modified());
  // The event added last, at index 3, takes the schedule's audio device 2.
  EXPECT_EQ(target.Events->GetItem(3)->AudioDevice, 2) << "plays on the schedule's output";

  // Replacing also returns 3, and the export then equals the source's, so none of the target's
  // events, day types or holidays remain. The tray, device and device-name settings stay as they
  // were.
  EXPECT_EQ(ApplyTimetable(target, ParseTimetableJson(json), false), 3);
  EXPECT_EQ(ExportTimetableJson(target), json);
  EXPECT_TRUE(target.MinimiseToTray);
  EXPECT_EQ(target.AudioDevice(), 2);
  EXPECT_EQ(target.AudioDeviceName, "sink.usb");
}

// Replacing drops the existing 'Gone' holiday and sorts by first day, then last day, then name. So
// 04-01..04-02 comes before 04-01..04-30, and both identical 'A' entries are kept ahead of 'B'.
TEST(Timetable, ReplacingTakesHolidaysInAnyOrderSortedWithEveryCopy) {
  // Backwards, with an exact copy: replacing keeps both, as the settings file does.
  const std::string json =
      R"({"format":"sonarelle-timetable","version":1,"events":[],"day_types":[],"holidays":[)"
      R"({"from":"2027-05-01","to":"2027-05-01","name":"B"},)"
      R"({"from":"2027-05-01","to":"2027-05-01","name":"A"},)"
      R"({"from":"2027-04-01","to":"2027-04-30","name":"Long"},)"
      R"({"from":"2027-04-01","to":"2027-04-02","name":"Short"},)"
      R"({"from":"2027-05-01","to":"2027-05-01","name":"A"}]})";
  TSchedule target;
  target.Holidays.Add({QDate(2020, 1, 1), QDate(2020, 1, 1), "Gone"});
  ApplyTimetable(target, ParseTimetableJson(json), false);
  const std::vector<THoliday> expected = {
      {QDate(2027, 4, 1), QDate(2027, 4, 2), "Short"},
      {QDate(2027, 4, 1), QDate(2027, 4, 30), "Long"},
      {QDate(2027, 5, 1), QDate(2027, 5, 1), "A"},
      {QDate(2027, 5, 1), QDate(2027, 5, 1), "A"},
      {QDate(2027, 5, 1), QDate(2027, 5, 1), "B"},
  };
  EXPECT_EQ(target.Holidays.Items(), expected);
}

TEST(Timetable, AnEventWithoutATimeOfDayIsNotExported) {
  TSchedule s;
  // 86400 seconds is no time of day, since SecondsToTime refuses it, so both exports throw instead
  // of writing the event.
  AddEvent(s, 86400, "Broken", "/a.wav");
  EXPECT_THROW(ExportTimetableJson(s), TTimetableError);
  EXPECT_THROW(ExportTimetableCsv(s), TTimetableError);
}

}  // namespace
