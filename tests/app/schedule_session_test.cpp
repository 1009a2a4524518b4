/*
 * Exercises TScheduleSession, the layer through which edits, runs, plays and imports reach a
 * TSchedule document, checking each command's outcome (Done, Reason, Notes, Index), the signals it
 * emits and what it leaves in the document. The fixture pins the wall clock to a Thursday at 07:00
 * and writes a small file for events to point at. It also keeps a fake-player scope so that sounds
 * can be inspected instead of heard. Most tests build a document first and then open a session
 * over it, passing TSaving::None so nothing is written to disk. Told records the session's signals
 * as text lines in the order they arrive. Work posted across threads or timers is awaited by
 * polling the event loop.
 */
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/schedule_session.h"
#include "model/clock.h"
#include "model/fake_player.h"
#include "model/play_listeners.h"
#include "model/play_report.h"
#include "model/project_classes.h"
#include "model/ticker.h"

namespace {

// What the session told, in order, as one line per signal.
class Told {
 public:
  // Every connection uses fContext as its context object, so Qt drops them all when this Told is
  // destroyed and a session that outlives it cannot reach freed lines. Since QObject cannot be
  // copied or moved, neither can Told, which keeps the captured this valid.
  explicit Told(TScheduleSession& Session) {
    // Each slot captures add by value, and add holds this, so every slot appends to this object's
    // Lines in the order the signals were emitted.
    auto add = [this](std::string Line) { Lines.push_back(std::move(Line)); };
    QObject::connect(&Session, &TScheduleSession::EventAdded, &fContext,
                     [add](int32_t I) { add("added " + std::to_string(I)); });
    QObject::connect(&Session, &TScheduleSession::EventChanged, &fContext,
                     [add](int32_t I) { add("changed " + std::to_string(I)); });
    QObject::connect(&Session, &TScheduleSession::EventRemoved, &fContext,
                     [add](int32_t I) { add("removed " + std::to_string(I)); });
    QObject::connect(&Session, &TScheduleSession::EventStatusChanged, &fContext,
                     [add](int32_t UID, TCueStatus S) {
                       add("status " + std::to_string(UID) + " " + std::to_string(S));
                     });
    QObject::connect(&Session, &TScheduleSession::EventPlayFailed, &fContext,
                     [add](int32_t UID, const QString& Why) {
                       add("failed " + std::to_string(UID) + " " + Why.toStdString());
                     });
    QObject::connect(&Session, &TScheduleSession::PausedChanged, &fContext,
                     [add](bool P) { add(P ? "paused" : "running"); });
    // Only the second argument, the new state of the flag, is recorded; the first is ignored.
    QObject::connect(&Session, &TScheduleSession::ModifiedChanged, &fContext,
                     [add](bool, bool New) { add(New ? "modified" : "saved"); });
    QObject::connect(&Session, &TScheduleSession::HolidaysChanged, &fContext,
                     [add] { add("holidays"); });
    QObject::connect(&Session, &TScheduleSession::PlayNowFailed, &fContext,
                     [add](const QString& Why) { add("play now failed " + Why.toStdString()); });
  }

  // The lines of one kind ("added", "status" ...).
  std::vector<std::string> Of(const std::string& Kind) const {
    // Filters by prefix rather than by word. Of("status") matches "status 0 1", but Of("failed")
    // does not match "play now failed ...", because that line does not start with it.
    std::vector<std::string> result;
    for (const std::string& line : Lines) {
      // rfind with a start position of 0 can only match at index 0, so this is a prefix test.
      if (line.rfind(Kind, 0) == 0) {
        result.push_back(line);
      }
    }
    return result;
  }

  // Public so a test can clear it between steps or compare the whole sequence, across kinds.
  std::vector<std::string> Lines;

 private:
  // Exists only to scope the connections above; it is never used to send or receive anything
  // itself.
  QObject fContext;
};

// gtest builds a fresh fixture for each test, so fDocument, the temporary folder and the player
// scope start new every time.
class ScheduleSession : public ::testing::Test {
 protected:
  // The fixed clock makes next-firing results the same on every run. The Monday events first fall
  // due four days after this Thursday.
  void SetUp() override {
    ASSERT_TRUE(fFolder.isValid());
    // Thursday 10 December 2026, 07:00; the events fire on Mondays.
    SetWallClock([] { return QDateTime(QDate(2026, 12, 10), QTime(7, 0)); });
    // The file has to exist, because Run notes events whose audio file is missing (see the warning
    // test). Its bytes are never decoded.
    fFile = fFolder.filePath(QStringLiteral("bell.wav")).toStdString();
    QFile file(QString::fromStdString(fFile));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not decoded: the fake player sounds nothing");
  }
  // Hands SetWallClock a null function, undoing the fixed clock set in SetUp so it does not carry
  // past this test.
  void TearDown() override { SetWallClock(nullptr); }

  // An event at Seconds past midnight on Mondays, named Name, playing the test file.
  std::unique_ptr<TEvent> MakeEvent(uint32_t Seconds, const std::string& Name) const {
    auto event = std::make_unique<TEvent>();
    event->TimeSeconds = Seconds;
    event->SetName(Name);
    event->AudioFile = fFile;
    event->Mon = true;
    return event;
  }
  // Two listed events, 08:00 "Early" and 10:00 "Late", the document not modified.
  void AddTwo() {
    fDocument.Events->Add(MakeEvent(8 * 3600, "Early"));
    fDocument.Events->Add(MakeEvent(10 * 3600, "Late"));
    fDocument.Events->SortByTime();
  }
  // Reads names in list order, so a result also checks where the sort placed each event.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (int32_t i = 0; i < fDocument.Events->Count(); ++i) {
      names.push_back(fDocument.Events->GetItem(i)->Name());
    }
    return names;
  }

  // Polls instead of blocking. Each pass handles queued events for up to 20 ms, then sleeps 5 ms.
  // Reaching the deadline is not a failure here; the caller's own check afterwards decides.
  static void ProcessEventsUntil(const std::function<bool()>& Done, int TimeoutMs = 10000) {
    // TimeoutMs is measured from this point, covering all passes of the loop.
    QDeadlineTimer deadline(TimeoutMs);
    while (!Done() && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(5);
    }
  }

  // Removed with its contents when the fixture is destroyed; it holds the audio file, saved
  // settings and calendars.
  QTemporaryDir fFolder;
  std::string fFile;
  // The fake players' record: Sounds maps each event that played to its sound, and Of(event) gives
  // that event's sound with its Sounding flag and Stops count.
  fakeplayer::Scope fPlayers;
  TSchedule fDocument;
};

