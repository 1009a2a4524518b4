/*
 * Each editing command hands the schedule session a callback that runs the shared event-properties
 * dialog on a draft, then passes the session's outcome to ShowOutcome, which is silent on success
 * or cancel and otherwise puts the reason in the status bar. Edit, Duplicate and Delete return
 * quietly when no row is selected. Delete first asks through AskUser.
 */
#include <QAction>
#include <QStatusBar>
#include <QTableView>

#include <memory>

#include "ui/about_dialog.h"
#include "ui/editing_commands.h"
#include "ui/event_properties.h"
#include "ui/main_window.h"
#include "ui/schedule_grid.h"
#include "ui/settings_dialog.h"

// AskUser is a function variable that starts as ShowMessageDialog, so another function can be
// assigned to answer the delete question without a dialog.
TAskUser AskUser = ShowMessageDialog;

void TfmMain::ShowOutcome(const TSessionOutcome& Outcome) {
  // A cancelled command and a successful one both show nothing; every other refusal shows its
  // reason.
  if (!Outcome && Outcome.Reason != TScheduleSession::kCancelled) {
    ShowMessage(QString::fromStdString(Outcome.Reason));
  }
}

void TfmMain::ShowEventAt(int32_t Index) {
  RefreshGrid();
  // A negative Index keeps whatever selection RefreshGrid left.
  if (Index >= 0) {
    grSchedule->setCurrentIndex(fGridModel->index(Index, 1));
  }
  UpdateControls();
}

bool TfmMain::EditInEditor(TEvent& Draft, const char* Caption, bool Preview) {
  TEvent& Item = *fmEventProperties->Item;
  // The dialog edits its own Item, so Draft is copied in and copied back only on OK; a cancel
  // leaves Draft untouched.
  Item.Assign(Draft);
  fmEventProperties->setWindowTitle(QString::fromUtf8(Caption));
  fmEventProperties->ShowPreviewButton(Preview);
  if (fmEventProperties->exec() != QDialog::Accepted) {
    return false;
  }
  Draft.Assign(Item);
  return true;
}

void TfmMain::actNewEventExecute() {
  ShowOutcome(fSession->AddNew(
      [this](TEvent& Draft) { return EditInEditor(Draft, "Event Properties", true); }));
}

void TfmMain::actDuplicateEventExecute() {
  if (SelectedIndex() < 0) {
    return;
  }
  ShowOutcome(fSession->Duplicate(SelectedIndex(), [this](TEvent& Draft) {
    return EditInEditor(Draft, "Duplicate Event", true);
  }));
}

void TfmMain::actEditEventExecute() {
  if (SelectedIndex() < 0) {
    return;
  }
  ShowOutcome(fSession->Replace(SelectedIndex(), [this](TEvent& Draft) {
    return EditInEditor(Draft, "Event Properties", true);
  }));
}

void TfmMain::actDeleteEventExecute() {
  if (SelectedIndex() < 0) {
    return;
  }
  // These captions replace Yes and No only while verbs is in scope, so they apply just to the
  // question below.
  const TButtonVerbs verbs{{mbYes, "&Delete"}, {mbNo, "&Keep It"}};
  const std::string question =
      "Delete the event \"" + Schedule->Events->GetItem(SelectedIndex())->Name() + "\"?";
  // No ("Keep It") is the default, and any answer but Yes ends here, including Escape, which gives
  // mrNone because no Cancel button is offered.
  if (AskUser(this, question, mtConfirmation, poOwnerFormCenter, mbYes | mbNo, mbNo) != mrYes) {
    return;
  }
  ShowOutcome(fSession->Delete(SelectedIndex()));
}

void TfmMain::grScheduleDblClickCell(int, int) {
  // A disabled action runs nothing: no editing while the schedule runs or the list is empty.
  actEditEvent->trigger();
}

void TfmMain::mnEventDefaultsClick() {
  // Defaults get no preview button, and the controls refresh only when SetDefaults returns true.
  if (fSession->SetDefaults([this](TEvent& Draft) {
        return EditInEditor(Draft, "Default Event Properties", false);
      })) {
    UpdateControls();
  }
}

void TfmMain::mnSettingsClick() {
  if (fmSettings->exec() != QDialog::Accepted) {
    return;
  }
  // An absent output confirmed is said there, once; the status bar shows it from now on.
  fSession->ApplySettings(fmSettings->Choice());
  fSession->SetAlerts(fmSettings->AlertChoice());
}

void TfmMain::mnAboutClick() {
  fmAbout->exec();
}
