/*
 * A settings dialog with a fixed pixel layout: audio output, tray and login options on the left,
 * an alerts group beneath them, and remote access on the right. Each program-requested show
 * reloads every control from Schedule through ShowSettings, so edits left from a cancelled visit
 * are discarded. OK first checks the alert fields, then runs btOKClick, which may throw; in either
 * failure accept is not reached and the dialog stays open. The chosen values are offered through
 * Choice and AlertChoice, and the remote group's summary line follows the address, port and
 * certificate as they are typed.
 */
#include "ui/settings_dialog.h"

#include "ui/pictures.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QStyle>
#include <QUrl>
#include <QVariant>

#include "app/alerts.h"
#include "audio/output_choice.h"
#include "model/project_classes.h"
#include "support/autostart.h"
#include "ui/application.h"
#include "ui/eliding_label.h"

TfmSettings* fmSettings = nullptr;

TfmSettings::TfmSettings(QWidget* Parent)
    : QDialog(Parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("fmSettings");
  setWindowTitle("Settings");
  // A margin of 8 around everything: no text touches the border. Remote access to the right.
  setFixedSize(306 + 300, 263);
  setFont(ProgramFont());

  edAudioOutput = new QComboBox(this);
  edAudioOutput->setObjectName("edAudioOutput");
  edAudioOutput->setEditable(false);
  edAudioOutput->setGeometry(8, 8, 205, 21);
  edAudioOutput->setToolTip("Select which audio output to play the sounds events though");

  laAudioOutput = new QLabel("Audio Output", this);
  laAudioOutput->setObjectName("laAudioOutput");
  laAudioOutput->setGeometry(219, 8, 79, 21);
  laAudioOutput->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  laAudioOutput->setBuddy(edAudioOutput);

  cbMinimiseToTray = new QCheckBox("Minimise To Tray", this);
  cbMinimiseToTray->setObjectName("cbMinimiseToTray");
  cbMinimiseToTray->setGeometry(8, 37, 105, 20);

  cbStartMinimised = new QCheckBox("Start Minimised", this);
  cbStartMinimised->setObjectName("cbStartMinimised");
  cbStartMinimised->setGeometry(8, 59, 105, 20);
  // Kept in the desktop's autostart folder, not in the settings file.
  cbStartAtLogin = new QCheckBox("Start At Login", this);
  cbStartAtLogin->setObjectName("cbStartAtLogin");
  cbStartAtLogin->setGeometry(154, 59, 105, 20);
  cbStartAtLogin->setToolTip("Start the program minimised when you log in");
  // A wider fallback font must not cut the captions.
  for (QCheckBox* Box : {cbMinimiseToTray, cbStartMinimised, cbStartAtLogin}) {
    // Widths only grow: a caption that fits in 105 keeps the designed width.
    Box->resize(std::max(Box->width(), Box->sizeHint().width()), Box->height());
  }

  btOK = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), "OK", this);
  btOK->setObjectName("btOK");
  btOK->setGeometry(8, 230, 75, 25);
  btOK->setDefault(true);

  btCancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), "Cancel", this);
  btCancel->setObjectName("btCancel");
  btCancel->setGeometry(93, 230, 75, 25);

  // Stored in the settings file only when set.
  auto* alerts = new QGroupBox("Alerts", this);
  alerts->setObjectName("gbAlerts");
  alerts->setGeometry(8, 84, 290, 140);
  edAlertWebhook = new QLineEdit(alerts);
  edAlertWebhook->setObjectName("edAlertWebhook");
  edAlertWebhook->setPlaceholderText("https://...");
  edAlertWebhook->setToolTip("Each alert's JSON line is POSTed to this address");
  edAlertCommand = new QLineEdit(alerts);
  edAlertCommand->setObjectName("edAlertCommand");
  edAlertCommand->setToolTip(
      "Run with each alert's JSON line on standard input; words split as in a desktop "
      "entry's Exec, no shell");
  edAlertLateMs = new QSpinBox(alerts);
  edAlertLateMs->setObjectName("edAlertLateMs");
  edAlertLateMs->setRange(0, 3600000);
  edAlertLateMs->setSingleStep(500);
  edAlertLateMs->setSuffix(" ms");
  edAlertLateMs->setToolTip("A bell heard later than this is alerted");
  btTestAlert = new QPushButton("Send &Test Alert", alerts);
  btTestAlert->setObjectName("btTestAlert");
  btTestAlert->setMinimumWidth(btTestAlert->sizeHint().width() + 12);
  laAlertStatus = new TElidingLabel(alerts);
  laAlertStatus->setObjectName("laAlertStatus");
  auto* form = new QFormLayout(alerts);
  form->setContentsMargins(6, 4, 6, 4);
  form->setVerticalSpacing(3);
  form->addRow("&Webhook URL", edAlertWebhook);
  form->addRow("Co&mmand", edAlertCommand);
  form->addRow("&Late after", edAlertLateMs);
  // The test button takes the label column, with its status text in the field column beside it.
  form->addRow(btTestAlert, laAlertStatus);

  // The chain starts at Cancel, which FormShow focuses on the first opening, and leads on to the
  // output list; MakeRemoteGroup later puts the remote fields between the test button and OK.
  setTabOrder(btCancel, edAudioOutput);
  setTabOrder(edAudioOutput, cbMinimiseToTray);
  setTabOrder(cbMinimiseToTray, cbStartMinimised);
  setTabOrder(cbStartMinimised, cbStartAtLogin);
  setTabOrder(cbStartAtLogin, edAlertWebhook);
  setTabOrder(edAlertWebhook, edAlertCommand);
  setTabOrder(edAlertCommand, edAlertLateMs);
  setTabOrder(edAlertLateMs, btTestAlert);
  setTabOrder(btTestAlert, btOK);
  MakeRemoteGroup();

  // A failed alert check returns, and an exception from btOKClick propagates past accept; either
  // way the dialog stays open.
  connect(btOK, &QPushButton::clicked, this, [this] {
    RunReported(
        [this] {
          if (!AlertsUsable()) {
            return;
          }
          btOKClick();
          accept();
        },
        this);
  });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btTestAlert, &QPushButton::clicked, this, &TfmSettings::btTestAlertClick);
}