// Every editing command, on a paused and on a running schedule, on a listed event and on one
// that is not there: what it answers, what it tells and what it leaves.
TEST_F(ScheduleSession, EditingCommandsRefuseARunningScheduleAndAnAbsentEvent) {
  // One editing command and what it should leave when allowed. Run receives the index from the
  // loop; "add" ignores it.
  struct Command {
    const char* Name;
    bool TakesIndex;
    std::function<TSessionOutcome(TScheduleSession&, int32_t Index)> Run;
    // On success: the names left, what was told of the event and where it is now (-1: not
    // checked, a copy sorts either side of its equal).
    std::vector<std::string> Names;
    std::string Told;
    int32_t Index;
  };
  // Traced on Early at 08:00 and Late at 10:00. Add puts "Middle" at 09:00, which sorts to index
  // 1. Replace moves index 0 to 11:00, so it sorts last, at index 1. Delete of index 0 leaves
  // "Late" and tells "removed 0". A duplicate of "Early" has the same time, so its index is left
  // unchecked.
  const Command commands[] = {
      {"add",
       false,
       [](TScheduleSession& S, int32_t) {
         TEvent source;
         source.TimeSeconds = 9 * 3600;
         source.SetName("Middle");
         return S.Add(source);
       },
       {"Early", "Middle", "Late"},
       "added",
       1},
      {"replace",
       true,
       [](TScheduleSession& S, int32_t Index) {
         TEvent source;
         source.TimeSeconds = 11 * 3600;
         source.SetName("Early, moved");
         return S.Replace(Index, source);
       },
       {"Late", "Early, moved"},
       "changed",
       1},
      {"delete",
       true,
       [](TScheduleSession& S, int32_t Index) { return S.Delete(Index); },
       {"Late"},
       "removed",
       0},
      {"duplicate",
       true,
       [](TScheduleSession& S, int32_t Index) { return S.Duplicate(Index); },
       {"Early", "Early", "Late"},
       "added",
       -1},
  };
  for (const Command& command : commands) {
    for (const bool running : {false, true}) {
      // 0 is a listed event; 2 is one past the end of the two-event list; -1 is negative. A
      // command without an index runs only once.
      for (const int32_t index : {0, 2, -1}) {
        if (!command.TakesIndex && index != 0) {
          continue;
        }
        const std::string what = std::string(command.Name) + (running ? ", running" : ", paused") +
                                 ", index " + std::to_string(index);
        // The document is reset before each session is built, so every combination starts from the
        // same two events, unmodified.
        fDocument.Events->Clear();
        AddTwo();
        fDocument.SetPaused(running ? false : true);
        fDocument.SetModified(false);
        // TSaving::None keeps the session from saving. The auto-save test shows that the default
        // constructor sets up an AutoSave.
        TScheduleSession session(fDocument, TScheduleSession::TSaving::None);
        Told told(session);

        const TSessionOutcome outcome = command.Run(session, index);

        // Refusal is checked for running before the index is checked. A running schedule given
        // index 2 is refused with the pause reason, not "There is no such event".
        const bool allowed = !running && index == 0;
        EXPECT_EQ(outcome.Done, allowed) << what;
        EXPECT_EQ(fDocument.Modified(), allowed) << what;
        // Whether the command is done or refused, the paused state must come out as it went in.
        EXPECT_EQ(fDocument.Paused(), !running) << what << ": an edit never runs or pauses";
        if (allowed) {
          EXPECT_TRUE(outcome.Reason.empty()) << what;
          EXPECT_EQ(Names(), command.Names) << what;
          // For a removal, outcome.Index is not checked; the told index is the index that was
          // passed in.
          if (command.Index >= 0 && command.Told != "removed") {
            EXPECT_EQ(outcome.Index, command.Index) << what;
          }
          const int32_t toldIndex = command.Told == "removed" ? index : outcome.Index;
          EXPECT_EQ(told.Of(command.Told),
                    std::vector<std::string>{command.Told + " " + std::to_string(toldIndex)})
              << what;
          // Checking the name at the returned index also covers the duplicate, whose copy may sit
          // on either side of "Early". Both names there are "Early", so either place matches.
          if (command.Told != "removed") {
            ASSERT_GE(outcome.Index, 0) << what;
            EXPECT_EQ(fDocument.Events->GetItem(outcome.Index)->Name(),
                      command.Names[static_cast<size_t>(outcome.Index)])
                << what;
          }
          // An edit must flip the modified flag exactly once, even though a replace both removes
          // and re-sorts.
          EXPECT_EQ(told.Of("modified").size(), 1u) << what;
        } else {
          EXPECT_EQ(outcome.Reason,
                    running ? "Pause the schedule to edit events" : "There is no such event")
              << what;
          EXPECT_EQ(Names(), (std::vector<std::string>{"Early", "Late"})) << what;
          EXPECT_TRUE(told.Lines.empty()) << what << ": told " << told.Lines.front();
        }
        // UIDs are expected to be renumbered to 0..Count-1 after every command, refused ones
        // included.
        for (int32_t i = 0; i < fDocument.Events->Count(); ++i) {
          EXPECT_EQ(fDocument.Events->GetItem(i)->UID(), i) << what << ": numbered in order";
        }
      }
    }
  }
}

// The editor callback receives a draft TEvent and returns whether to commit it. The session
// applies the draft only after the callback returns, and only if the command would still be
// allowed at that point.
TEST_F(ScheduleSession, AnEditorWorksOnADraftAndAChangeWhileItIsOpenWins) {
  AddTwo();
  fDocument.SetPaused(true);
  // Both the schedule's output and the event's own output start at 0. The schedule moves to 2 only
  // after the session exists, so the drafts below can tell which output each command takes.
  fDocument.SetAudioDevice(0);
  fDocument.Events->GetItem(0)->AudioDevice = 0;
  fDocument.Defaults->SetName("From defaults");
  TScheduleSession session(fDocument, TScheduleSession::TSaving::None);
  fDocument.SetAudioDevice(2);
  // An event edited keeps its own output; a copy goes to the schedule's.
  fDocument.Events->GetItem(0)->AudioDevice = 0;

  struct Case {
    const char* Name;
    std::function<TSessionOutcome(const TScheduleSession::TEditor&)> Run;
    std::string Shown;    // the draft's name when the editor opens
    int32_t ShownDevice;  // the draft's output then
  };
  // Shown values traced: a new draft takes its name from Defaults and its output from the schedule
  // (2). A duplicate copies "Early" but gets the schedule's output (2). A replace shows "Early"
  // with its own output (0).
  const Case cases[] = {
      {"new", [&](const auto& Edit) { return session.AddNew(Edit); }, "From defaults", 2},
      {"duplicate", [&](const auto& Edit) { return session.Duplicate(0, Edit); }, "Early", 2},
      {"replace", [&](const auto& Edit) { return session.Replace(0, Edit); }, "Early", 0},
  };
  for (const Case& c : cases) {
    // Cancelled: nothing changes, and there is nothing to tell.
    std::string shown;
    int32_t shownDevice = -1;
    fDocument.SetModified(false);
    // Returning false discards the draft, and the "Never" name written to it goes with it. The
    // outcome reports kCancelled.
    TSessionOutcome outcome = c.Run([&](TEvent& Draft) {
      shown = Draft.Name();
      shownDevice = Draft.AudioDevice;
      Draft.SetName("Never");
      return false;
    });
    EXPECT_FALSE(outcome.Done) << c.Name;
    EXPECT_EQ(outcome.Reason, TScheduleSession::kCancelled) << c.Name;
    EXPECT_EQ(shown, c.Shown) << c.Name;
    EXPECT_EQ(shownDevice, c.ShownDevice) << c.Name;
    EXPECT_EQ(Names(), (std::vector<std::string>{"Early", "Late"})) << c.Name;
    EXPECT_FALSE(fDocument.Modified()) << c.Name;

    // Another surface runs the schedule while the editor is open: the edit is refused.
    outcome = c.Run([&](TEvent& Draft) {
      Draft.SetName("Never");
      session.Run();
      return true;
    });
    EXPECT_FALSE(outcome.Done) << c.Name;
    EXPECT_EQ(outcome.Reason, "Pause the schedule to edit events") << c.Name;
    EXPECT_EQ(Names(), (std::vector<std::string>{"Early", "Late"})) << c.Name;
    // Pausing again restores the state the next case expects.
    session.Pause();
  }

  // The event edited is deleted while its editor is open: the edit goes nowhere.
  const TSessionOutcome outcome = session.Replace(0, [&](TEvent& Draft) {
    Draft.SetName("Never");
    EXPECT_TRUE(session.Delete(0).Done);
    return true;
  });
  EXPECT_FALSE(outcome.Done);
  EXPECT_EQ(outcome.Reason, "There is no such event");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Late"}));
}

