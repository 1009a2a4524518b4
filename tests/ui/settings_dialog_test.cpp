/*
 * Tests TfmSettings on its own, over a fresh schedule of three events and a fixed list of three
 * output names, with XDG_CONFIG_HOME pointed at a temporary folder. Each test drives the dialog
 * through Run, which registers an action for the next modal window and then calls exec(), so the
 * action reads and changes the controls while the dialog is open. The dialog only fills Choice()
 * and AlertChoice(); ApplySettings writes a choice into the schedule and each of its events, and
 * the tests check both halves. The cases cover the output list and its not-connected entry, the
 * window flags, the autostart entry, remote access, the password store and the alerts group.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/test_http_receiver.h"
#include "dialog_test_helpers.h"
#include "model/project_classes.h"
#include "support/autostart.h"
#include "ui/eliding_label.h"
#include "ui/settings_dialog.h"

namespace {

class SettingsDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // OK writes or removes the autostart entry: never in the real home folder.
    ASSERT_TRUE(fConfig.isValid());
    // Kept so TearDown can put the variable back for tests that run after this fixture.
    fSavedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(fConfig.path()));
    fSaved = Schedule;
    fSchedule = std::make_unique<TSchedule>();
    Schedule = fSchedule.get();
    // Three events, so EventDevices can show that a device reaches every event and not just the
    // first.
    for (int i = 0; i < 3; ++i) {
      Schedule->Events->Add(std::make_unique<TEvent>());
    }
    Schedule->SetAudioDevice(0);
    fDialog = std::make_unique<TfmSettings>();
    // Output names shown in the combo box, in this order: indexes 0, 1 and 2.
    fDialog->SetAudioOutputs({"Speakers", "Headphones", "Hall"});
  }
  void TearDown() override {
    // The dialog goes before Schedule is pointed back, and before the fixture frees the schedule
    // it was shown over.
    fDialog.reset();
    Schedule = fSaved;
    qputenv("XDG_CONFIG_HOME", fSavedConfig);
  }

  // A missing control fails the test with its name and returns null.
  template <typename T>
  T* Control(const char* Name) const {
    T* Found = fDialog->findChild<T*>(Name);
    EXPECT_NE(Found, nullptr) << Name;
    return Found;
  }

  // Device of each event in order, to check that applying a choice gives every event the same
  // device.
  std::vector<int32_t> EventDevices() const {
    std::vector<int32_t> Devices;
    for (int32_t i = 0; i < Schedule->Events->Count(); ++i) {
      Devices.push_back(Schedule->Events->GetItem(i)->AudioDevice);
    }
    return Devices;
  }

  // OnNextModal is set up before exec() because exec() blocks until the action closes the dialog;
  // the result is Accepted or Rejected.
  int Run(std::function<void(QWidget*)> Action) {
    dialog_test::OnNextModal(std::move(Action));
    return fDialog->exec();
  }

  std::unique_ptr<TfmSettings> fDialog;
  QTemporaryDir fConfig;

 private:
  QByteArray fSavedConfig;
  TSchedule* fSaved = nullptr;
  std::unique_ptr<TSchedule> fSchedule;
};

TEST_F(SettingsDialog, EveryShowingReadsTheScheduleAfresh) {
  struct Case {
    int32_t Device;
    bool Tray;
    bool StartMin;
    int ShownIndex;
  };
  // A device position outside the list (a device gone away) shows no selection.
  const Case Cases[] = {{1, true, false, 1},
                        {2, false, true, 2},
                        {3, true, true, -1},
                        {-1, false, false, -1},
                        {0, false, false, 0}};
  for (const Case& C : Cases) {
    Schedule->SetAudioDevice(C.Device);
    Schedule->MinimiseToTray = C.Tray;
    Schedule->StartMinimised = C.StartMin;
    // Each value starts as the wrong answer, so a dialog that never set the control fails the
    // check.
    int ShownIndex = -2;
    bool ShownTray = !C.Tray;
    bool ShownStart = !C.StartMin;
    Run([&](QWidget* Dialog) {
      ShownIndex = Control<QComboBox>("edAudioOutput")->currentIndex();
      ShownTray = Control<QCheckBox>("cbMinimiseToTray")->isChecked();
      ShownStart = Control<QCheckBox>("cbStartMinimised")->isChecked();
      // Choices abandoned here must not be shown the next time.
      Control<QComboBox>("edAudioOutput")->setCurrentIndex(0);
      Control<QCheckBox>("cbMinimiseToTray")->setChecked(!C.Tray);
      static_cast<QDialog*>(Dialog)->reject();
    });
    EXPECT_EQ(ShownIndex, C.ShownIndex) << "device " << C.Device;
    EXPECT_EQ(ShownTray, C.Tray) << "device " << C.Device;
    EXPECT_EQ(ShownStart, C.StartMin) << "device " << C.Device;
  }
}

TEST_F(SettingsDialog, OkStoresDeviceAndFlagsAndGivesEveryEventTheDevice) {
  Schedule->SetModified(false);
  const int Result = Run([&](QWidget*) {
    Control<QComboBox>("edAudioOutput")->setCurrentIndex(2);
    Control<QCheckBox>("cbMinimiseToTray")->setChecked(true);
    Control<QCheckBox>("cbStartMinimised")->setChecked(true);
    QTest::mouseClick(Control<QPushButton>("btOK"), Qt::LeftButton);
  });
  EXPECT_EQ(Result, QDialog::Accepted);
  // The dialog only tells the choice: applying it is one function's work.
  EXPECT_EQ(Schedule->AudioDevice(), 0);
  EXPECT_FALSE(Schedule->MinimiseToTray);
  EXPECT_FALSE(Schedule->StartMinimised);
  EXPECT_FALSE(Schedule->Modified());

  // Applying the choice sets index 2 on the schedule and on all three events and marks it
  // modified.
  ApplySettings(*Schedule, fDialog->Choice());
  EXPECT_EQ(Schedule->AudioDevice(), 2);
  EXPECT_TRUE(Schedule->MinimiseToTray);
  EXPECT_TRUE(Schedule->StartMinimised);
  EXPECT_EQ(EventDevices(), (std::vector<int32_t>{2, 2, 2}));
  EXPECT_TRUE(Schedule->Modified());
}

TEST_F(SettingsDialog, OkWithoutASelectionKeepsTheStoredOutput) {
  struct Case {
    const char* Name;
    std::vector<std::string> Devices;
    int32_t Stored;
  };
  // Stored position 4 with one output, and position 0 with no outputs: either way nothing is
  // selected.
  const Case Cases[] = {{"device gone away", {"Speakers"}, 4}, {"no device at all", {}, 0}};
  for (const Case& C : Cases) {
    fDialog->SetAudioOutputs(C.Devices);
    Schedule->SetAudioDevice(C.Stored);
    // With no stored name there is nothing to look up or list as not connected, so OK gives -1 and
    // applying it keeps the stored position.
    Schedule->AudioDeviceName.clear();
    Run([&](QWidget*) { Control<QPushButton>("btOK")->click(); });
    EXPECT_EQ(fDialog->Choice().AudioDevice, -1) << C.Name;
    ApplySettings(*Schedule, fDialog->Choice());
    EXPECT_EQ(Schedule->AudioDevice(), C.Stored) << C.Name;
    EXPECT_EQ(Schedule->AudioDeviceName, "") << C.Name;
    EXPECT_EQ(EventDevices(), std::vector<int32_t>(3, C.Stored)) << C.Name;
  }
}

TEST_F(SettingsDialog, TheStoredOutputIsFoundByNameAndShownNotConnectedWhenAbsent) {
  struct Case {
    const char* Name;
    int32_t Stored;
    const char* StoredName;
    std::vector<std::string> Shown;  // the list as the dialog shows it
    int ShownIndex;
    int Choose;  // -2: leave the selection as shown
    int32_t Device;
    const char* DeviceName;
  };
  const std::vector<std::string> Present = {"Speakers", "Headphones", "Hall"};
  const std::vector<std::string> WithAbsent = {"Speakers", "Headphones", "Hall",
                                               "HallB (not connected)"};
  const Case Cases[] = {
      {"name wins over the number", 1, "Hall", Present, 2, -2, 2, "Hall"},
      {"absent, confirmed as shown", 0, "HallB", WithAbsent, 3, -2, 0, "HallB"},
      {"absent, left blank", 0, "HallB", WithAbsent, 3, -1, 0, "HallB"},
      {"absent, another chosen", 0, "HallB", WithAbsent, 3, 1, 1, "Headphones"},
      {"default chosen: no name", 2, "Hall", Present, 2, 0, 0, ""},
  };
  for (const Case& C : Cases) {
    // Twice: the absent entry is not added again at the second opening.
    for (int Opening = 0; Opening < 2; ++Opening) {
      // Set again before each opening, since the previous opening's choice was applied to the
      // schedule.
      Schedule->SetAudioDevice(C.Stored);
      Schedule->AudioDeviceName = C.StoredName;
      std::vector<std::string> Shown;
      int ShownIndex = -2;
      Run([&](QWidget*) {
        auto* Box = Control<QComboBox>("edAudioOutput");
        for (int i = 0; i < Box->count(); ++i) {
          Shown.push_back(Box->itemText(i).toStdString());
        }
        ShownIndex = Box->currentIndex();
        if (C.Choose != -2) {
          Box->setCurrentIndex(C.Choose);
        }
        Control<QPushButton>("btOK")->click();
      });
      EXPECT_EQ(Shown, C.Shown) << C.Name;
      EXPECT_EQ(ShownIndex, C.ShownIndex) << C.Name;
      ApplySettings(*Schedule, fDialog->Choice());
      EXPECT_EQ(Schedule->AudioDevice(), C.Device) << C.Name;
      EXPECT_EQ(Schedule->AudioDeviceName, C.DeviceName) << C.Name;
      EXPECT_EQ(EventDevices(), std::vector<int32_t>(3, C.Device)) << C.Name;
    }
  }
}

TEST_F(SettingsDialog, AnAbsentOutputIsShownByTheNameItWasSeenAsAndKeptByItsId) {
  Schedule->SetAudioDevice(2);
  Schedule->AudioDeviceName = "hall_b";
  // The list shows the name the output was seen as, while applying keeps the stored id and
  // position.
  Schedule->AudioDeviceShownName = "Hall B speakers";
  std::vector<std::string> Shown;
  Run([&](QWidget*) {
    auto* Box = Control<QComboBox>("edAudioOutput");
    for (int i = 0; i < Box->count(); ++i) {
      Shown.push_back(Box->itemText(i).toStdString());
    }
    Control<QPushButton>("btOK")->click();
  });
  EXPECT_EQ(Shown, (std::vector<std::string>{"Speakers", "Headphones", "Hall",
                                             "Hall B speakers (not connected)"}));
  ApplySettings(*Schedule, fDialog->Choice());
  EXPECT_EQ(Schedule->AudioDeviceName, "hall_b");
  EXPECT_EQ(Schedule->AudioDeviceShownName, "Hall B speakers");
  EXPECT_EQ(Schedule->AudioDevice(), 2);
}

TEST_F(SettingsDialog, EveryOpeningReadsTheOutputsPresentNow) {
  const std::vector<std::vector<std::string>> Lists = {
      {"Speakers", "HallB"}, {"Speakers"}, {"Speakers", "HallC", "HallB"}};
  size_t Asked = 0;
  // Lists.at throws if the dialog asks for the outputs more often than it is opened, and Asked
  // counts each request.
  fDialog->SetOutputLister([&] { return Lists.at(Asked++); });
  Schedule->SetAudioDevice(1);
  Schedule->AudioDeviceName = "HallB";
  const std::vector<std::vector<std::string>> Expected = {
      {"Speakers", "HallB"}, {"Speakers", "HallB (not connected)"}, {"Speakers", "HallC", "HallB"}};
  // HallB is found at 1, then absent and listed after Speakers at 1, then found at 2 in the third
  // list.
  const int ExpectedIndex[] = {1, 1, 2};
  for (size_t Opening = 0; Opening < Expected.size(); ++Opening) {
    std::vector<std::string> Shown;
    int Index = -2;
    Run([&](QWidget* Dialog) {
      auto* Box = Control<QComboBox>("edAudioOutput");
      for (int i = 0; i < Box->count(); ++i) {
        Shown.push_back(Box->itemText(i).toStdString());
      }
      Index = Box->currentIndex();
      static_cast<QDialog*>(Dialog)->reject();
    });
    EXPECT_EQ(Asked, Opening + 1);
    EXPECT_EQ(Shown, Expected[Opening]) << Opening;
    EXPECT_EQ(Index, ExpectedIndex[Opening]) << Opening;
  }
}

TEST_F(SettingsDialog, ApplyingStoresExactlyTheChoiceAndMarksTheSchedule) {
  // -1 keeps the stored output, name and all.
  const TSettingsChoice Choices[] = {{1, true, false, "Headphones", {"0.0.0.0", 8380, "", ""}},
                                     {0, false, true, "", {}},
                                     {-1, false, false, "ignored", {"::1", 9000, "c.pem", "k.pem"}},
                                     {5, true, true, "Far", {}}};
  for (const TSettingsChoice& C : Choices) {
    // Every case starts from the same old remote settings, position 3 and name, so a field the
    // choice did not carry would show up as unchanged.
    Schedule->Remote = {"192.0.2.1", 1234, "old.pem", "old.key"};
    Schedule->SetAudioDevice(3);
    Schedule->AudioDeviceName = "Stored";
    // The flags start opposite to the choice so a choice that was not applied fails.
    Schedule->MinimiseToTray = !C.MinimiseToTray;
    Schedule->StartMinimised = !C.StartMinimised;
    Schedule->SetModified(false);
    ApplySettings(*Schedule, C);
    // The -1 case expects the stored position 3 to stay, with the name Stored.
    const int32_t Device = C.AudioDevice >= 0 ? C.AudioDevice : 3;
    EXPECT_EQ(Schedule->AudioDevice(), Device);
    EXPECT_EQ(Schedule->AudioDeviceName, C.AudioDevice >= 0 ? C.AudioDeviceName : "Stored");
    EXPECT_EQ(EventDevices(), std::vector<int32_t>(3, Device));
    EXPECT_EQ(Schedule->MinimiseToTray, C.MinimiseToTray) << C.AudioDevice;
    EXPECT_EQ(Schedule->StartMinimised, C.StartMinimised) << C.AudioDevice;
    EXPECT_EQ(Schedule->Remote, C.Remote) << C.AudioDevice;
    EXPECT_TRUE(Schedule->Modified()) << C.AudioDevice;
  }
}

TEST_F(SettingsDialog, CancelEscAndEnterOnFirstOpeningChangeNothing) {
  struct Case {
    const char* Name;
    std::function<void(QWidget*)> Close;
  };
  // Cancel is focused when the dialog first opens, so Enter presses it rather than OK.
  const Case Cases[] = {
      {"Enter on first opening",
       [](QWidget* W) { QTest::keyClick(dialog_test::KeyTarget(W), Qt::Key_Return); }},
      {"Esc", [](QWidget* W) { QTest::keyClick(dialog_test::KeyTarget(W), Qt::Key_Escape); }},
      {"Cancel",
       [](QWidget* W) {
         QTest::mouseClick(W->findChild<QPushButton*>("btCancel"), Qt::LeftButton);
       }},
  };
  Schedule->SetAudioDevice(1);
  Schedule->MinimiseToTray = false;
  Schedule->StartMinimised = true;
  Schedule->SetModified(false);
  // The same three closings each follow the same changed controls, and none may reach the
  // schedule.
  for (const Case& C : Cases) {
    const int Result = Run([&](QWidget* Dialog) {
      Control<QComboBox>("edAudioOutput")->setCurrentIndex(2);
      Control<QCheckBox>("cbMinimiseToTray")->setChecked(true);
      Control<QCheckBox>("cbStartMinimised")->setChecked(false);
      // Only the Enter case depends on where the focus is.
      if (std::string(C.Name) == "Enter on first opening") {
        // Changing the controls by code moves no focus; Cancel must still hold it.
        EXPECT_EQ(Dialog->focusWidget(), Control<QPushButton>("btCancel"));
      }
      C.Close(Dialog);
    });
    // Rejected in every case, Enter included, because Cancel holds the focus.
    EXPECT_EQ(Result, QDialog::Rejected) << C.Name;
    EXPECT_EQ(Schedule->AudioDevice(), 1) << C.Name;
    EXPECT_FALSE(Schedule->MinimiseToTray) << C.Name;
    EXPECT_TRUE(Schedule->StartMinimised) << C.Name;
    EXPECT_FALSE(Schedule->Modified()) << C.Name;
    EXPECT_EQ(EventDevices(), (std::vector<int32_t>{1, 1, 1})) << C.Name;
  }
}

TEST_F(SettingsDialog, TabOrderStartsAtCancel) {
  // Cancel starts and ends the list: after OK the Tab key wraps back to it.
  const std::vector<QWidget*> Expected = {
      Control<QPushButton>("btCancel"),       Control<QComboBox>("edAudioOutput"),
      Control<QCheckBox>("cbMinimiseToTray"), Control<QCheckBox>("cbStartMinimised"),
      Control<QCheckBox>("cbStartAtLogin"),   Control<QLineEdit>("edAlertWebhook"),
      Control<QLineEdit>("edAlertCommand"),   Control<QSpinBox>("edAlertLateMs"),
      Control<QPushButton>("btTestAlert"),    Control<QLineEdit>("edRemoteAddress"),
      Control<QSpinBox>("edRemotePort"),      Control<QLineEdit>("edRemoteCertificate"),
      Control<QLineEdit>("edRemoteKey"),      Control<QPushButton>("btOK"),
      Control<QPushButton>("btCancel")};
  std::vector<QWidget*> Visited;
  Run([&](QWidget* Dialog) {
    Visited.push_back(Dialog->focusWidget());
    // From 1 because the first entry is the focus the dialog opens with.
    for (size_t i = 1; i < Expected.size(); ++i) {
      QTest::keyClick(dialog_test::KeyTarget(Dialog), Qt::Key_Tab);
      Visited.push_back(Dialog->focusWidget());
    }
    static_cast<QDialog*>(Dialog)->reject();
  });
  EXPECT_EQ(Visited, Expected);
  EXPECT_EQ(fDialog->windowTitle(), "Settings");
  EXPECT_TRUE(fDialog->windowFlags().testFlag(Qt::Tool));
  // A tool window with no close button, so the dialog is closed through its own buttons or the
  // keyboard.
  EXPECT_FALSE(fDialog->windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(Control<QComboBox>("edAudioOutput")->isEditable());
}

TEST_F(SettingsDialog, StartAtLoginWritesAndRemovesTheAutostartEntryOnlyOnOk) {
  // The entry lies under the temporary configuration folder, so no step touches the real one.
  const QString Entry = fConfig.filePath("autostart/example.veltrano.Sonarelle.desktop");
  struct Step {
    const char* Name;
    bool Tick;
    bool Ok;
    bool ShownBefore;
    bool EntryAfter;
  };
  // The autostart folder does not exist at first; the box shows what the folder holds.
  const Step Steps[] = {{"cancelled tick", true, false, false, false},
                        {"ticked", true, true, false, true},
                        {"cancelled untick", false, false, true, true},
                        {"unticked", false, true, true, false},
                        {"unticked again", false, true, false, false}};
  Schedule->SetModified(false);
  for (const Step& S : Steps) {
    // Starts opposite to what is expected, so an unset check box fails the check.
    bool Shown = !S.ShownBefore;
    Run([&](QWidget* Dialog) {
      Shown = Control<QCheckBox>("cbStartAtLogin")->isChecked();
      Control<QCheckBox>("cbStartAtLogin")->setChecked(S.Tick);
      QTest::mouseClick(Dialog->findChild<QPushButton*>(S.Ok ? "btOK" : "btCancel"),
                        Qt::LeftButton);
    });
    EXPECT_EQ(Shown, S.ShownBefore) << S.Name;
    EXPECT_EQ(QFileInfo::exists(Entry), S.EntryAfter) << S.Name;
    if (S.EntryAfter) {
      QFile File(Entry);
      ASSERT_TRUE(File.open(QIODevice::ReadOnly)) << S.Name;
      const QString Text = QString::fromUtf8(File.readAll());
      // The entry must start the program by its own path with --minimized.
      EXPECT_TRUE(
          Text.contains("\nExec=" + QCoreApplication::applicationFilePath() + " --minimized\n"))
          << Text.toStdString();
    }
  }
  // Writing or removing the entry leaves the schedule unmodified.
  EXPECT_FALSE(Schedule->Modified()) << "the entry is not part of the settings file";
}

TEST_F(SettingsDialog, AnAutostartEntryThatCannotBeWrittenIsReportedAndNothingApplied) {
  // A file where the autostart folder should be: root cannot write there either.
  QFile Blocker(fConfig.filePath("autostart"));
  ASSERT_TRUE(Blocker.open(QIODevice::WriteOnly));
  Blocker.close();
  Schedule->MinimiseToTray = false;
  bool StillOpen = false;
  testing::internal::CaptureStderr();
  const int Result = Run([&](QWidget* Dialog) {
    Control<QCheckBox>("cbMinimiseToTray")->setChecked(true);
    Control<QCheckBox>("cbStartAtLogin")->setChecked(true);
    QTest::mouseClick(Control<QPushButton>("btOK"), Qt::LeftButton);
    // Read right after the click: a dialog that refused OK is still visible.
    StillOpen = Dialog->isVisible();
    static_cast<QDialog*>(Dialog)->reject();
  });
  const std::string Reported = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(StillOpen);
  EXPECT_EQ(Result, QDialog::Rejected);
  EXPECT_NE(Reported.find(fConfig.filePath("autostart").toStdString()), std::string::npos)
      << Reported;
  // Nothing was applied, so the schedule keeps the flag it had.
  EXPECT_FALSE(Schedule->MinimiseToTray);
}

// Remote access is shown from the schedule, said where it is reachable as it is edited, and
// told back in the choice; the settings take it as a whole.
TEST_F(SettingsDialog, RemoteAccessIsShownEditedAndToldBack) {
  Schedule->Remote = {"0.0.0.0", 9000, "/etc/bells/cert.pem", "/etc/bells/key.pem"};
  struct Edit {
    const char* Address;
    int Port;
    const char* Certificate;
    const char* Key;
    const char* Reach;
  };
  // Each edit with the reach text it must produce: the stored address with a certificate and key
  // gives https without a fixed address, a padded address gives http once trimmed, an IPv6 address
  // is put in brackets, and an empty address turns remote access off.
  const Edit edits[] = {
      {"0.0.0.0", 9000, "/etc/bells/cert.pem", "/etc/bells/key.pem",
       "https://this computer's address:9000/"},
      {" 192.0.2.7 ", 8443, "", "", "http://192.0.2.7:8443/"},
      {"::1", 8380, "", "", "http://[::1]:8380/"},
      {"", 8380, "", "", "Remote access is off."},
  };
  std::vector<std::string> reached;
  bool shownAsStored = false;
  Run([&](QWidget*) {
    shownAsStored = Control<QLineEdit>("edRemoteAddress")->text() == "0.0.0.0" &&
                    Control<QSpinBox>("edRemotePort")->value() == 9000 &&
                    Control<QLineEdit>("edRemoteCertificate")->text() == "/etc/bells/cert.pem" &&
                    Control<QLineEdit>("edRemoteKey")->text() == "/etc/bells/key.pem";
    for (const Edit& edit : edits) {
      Control<QLineEdit>("edRemoteAddress")->setText(edit.Address);
      Control<QSpinBox>("edRemotePort")->setValue(edit.Port);
      Control<QLineEdit>("edRemoteCertificate")->setText(edit.Certificate);
      Control<QLineEdit>("edRemoteKey")->setText(edit.Key);
      // The label is read after every edit, so it must change as the fields are edited, before OK.
      reached.push_back(Control<QLabel>("laRemoteReach")->text().toStdString());
    }
    // The last but one kept.
    Control<QLineEdit>("edRemoteAddress")->setText(" 192.0.2.7 ");
    Control<QSpinBox>("edRemotePort")->setValue(8443);
    Control<QPushButton>("btOK")->click();
  });
  EXPECT_TRUE(shownAsStored);
  ASSERT_EQ(reached.size(), std::size(edits));
  for (size_t i = 0; i < reached.size(); ++i) {
    // Each reach text must contain the expected part, not equal it.
    EXPECT_NE(reached[i].find(edits[i].Reach), std::string::npos) << reached[i];
  }
  ApplySettings(*Schedule, fDialog->Choice());
  // The address is stored trimmed, and the emptied certificate and key are stored empty.
  EXPECT_EQ(Schedule->Remote, (TRemoteSettings{"192.0.2.7", 8443, "", ""}));
  // What was stored is what the next opening shows.
  std::string shown;
  Run([&](QWidget* Dialog) {
    shown = Control<QLineEdit>("edRemoteAddress")->text().toStdString() + ":" +
            std::to_string(Control<QSpinBox>("edRemotePort")->value());
    static_cast<QDialog*>(Dialog)->reject();
  });
  EXPECT_EQ(shown, "192.0.2.7:8443");
}

TEST_F(SettingsDialog, ACertificateWithoutItsKeyKeepsTheDialogOpen) {
  // Each of the two fields is filled alone once.
  for (const bool certificate : {true, false}) {
    SCOPED_TRACE(certificate ? "a certificate alone" : "a key alone");
    bool stillOpen = false;
    // Without a screen the refusal is written on standard error instead of shown.
    testing::internal::CaptureStderr();
    Run([&](QWidget* Dialog) {
      Control<QLineEdit>("edRemoteAddress")->setText("0.0.0.0");
      Control<QLineEdit>(certificate ? "edRemoteCertificate" : "edRemoteKey")->setText("/x.pem");
      Control<QPushButton>("btOK")->click();
      // Still visible after OK means the dialog refused to close.
      stillOpen = Dialog->isVisible();
      static_cast<QDialog*>(Dialog)->reject();
    });
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(stillOpen);
    EXPECT_NE(told.find("both the certificate and its key"), std::string::npos) << told;
  }
}

TEST_F(SettingsDialog, SetPasswordHandsThePasswordToTheStoreAndToldItsFailure) {
  // The button stays disabled until a password store is given.
  EXPECT_FALSE(Control<QPushButton>("btRemotePassword")->isEnabled()) << "no store: no password";
  std::vector<std::string> stored;
  std::string failure;
  // The store gives back an empty string on success or the failure text the test sets.
  fDialog->SetPasswordStore([&](const std::string& Password) {
    stored.push_back(Password);
    return failure;
  });
  struct Case {
    const char* Typed;
    bool Accept;
    const char* Failure;
    std::vector<std::string> Stored;
    const char* Told;  // the warning shown, "" for none
  };
  // A typed password is stored; a cancelled or empty one is never handed to the store; a store
  // that fails makes the dialog show a warning containing its text.
  const Case cases[] = {
      {"correct horse", true, "", {"correct horse"}, ""},
      {"cancelled", false, "", {}, ""},
      {"", true, "", {}, ""},
      {"full disk",
       true,
       "cannot write remote-password: No space left",
       {"full disk"},
       "No space left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Typed);
    stored.clear();
    failure = c.Failure;
    std::string told;
    bool hidden = false;
    Run([&](QWidget* Dialog) {
      // Registered inside the Settings action, before the button is clicked, because the password
      // dialog opens modally inside click().
      dialog_test::OnNextModal([&](QWidget* Ask) {
        auto* input = qobject_cast<QInputDialog*>(Ask);
        ASSERT_NE(input, nullptr);
        hidden = input->textEchoMode() == QLineEdit::Password;
        // Only cases that expect a warning wait for one.
        if (*c.Told != '\0') {
          // The warning comes once the password dialog has closed.
          dialog_test::OnNextModal([&](QWidget* Box) {
            for (const QLabel* label : Box->findChildren<QLabel*>()) {
              told += label->text().toStdString();
            }
            Box->close();
          });
        }
        // The typed text is set whether the dialog is then accepted or rejected, so only accepting
        // may store it.
        input->setTextValue(c.Typed);
        c.Accept ? input->accept() : input->reject();
      });
      Control<QPushButton>("btRemotePassword")->click();
      static_cast<QDialog*>(Dialog)->reject();
    });
    EXPECT_TRUE(hidden) << "typed without echo";
    EXPECT_EQ(stored, c.Stored);
    if (*c.Told != '\0') {
      EXPECT_NE(told.find(c.Told), std::string::npos) << told;
    }
  }
}

}  // namespace

namespace {

// The Alerts group shows the schedule's settings and gives back what it holds; an address or
// a command that cannot be used keeps the dialog open, said in the group, and unchanged
// fields give back the defaults, so a file without alerts is written as before.
TEST_F(SettingsDialog, TheAlertsGroupShowsChecksAndGivesBackWhereAlertsGo) {
  struct Case {
    const char* Name;
    const char* Webhook;
    const char* Command;
    bool Accepted;
    const char* Focus;  // the field a refusal puts the focus on
  };
  // Blank fields are given back as empty, a webhook must be http or https with a host, and a
  // command with an open quote is refused with the focus put on the field at fault.
  const Case cases[] = {
      {"untouched", "", "", true, ""},
      {"both", "https://hooks.example.org/bells", "mail -s \"Bell alert\" ops", true, ""},
      {"blanks only", "  ", "   ", true, ""},
      {"not http", "ftp://example.org/x", "", false, "edAlertWebhook"},
      {"no host", "https://", "", false, "edAlertWebhook"},
      {"open quote", "", "mail -s \"Bell", false, "edAlertCommand"},
  };
  for (const Case& c : cases) {
    Schedule->Alerts = TAlertSettings();
    // A non-default delay shows that the dialog reads the schedule's value.
    Schedule->Alerts.LateMs = 2500;
    TAlertSettings choice;
    QString said;
    QString focus;
    const int result = Run([&](QWidget* Dialog) {
      EXPECT_EQ(Control<QLineEdit>("edAlertWebhook")->text(), "") << c.Name;
      EXPECT_EQ(Control<QSpinBox>("edAlertLateMs")->value(), 2500) << c.Name;
      Control<QLineEdit>("edAlertWebhook")->setText(c.Webhook);
      Control<QLineEdit>("edAlertCommand")->setText(c.Command);
      Control<QSpinBox>("edAlertLateMs")->setValue(1000);
      QTest::mouseClick(Dialog->findChild<QPushButton*>("btOK"), Qt::LeftButton);
      // Still visible after OK means refused: the reason and the focused field are read before
      // Cancel closes it.
      if (Dialog->isVisible()) {
        said = Control<TElidingLabel>("laAlertStatus")->FullText();
        focus = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : "";
        QTest::mouseClick(Dialog->findChild<QPushButton*>("btCancel"), Qt::LeftButton);
      }
    });
    EXPECT_EQ(result == QDialog::Accepted, c.Accepted) << c.Name;
    if (c.Accepted) {
      choice = fDialog->AlertChoice();
      // The webhook and command are given back trimmed, so blanks alone become empty.
      EXPECT_EQ(choice.Webhook, QString(c.Webhook).trimmed().toStdString()) << c.Name;
      EXPECT_EQ(choice.Command, QString(c.Command).trimmed().toStdString()) << c.Name;
      EXPECT_EQ(choice.LateMs, 1000) << c.Name;
    } else {
      EXPECT_FALSE(said.isEmpty()) << c.Name;
      EXPECT_EQ(focus, c.Focus) << c.Name;
    }
  }
  // Opened on the defaults and left alone: the defaults come back, which write no Alerts.
  Schedule->Alerts = TAlertSettings();
  Run([](QWidget* Dialog) {
    QTest::mouseClick(Dialog->findChild<QPushButton*>("btOK"), Qt::LeftButton);
  });
  // Opened on the defaults and confirmed unchanged, the choice equals the defaults.
  EXPECT_EQ(fDialog->AlertChoice(), TAlertSettings());
  Schedule->Alerts = TAlertSettings{"https://hooks.example.org/bells", "", 1000};
  Run([&](QWidget* Dialog) {
    EXPECT_EQ(Control<QLineEdit>("edAlertWebhook")->text(), "https://hooks.example.org/bells");
    QTest::mouseClick(Dialog->findChild<QPushButton*>("btCancel"), Qt::LeftButton);
  });
}

// "Send Test Alert" sends by what the fields hold now, not yet stored, and says what came of
// it without holding the dialog.
TEST_F(SettingsDialog, SendTestAlertUsesTheFieldsAndSaysWhatHappened) {
  TTestHttpReceiver receiver;
  // A local HTTP receiver that counts the requests it gets and answers with Status.
  ASSERT_TRUE(receiver.Listen());
  Schedule->Alerts = TAlertSettings();
  QString refused;
  QString delivered;
  QString failed;
  Run([&](QWidget* Dialog) {
    auto* status = Control<TElidingLabel>("laAlertStatus");
    auto* send = Control<QPushButton>("btTestAlert");
    // With the webhook still empty the first click is refused and says why, sending nothing.
    QTest::mouseClick(send, Qt::LeftButton);
    refused = status->FullText();
    Control<QLineEdit>("edAlertWebhook")->setText(receiver.Url());
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_TRUE(receiver.WaitFor(1, 10000));
    // The button is disabled while a test alert is sent; enabled again means the result is in the
    // status.
    EXPECT_TRUE(QTest::qWaitFor([&] { return send->isEnabled(); }, 10000));
    delivered = status->FullText();
    // The next request is answered with an error status, which the status reports starting with
    // Failed.
    receiver.Status = 500;
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_TRUE(receiver.WaitFor(2, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return send->isEnabled(); }, 10000));
    failed = status->FullText();
    QTest::mouseClick(Dialog->findChild<QPushButton*>("btCancel"), Qt::LeftButton);
  });
  EXPECT_FALSE(refused.isEmpty());
  // Two requests: the refused click sent nothing.
  EXPECT_EQ(receiver.Bodies.size(), 2);
  EXPECT_FALSE(delivered.isEmpty());
  EXPECT_FALSE(delivered.startsWith("Failed")) << delivered.toStdString();
  EXPECT_TRUE(failed.startsWith("Failed")) << failed.toStdString();
  EXPECT_EQ(Schedule->Alerts, TAlertSettings()) << "cancelled: nothing stored";
}

}  // namespace