TfmSettings::~TfmSettings() = default;

// Spontaneous shows come from the window system, such as restoring a minimised window; only shows
// the program requests reload the settings, so a restore keeps unsaved edits.
void TfmSettings::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  if (Event->spontaneous()) {
    return;
  }
  FormShow();
}

void TfmSettings::FormShow() {
  // Cancel first in the tab order: Enter right after the first opening must not confirm.
  if (!fShownOnce) {
    fShownOnce = true;
    btCancel->setFocus(Qt::ActiveWindowFocusReason);
  }
  ShowSettings();
}

void TfmSettings::ShowSettings() {
  // When a lister is set, the outputs are listed afresh on every show; without one, the last list
  // given to SetAudioOutputs is reused.
  SetAudioOutputs(fListOutputs ? fListOutputs() : fOutputs);
  // The stored output is found as the player finds it; when absent it is still shown, and
  // selected, so that OK keeps it. A position outside the list with no name leaves nothing
  // selected.
  int index = Schedule->AudioDevice();
  if (!Schedule->AudioDeviceName.empty()) {
    // The names shown, with the lasting ids the engine lists behind them.
    const std::vector<TListedOutput> engineList = ListedOutputs();
    std::vector<TListedOutput> shown;
    for (size_t i = 0; i < fOutputs.size(); ++i) {
      shown.push_back({i < engineList.size() ? engineList[i].Id : "", fOutputs[i]});
    }
    const TOutputRef stored = ScheduleOutput(*Schedule);
    // Only an exact match with no fallback and no reason selects the listed entry. Otherwise an
    // extra entry is appended, and its item data holds the stored id, which is how Choice
    // recognises it later.
    const TOutputChoice choice = ChooseOutput(stored, shown);
    if (!choice.Fallback && choice.Why.empty()) {
      index = choice.Position;
    } else {
      // Named by the stored name, or by the id when no name was stored; e.g. an unlisted "USB
      // Audio" appears as "USB Audio (not connected)".
      const QString name = QString::fromStdString(stored.Name.empty() ? stored.Id : stored.Name);
      edAudioOutput->addItem(name + QStringLiteral(" (not connected)"),
                             QString::fromStdString(stored.Id));
      index = edAudioOutput->count() - 1;
    }
  }
  edAudioOutput->setCurrentIndex(index);
  cbMinimiseToTray->setChecked(Schedule->MinimiseToTray);
  cbStartMinimised->setChecked(Schedule->StartMinimised);
  // Read from the autostart folder on every show, not from Schedule.
  cbStartAtLogin->setChecked(StartsAtLogin(AutostartFolder()));
  edRemoteAddress->setText(QString::fromStdString(Schedule->Remote.Address));
  edRemotePort->setValue(Schedule->Remote.Port);
  edRemoteCertificate->setText(QString::fromStdString(Schedule->Remote.Certificate));
  edRemoteKey->setText(QString::fromStdString(Schedule->Remote.Key));
  edAlertWebhook->setText(QString::fromStdString(Schedule->Alerts.Webhook));
  edAlertCommand->setText(QString::fromStdString(Schedule->Alerts.Command));
  edAlertLateMs->setValue(Schedule->Alerts.LateMs);
  laAlertStatus->SetFullText(QString());
  // A spin box emits no change for an unchanged value, so the summary is refreshed here
  // explicitly.
  ShowRemoteReach();
}