// The copy a replacement makes marks the event stopped: a sound still going would then be out
// of every Stop's reach. (A deleted event's teardown ends its sound; the windows' tests hear it.)
TEST_F(ScheduleSession, ReplacingASoundingEventEndsItsSound) {
  AddTwo();
  fDocument.SetPaused(true);
  TScheduleSession session(fDocument, TScheduleSession::TSaving::None);
  Told told(session);
  // A reference into the list, still used after the replace to show the object at index 0 keeps
  // its status hooks.
  TEvent& early = *fDocument.Events->GetItem(0);
  // Playing through the event itself, not through the session, gives it a fake sound that can be
  // inspected.
  ASSERT_TRUE(early.Play());
  fakeplayer::Sound& sound = fPlayers.Of(early);
  ASSERT_TRUE(sound.Sounding);

  TEvent replacement;
  // Assign copies early's settings into the replacement, so only the name differs from the
  // sounding event.
  replacement.Assign(early);
  replacement.SetName("Replaced");
  ASSERT_TRUE(session.Replace(0, replacement).Done);
  EXPECT_FALSE(sound.Sounding) << "a sound is left that nothing can stop";
  // Exactly one stop: the sound is ended once, not once per removal and re-addition.
  EXPECT_EQ(sound.Stops, 1);
  EXPECT_TRUE(fDocument.Events->AllStopped());
  // The status lines show the play and then the stop; both carry UID 0.
  EXPECT_EQ(told.Of("status"), (std::vector<std::string>{"status 0 1", "status 0 0"}));
  // Hooked again: its next sound is told too.
  ASSERT_TRUE(early.Play());
  EXPECT_EQ(told.Of("status").back(), "status 0 1");
}

TEST_F(ScheduleSession, PauseRunAndAnEmptyScheduleThatCannotRun) {
  // One row per Run or Pause from a given start. Told leaves out status lines, which are filtered
  // before comparing.
  struct Case {
    bool StartPaused;
    bool Events;
    bool Run;  // else Pause
    bool Done;
    bool PausedAfter;
    std::vector<std::string> Told;
    std::vector<std::string> Logged;  // the as-played log's lines: a change of state only
  };
  // Rows traced: Run when paused tells running and modified and logs "running". Run when already
  // running still tells modified but logs nothing. Run on an empty list is refused with no lines.
  // Pause when running tells paused and modified. Pause when already paused tells modified only.
  // Pause on an empty, paused list is allowed.
  const Case cases[] = {
      {true, true, true, true, false, {"running", "modified"}, {"running"}},
      {false, true, true, true, false, {"modified"}, {}},
      {true, false, true, false, true, {}, {}},
      {false, true, false, true, true, {"paused", "modified"}, {"paused"}},
      {true, true, false, true, true, {"modified"}, {}},
      {true, false, false, true, true, {"modified"}, {}},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.Run ? "run" : "pause") +
                             (c.StartPaused ? " when paused" : " when running") +
                             (c.Events ? "" : ", no events");
    fDocument.Events->Clear();
    if (c.Events) {
      AddTwo();
    }
    fDocument.SetPaused(c.StartPaused);
    fDocument.SetModified(false);
    TScheduleSession session(fDocument, TScheduleSession::TSaving::None);
    Told told(session);
    // The listener may be called from whatever thread reports a play, so the vector is guarded.
    std::mutex mutex;
    std::vector<std::string> logged;
    // AddPlayListener returns a handle; removing it right after the command keeps later reports
    // from reaching this iteration's stack variables.
    const uint64_t listener = AddPlayListener([&](const TPlayReport& Report) {
      const std::lock_guard lock(mutex);
      logged.emplace_back(PlayResultName(Report.Result));
    });
    const TSessionOutcome outcome = c.Run ? session.Run() : session.Pause();
    RemovePlayListener(listener);
    EXPECT_EQ(logged, c.Logged) << what;
    EXPECT_EQ(outcome.Done, c.Done) << what;
    if (!c.Done) {
      EXPECT_EQ(outcome.Reason, "Add an event to run the schedule") << what;
    }
    EXPECT_EQ(fDocument.Paused(), c.PausedAfter) << what;
    // The ticker's enabled state must follow the paused flag in every row, including a refused
    // Run.
    EXPECT_EQ(fDocument.Events->Ticker().Enabled(), !c.PausedAfter) << what;
    // Status lines are dropped from a copy, so the comparison covers only the state signals.
    std::vector<std::string> seen = told.Lines;
    std::erase_if(seen, [](const std::string& L) { return L.rfind("status", 0) == 0; });
    EXPECT_EQ(seen, c.Told) << what;
  }
}

TEST_F(ScheduleSession, RunWarnsOfEventsThatCannotSoundAndAnEmptyListCannotRun) {
  AddTwo();
  // The file is not created, so "Late" points at a path that does not exist.
  fDocument.Events->GetItem(1)->AudioFile = fFolder.filePath("gone.wav").toStdString();
  fDocument.SetPaused(true);
  TScheduleSession session(fDocument, TScheduleSession::TSaving::None);
  const TSessionOutcome run = session.Run();
  ASSERT_TRUE(run.Done);
  // All unplayable events are collected into one note, one "- name: reason" line each, headed by a
  // single sentence.
  ASSERT_EQ(run.Notes.size(), 1u);
  EXPECT_EQ(run.Notes[0], "These events cannot sound:\n- Late: " +
                              fFolder.filePath("gone.wav").toStdString() + " does not exist");

  // Paused first, because deletes are refused while running.
  session.Pause();
  ASSERT_TRUE(session.Delete(0).Done);
  // The second Delete(0) removes what was index 1, emptying the list.
  ASSERT_TRUE(session.Delete(0).Done);
  EXPECT_FALSE(session.Run().Done);
  EXPECT_TRUE(fDocument.Paused());
  EXPECT_FALSE(fDocument.Events->Ticker().Enabled());
}

