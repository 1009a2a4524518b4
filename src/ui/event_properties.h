#pragma once

// The event properties dialog: edits the working event Item, previews it and takes the start
// and stop positions from the playing sound. Callers copy into Item before showing and out
// of it after OK.

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "audio/file_facts.h"
#include "model/project_classes.h"
#include "ui/event_rules.h"

class QAction;
class QCheckBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimeEdit;
class QToolButton;
class TEventTargetGroup;
class TSpinField;

class TfmEventProperties : public QDialog {
  Q_OBJECT

 public:
  explicit TfmEventProperties(QWidget* Parent = nullptr);
  ~TfmEventProperties() override;

  // Asks the user for an audio file; an empty result means cancelled. Replaceable so that
  // tests choose a file without a modal dialog.
  using TAskAudioFile = std::function<QString(QWidget* Owner)>;
  static TAskAudioFile AskAudioFile;
  static std::unique_ptr<QFileDialog> CreateAudioFileDialog(QWidget* Owner);

  std::unique_ptr<TEvent> Item;

  void LoadFromItem();
  void SaveToItem();
  int32_t GetAudioStartPosition() const;
  int32_t GetAudioEndPosition() const;
  void SetAudioStartPosition(int32_t Ms);
  void SetAudioEndPosition(int32_t Ms);
  bool Loading() const { return FLoading; }
  // The file is checked and measured off the UI thread; true until the facts of the file
  // the field names are in.
  bool MeasuringFile() const { return !fFileFacts.has_value(); }
  // Replaces how a file's length is measured (tests slow it down); clears what was learnt.
  void SetLengthMeasurer(TAudioFileFactsCache::TMeasure Measure);

  void mnClearClick();
  void mnEveryDayClick();
  void mnWeekDaysClick();
  void mnWeekendClick();
  bool Day(int Index) const;
  void SetDay(int Index, bool Value);

  void btAudioFileSelectClick();
  void btAudioFileClearClick();
  void edAudioFileChange();
  void btAudioClearStartClick();
  void btAudioClearEndClick();
  void CheckAudioStartPosition(TSpinField* Sender);
  void CheckAudioEndPosition(TSpinField* Sender);

  void btPreviewClick();
  void ItemStatusChanged(int32_t UID, TCueStatus Status);
  void SetPreviewMode(bool Previewing);
  void edVolumeChange();
  void btAudioSetStartClick();
  void btAudioSetEndClick();
  void btOKClick();

  void done(int Result) override;
  // The defaults editor has nothing to preview.
  void ShowPreviewButton(bool Shown);

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  QLabel* laTime;
  QTimeEdit* edTime;
  QLabel* laName;
  QLineEdit* edName;
  QGroupBox* edDaysOfWeek;
  QMenu* pmDaysOfWeek;
  QAction* mnClear;
  QAction* mnEveryDay;
  QAction* mnWeekDays;
  QAction* mnWeekend;
  QLabel* laAudioFile;
  QLineEdit* edAudioFile;
  QToolButton* btAudioFileSelect;
  QToolButton* btAudioFileClear;
  QGroupBox* gbStartPosition;
  TSpinField* edAudioStartMin;
  TSpinField* edAudioStartSec;
  TSpinField* edAudioStartMs;
  QPushButton* btAudioSetStart;
  QPushButton* btAudioClearStart;
  QGroupBox* gbStopPosition;
  TSpinField* edAudioEndMin;
  TSpinField* edAudioEndSec;
  TSpinField* edAudioEndMs;
  QPushButton* btAudioSetEnd;
  QPushButton* btAudioClearEnd;
  QGroupBox* gbAudio;
  TSpinField* edVolume;
  QLabel* laVolume;
  TSpinField* edAudioFadeInTime;
  QLabel* laFadeIn;
  TSpinField* edAudioFadeOutTime;
  QLabel* laFadeOut;
  QPushButton* btPreview;
  QPushButton* btOK;
  QPushButton* btCancel;

  void FormShow();
  void FormClose();
  void CentreOverMainWindow();
  // Asks for the facts of the file the field names; the label tells them once they are in.
  void ShowAudioFileLength();
  void FileFactsLearnt(const QString& Path, const TAudioFileFacts& Facts);
  void SetDays(bool Mon, bool Tue, bool Wed, bool Thu, bool Fri, bool Sat, bool Sun);
  void CopyPlayingFieldsToItem();
  TSpinField* NewPositionField(QWidget* Parent, int Tag);
  event_rules::TRange Range() const;
  // What the fields hold, after SaveToItem.
  event_rules::TSoundFacts SoundFacts() const;

  QCheckBox* fDays[7] = {};
  QCheckBox* cbOnHolidays = nullptr;
  // The kinds of day the event plays on ("Normal" and the schedule's day types): ticks in the
  // menu of one button, which shows them.
  QToolButton* btDayTypes = nullptr;
  QMenu* pmDayTypes = nullptr;
  void LoadDayTypes();
  // The names ticked, Normal first, then the schedule's order; empty for Normal alone, as
  // stored.
  std::vector<std::string> ChosenDayTypes() const;
  void ShowDayTypes();
  TEventTargetGroup* gbTarget = nullptr;
  bool FLoading = false;
  // The time loaded: one past the day is kept on OK unless the user sets one.
  uint32_t fStoredTime = 0;
  bool fTimeEdited = false;
  std::unique_ptr<TAudioFileFactsCache> fFileFactsCache;
  // Of the file the field names; none while they are being learnt.
  std::optional<TAudioFileFacts> fFileFacts;
  // What waits for the length: the stop position (a new file, or its clear button), and OK.
  bool fStopFromLength = false;
  bool fStopFromLengthQuietly = false;
  bool fOkWhenMeasured = false;
};

extern TfmEventProperties* fmEventProperties;