void TfmSettings::MakeRemoteGroup() {
  gbRemote = new QGroupBox("Remote access", this);
  gbRemote->setObjectName("gbRemote");
  gbRemote->setGeometry(306, 4, 292, 192);
  auto* form = new QFormLayout(gbRemote);
  form->setContentsMargins(8, 4, 8, 4);
  form->setVerticalSpacing(3);
  edRemoteAddress = new QLineEdit(gbRemote);
  edRemoteAddress->setObjectName("edRemoteAddress");
  edRemoteAddress->setPlaceholderText("Off");
  edRemoteAddress->setToolTip(
      "The address the web page and API listen on: 127.0.0.1 for this computer only, "
      "0.0.0.0 for every network; empty for off");
  edRemotePort = new QSpinBox(gbRemote);
  edRemotePort->setObjectName("edRemotePort");
  // The range keeps the uint16_t cast in Choice lossless.
  edRemotePort->setRange(1, 65535);
  btRemotePassword = new QPushButton("Set password…", gbRemote);
  btRemotePassword->setObjectName("btRemotePassword");
  btRemotePassword->setEnabled(false);
  edRemoteCertificate = new QLineEdit(gbRemote);
  edRemoteCertificate->setObjectName("edRemoteCertificate");
  edRemoteCertificate->setPlaceholderText("None: plain HTTP");
  edRemoteCertificate->setToolTip("A PEM certificate file; with its key, the page is HTTPS only");
  edRemoteKey = new QLineEdit(gbRemote);
  edRemoteKey->setObjectName("edRemoteKey");
  edRemoteKey->setPlaceholderText("None");
  laRemoteReach = new QLabel(gbRemote);
  laRemoteReach->setObjectName("laRemoteReach");
  laRemoteReach->setWordWrap(true);
  form->addRow("Address", edRemoteAddress);
  form->addRow("Port", edRemotePort);
  form->addRow("Password", btRemotePassword);
  form->addRow("Certificate", edRemoteCertificate);
  form->addRow("Key", edRemoteKey);
  form->addRow(laRemoteReach);
  // Inserts the remote fields into the chain between the test button and OK.
  setTabOrder(btTestAlert, edRemoteAddress);
  setTabOrder(edRemoteAddress, edRemotePort);
  setTabOrder(edRemotePort, btRemotePassword);
  setTabOrder(btRemotePassword, edRemoteCertificate);
  setTabOrder(edRemoteCertificate, edRemoteKey);
  setTabOrder(edRemoteKey, btOK);
  // The key field is not watched: only the address, certificate and port change the summary.
  for (QLineEdit* edit : {edRemoteAddress, edRemoteCertificate}) {
    connect(edit, &QLineEdit::textChanged, this, &TfmSettings::ShowRemoteReach);
  }
  connect(edRemotePort, &QSpinBox::valueChanged, this, &TfmSettings::ShowRemoteReach);
  connect(btRemotePassword, &QPushButton::clicked, this, &TfmSettings::SetRemotePassword);
}

