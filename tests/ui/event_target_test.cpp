// The event editor's "Plays on" and "Priority" through the dialog, against a test output of
// three devices, and what the grid's tooltip says of them.

#include <QComboBox>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audio.h"
#include "event_properties_fixture.h"
#include "model/ticker.h"
#include "testsupport/test_output.h"
#include "ui/schedule_grid.h"

namespace {

// The test output's lasting ids are test0 (Default), test1 (Hall A), test2 (Hall B).
class EventTargetTest : public EventPropertiesTest {
 public:
  // Lists the audio devices of fEngine, which its default member initializer creates when the
  // fixture is built, so the three test outputs are in place before this call; the global schedule
  // is then swapped for doc until TearDown.
  void SetUp() override {
    EventPropertiesTest::SetUp();
    std::vector<std::string> names;
    InitAudioDevices(names);
    fPrevious = ::Schedule;
    ::Schedule = &doc;
    // One zone made of test1 and test2 (Hall A and Hall B); it gives the "Zone: Whole school"
    // entry, while a stored zone not listed here, such as "Old wing", loads as "(not defined)".
    doc.Zones = {{"Whole school", {"test1", "test2"}}};
  }
  void TearDown() override {
    ::Schedule = fPrevious;
    EventPropertiesTest::TearDown();
    // Later tests find no outputs listed, as before this one.
    fEngine.reset();
    // The empty engine stays alive through the InitAudioDevices call below, so the list that call
    // builds has no outputs; the engine goes out of scope when TearDown returns.
    testsupport::TestEngine none(std::vector<testsupport::TestDeviceSpec>{});
    std::vector<std::string> names;
    InitAudioDevices(names);
  }

  QComboBox* PlaysOn() { return Find<QComboBox>("cbPlaysOn"); }
  QComboBox* Priority() { return Find<QComboBox>("cbPriority"); }

  // Installed as ::Schedule in SetUp, so its Zones are what the dialog offers under "Plays on".
  TSchedule doc;