TEST_F(ScheduleSession, PlayNowSoundsACopyAndAgainStopsIt) {
  AddTwo();
  // The schedule's output is 1 while the event's own is 0 (set just below), so the test can see
  // which output the copy takes.
  fDocument.SetAudioDevice(1);
  TScheduleSession session(fDocument, TScheduleSession::TSaving::None);
  Told told(session);
  TEvent& early = *fDocument.Events->GetItem(0);
  early.AudioDevice = 0;

  // Absent: nothing plays.
  for (const int32_t absent : {-1, 2}) {
    const TSessionOutcome outcome = session.PlayNow(absent);
    EXPECT_FALSE(outcome.Done);
    EXPECT_EQ(outcome.Reason, "There is no such event");
  }
  EXPECT_TRUE(fPlayers.Sounds.empty());

  // PlayNow works whether the schedule is paused or running.
  for (const bool running : {false, true}) {
    fDocument.SetPaused(!running);
    ASSERT_TRUE(session.PlayNow(0).Done);
    EXPECT_TRUE(session.PlayingNow());
    // The sound belongs to a copy, so the listed event's status never moves and nothing is told
    // about it.
    EXPECT_EQ(early.Status(), csStopped) << "the listed event stays as it is";
    // The map still holds a single entry in the second round.
    ASSERT_EQ(fPlayers.Sounds.size(), 1u) << "one copy, made once";
    const fakeplayer::Sound& copy = fPlayers.Sounds.begin()->second;
    EXPECT_NE(fPlayers.Sounds.begin()->first, &early);
    EXPECT_EQ(fPlayers.Sounds.begin()->first->AudioDevice, 1) << "on the schedule's output";
    EXPECT_TRUE(copy.Sounding);
    // Again: it stops.
    EXPECT_TRUE(session.PlayNow(0).Done);
    EXPECT_FALSE(session.PlayingNow());
    EXPECT_FALSE(copy.Sounding);
  }
  int changes = 0;
  QObject context;
  // Connected late so that only the play of index 1 is counted.
  QObject::connect(&session, &TScheduleSession::PlayNowChanged, &context, [&] { ++changes; });
  ASSERT_TRUE(session.PlayNow(1).Done);
  // The second change arrives through the event loop, so it is awaited by polling.
  ProcessEventsUntil([&] { return changes >= 2; }, 2000);
  EXPECT_GE(changes, 2) << "told at once and when the status moved";

  // Stop All ends the copy and every listed sound.
  ASSERT_TRUE(early.Play());
  ASSERT_TRUE(session.StopAll().Done);
  EXPECT_FALSE(session.PlayingNow());
  EXPECT_TRUE(fDocument.Events->AllStopped());
  EXPECT_FALSE(fPlayers.Of(early).Sounding);

  // A copy that cannot sound says why, in the outcome and to every listener.
  early.AudioFile.clear();
  const TSessionOutcome failed = session.PlayNow(0);
  EXPECT_FALSE(failed.Done);
  EXPECT_EQ(failed.Reason, "No audio file is chosen.");
  EXPECT_EQ(told.Of("play now failed"),
            std::vector<std::string>{"play now failed No audio file is chosen."});
  EXPECT_FALSE(fDocument.Modified()) << "playing is no edit";
}

TEST_F(ScheduleSession, StopOneEndsOnlyThatSound) {
  AddTwo();
  TScheduleSession session(fDocument, TScheduleSession::TSaving::None);
  TEvent& early = *fDocument.Events->GetItem(0);
  TEvent& late = *fDocument.Events->GetItem(1);
  ASSERT_TRUE(early.Play());
  ASSERT_TRUE(late.Play());
  // Index 2 is past the end, so nothing is stopped.
  EXPECT_FALSE(session.Stop(2).Done);
  EXPECT_TRUE(session.Stop(1).Done);
  EXPECT_EQ(early.Status(), csPlaying);
  EXPECT_EQ(late.Status(), csStopped);
  // The fixture's document starts unpaused, and stopping one sound leaves it that way.
  EXPECT_FALSE(fDocument.Paused()) << "the schedule goes on";
}

TEST_F(ScheduleSession, EveryListenerHearsTheModelAndNoneOnceTheSessionEnds) {
  AddTwo();
  {
    TScheduleSession session(fDocument, TScheduleSession::TSaving::None);
    // Of looks up the session attached to a document; it is cleared when that session is
    // destroyed.
    EXPECT_EQ(TScheduleSession::Of(fDocument), &session);
    Told first(session);
    Told second(session);
    // Added behind the session's back, then taken in.
    fDocument.Events->Add(MakeEvent(12 * 3600, "Noon"));
    fDocument.Events->SortByTime();
    // After Resync, "Noon" reports its status like the others; without it, the expected "status 2
    // 1" line would be missing.
    session.Resync();
    for (int32_t i = 0; i < fDocument.Events->Count(); ++i) {
      ASSERT_TRUE(fDocument.Events->GetItem(i)->Play());
    }
    // Set on the document directly, yet still told, because the session hooks OnModifiedChanged.
    fDocument.SetModified(true);
    const std::vector<std::string> expected{"status 0 1", "status 1 1", "status 2 1", "modified"};
    EXPECT_EQ(first.Lines, expected);
    EXPECT_EQ(second.Lines, expected);
    // Stops the sounds while the session still exists, so none is left playing after it ends.
    fDocument.Events->StopAll();
  }
  EXPECT_EQ(TScheduleSession::Of(fDocument), nullptr);
  EXPECT_FALSE(fDocument.OnModifiedChanged);
  // One session at a time: a second would take the callbacks from the first.
  {
    TScheduleSession first(fDocument, TScheduleSession::TSaving::None);
    // The temporary is never built; the check is that construction throws, leaving the first
    // session registered with its hook in place.
    EXPECT_THROW(TScheduleSession(fDocument, TScheduleSession::TSaving::None), std::logic_error);
    EXPECT_EQ(TScheduleSession::Of(fDocument), &first);
    EXPECT_TRUE(fDocument.OnModifiedChanged) << "the first keeps its hook";
  }
  // With the session gone, each event's status and failure callbacks must be empty.
  for (int32_t i = 0; i < fDocument.Events->Count(); ++i) {
    EXPECT_FALSE(fDocument.Events->GetItem(i)->OnStatusChange) << i;
    EXPECT_FALSE(fDocument.Events->GetItem(i)->OnPlayFailed) << i;
  }
  // Nothing is called any more.
  ASSERT_TRUE(fDocument.Events->GetItem(0)->Play());
  fDocument.SetModified(false);
}

TEST_F(ScheduleSession, ResyncPausesAnEmptyScheduleAndGivesEveryEventTheOutput) {
  // The fixture's document starts unpaused and empty.
  TScheduleSession session(fDocument, TScheduleSession::TSaving::None);
  ASSERT_FALSE(fDocument.Paused());
  Told told(session);
  // An empty schedule cannot run, so Resync pauses it. Only "paused" is told, with no modified
  // line.
  session.Resync();
  EXPECT_TRUE(fDocument.Paused());
  EXPECT_EQ(told.Lines, std::vector<std::string>{"paused"});

  // The output is set before the events exist; the second Resync is what copies it into each
  // event.
  fDocument.SetAudioDevice(3);
  AddTwo();
  session.Resync();
  EXPECT_EQ(fDocument.Events->GetItem(0)->AudioDevice, 3);
  EXPECT_EQ(fDocument.Events->GetItem(1)->AudioDevice, 3);
}

// Choosing an output (the tray's list) changes the output alone: every other setting stays.
TEST_F(ScheduleSession, ChoosingAnOutputKeepsTheOtherSettings) {
  AddTwo();
  fDocument.MinimiseToTray = true;
  fDocument.StartMinimised = true;
  fDocument.Remote = {"0.0.0.0", 9000, "/etc/bells/cert.pem", "/etc/bells/key.pem"};
  // Copied so the whole remote settings struct can be compared after the change.
  const TRemoteSettings remote = fDocument.Remote;
  TScheduleSession session(fDocument, TScheduleSession::TSaving::None);
  // Takes both an index and a name, stored as AudioDevice() and AudioDeviceName.
  session.ChooseOutput(2, "hall_id");
  EXPECT_EQ(fDocument.AudioDevice(), 2);
  EXPECT_EQ(fDocument.AudioDeviceName, "hall_id");
  EXPECT_TRUE(fDocument.MinimiseToTray);
  EXPECT_TRUE(fDocument.StartMinimised);
  EXPECT_EQ(fDocument.Remote, remote);
}