void TfmSettings::ShowRemoteReach() {
  const QString address = edRemoteAddress->text().trimmed();
  if (address.isEmpty()) {
    laRemoteReach->setText("Remote access is off.");
    return;
  }
  QString host = address;
  // The any-addresses are tested first; "::" would otherwise be bracketed like other IPv6
  // addresses.
  if (address == QLatin1String("0.0.0.0") || address == QLatin1String("::")) {
    host = QStringLiteral("this computer's address");
  } else if (address.contains(QLatin1Char(':'))) {
    host = QStringLiteral("[%1]").arg(address);
  }
  const QString scheme = edRemoteCertificate->text().trimmed().isEmpty() ? QStringLiteral("http")
                                                                         : QStringLiteral("https");
  // The two-argument arg fills %1 and %2 in one pass, so a '%' in the address is not read as a
  // marker; the port then fills %3.
  laRemoteReach->setText(QStringLiteral("From the next start the page is at %1://%2:%3/")
                             .arg(scheme, host)
                             .arg(edRemotePort->value()));
}

void TfmSettings::SetPasswordStore(TPasswordStore Store) {
  fStorePassword = std::move(Store);
  btRemotePassword->setEnabled(static_cast<bool>(fStorePassword));
}

void TfmSettings::SetRemotePassword() {
  if (!fStorePassword) {
    return;
  }
  QInputDialog ask(this);
  ask.setObjectName("dlRemotePassword");
  ask.setWindowTitle("Remote access password");
  ask.setLabelText("The password the web page and API ask for:");
  ask.setTextEchoMode(QLineEdit::Password);
  // Cancelling, or confirming an empty entry, stores nothing.
  if (ask.exec() != QDialog::Accepted || ask.textValue().isEmpty()) {
    return;
  }
  const std::string error = fStorePassword(ask.textValue().toStdString());
  ask.setTextValue(QString());
  if (!error.empty()) {
    // The store reports failure as a non-empty message, shown as a warning; an empty string means
    // it succeeded.
    QMessageBox::warning(this, "Remote access password", QString::fromStdString(error));
  }
}

void TfmSettings::SetAudioOutputs(const std::vector<std::string>& Names) {
  // The names are kept so that positions can be mapped back to names. These items carry no data,
  // which is how Choice tells them apart from the appended not-connected entry.
  fOutputs = Names;
  edAudioOutput->clear();
  for (const std::string& Name : Names) {
    edAudioOutput->addItem(QString::fromStdString(Name));
  }
}

void TfmSettings::SetOutputLister(std::function<std::vector<std::string>()> Lister) {
  fListOutputs = std::move(Lister);
}

