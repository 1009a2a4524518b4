#pragma once

// The output device and tray options of the schedule.

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/settings_choice.h"
#include "model/alert_settings.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class TAlerts;
class TElidingLabel;
class QPushButton;
class QSpinBox;
class QShowEvent;
class TSchedule;

class TfmSettings : public QDialog {
  Q_OBJECT

 public:
  explicit TfmSettings(QWidget* Parent = nullptr);

  // Fills the controls from the schedule.
  void ShowSettings();
  // The output devices to choose from, in device order.
  void SetAudioOutputs(const std::vector<std::string>& Names);
  // Asked for the outputs present now each time the dialog opens; unset, the list stays.
  void SetOutputLister(std::function<std::vector<std::string>()> Lister);
  TSettingsChoice Choice() const;
  // Stores the remote access password's hash; returns what went wrong, else "". Unset, the
  // dialog offers no password.
  using TPasswordStore = std::function<std::string(const std::string& Password)>;
  void SetPasswordStore(TPasswordStore Store);
  // Where alerts go, as the Alerts group holds it.
  TAlertSettings AlertChoice() const;
  ~TfmSettings() override;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void FormShow();
  // Writes or removes the login entry; a failure keeps the dialog open.
  void btOKClick();
  // Says in the Alerts group what cannot be used, and puts the focus there.
  bool AlertsUsable();
  void btTestAlertClick();

  QComboBox* edAudioOutput;
  QLabel* laAudioOutput;
  QCheckBox* cbMinimiseToTray;
  QCheckBox* cbStartMinimised;
  QPushButton* btOK;
  QPushButton* btCancel;

  QCheckBox* cbStartAtLogin;

  // Remote access, read at the next start.
  void MakeRemoteGroup();
  void ShowRemoteReach();
  void SetRemotePassword();
  QGroupBox* gbRemote;
  QLineEdit* edRemoteAddress;
  QSpinBox* edRemotePort;
  QPushButton* btRemotePassword;
  QLineEdit* edRemoteCertificate;
  QLineEdit* edRemoteKey;
  QLabel* laRemoteReach;
  TPasswordStore fStorePassword;
  QLineEdit* edAlertWebhook;
  QLineEdit* edAlertCommand;
  QSpinBox* edAlertLateMs;
  QPushButton* btTestAlert;
  TElidingLabel* laAlertStatus;
  // The test alert being sent; replaced by the next.
  std::unique_ptr<TAlerts> fTestAlerts;
  bool fShownOnce = false;
  std::vector<std::string> fOutputs;
  std::function<std::vector<std::string>()> fListOutputs;
};

extern TfmSettings* fmSettings;
