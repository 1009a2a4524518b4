#pragma once

// A fresh event properties dialog per test, driven through its controls by object name.

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ui/editing_commands.h"
#include "ui/event_properties.h"
#include "ui/spin_field.h"

static void PrintTo(const QString& Text, std::ostream* Out) {
  *Out << Text.toStdString();
}

class EventPropertiesTest : public ::testing::Test {
 public:
  void SetUp() override {
    savedLocale = QLocale();
    QLocale::setDefault(QLocale::c());
    savedAsk = TfmEventProperties::AskAudioFile;
    TfmEventProperties::AskAudioFile = [this](QWidget*) {
      ++asked;
      return chosenFile;
    };
    savedAskUser = AskUser;
    // The warnings are answered here: "keep it as it is" unless a test says otherwise.
    AskUser = [this](QWidget*, const std::string& Text, TMsgDlgType, TPosition, TMsgDlgButtons,
                     TMsgDlgBtn) {
      warnings.push_back(Text);
      return warningAnswer;
    };
    dialog = std::make_unique<TfmEventProperties>();
    item = dialog->Item.get();
  }

  void TearDown() override {
    dialog.reset();
    TfmEventProperties::AskAudioFile = savedAsk;
    AskUser = savedAskUser;
    QLocale::setDefault(savedLocale);
  }

  // Shows the dialog (which loads Item) and makes it the active window.
  void Open() {
    dialog->show();
    QApplication::setActiveWindow(dialog.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    Settle();
  }

  // The file is checked and measured off the UI thread: what shows it is read once it is in.
  void Settle() {
    QElapsedTimer waited;
    waited.start();
    while (dialog->MeasuringFile() && waited.elapsed() < 10000) {
      QTest::qWait(5);
    }
    EXPECT_FALSE(dialog->MeasuringFile());
  }

  template <class T>
  T* Find(const char* Name) {
    T* found = dialog->findChild<T*>(QLatin1String(Name));
    EXPECT_NE(found, nullptr) << Name;
    return found;
  }
  TSpinField* Field(const char* Name) { return Find<TSpinField>(Name); }
  QString Text(const char* Name) { return Field(Name)->text(); }
  QString Label() {
    Settle();
    return Find<QLabel>("laAudioFile")->text();
  }
  void Click(const char* Name) {
    QTest::mouseClick(Find<QAbstractButton>(Name), Qt::LeftButton);
    Settle();
  }

  // The three fields of a position as "m:s:ms", e.g. Position("edAudioStart").
  QString Position(const std::string& Prefix) {
    Settle();
    return Field((Prefix + "Min").c_str())->text() + ':' + Field((Prefix + "Sec").c_str())->text() +
           ':' + Field((Prefix + "Ms").c_str())->text();
  }

  void ChooseFile(const std::string& Path) {
    chosenFile = QString::fromStdString(Path);
    Click("btAudioFileSelect");
  }

  // Selects the whole field and pastes Text from the clipboard with the keyboard.
  void PasteInto(const char* Name, const QString& Text) {
    TSpinField* field = Field(Name);
    field->setFocus();
    field->Editor()->selectAll();
    QGuiApplication::clipboard()->setText(Text);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  }

  void TypeInto(const char* Name, const QString& Text) {
    TSpinField* field = Field(Name);
    field->setFocus();
    field->Editor()->selectAll();
    QTest::keyClicks(field, Text);
  }

  std::unique_ptr<TfmEventProperties> dialog;
  TEvent* item = nullptr;
  QString chosenFile;
  int asked = 0;
  // What the dialog asked or warned through AskUser, and the answer it gets.
  std::vector<std::string> warnings;
  TModalResult warningAnswer = mrNo;

 private:
  QLocale savedLocale;
  TfmEventProperties::TAskAudioFile savedAsk;
  TAskUser savedAskUser;
};
