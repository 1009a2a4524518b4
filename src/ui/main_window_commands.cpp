#include "ui/main_window.h"

void TfmMain::actNewEventExecute() {
  // The editing commands come with the dialogs.
}

void TfmMain::actEditEventExecute() {
  // The editing commands come with the dialogs.
}

void TfmMain::actDeleteEventExecute() {
  // The editing commands come with the dialogs.
}

void TfmMain::grScheduleDblClickCell(int, int) {
  // The editing commands come with the dialogs.
}

void TfmMain::mnEventDefaultsClick() {
  // The editing commands come with the dialogs.
}

void TfmMain::mnSettingsClick() {
  // The editing commands come with the dialogs.
}

void TfmMain::mnAboutClick() {
  // The editing commands come with the dialogs.
}