TEST_F(ScheduleSession, HolidaysChangeWhileTheScheduleRuns) {
  AddTwo();
  TScheduleSession session(fDocument, TScheduleSession::TSaving::None);
  ASSERT_FALSE(fDocument.Paused());
  Told told(session);
  THolidayList holidays;
  holidays.Add({QDate(2026, 12, 14), QDate(2026, 12, 18), "Break"});
  // Allowed while running: holidays are not an event edit, unlike Add or Replace.
  ASSERT_TRUE(session.SetHolidays(holidays).Done);
  EXPECT_EQ(fDocument.Holidays.Count(), 1);
  // Modified is told before holidays.
  EXPECT_EQ(told.Lines, (std::vector<std::string>{"modified", "holidays"}));
  // The next firing moved past the break: Monday 21 December.
  const std::optional<TNextFiring> next = session.NextFiring(WallClockNow());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->At.date(), QDate(2026, 12, 21));
  EXPECT_FALSE(fDocument.Paused());

  // An import adds what is not there yet; run twice, the second adds nothing.
  const QString calendar = fFolder.filePath(QStringLiteral("days.ics"));
  QFile file(calendar);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Holidays//EN\r\n"
      "BEGIN:VEVENT\r\nUID:1@test\r\nSUMMARY:Staff day\r\nDTSTART;VALUE=DATE:20270108\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n");
  file.close();
  // Round 1 adds the one calendar entry (1 + 1 = 2 holidays) and marks the document modified.
  // Round 2 finds it already present, adds nothing, leaves the flag clear and emits no holidays
  // signal.
  for (const int round : {1, 2}) {
    // Both are reset each round so that round 2's checks reflect only round 2.
    fDocument.SetModified(false);
    told.Lines.clear();
    const TSessionOutcome outcome = session.ImportHolidays(
        calendar.toStdString(), QDate(2026, 12, 10), QTimeZone::systemTimeZone());
    ASSERT_TRUE(outcome.Done) << outcome.Reason;
    // Only round 1 must produce notes; round 2 may return none.
    EXPECT_TRUE(round == 2 || !outcome.Notes.empty()) << "what was imported is told";
    EXPECT_EQ(fDocument.Holidays.Count(), 2) << "round " << round;
    EXPECT_EQ(fDocument.Modified(), round == 1);
    EXPECT_EQ(told.Of("holidays").size(), round == 1 ? 1u : 0u) << "round " << round;
  }

  // A file that cannot be read changes nothing and says so.
  fDocument.SetModified(false);
  const TSessionOutcome missing = session.ImportHolidays(
      fFolder.filePath("none.ics").toStdString(), QDate(2026, 12, 10), QTimeZone::systemTimeZone());
  EXPECT_FALSE(missing.Done);
  // Only the ending is fixed; the start of the reason depends on how the read failed.
  EXPECT_TRUE(missing.Reason.ends_with(". Nothing was imported.")) << missing.Reason;
  EXPECT_EQ(fDocument.Holidays.Count(), 2);
  EXPECT_FALSE(fDocument.Modified());
}

TEST_F(ScheduleSession, DayTypesChangeWhileTheScheduleRunsAndKeepWhatEventsPlayOn) {
  AddTwo();
  // "Early" plays on Normal days and on "Exam day", so that type cannot be removed.
  fDocument.Events->GetItem(0)->DayTypes = {"Normal", "Exam day"};
  // One type, "Exam day", with a single-day range.
  fDocument.DayTypes.Items = {{"Exam day", {{QDate(2026, 12, 14), QDate(2026, 12, 14)}}, {}}};
  TScheduleSession session(fDocument, TScheduleSession::TSaving::None);
  ASSERT_FALSE(fDocument.Paused());
  Told told(session);
  int dayTypesTold = 0;
  QObject context;
  QObject::connect(&session, &TScheduleSession::DayTypesChanged, &context,
                   [&dayTypesTold] { ++dayTypesTold; });

  // Each refused list leaves the schedule as it was.
  const TDayTypeList before = fDocument.DayTypes;
  // A single-day range, reused below both for a duplicate type and for the reversed-range case.
  const TDayRange day{QDate(2027, 1, 4), QDate(2027, 1, 4)};
  struct Refused {
    TDayTypeList Types;
    std::string Reason;
  };
  // Refusals traced: a blank name, the reserved name "Normal", a name holding "|", a second "Exam
  // day", a range from the day to the day before it, and an empty list that would drop "Exam day",
  // which "Early" still uses.
  const std::vector<Refused> refusals = {
      {{{{"Exam day", {}, {}}, {"  ", {}, {}}}}, "A day type needs a name."},
      {{{{"Exam day", {}, {}}, {"Normal", {}, {}}}},
       "\"Normal\" is the name of a day without a type."},
      {{{{"Exam day", {}, {}}, {"Half|day", {}, {}}}}, "A day type's name cannot hold \"|\"."},
      {{{{"Exam day", {}, {}}, {"Exam day", {day}, {}}}},
       "There is a day type \"Exam day\" already."},
      {{{{"Exam day", {{day.To, day.From.addDays(-1)}}, {}}}},
       "The last day comes before the first."},
      {{}, "The day type \"Exam day\" is kept: \"Early\" plays on it."},
  };
  for (const Refused& refused : refusals) {
    const TSessionOutcome outcome = session.SetDayTypes(refused.Types);
    EXPECT_FALSE(outcome.Done) << refused.Reason;
    EXPECT_EQ(outcome.Reason, refused.Reason);
  }
  // Every refusal must leave the list, the modified flag and the signal count exactly as they
  // were.
  EXPECT_EQ(fDocument.DayTypes, before);
  EXPECT_FALSE(fDocument.Modified());
  EXPECT_EQ(dayTypesTold, 0);

  // A new type with dates: told once, and the next firing follows it (Monday 14 December is an
  // exam day, so "Late", a Normal event, does not play then).
  TDayTypeList types = before;
  types.Items.push_back({"Half day", {day}, {}});
  ASSERT_TRUE(session.SetDayTypes(types).Done);
  EXPECT_EQ(fDocument.DayTypes, types);
  EXPECT_TRUE(fDocument.Modified());
  EXPECT_EQ(dayTypesTold, 1);
  EXPECT_FALSE(fDocument.Paused()) << "the schedule keeps running";

  // A rename follows into the events and keeps their plan; a clash is refused whole.
  const TSessionOutcome clash = session.RenameDayType("Exam day", "Half day");
  EXPECT_EQ(clash.Reason, "There is a day type \"Half day\" already.");
  EXPECT_EQ(fDocument.Events->GetItem(0)->DayTypes,
            (std::vector<std::string>{"Normal", "Exam day"}));
  EXPECT_EQ(session.RenameDayType("Sports day", "Exams").Reason,
            "There is no day type \"Sports day\".");
  // Cleared so that only the rename's signals are compared.
  told.Lines.clear();
  ASSERT_TRUE(session.RenameDayType("Exam day", "Exams").Done);
  // The renamed entry keeps its place in the event's list. "Late" had no types and stays empty.
  EXPECT_EQ(fDocument.Events->GetItem(0)->DayTypes, (std::vector<std::string>{"Normal", "Exams"}));
  EXPECT_TRUE(fDocument.Events->GetItem(1)->DayTypes.empty());
  // Only events whose list held the old name are told as changed, so "Late" (index 1) is not.
  EXPECT_EQ(told.Of("changed"), std::vector<std::string>{"changed 0"});
  EXPECT_EQ(fDocument.DayTypes.Items.at(0).Name, "Exams");
  EXPECT_EQ(fDocument.DayTypes.Items.at(0).Dates, before.Items.at(0).Dates);

  // A type no event plays on may go.
  types = fDocument.DayTypes;
  // Drops "Half day", the type added above, which no event uses.
  types.Items.pop_back();
  ASSERT_TRUE(session.SetDayTypes(types).Done);
  ASSERT_EQ(fDocument.DayTypes.Items.size(), 1u);
  EXPECT_EQ(fDocument.DayTypes.Items[0].Name, "Exams");
}