 private:
  std::unique_ptr<testsupport::TestEngine> fEngine = std::make_unique<testsupport::TestEngine>(
      std::vector<testsupport::TestDeviceSpec>{{"Default"}, {"Hall A"}, {"Hall B"}});
  TSchedule* fPrevious = nullptr;
};

TEST_F(EventTargetTest, OffersTheSchedulesOutputEachZoneAndEachOutput) {
  Open();
  QStringList offered;
  for (int i = 0; i < PlaysOn()->count(); ++i) {
    offered << PlaysOn()->itemText(i);
  }
  // The schedule's own output comes first, then each zone, then each output by name; the buddy
  // checks tie each label's mnemonic to its combo.
  EXPECT_EQ(offered, (QStringList{"The schedule's output", "Zone: Whole school", "Default",
                                  "Hall A", "Hall B"}));
  QStringList priorities;
  for (int i = 0; i < Priority()->count(); ++i) {
    priorities << Priority()->itemText(i);
  }
  EXPECT_EQ(priorities, (QStringList{"Normal", "Announcement", "Alarm"}));
  EXPECT_EQ(Find<QLabel>("laPlaysOn")->buddy(), PlaysOn());
  EXPECT_EQ(Find<QLabel>("laPriority")->buddy(), Priority());
}

TEST_F(EventTargetTest, WhatIsStoredIsShownAndWhatIsChosenIsStored) {
  struct Case {
    const char* Name;
    std::string Zone;
    std::vector<std::string> Outputs;
    TPriority Priority;
    QString Shown;   // Plays on, as loaded
    QString Choose;  // empty: nothing chosen
    // Indexes Priority's list of Normal, Announcement and Alarm, so 2 saves Alarm and 0 saves
    // Normal; -1 keeps the loaded priority, just as an empty Choose keeps the loaded "Plays on".
    int ChoosePriority;
    std::string SavedZone;
    std::vector<std::string> SavedOutputs;
    TPriority SavedPriority;
  };
  // Traced, the first case loads Normal with no zone or outputs, picks the zone and index 2, and
  // saves zone Whole school, no outputs and Alarm; choosing one output, as in the fourth case,
  // clears the stored zone.
  const Case cases[] = {
      {"the schedule's output to a zone",
       "",
       {},
       TPriority::Normal,
       "The schedule's output",
       "Zone: Whole school",
       2,
       "Whole school",
       {},
       TPriority::Alarm},
      {"an output back to the schedule's",
       "",
       {"test2"},
       TPriority::Announcement,
       "Hall B",
       "The schedule's output",
       -1,
       "",
       {},
       TPriority::Announcement},
      // Kept as stored, absent one and all, when nothing else is chosen.
      {"a list with an absent output, untouched",
       "",
       {"test1", "gone"},
       TPriority::Announcement,
       "Hall A, gone (not connected)",
       "",
       -1,
       "",
       {"test1", "gone"},
       TPriority::Announcement},
      {"an undefined zone to one output",
       "Old wing",
       {},
       TPriority::Alarm,
       "Zone: Old wing (not defined)",
       "Hall A",
       0,
       "",
       {"test1"},
       TPriority::Normal},
      // A zone wins where both are stored; both stay while nothing else is chosen.
      {"a zone beside outputs, untouched",
       "Whole school",
       {"test0"},
       TPriority::Normal,
       "Zone: Whole school",
       "",
       -1,
       "Whole school",
       {"test0"},
       TPriority::Normal},
  };
  // Every case reuses the one dialog and item, relying on LoadFromItem to set both combos from the
  // stored fields before anything is chosen.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    item->Zone = c.Zone;
    item->Outputs = c.Outputs;
    item->Priority = c.Priority;
    dialog->LoadFromItem();
    EXPECT_EQ(PlaysOn()->currentText(), c.Shown);
    EXPECT_EQ(Priority()->currentText(), QLatin1String(PriorityName(c.Priority)));
    if (!c.Choose.isEmpty()) {
      // findText gives -1 for text not offered; the assert ends the test there rather than select
      // index -1.
      const int index = PlaysOn()->findText(c.Choose);
      ASSERT_GE(index, 0);
      PlaysOn()->setCurrentIndex(index);
    }
    if (c.ChoosePriority >= 0) {
      Priority()->setCurrentIndex(c.ChoosePriority);
    }
    dialog->SaveToItem();
    EXPECT_EQ(item->Zone, c.SavedZone);
    EXPECT_EQ(item->Outputs, c.SavedOutputs);
    EXPECT_EQ(item->Priority, c.SavedPriority);
  }
}

TEST_F(EventTargetTest, TheGridsTooltipNamesWhereAnEventPlaysAndItsPriority) {
  struct Case {
    const char* Name;
    std::string Zone;
    std::vector<std::string> Outputs;
    TPriority Priority;
    QString Tip;
  };
  // The name is the first line; "Plays on" follows only for a zone or outputs, where the zone
  // reads "Zone Whole school" without the colon the combo uses; "Priority" follows only for a
  // priority other than Normal.
  const Case cases[] = {
      {"usual", "", {}, TPriority::Normal, "Bell"},
      {"zone", "Whole school", {}, TPriority::Normal, "Bell\nPlays on: Zone Whole school"},
      {"outputs and alarm",
       "",
       {"test2", "gone"},
       TPriority::Alarm,
       "Bell\nPlays on: Hall B, gone (not connected)\nPriority: Alarm"},
      {"announcement", "", {}, TPriority::Announcement, "Bell\nPriority: Announcement"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TEventList events;
    events.Ticker().SetEnabled(false);
    auto event = std::make_unique<TEvent>();
    event->SetName("Bell");
    event->Zone = c.Zone;
    event->Outputs = c.Outputs;
    event->Priority = c.Priority;
    events.Add(std::move(event));
    TScheduleGridModel model;
    // Fill builds the rows from the list, with this one event alone in row 0.
    model.Fill(events);
    EXPECT_EQ(model.index(0, TScheduleGridModel::colName).data(Qt::ToolTipRole).toString(), c.Tip);
  }
}

}  // namespace
