#pragma once

// The output device and tray options of the schedule.

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QShowEvent;

class TfmSettings : public QDialog {
  Q_OBJECT

 public:
  explicit TfmSettings(QWidget* Parent = nullptr);

  // Fills the controls from the schedule.
  void ShowSettings();
  // Writes the controls into the schedule; does not mark it modified.
  void ApplySettings();

  // Items are the initialised output devices, set by the main window at its first showing.
  QComboBox* edAudioOutput;
  QLabel* laAudioOutput;
  QCheckBox* cbMinimiseToTray;
  QCheckBox* cbStartMinimised;
  QPushButton* btOK;
  QPushButton* btCancel;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void FormShow();
  void btOKClick();

  QCheckBox* cbStartAtLogin;
  bool fShownOnce = false;
};

extern TfmSettings* fmSettings;