TSettingsChoice TfmSettings::Choice() const {
  // Filled in member order; the empty braces leave the fourth member value-initialised.
  TSettingsChoice choice{edAudioOutput->currentIndex(),
                         cbMinimiseToTray->isChecked(),
                         cbStartMinimised->isChecked(),
                         {},
                         {edRemoteAddress->text().trimmed().toStdString(),
                          static_cast<uint16_t>(edRemotePort->value()),
                          edRemoteCertificate->text().trimmed().toStdString(),
                          edRemoteKey->text().trimmed().toStdString()}};
  // Only the appended not-connected entry has item data. Choosing it gives device -1, with the
  // stored id as the name, so OK keeps an absent output.
  const QVariant absent = edAudioOutput->currentData();
  if (absent.isValid()) {
    choice.AudioDevice = -1;
    choice.AudioDeviceName = absent.toString().toStdString();
  } else if (choice.AudioDevice > 0 && static_cast<size_t>(choice.AudioDevice) < fOutputs.size()) {
    // The device's lasting id where its output gives one, so a renamed list still finds it.
    choice.AudioDeviceName = AudioDeviceName(choice.AudioDevice);
    if (choice.AudioDeviceName.empty()) {
      choice.AudioDeviceName = fOutputs[static_cast<size_t>(choice.AudioDevice)];
    }
  }
  return choice;
}

TAlertSettings TfmSettings::AlertChoice() const {
  TAlertSettings alerts;
  alerts.Webhook = edAlertWebhook->text().trimmed().toStdString();
  alerts.Command = edAlertCommand->text().trimmed().toStdString();
  alerts.LateMs = edAlertLateMs->value();
  return alerts;
}

// The webhook is checked before the command, and the first problem found stops the check. The
// problem goes to the status label and focus moves to that field; empty fields count as unset and
// pass.
bool TfmSettings::AlertsUsable() {
  const TAlertSettings alerts = AlertChoice();
  QString problem;
  QLineEdit* field = nullptr;
  if (!alerts.Webhook.empty()) {
    const QUrl url(QString::fromStdString(alerts.Webhook), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
      problem = "The webhook must be an http:// or https:// address.";
      field = edAlertWebhook;
    }
  }
  if (field == nullptr && !alerts.Command.empty()) {
    QString error;
    // Split only to learn whether it can be split; the words are discarded, and a non-empty error
    // makes the command unusable.
    SplitAlertCommand(QString::fromStdString(alerts.Command), &error);
    if (!error.isEmpty()) {
      problem = "The command cannot be used: " + error;
      field = edAlertCommand;
    }
  }
  if (field == nullptr) {
    return true;
  }
  laAlertStatus->SetFullText(problem);
  field->setFocus(Qt::OtherFocusReason);
  return false;
}

void TfmSettings::btTestAlertClick() {
  if (!AlertsUsable()) {
    return;
  }
  const TAlertSettings alerts = AlertChoice();
  if (!alerts.Any()) {
    laAlertStatus->SetFullText("Set a webhook URL or a command first.");
    return;
  }
  laAlertStatus->SetFullText("Sending…");
  // Disabled until the outcome comes back, so this button starts one test at a time.
  btTestAlert->setEnabled(false);
  // Problems come back in the outcome; the dialog waits for nothing.
  fTestAlerts = std::make_unique<TAlerts>(alerts, nullptr, nullptr);
  fTestAlerts->SendTest([this](bool Ok, const std::string& Text) {
    QMetaObject::invokeMethod(
        this,
        [this, Ok, Text] {
          btTestAlert->setEnabled(true);
          laAlertStatus->SetFullText((Ok ? QString() : QStringLiteral("Failed: ")) +
                                     QString::fromStdString(Text));
        },
        Qt::QueuedConnection);
  });
}

void TfmSettings::btOKClick() {
  // Certificate and key must be both set or both empty, compared after trimming; the check throws
  // before the autostart entry is written.
  if (edRemoteCertificate->text().trimmed().isEmpty() != edRemoteKey->text().trimmed().isEmpty()) {
    throw std::runtime_error("Remote access needs both the certificate and its key, or neither.");
  }
  // Throws when the entry cannot be written: the dialog then stays open and nothing is applied.
  SetStartAtLogin(AutostartFolder(), cbStartAtLogin->isChecked(),
                  QCoreApplication::applicationFilePath());
}