TEST_F(ScheduleSession, TimetableImportIsCheckedWholeAndRefusedWhileRunning) {
  AddTwo();
  TScheduleSession session(fDocument, TScheduleSession::TSaving::None);
  std::string json;
  // The exported text is reused below, both as an import source and as the expected result of the
  // round trip.
  ASSERT_TRUE(session.ExportTimetable("json", json).Done);
  std::string csv;
  ASSERT_TRUE(session.ExportTimetable("csv", csv).Done);
  ASSERT_FALSE(fDocument.Paused());
  Told told(session);
  int replaced = 0;
  QObject context;
  QObject::connect(&session, &TScheduleSession::EventsReplaced, &context,
                   [&replaced] { ++replaced; });

  // Checked while running, before the pause below.
  EXPECT_EQ(session.ImportTimetable("json", json, false).Reason, TScheduleSession::kPauseToEdit);
  ASSERT_TRUE(session.Pause().Done);
  told.Lines.clear();

  // The second record's time is no time: nothing changes, and the field is named as the
  // command line names it.
  std::string bad = csv;
  // Only "Late" is at 10:00, so the first match is its time field.
  const size_t late = bad.find("10:00:00");
  ASSERT_NE(late, std::string::npos);
  bad.replace(late, 8, "25:00:00");
  const TSessionOutcome refused = session.ImportTimetable("csv", bad, false);
  EXPECT_FALSE(refused.Done);
  // Records are counted from 1 and the header line is not counted, so "Late" is record 2.
  EXPECT_TRUE(refused.Reason.starts_with("Record 2, column \"time\": ")) << refused.Reason;
  EXPECT_TRUE(refused.Reason.ends_with(". Nothing was imported.")) << refused.Reason;
  EXPECT_EQ(Names(), (std::vector<std::string>{"Early", "Late"}));
  // The bad record refuses the whole file before anything is applied, so nothing is told.
  EXPECT_TRUE(told.Lines.empty());

  // A merge of what is there adds nothing; a replace lists the file's events again.
  const TSessionOutcome merged = session.ImportTimetable("csv", csv, true);
  ASSERT_TRUE(merged.Done) << merged.Reason;
  // Merging the schedule's own export matches every event already listed, so the count is 0.
  EXPECT_EQ(merged.Notes, std::vector<std::string>{"0 events added."});
  EXPECT_EQ(Names(), (std::vector<std::string>{"Early", "Late"}));
  // Deleted through the model, so only the replacing import can bring "Late" back.
  fDocument.Events->Delete(1);
  const TSessionOutcome replacedAll = session.ImportTimetable("json", json, false);
  ASSERT_TRUE(replacedAll.Done) << replacedAll.Reason;
  EXPECT_EQ(replacedAll.Notes, std::vector<std::string>{"The timetable was replaced: 2 events."});
  EXPECT_EQ(Names(), (std::vector<std::string>{"Early", "Late"}));
  // Counted since the pause: the refused import emits nothing.
  EXPECT_EQ(replaced, 2);
  EXPECT_TRUE(fDocument.Modified());
  std::string again;
  ASSERT_TRUE(session.ExportTimetable("json", again).Done);
  // The export after a replace matches the first export exactly, so the import kept everything the
  // export writes.
  EXPECT_EQ(again, json);
}

