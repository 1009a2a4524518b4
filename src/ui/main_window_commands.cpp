#include <QAction>
#include <QTableView>

#include <memory>

#include "audio/output_choice.h"
#include "ui/about_dialog.h"
#include "ui/editing_commands.h"
#include "ui/event_properties.h"
#include "ui/main_window.h"
#include "ui/schedule_grid.h"
#include "ui/settings_dialog.h"

TAskUser AskUser = ShowMessageDialog;

namespace {

void PrepareEditor(const char* Caption, bool Preview) {
  fmEventProperties->setWindowTitle(QString::fromUtf8(Caption));
  fmEventProperties->ShowPreviewButton(Preview);
}

int32_t IndexOf(const TEventList& Events, const TEvent* Event) {
  for (int32_t i = 0; i < Events.Count(); ++i) {
    if (Events.GetItem(i) == Event) {
      return i;
    }
  }
  return -1;
}

}  // namespace

void TfmMain::SelectEvent(const TEvent* Event) {
  const int32_t Index = IndexOf(*Schedule->Events, Event);
  if (Index >= 0) {
    grSchedule->setCurrentIndex(fGridModel->index(Index, 1));
  }
}

void TfmMain::actNewEventExecute() {
  TEvent& Item = *fmEventProperties->Item;
  Item.Assign(*Schedule->Defaults);
  Item.AudioDevice = Schedule->AudioDevice();
  AddFromEditor("Event Properties");
}

void TfmMain::actDuplicateEventExecute() {
  if (SelectedIndex() < 0) {
    return;
  }
  TEvent& Item = *fmEventProperties->Item;
  Item.Assign(*Schedule->Events->GetItem(SelectedIndex()));
  Item.AudioDevice = Schedule->AudioDevice();
  AddFromEditor("Duplicate Event");
}

void TfmMain::AddFromEditor(const char* Caption) {
  TEvent& Item = *fmEventProperties->Item;
  PrepareEditor(Caption, true);
  if (fmEventProperties->exec() != QDialog::Accepted) {
    return;
  }
  auto Event = std::make_unique<TEvent>();
  Event->Assign(Item);
  HookEvent(*Event);
  const TEvent* Added = Event.get();
  Schedule->Events->Add(std::move(Event));
  Schedule->Events->SortByTime();
  RefreshGrid();
  SelectEvent(Added);
  Schedule->SetModified(true);
  UpdateControls();
}

void TfmMain::actEditEventExecute() {
  if (SelectedIndex() < 0) {
    return;
  }
  TEvent& Item = *fmEventProperties->Item;
  Item.Assign(*Schedule->Events->GetItem(SelectedIndex()));
  PrepareEditor("Event Properties", true);
  if (fmEventProperties->exec() != QDialog::Accepted) {
    return;
  }
  TEvent* Event = Schedule->Events->GetItem(SelectedIndex());
  // The copy marks the event stopped; a sound still going would then be out of every
  // Stop's reach.
  Event->Stop();
  Event->Assign(Item);
  HookEvent(*Event);
  Schedule->Events->SortByTime();
  RefreshGrid();
  SelectEvent(Event);
  Schedule->SetModified(true);
  UpdateControls();
}

void TfmMain::actDeleteEventExecute() {
  if (AskUser(this, "Delete this event?", mtConfirmation, poOwnerFormCenter, mbYes | mbNo, mbNo) !=
      mrYes) {
    return;
  }
  if (SelectedIndex() < 0) {
    return;
  }
  // The event's teardown ends its sound and drops its pending notifications.
  Schedule->Events->Delete(SelectedIndex());
  Schedule->Events->SortByTime();
  RefreshGrid();
  Schedule->SetModified(true);
  UpdateControls();
}

void TfmMain::grScheduleDblClickCell(int, int) {
  // A disabled action runs nothing: no editing while the schedule runs or the list is empty.
  actEditEvent->trigger();
}

void TfmMain::mnEventDefaultsClick() {
  TEvent& Item = *fmEventProperties->Item;
  Item.Assign(*Schedule->Defaults);
  Item.AudioDevice = Schedule->AudioDevice();
  PrepareEditor("Default Event Properties", false);
  if (fmEventProperties->exec() != QDialog::Accepted) {
    return;
  }
  Schedule->Defaults->Assign(Item);
  Schedule->SetModified(true);
  UpdateControls();
}

void TfmMain::mnSettingsClick() {
  if (fmSettings->exec() != QDialog::Accepted) {
    return;
  }
  ApplySettings(*Schedule, fmSettings->Choice());
  // An absent output confirmed is said here, once; the status bar shows it from now on.
  UseScheduleOutput(*Schedule);
  PollOutputState();
}

void TfmMain::mnAboutClick() {
  fmAbout->exec();
}
