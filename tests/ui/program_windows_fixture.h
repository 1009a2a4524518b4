#pragma once

// The program's four windows, built and torn down in the program's order, over a fresh
// schedule, a settings folder of the test's own and test outputs.

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "audio/engine/engine.h"
#include "model/project_classes.h"
#include "testsupport/test_output.h"
#include "ui/about_dialog.h"
#include "ui/editing_commands.h"
#include "ui/event_properties.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"

class ProgramWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fConfig.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(fConfig.path()));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    fEngine.emplace(TestDevices());
    fSavedSchedule = Schedule;
    fSchedule = std::make_unique<TSchedule>();
    Schedule = fSchedule.get();
    fSavedAsk = AskUser;
  }

  void TearDown() override {
    DestroyWindows();
    AskUser = fSavedAsk;
    fSchedule.reset();
    Schedule = fSavedSchedule;
    QLocale::setDefault(QLocale::system());
  }

  // The outputs the windows find; the first is device 1.
  virtual std::vector<testsupport::TestDeviceSpec> TestDevices() const { return {{"Test output"}}; }

  // Builds the windows as the program does, the main window first, the dialogs owned by it.
  TfmMain& CreateWindows() {
    fWindow = std::make_unique<TfmMain>();
    fmMain = fWindow.get();
    fEditor = std::make_unique<TfmEventProperties>(fmMain);
    fmEventProperties = fEditor.get();
    fAbout = std::make_unique<TfmAbout>(fmMain);
    fmAbout = fAbout.get();
    fSettings = std::make_unique<TfmSettings>(fmMain);
    fmSettings = fSettings.get();
    return *fWindow;
  }
  // Builds them and shows the main window as the program does right after.
  TfmMain& OpenWindows() {
    CreateWindows().ShowAtStart();
    return *fWindow;
  }
  // As the program ends: the dialogs first, as the main window would take them with it.
  void DestroyWindows() {
    fSettings.reset();
    fAbout.reset();
    fEditor.reset();
    fWindow.reset();
    fmSettings = nullptr;
    fmAbout = nullptr;
    fmEventProperties = nullptr;
    fmMain = nullptr;
  }

  QString Folder() const { return fConfig.path() + QStringLiteral("/Veltrano/Sonarelle"); }
  QString SettingsFile() const { return Folder() + QStringLiteral("/settings.xml"); }

  void WriteSettings(const char* Text) const {
    ASSERT_TRUE(QDir().mkpath(Folder()));
    QFile file(SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Text);
  }

  // First, so that it ends after the windows and the schedule.
  std::optional<testsupport::TestEngine> fEngine;
  QTemporaryDir fConfig;
  std::unique_ptr<TfmMain> fWindow;
  std::unique_ptr<TfmEventProperties> fEditor;
  std::unique_ptr<TfmAbout> fAbout;
  std::unique_ptr<TfmSettings> fSettings;

 private:
  TSchedule* fSavedSchedule = nullptr;
  std::unique_ptr<TSchedule> fSchedule;
  TAskUser fSavedAsk;
};