// Whoever hands a whole timetable in, it goes one way: checked first, told as removals, then
// additions, then once as EventsReplaced (with the holidays and day types when the file holds
// them), the document marked modified. Only a person at the window is refused while the
// schedule runs; a follower takes it only from its site; a schedule that was empty runs what
// it was sent, unless a person at the window imported it.
TEST_F(ScheduleSession, EveryTimetableGoesInOneWayWhoeverSendsIt) {
  using TSource = TScheduleSession::TTimetableSource;
  // Two events on Monday, one playing on "Exams", with an "Exams" type that has dates. The file
  // itself brings the day type the first event needs.
  const std::string json =
      R"({"format":"sonarelle-timetable","version":1,"events":[)"
      R"({"name":"Assembly","time":"08:30:00","days":["Mon"],"file":"a.wav","day_types":["Exams"]},)"
      R"({"name":"Home","time":"15:00:00","days":["Mon"],"file":"b.wav"}],"holidays":[],)"
      R"("day_types":[{"name":"Exams","dates":[{"from":"2027-01-18","to":"2027-01-19"}]}]})";
  const struct {
    const char* Name;
    TSource From;
    bool Running;
    bool EmptyBefore;
    const char* Following;
    bool Taken;
    bool RunsAfter;
  } cases[] = {
      {"window, paused", TSource::Window, false, false, "", true, false},
      {"window, running", TSource::Window, true, false, "", false, true},
      {"window, empty", TSource::Window, false, true, "", true, false},
      {"window, following", TSource::Window, false, false, "north", false, false},
      {"other start, running", TSource::OtherStart, true, false, "", true, true},
      {"other start, empty", TSource::OtherStart, false, true, "", true, true},
      {"other start, paused by hand", TSource::OtherStart, false, false, "", true, false},
      {"other start, following", TSource::OtherStart, true, false, "north", false, true},
      {"site, empty", TSource::Site, false, true, "north", true, true},
      {"site, running", TSource::Site, true, false, "north", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fDocument.Events->Clear();
    // Cleared each round so the check that a refused import leaves no day types holds, since an
    // earlier round may have brought "Exams" in.
    fDocument.DayTypes = TDayTypeList();
    if (!c.EmptyBefore) {
      AddTwo();
    }
    fDocument.SetPaused(!c.Running);
    fDocument.SetModified(false);
    TScheduleSession session(fDocument, TScheduleSession::TSaving::None);
    session.SetFollowing(c.Following);
    Told told(session);
    int replaced = 0;
    int dayTypes = 0;
    QObject context;
    QObject::connect(&session, &TScheduleSession::EventsReplaced, &context, [&] {
      // Told last: the list is whole by then.
      EXPECT_FALSE(session.ReplacingTimetable());
      EXPECT_EQ(fDocument.Events->Count(), 2);
      ++replaced;
    });
    QObject::connect(&session, &TScheduleSession::DayTypesChanged, &context, [&] { ++dayTypes; });
    const std::vector<std::string> before = Names();

    const TSessionOutcome outcome = session.ImportTimetable("json", json, false, c.From);
    EXPECT_EQ(outcome.Done, c.Taken) << outcome.Reason;
    EXPECT_EQ(fDocument.Paused(), !c.RunsAfter);
    if (!c.Taken) {
      EXPECT_EQ(Names(), before);
      EXPECT_TRUE(fDocument.DayTypes.Empty());
      EXPECT_FALSE(fDocument.Modified());
      EXPECT_EQ(replaced, 0);
      EXPECT_TRUE(told.Of("removed").empty());
      continue;
    }
    ASSERT_FALSE(outcome.Notes.empty());
    EXPECT_EQ(outcome.Notes.front(), "The timetable was replaced: 2 events.");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Assembly", "Home"}));
    EXPECT_NE(fDocument.DayTypes.Find("Exams"), nullptr);
    EXPECT_TRUE(fDocument.Modified());
    const std::vector<std::string> removals =
        c.EmptyBefore ? std::vector<std::string>{}
                      : std::vector<std::string>{"removed 1", "removed 0"};
    EXPECT_EQ(told.Of("removed"), removals);
    EXPECT_EQ(told.Of("added"), (std::vector<std::string>{"added 0", "added 1"}));
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(told.Of("holidays").size(), 1u);
    EXPECT_EQ(dayTypes, 1);
  }

  // A merge tells only the events it added, at the places they took.
  fDocument.Events->Clear();
  AddTwo();
  fDocument.SetPaused(true);
  TScheduleSession session(fDocument, TScheduleSession::TSaving::None);
  Told told(session);
  // One record at 09:00, which sorts between "Early" and "Late".
  const std::string csv = "name,time,days,file\r\nMiddle,09:00:00,Mon,c.wav\r\n";
  const TSessionOutcome merged = session.ImportTimetable("csv", csv, true);
  ASSERT_TRUE(merged.Done) << merged.Reason;
  EXPECT_EQ(Names(), (std::vector<std::string>{"Early", "Middle", "Late"}));
  // Only the added event is told, at the index it took after the sort.
  EXPECT_EQ(told.Of("added"), std::vector<std::string>{"added 1"});
  EXPECT_TRUE(told.Of("removed").empty());
}

TEST_F(ScheduleSession, NextFiringIsToldOnlyWhenItChanges) {
  AddTwo();
  fDocument.SetPaused(true);
  TScheduleSession session(fDocument, TScheduleSession::TSaving::None);
  std::vector<std::string> told;
  QObject context;
  QObject::connect(&session, &TScheduleSession::NextFiringChanged, &context,
                   [&](const QDateTime& At, const QString& Event, bool Paused) {
                     told.push_back(At.toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString() +
                                    " " + Event.toStdString() + (Paused ? " paused" : ""));
                   });
  const QDateTime now = WallClockNow();
  // Calling twice with the same answer, a second apart, must produce a single line.
  session.CheckNextFiring(now);
  session.CheckNextFiring(now.addSecs(1));
  // Traced: the next Monday after the Thursday is four days on, and at 08:00 "Early" is first. The
  // schedule is paused, so the line ends with "paused".
  EXPECT_EQ(told, std::vector<std::string>{"2026-12-14 08:00 Early paused"});
  session.Run();
  session.Pause();
  ASSERT_TRUE(session.Delete(0).Done);
  ASSERT_TRUE(session.Delete(0).Done);
  // Run and Pause each change the paused part of the answer. The first delete moves the next
  // firing to "Late". After the second there is none: the date and name format as empty, so the
  // line is "" + " " + "" + " paused".
  EXPECT_EQ(told,
            (std::vector<std::string>{"2026-12-14 08:00 Early paused", "2026-12-14 08:00 Early",
                                      "2026-12-14 08:00 Early paused",
                                      "2026-12-14 10:00 Late paused", "  paused"}));
}

TEST_F(ScheduleSession, DefaultsChangeOnlyTheTemplate) {
  AddTwo();
  fDocument.SetAudioDevice(1);
  TScheduleSession session(fDocument, TScheduleSession::TSaving::None);
  fDocument.SetModified(false);
  // Returning false cancels: not done, and not modified.
  EXPECT_FALSE(session
                   .SetDefaults([](TEvent& Draft) {
                     Draft.SetName("Never");
                     return false;
                   })
                   .Done);
  EXPECT_FALSE(fDocument.Modified());
  ASSERT_TRUE(session
                  .SetDefaults([](TEvent& Draft) {
                    // The draft carries the schedule's output (1), not a default of its own.
                    EXPECT_EQ(Draft.AudioDevice, 1) << "on the schedule's output";
                    Draft.SetName("Template");
                    return true;
                  })
                  .Done);
  EXPECT_EQ(fDocument.Defaults->Name(), "Template");
  // Changing the template touches no listed event.
  EXPECT_EQ(Names(), (std::vector<std::string>{"Early", "Late"}));
  EXPECT_TRUE(fDocument.Modified());
  TEvent draft;
  // FillNew prepares a new event from the template, so it carries the name just set.
  session.FillNew(draft);
  EXPECT_EQ(draft.Name(), "Template");
}

// The session's auto-save writes an edit to the file and clears the modified flag.
TEST_F(ScheduleSession, AnEditIsSavedByTheSessionsAutoSave) {
  // Saving needs a file name; it points into the temporary folder so the test can read what was
  // written.
  fDocument.FileName = fFolder.filePath(QStringLiteral("settings.xml")).toStdString();
  fDocument.SetPaused(true);
  // The default constructor saves, unlike the TSaving::None sessions elsewhere.
  TScheduleSession session(fDocument);
  ASSERT_NE(session.AutoSave(), nullptr);
  std::vector<QString> results;
  QObject context;
  // Saved carries an error text; an empty QString means the write succeeded.
  QObject::connect(&session, &TScheduleSession::Saved, &context,
                   [&](const QString& Error) { results.push_back(Error); });
  TEvent source;
  source.TimeSeconds = 3600;
  source.SetName("Saved bell");
  ASSERT_TRUE(session.Add(source).Done);
  ASSERT_TRUE(fDocument.Modified());
  // The save happens later through the event loop, so the result is awaited by polling.
  ProcessEventsUntil([&] { return !results.empty(); });
  ASSERT_EQ(results, std::vector<QString>{QString()});
  EXPECT_FALSE(fDocument.Modified());
  QFile written(QString::fromStdString(fDocument.FileName));
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  // The event's name must appear in the written XML.
  EXPECT_TRUE(written.readAll().contains("Name=\"Saved bell\""));
}

// Reports come from the engine's threads: listeners hear them on the session's thread, and
// nothing once the session is gone.
TEST_F(ScheduleSession, FiringsReportedOnAnyThreadAreToldOnTheSessionsThread) {
  // The thread is joined before report returns, so each report is made from another thread and
  // finished before the next step.
  const auto report = [](const std::string& Event, TPlayResult Result) {
    std::thread([Event, Result] {
      TPlayReport r;
      r.Event = Event;
      r.Result = Result;
      ReportPlay(r);
    }).join();
  };
  std::vector<std::string> told;
  {
    TScheduleSession session(fDocument, TScheduleSession::TSaving::None);
    QObject context;
    // A direct connection runs the slot in the emitting thread. The check on the application
    // thread shows the session moves reports onto its own thread before it emits.
    QObject::connect(
        &session, &TScheduleSession::FiringReported, &context,
        [&](const TPlayReport& Report) {
          EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
          told.push_back(Report.Event +
                         (Report.Result == TPlayResult::Late ? " late" : " skipped"));
        },
        // Even a listener that takes the signal where it is sent.
        Qt::DirectConnection);
    report("Bell", TPlayResult::Late);
    report("Doors", TPlayResult::Skipped);
    // The reports are delivered through the event loop, so they are awaited by polling.
    ProcessEventsUntil([&] { return told.size() >= 2; }, 5000);
    EXPECT_EQ(told, (std::vector<std::string>{"Bell late", "Doors skipped"}));
    // Posted and not yet run when the session ends: dropped with it.
    report("Late for the session", TPlayResult::Late);
  }
  // Reported with no session alive; nothing may be told.
  report("After", TPlayResult::Late);
  // One pass of the event loop would deliver anything still queued; the count stays at 2.
  QCoreApplication::processEvents();
  EXPECT_EQ(told.size(), 2u);
}

}  // namespace

// The lasting id the remote API names events by: kept through edits, sorts and saves, new for
// every added or duplicated event, never given twice, and not written to the file.
TEST_F(ScheduleSession, AnEventKeepsItsIdThroughEditsSortsAndSavesAndNoIdComesTwice) {
  AddTwo();
  TScheduleSession session(fDocument, TScheduleSession::TSaving::None);
  // The outcome is tested directly as a boolean here, as it is for the commands below.
  ASSERT_TRUE(session.Pause());
  const uint64_t early = fDocument.Events->GetItem(0)->Id();
  const uint64_t late = fDocument.Events->GetItem(1)->Id();
  EXPECT_NE(early, late);
  EXPECT_EQ(session.IndexOfId(late), 1);

  // Moved past the other by an edit: the list is sorted again, the id goes with it.
  auto edited = MakeEvent(11 * 3600, "Early, now last");
  // At 11:00 the edited event sorts after "Late", which moves it from index 0 to index 1.
  ASSERT_TRUE(session.Replace(0, *edited));
  EXPECT_EQ(session.IndexOfId(early), 1);
  EXPECT_EQ(fDocument.Events->GetItem(1)->Name(), "Early, now last");
  EXPECT_EQ(session.IndexOfId(late), 0);

  // SaveToText gives the text a save would write, so the id's absence there shows it is not stored
  // in the file.
  const std::string saved = fDocument.SaveToText();
  EXPECT_EQ(saved.find(std::to_string(early)), std::string::npos) << saved;
  EXPECT_EQ(session.IndexOfId(early), 1);

  // Index 0 is now "Late", so the copy is of "Late" and gets a fresh id.
  ASSERT_TRUE(session.Duplicate(0));
  // Looked up by id, because the indexes moved with the sort above.
  ASSERT_TRUE(session.Delete(session.IndexOfId(late)));
  EXPECT_EQ(session.IndexOfId(late), -1);
  ASSERT_TRUE(session.Add(*MakeEvent(9 * 3600, "Added")));
  std::set<uint64_t> ids;
  for (int32_t i = 0; i < fDocument.Events->Count(); ++i) {
    ids.insert(fDocument.Events->GetItem(i)->Id());
  }
  // A copy, an added event: ids of their own, and the deleted one's id is not given again.
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids.count(late), 0u);
  EXPECT_EQ(ids.count(early), 1u);
  EXPECT_EQ(session.IndexOfId(0), -1);
}

// A follower: every change of the timetable is refused with the site's name, whether paused
// or running; what stays local still works; the timetable its site sends replaces its own.
TEST_F(ScheduleSession, AFollowersTimetableIsItsSites) {
  AddTwo();
  fDocument.SetPaused(true);
  TScheduleSession session(fDocument, TScheduleSession::TSaving::None);
  // The name given here appears in every refusal text.
  session.SetFollowing("north");
  const std::string refusal = "This schedule follows site north";
  const struct {
    const char* Name;
    std::function<TSessionOutcome()> Run;
  } edits[] = {
      {"add", [&] { return session.Add(*MakeEvent(9 * 3600, "Middle")); }},
      {"add new", [&] { return session.AddNew([](TEvent&) { return true; }); }},
      {"replace", [&] { return session.Replace(0, *MakeEvent(9 * 3600, "Moved")); }},
      {"delete", [&] { return session.Delete(0); }},
      {"duplicate", [&] { return session.Duplicate(0); }},
      {"holidays", [&] { return session.SetHolidays(THolidayList()); }},
      {"holiday import",
       [&] {
         return session.ImportHolidays(fFolder.filePath("none.ics").toStdString(),
                                       QDate(2026, 12, 10), QTimeZone::systemTimeZone());
       }},
  };
  // Refused in both states: following is checked independently of the pause rule.
  for (const bool paused : {true, false}) {
    fDocument.SetPaused(paused);
    // EditRefusal gives the reason any edit would receive right now, without attempting one.
    ASSERT_EQ(session.EditRefusal(), refusal);
    for (const auto& edit : edits) {
      SCOPED_TRACE(std::string(edit.Name) + (paused ? ", paused" : ", running"));
      fDocument.SetModified(false);
      const TSessionOutcome outcome = edit.Run();
      EXPECT_FALSE(outcome.Done);
      EXPECT_EQ(outcome.Reason, refusal);
      EXPECT_EQ(Names(), (std::vector<std::string>{"Early", "Late"}));
      EXPECT_FALSE(fDocument.Modified());
    }
  }
  // Pause, Run and Stop All stay this building's.
  EXPECT_TRUE(session.Pause().Done);
  EXPECT_TRUE(fDocument.Paused());
  EXPECT_TRUE(session.Run().Done);
  EXPECT_FALSE(fDocument.Paused());
  EXPECT_TRUE(session.StopAll().Done);

  // The site's timetable goes in whole, told as removals then additions, and is saved.
  Told told(session);
  // Three events, given out of time order, with one holiday. ReplaceTimetable takes an already
  // parsed timetable.
  TTimetable sent = ParseTimetableJson(
      R"({"format":"sonarelle-timetable","version":1,"events":[)"
      R"({"name":"Assembly","time":"08:30:00","days":["Mon"],"file":"a.wav"},)"
      R"({"name":"Home","time":"15:00:00","days":["Mon"],"file":"b.wav"},)"
      R"({"name":"Break","time":"10:15:00","days":["Mon"],"file":"c.wav"}],)"
      R"("holidays":[{"name":"Winter","from":"2026-12-21","to":"2027-01-01"}],"day_types":[]})");
  fDocument.SetModified(false);
  ASSERT_TRUE(session.ReplaceTimetable(std::move(sent)).Done);
  // Sorted by time: 08:30, 10:15, 15:00.
  EXPECT_EQ(Names(), (std::vector<std::string>{"Assembly", "Break", "Home"}));
  EXPECT_EQ(fDocument.Holidays.Count(), 1);
  EXPECT_TRUE(fDocument.Modified());
  EXPECT_FALSE(fDocument.Paused()) << "a running follower runs on";
  // The old two events are told from the last index down, as in the import test.
  EXPECT_EQ(told.Of("removed"), (std::vector<std::string>{"removed 1", "removed 0"}));
  EXPECT_EQ(told.Of("added"), (std::vector<std::string>{"added 0", "added 1", "added 2"}));
  EXPECT_EQ(told.Of("holidays").size(), 1u);
  // A follower paused by hand stays paused; one paused only for having no events runs.
  for (const bool emptyBefore : {false, true}) {
    SCOPED_TRACE(emptyBefore ? "empty before" : "paused by hand");
    if (emptyBefore) {
      // Cleared through the model, so the only thing that makes the schedule look paused for lack
      // of events is the pause set next.
      fDocument.Events->Clear();
    }
    fDocument.SetPaused(true);
    TTimetable again = ParseTimetableJson(
        R"({"format":"sonarelle-timetable","version":1,"events":[)"
        R"({"name":"Assembly","time":"08:30:00","days":["Mon"],"file":"a.wav"}]})");
    ASSERT_TRUE(session.ReplaceTimetable(std::move(again)).Done);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Assembly"}));
    // Traced: with events before, the pause counts as by hand and holds. With the list empty, the
    // pause is treated as caused by having no events, so the schedule starts running.
    EXPECT_EQ(fDocument.Paused(), !emptyBefore);
  }
  // Following no more: edits are the building's own again.
  session.SetFollowing("");
  // The last round left the schedule running, so the refusal falls back to the pause-to-edit
  // reason.
  EXPECT_EQ(session.EditRefusal(), std::string(TScheduleSession::kPauseToEdit));
}
