/*
 * Edits one scheduled event in a fixed-layout dialog. LoadFromItem copies the owned TEvent into
 * the widgets when the program shows the dialog, and SaveToItem copies them back when OK goes
 * through. The audio file's length comes from a facts cache whose answer arrives later through
 * FileFactsLearnt; until then, setting the stop position and finishing OK are deferred through the
 * fStopFromLength and fOkWhenMeasured flags. FLoading marks stretches where code sets fields, so
 * the position checks and the file-change reset stay quiet. Preview plays the same Item with the
 * current playing fields and follows its status through callbacks guarded against the dialog's
 * destruction; closing stops it.
 */
#include "ui/event_properties.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimeEdit>
#include <QToolButton>

#include <tuple>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/output_choice.h"
#include "model/day_types.h"
#include "model/project_classes.h"
#include "support/time_display.h"
#include "ui/editing_commands.h"
#include "ui/event_rules.h"
#include "ui/event_target_group.h"
#include "ui/pictures.h"
#include "ui/spin_field.h"

TfmEventProperties* fmEventProperties = nullptr;

namespace {

// The fixed client size; every geometry below is given in these coordinates.
constexpr int kClientWidth = 358;
constexpr int kClientHeight = 325;

// Used both as the check boxes' captions and as their object names.
const char* const kDayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// The user's time format with seconds and without a time zone.
QString TimeFormatWithSeconds() {
  QString format = LongTimeFormatWithoutZone(QLocale());
  // A locale format without a seconds field could not show the stored seconds, so a 24-hour format
  // with seconds takes its place.
  if (!format.contains(QLatin1Char('s'))) {
    format = QStringLiteral("HH:mm:ss");
  }
  return format;
}

// A time typed over the whole field replaces it: typing starts again in the first section
// (the field alone would keep the sections the selection did not reach: 19:47:00 typed over
// 12:00:00 gave 00:47:00), and a whole time pasted is taken whole.
class TWholeTimeTyping : public QObject {
 public:
  // Parented to the field, so it is deleted with it; the caller still has to install it as the
  // field's event filter.
  explicit TWholeTimeTyping(QTimeEdit* Field) : QObject(Field), fField(Field) {}

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    // Only key presses on its own field are looked at.
    if (Watched != fField || Event->type() != QEvent::KeyPress) {
      return false;
    }
    auto* key = static_cast<QKeyEvent*>(Event);
    // A paste that parses as a time replaces the whole value and selects the hours. A paste that
    // does not parse is left to the field's own paste handling.
    if (key->matches(QKeySequence::Paste)) {
      const QTime pasted = ReadTime(QGuiApplication::clipboard()->text().trimmed());
      if (pasted.isValid()) {
        fField->setTime(pasted);
        fField->setSelectedSection(QDateTimeEdit::HourSection);
        return true;
      }
      return false;
    }
    const QString typed = key->text();
    // Keys with no text, such as arrows or Tab, pass untouched and leave the digit state as it
    // was.
    if (typed.isEmpty()) {
      return false;
    }
    if (!typed.at(0).isDigit()) {
      // The field moves on by itself once a section is full ("19" in the hours): the
      // separator typed after it would skip the next section.
      const bool moved = fLastWasDigit && fField->currentSectionIndex() != fSectionBeforeDigit;
      fLastWasDigit = false;
      // Letters pass even right after a digit, so AM/PM markers still reach the field.
      return moved && !typed.at(0).isLetter();
    }
    // When the selection covers the whole text, typing restarts in the first section instead of
    // the section under the cursor.
    QLineEdit* line = fField->findChild<QLineEdit*>();
    if (line != nullptr && line->hasSelectedText() &&
        line->selectedText().size() >= line->text().size()) {
      fField->setCurrentSection(fField->sectionAt(0));
      fField->setSelectedSection(fField->sectionAt(0));
    }
    fLastWasDigit = true;
    // Recorded after any jump to the first section, so the separator check compares against the
    // section this digit went into.
    fSectionBeforeDigit = fField->currentSectionIndex();
    return false;
  }

 private:
  // Tries the field's own format, then the locale's short format, then two fixed forms; the first
  // that parses wins. An invalid QTime means none did. For example, "7:05" fails under "H:mm:ss"
  // and gives 07:05 under "H:mm".
  QTime ReadTime(const QString& Text) const {
    const QLocale locale;
    for (const QString& format : {fField->displayFormat(), locale.timeFormat(QLocale::ShortFormat),
                                  QStringLiteral("H:mm:ss"), QStringLiteral("H:mm")}) {
      const QTime time = locale.toTime(Text, format);
      if (time.isValid()) {
        return time;
      }
    }
    return {};
  }

  QTimeEdit* fField;
  bool fLastWasDigit = false;
  int fSectionBeforeDigit = -1;
};

// Runs the file dialog modally and returns the chosen path, or an empty string on cancel; the
// dialog is freed on return.
QString DefaultAskAudioFile(QWidget* Owner) {
  const std::unique_ptr<QFileDialog> dialog = TfmEventProperties::CreateAudioFileDialog(Owner);
  if (dialog->exec() != QDialog::Accepted) {
    return {};
  }
  // value(0) gives an empty string when the list is empty.
  return dialog->selectedFiles().value(0);
}

}  // namespace

// A replaceable hook; btAudioFileSelectClick treats a null hook like a cancel.
TfmEventProperties::TAskAudioFile TfmEventProperties::AskAudioFile = DefaultAskAudioFile;

// One existing file, opened for reading, with the audio filter selected first; the caller owns the
// returned dialog.
std::unique_ptr<QFileDialog> TfmEventProperties::CreateAudioFileDialog(QWidget* Owner) {
  auto dialog =
      std::make_unique<QFileDialog>(Owner, QStringLiteral("Select audio file for this event"));
  const QStringList filters = {
      QStringLiteral("Audio Files (*.wav *.mp3 *.wma *.ogg *.aiff *.flac *.m4a *.mp4)"),
      QStringLiteral("All Files (*)")};
  dialog->setNameFilters(filters);
  dialog->selectNameFilter(filters.first());
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->selectFile(QString());
  return dialog;
}

TfmEventProperties::TfmEventProperties(QWidget* Parent)
    : QDialog(Parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  // The cache has to exist before anything asks for a file's length. It starts with a
  // default-constructed measurer, which SetLengthMeasurer can replace.
  SetLengthMeasurer({});
  setObjectName(QStringLiteral("fmEventProperties"));
  setWindowTitle(QStringLiteral("Event Properties"));
  setFixedSize(kClientWidth, kClientHeight);
  setSizeGripEnabled(false);
  // The fixed client area is laid out for the program's compact font.
  setFont(ProgramFont());

  // FormCreate
  Item = std::make_unique<TEvent>();

  // Sets the object name and hands the widget back, so a geometry call can follow in the same
  // statement.
  auto named = [](QWidget* Widget, const char* Name) {
    Widget->setObjectName(QLatin1String(Name));
    return Widget;
  };

  laTime = new QLabel(QStringLiteral("Event Time"), this);
  named(laTime, "laTime")->setGeometry(8, 2, 104, 14);
  edTime = new QTimeEdit(this);
  named(edTime, "edTime")->setGeometry(8, 16, 104, 22);
  // The display format is fixed once, from the locale in effect at construction.
  edTime->setDisplayFormat(TimeFormatWithSeconds());
  edTime->installEventFilter(new TWholeTimeTyping(edTime));

  laName = new QLabel(QStringLiteral("Event Name"), this);
  named(laName, "laName")->setGeometry(120, 2, 230, 14);
  edName = new QLineEdit(this);
  named(edName, "edName")->setGeometry(120, 16, 230, 22);

  edDaysOfWeek = new QGroupBox(QStringLiteral("Event Days"), this);
  named(edDaysOfWeek, "edDaysOfWeek")->setGeometry(8, 41, 342, 40);
  // The group and each day box open the same quick-pick menu on a right click.
  edDaysOfWeek->setContextMenuPolicy(Qt::CustomContextMenu);
  for (int i = 0; i < 7; ++i) {
    fDays[i] = new QCheckBox(QLatin1String(kDayNames[i]), edDaysOfWeek);
    // Seven boxes at 47-pixel steps: the last starts at 10 + 6 × 47 = 292 and ends at 338, inside
    // the 342-wide group.
    named(fDays[i], kDayNames[i])->setGeometry(10 + i * 47, 17, 46, 18);
    fDays[i]->setContextMenuPolicy(Qt::CustomContextMenu);
  }

  pmDaysOfWeek = new QMenu(this);
  pmDaysOfWeek->setObjectName(QStringLiteral("pmDaysOfWeek"));
  mnClear =
      pmDaysOfWeek->addAction(QStringLiteral("Clear"), this, &TfmEventProperties::mnClearClick);
  mnClear->setObjectName(QStringLiteral("mnClear"));
  mnEveryDay = pmDaysOfWeek->addAction(QStringLiteral("Every Day"), this,
                                       &TfmEventProperties::mnEveryDayClick);
  mnEveryDay->setObjectName(QStringLiteral("mnEveryDay"));
  mnWeekDays = pmDaysOfWeek->addAction(QStringLiteral("Week Days"), this,
                                       &TfmEventProperties::mnWeekDaysClick);
  mnWeekDays->setObjectName(QStringLiteral("mnWeekDays"));
  mnWeekend =
      pmDaysOfWeek->addAction(QStringLiteral("Weekend"), this, &TfmEventProperties::mnWeekendClick);
  mnWeekend->setObjectName(QStringLiteral("mnWeekend"));
  // Maps the click point from the widget that received it, so the menu opens under the pointer
  // whichever box was clicked.
  auto popupDays = [this](QWidget* Source) {
    connect(Source, &QWidget::customContextMenuRequested, this,
            [this, Source](const QPoint& Pos) { pmDaysOfWeek->popup(Source->mapToGlobal(Pos)); });
  };
  popupDays(edDaysOfWeek);
  for (QCheckBox* day : fDays) {
    popupDays(day);
  }

  // Right under the days, beside the file name's label, which leaves it the room.
  cbOnHolidays = new QCheckBox(QStringLiteral("Also on holidays"), this);
  named(cbOnHolidays, "cbOnHolidays")->setGeometry(230, 81, 120, 17);
  cbOnHolidays->setToolTip(QStringLiteral("Plays on the holidays of the schedule too"));

  // Under the sound's settings, the one free place of the fixed client area.
  btDayTypes = new QToolButton(this);
  named(btDayTypes, "btDayTypes")->setGeometry(230, 218, 120, 22);
  btDayTypes->setPopupMode(QToolButton::InstantPopup);
  btDayTypes->setToolButtonStyle(Qt::ToolButtonTextOnly);
  btDayTypes->setAccessibleName(QStringLiteral("Plays on days of type"));
  // Rebuilt by LoadDayTypes each time the item is loaded.
  pmDayTypes = new QMenu(btDayTypes);
  pmDayTypes->setObjectName(QStringLiteral("pmDayTypes"));
  btDayTypes->setMenu(pmDayTypes);

  laAudioFile = new QLabel(QStringLiteral("Filename"), this);
  named(laAudioFile, "laAudioFile")->setGeometry(8, 84, 218, 14);
  edAudioFile = new QLineEdit(this);
  named(edAudioFile, "edAudioFile")->setGeometry(8, 98, 290, 22);
  // A path may be typed or pasted; OK checks it as it checks a chosen one.
  edAudioFile->setPlaceholderText(QStringLiteral("Type or paste a path, or browse"));
  btAudioFileSelect = new QToolButton(this);
  named(btAudioFileSelect, "btAudioFileSelect")->setGeometry(302, 98, 22, 22);
  btAudioFileSelect->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
  // Tab skips the file buttons.
  btAudioFileSelect->setFocusPolicy(Qt::NoFocus);
  btAudioFileSelect->setToolTip(QStringLiteral("Select audio file"));
  btAudioFileClear = new QToolButton(this);
  named(btAudioFileClear, "btAudioFileClear")->setGeometry(328, 98, 22, 22);
  btAudioFileClear->setIcon(style()->standardIcon(QStyle::SP_LineEditClearButton));
  btAudioFileClear->setFocusPolicy(Qt::NoFocus);
  btAudioFileClear->setToolTip(QStringLiteral("Clear audio file"));
  // Turned on by loading or by a file change once the path is not empty.
  btAudioFileClear->setEnabled(false);

  // Builds a Start or Stop box: minute, second and millisecond fields with their unit labels
  // above, and SET and CLR buttons. The new widgets are handed back through the reference
  // parameters. SET starts disabled and is enabled only while previewing.
  auto positionGroup = [&](const char* Name, const char* Caption, int Top, TSpinField*& Min,
                           TSpinField*& Sec, TSpinField*& Ms, QPushButton*& Set,
                           QPushButton*& Clear, const char* Prefix, const char* SetName,
                           const char* ClearName) {
    auto* group = new QGroupBox(QLatin1String(Caption), this);
    named(group, Name)->setGeometry(8, Top, 216, 57);
    const QString prefix = QLatin1String(Prefix);
    Min = NewPositionField(group, 1);
    Min->setObjectName(prefix + QStringLiteral("Min"));
    Min->setGeometry(6, 29, 44, 22);
    Sec = NewPositionField(group, 2);
    Sec->setObjectName(prefix + QStringLiteral("Sec"));
    Sec->setGeometry(52, 29, 38, 22);
    Ms = NewPositionField(group, 3);
    Ms->setObjectName(prefix + QStringLiteral("Ms"));
    Ms->setGeometry(92, 29, 48, 22);
    // Each field's unit above it.
    for (auto [field, unit, suffix] :
         {std::tuple{Min, "min", "Min"}, std::tuple{Sec, "s", "Sec"}, std::tuple{Ms, "ms", "Ms"}}) {
      auto* label = new QLabel(QLatin1String(unit), group);
      // mid(2) drops the "ed" of the prefix, so "edAudioStart" gives labels named
      // "laAudioStartMin", "laAudioStartSec" and "laAudioStartMs".
      label->setObjectName(QStringLiteral("la") + prefix.mid(2) + QLatin1String(suffix));
      label->setGeometry(field->x(), 15, field->width(), 14);
      label->setBuddy(field);
    }
    Set = new QPushButton(QStringLiteral("SET"), group);
    named(Set, SetName)->setGeometry(143, 29, 34, 22);
    Set->setEnabled(false);
    Clear = new QPushButton(QStringLiteral("CLR"), group);
    named(Clear, ClearName)->setGeometry(178, 29, 34, 22);
    return group;
  };
  gbStartPosition = positionGroup(
      "gbStartPosition", "Start Position", 123, edAudioStartMin, edAudioStartSec, edAudioStartMs,
      btAudioSetStart, btAudioClearStart, "edAudioStart", "btAudioSetStart", "btAudioClearStart");
  gbStopPosition = positionGroup("gbStopPosition", "Stop Position", 182, edAudioEndMin,
                                 edAudioEndSec, edAudioEndMs, btAudioSetEnd, btAudioClearEnd,
                                 "edAudioEnd", "btAudioSetEnd", "btAudioClearEnd");

  gbAudio = new QGroupBox(QStringLiteral("Audio"), this);
  named(gbAudio, "gbAudio")->setGeometry(230, 123, 120, 90);
  edVolume = new TSpinField(gbAudio);
  named(edVolume, "edVolume")->setGeometry(6, 16, 44, 22);
  // Volume in dB, from -60 up to 0.
  edVolume->SetRange(-60, 0);
  laVolume = new QLabel(QStringLiteral("Volume dB"), gbAudio);
  named(laVolume, "laVolume")->setGeometry(52, 16, 66, 22);
  edAudioFadeInTime = new TSpinField(gbAudio);
  named(edAudioFadeInTime, "edAudioFadeInTime")->setGeometry(6, 41, 44, 22);
  // Fades are shown in seconds with decimals; LoadFromItem divides the stored milliseconds by
  // 1000.
  edAudioFadeInTime->SetDecimal();
  laFadeIn = new QLabel(QStringLiteral("Fade-In s"), gbAudio);
  named(laFadeIn, "laFadeIn")->setGeometry(52, 41, 66, 22);
  edAudioFadeOutTime = new TSpinField(gbAudio);
  named(edAudioFadeOutTime, "edAudioFadeOutTime")->setGeometry(6, 66, 44, 22);
  edAudioFadeOutTime->SetDecimal();
  laFadeOut = new QLabel(QStringLiteral("Fade-Out s"), gbAudio);
  named(laFadeOut, "laFadeOut")->setGeometry(52, 66, 66, 22);

  // The output target controls, filled and read through their own Load and Save.
  gbTarget = new TEventTargetGroup(this);
  gbTarget->setGeometry(8, 244, 342, 46);

  btPreview = new QPushButton(QStringLiteral("Preview"), this);
  named(btPreview, "btPreview")->setGeometry(8, 294, 84, 25);
  btPreview->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  btOK = new QPushButton(QStringLiteral("OK"), this);
  named(btOK, "btOK")->setGeometry(188, 294, 78, 25);
  btOK->setDefault(true);
  btCancel = new QPushButton(QStringLiteral("Cancel"), this);
  named(btCancel, "btCancel")->setGeometry(272, 294, 78, 25);

  connect(btAudioFileSelect, &QToolButton::clicked, this,
          &TfmEventProperties::btAudioFileSelectClick);
  connect(btAudioFileClear, &QToolButton::clicked, this,
          &TfmEventProperties::btAudioFileClearClick);
  connect(edAudioFile, &QLineEdit::textChanged, this, &TfmEventProperties::edAudioFileChange);
  connect(btAudioClearStart, &QPushButton::clicked, this,
          &TfmEventProperties::btAudioClearStartClick);
  connect(btAudioClearEnd, &QPushButton::clicked, this, &TfmEventProperties::btAudioClearEndClick);
  for (TSpinField* field : {edAudioStartMin, edAudioStartSec, edAudioStartMs}) {
    // Each start field passes itself along, so the check can step back exactly the field that
    // changed.
    connect(field, &TSpinField::Changed, this, [this, field] { CheckAudioStartPosition(field); });
  }
  for (TSpinField* field : {edAudioEndMin, edAudioEndSec, edAudioEndMs}) {
    // End fields are checked when a value is pasted into them.
    connect(field, &TSpinField::Pasted, this, [this, field] { CheckAudioEndPosition(field); });
  }
  connect(edVolume, &TSpinField::Changed, this, &TfmEventProperties::edVolumeChange);
  connect(btAudioSetStart, &QPushButton::clicked, this, &TfmEventProperties::btAudioSetStartClick);
  connect(btAudioSetEnd, &QPushButton::clicked, this, &TfmEventProperties::btAudioSetEndClick);
  connect(btPreview, &QPushButton::clicked, this, &TfmEventProperties::btPreviewClick);
  connect(btOK, &QPushButton::clicked, this, &TfmEventProperties::btOKClick);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Lets SaveToItem tell whether the user touched the time; time changes made during loading do
  // not count.
  connect(edTime, &QTimeEdit::timeChanged, this, [this] {
    if (!FLoading) {
      fTimeEdited = true;
    }
  });
}

TfmEventProperties::~TfmEventProperties() {
  // FormDestroy: the event goes first, while the controls its handler touches still exist.
  Item->OnStatusChange = nullptr;
  Item.reset();
}

// Tag picks the unit. Tag 1 is minutes, with no upper bound and up to three digits. Tag 2 is
// seconds, 0 to 59. Any other tag is milliseconds, 0 to 990 in steps of 10, shown with three
// digits.
TSpinField* TfmEventProperties::NewPositionField(QWidget* Parent, int Tag) {
  auto* field = new TSpinField(Parent);
  field->Tag = Tag;
  switch (Tag) {
    case 1:
      field->SetRange(0, std::nullopt);
      field->SetMaxLength(3);
      break;
    case 2:
      field->SetRange(0, 59);
      field->SetMaxLength(2);
      break;
    default:
      field->SetRange(0, 990);
      field->SetMaxLength(3);
      field->SetStep(10);
      field->SetDigits(3);
      break;
  }
  return field;
}

void TfmEventProperties::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // Only shows the program asks for reload the item and recentre the dialog; a spontaneous show,
  // such as restoring from minimized, keeps the user's edits and position.
  if (!Event->spontaneous()) {
    FormShow();
    CentreOverMainWindow();
  }
}

void TfmEventProperties::FormShow() {
  LoadFromItem();
}

// Centres on the owner's top window when it is visible, otherwise on the primary screen's
// available area, and stays put with neither. Example: an owner frame at (100,100) sized 800×600
// has centre (499,399), because QRect::center rounds down; a 360×350 frame then moves to
// (319,224).
void TfmEventProperties::CentreOverMainWindow() {
  QRect area;
  if (QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
      owner && owner->isVisible()) {
    area = owner->frameGeometry();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  } else {
    return;
  }
  const QRect frame = frameGeometry();
  move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

// Lists the normal day first, then each of the schedule's day types, then any stored names the
// schedule lacks, each as a checkable menu entry. An empty stored list means the normal day only.
void TfmEventProperties::LoadDayTypes() {
  pmDayTypes->clear();
  const std::vector<std::string>& marked = Item->DayTypes;
  auto isMarked = [&marked](const std::string& Name) {
    return std::find(marked.begin(), marked.end(), Name) != marked.end();
  };
  std::vector<std::string> names{kNormalDay};
  if (Schedule != nullptr) {
    for (const TDayType& type : Schedule->DayTypes.Items) {
      names.push_back(type.Name);
    }
  }
  // A name the schedule no longer has stays as it was stored, shown so it can be taken off.
  for (const std::string& name : marked) {
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  for (const std::string& name : names) {
    // The name goes in the data: a menu's text takes "&" for a key.
    QAction* action = pmDayTypes->addAction(
        QString::fromStdString(name).replace(QLatin1Char('&'), QStringLiteral("&&")));
    action->setData(QString::fromStdString(name));
    action->setCheckable(true);
    // Example: stored {} ticks only the normal entry; stored {"Exam"} ticks Exam and leaves the
    // normal entry unticked.
    action->setChecked(name == kNormalDay ? marked.empty() || isMarked(name) : isMarked(name));
    connect(action, &QAction::toggled, this, [this, action](bool Checked) {
      // An event plays on some kind of day: the last tick stays.
      const QList<QAction*> all = pmDayTypes->actions();
      // Unticking the last ticked entry ticks it again at once. That emits toggled with Checked
      // true, which refreshes the button text.
      if (!Checked && std::none_of(all.begin(), all.end(),
                                   [](const QAction* Other) { return Other->isChecked(); })) {
        action->setChecked(true);
        return;
      }
      ShowDayTypes();
    });
  }
  ShowDayTypes();
}

// Reads the names from the actions' data, not their text, so the doubled "&" never reaches the
// event. The normal day ticked on its own comes back as an empty list, the same form LoadDayTypes
// reads as normal.
std::vector<std::string> TfmEventProperties::ChosenDayTypes() const {
  std::vector<std::string> names;
  for (const QAction* action : pmDayTypes->actions()) {
    if (action->isChecked()) {
      names.push_back(action->data().toString().toStdString());
    }
  }
  if (names == std::vector<std::string>{kNormalDay}) {
    names.clear();
  }
  return names;
}

// Shows the ticked names comma-joined and elided to the button width less 12 pixels; the full list
// goes into the tooltip.
void TfmEventProperties::ShowDayTypes() {
  QStringList names;
  for (const QAction* action : pmDayTypes->actions()) {
    if (action->isChecked()) {
      names << action->data().toString();
    }
  }
  const QString text = names.join(QStringLiteral(", "));
  btDayTypes->setText(
      btDayTypes->fontMetrics().elidedText(text, Qt::ElideRight, btDayTypes->width() - 12));
  btDayTypes->setToolTip(QStringLiteral("Plays on days of type: %1").arg(text));
}

void TfmEventProperties::LoadFromItem() {
  // Loaded values go into the fields unchanged: no reaction may step them.
  FLoading = true;
  fStoredTime = Item->TimeSeconds;
  // A time that TimeShown rejects is shown as midnight; fStoredTime keeps the real value for
  // SaveToItem.
  edTime->setTime(event_rules::TimeShown(fStoredTime) ? TimeOfDay(SecondsToTime(fStoredTime))
                                                      : QTime(0, 0));
  // The timeChanged handler was already held off by FLoading; this also clears an edit left from
  // an earlier load.
  fTimeEdited = false;
  edName->setText(QString::fromStdString(Item->Name()));
  const bool days[7] = {Item->Mon, Item->Tue, Item->Wed, Item->Thu,
                        Item->Fri, Item->Sat, Item->Sun};
  for (int i = 0; i < 7; ++i) {
    fDays[i]->setChecked(days[i]);
  }
  cbOnHolidays->setChecked(Item->OnHolidays);
  LoadDayTypes();
  {
    // Blocked so that loading does not trigger the file-change reset; the length is asked for
    // once, below.
    const QSignalBlocker quiet(edAudioFile);
    edAudioFile->setText(QString::fromStdString(Item->AudioFile));
  }
  edVolume->SetValue(Item->Volume());
  SetAudioStartPosition(Item->RangeStart);
  SetAudioEndPosition(Item->RangeEnd);
  edAudioFadeInTime->SetDecimalValue(Item->FadeInTime / 1000.0);
  edAudioFadeOutTime->SetDecimalValue(Item->FadeOutTime / 1000.0);
  // Without a schedule, the target group gets no zones.
  gbTarget->Load(*Item, Schedule != nullptr ? Schedule->Zones : std::vector<TZone>{},
                 ListedOutputs());
  FLoading = false;
  // Deferred actions left from an earlier load are dropped.
  fStopFromLength = false;
  fOkWhenMeasured = false;
  ShowAudioFileLength();
  btAudioFileClear->setEnabled(!edAudioFile->text().isEmpty());
  // Every load starts out of preview mode.
  SetPreviewMode(false);
}

void TfmEventProperties::SaveToItem() {
  // TimeToStore gets the stored seconds, the edited flag and the field's time, so it can choose
  // between the stored value and the shown one.
  Item->TimeSeconds =
      event_rules::TimeToStore(fStoredTime, fTimeEdited, SecondsSinceMidnight(edTime->time()));
  Item->SetName(edName->text().toStdString());
  Item->Mon = fDays[0]->isChecked();
  Item->Tue = fDays[1]->isChecked();
  Item->Wed = fDays[2]->isChecked();
  Item->Thu = fDays[3]->isChecked();
  Item->Fri = fDays[4]->isChecked();
  Item->Sat = fDays[5]->isChecked();
  Item->Sun = fDays[6]->isChecked();
  Item->OnHolidays = cbOnHolidays->isChecked();
  // The same kinds in another order are kept as stored, so an untouched event is written as
  // it was read.
  std::vector<std::string> chosen = ChosenDayTypes();
  // Example: stored {"B","A"} and chosen {"A","B"} sort equal, so the stored order stays. A stored
  // list holding only the normal day compares as empty, like ChosenDayTypes' result.
  std::vector<std::string> stored = Item->DayTypes;
  if (stored == std::vector<std::string>{kNormalDay}) {
    stored.clear();
  }
  std::sort(chosen.begin(), chosen.end());
  std::sort(stored.begin(), stored.end());
  if (chosen != stored) {
    Item->DayTypes = ChosenDayTypes();
  }
  gbTarget->Save(*Item);
  Item->AudioFile = edAudioFile->text().toStdString();
  Item->SetVolume(edVolume->Value());
  Item->RangeEnd = GetAudioEndPosition();
  Item->RangeStart = GetAudioStartPosition();
  // Fades shown in seconds are stored as rounded milliseconds.
  Item->FadeInTime = event_rules::RoundToMilliseconds(edAudioFadeInTime->DecimalValue());
  Item->FadeOutTime = event_rules::RoundToMilliseconds(edAudioFadeOutTime->DecimalValue());
}

namespace {

// Joins minutes, seconds and milliseconds into one position in milliseconds.
int32_t PositionOf(const TSpinField* Min, const TSpinField* Sec, const TSpinField* Ms) {
  return event_rules::JoinPosition(Min->Value(), Sec->Value(), Ms->Value());
}

// The reverse: splits a millisecond position across the three fields.
void ShowPosition(int32_t Ms, TSpinField* Min, TSpinField* Sec, TSpinField* MsField) {
  const event_rules::TPositionParts parts = event_rules::SplitPosition(Ms);
  Min->SetValue(parts.Min);
  Sec->SetValue(parts.Sec);
  MsField->SetValue(parts.Ms);
}

}  // namespace

int32_t TfmEventProperties::GetAudioStartPosition() const {
  return PositionOf(edAudioStartMin, edAudioStartSec, edAudioStartMs);
}

int32_t TfmEventProperties::GetAudioEndPosition() const {
  return PositionOf(edAudioEndMin, edAudioEndSec, edAudioEndMs);
}

void TfmEventProperties::SetAudioStartPosition(int32_t Ms) {
  ShowPosition(Ms, edAudioStartMin, edAudioStartSec, edAudioStartMs);
}

void TfmEventProperties::SetAudioEndPosition(int32_t Ms) {
  ShowPosition(Ms, edAudioEndMin, edAudioEndSec, edAudioEndMs);
}

// Index 0 is Monday through 6 for Sunday, the order of kDayNames.
bool TfmEventProperties::Day(int Index) const {
  return fDays[Index]->isChecked();
}

void TfmEventProperties::SetDay(int Index, bool Value) {
  fDays[Index]->setChecked(Value);
}

void TfmEventProperties::SetDays(bool Mon, bool Tue, bool Wed, bool Thu, bool Fri, bool Sat,
                                 bool Sun) {
  const bool days[7] = {Mon, Tue, Wed, Thu, Fri, Sat, Sun};
  for (int i = 0; i < 7; ++i) {
    fDays[i]->setChecked(days[i]);
  }
}

void TfmEventProperties::mnClearClick() {
  SetDays(false, false, false, false, false, false, false);
}
void TfmEventProperties::mnEveryDayClick() {
  SetDays(true, true, true, true, true, true, true);
}
void TfmEventProperties::mnWeekDaysClick() {
  SetDays(true, true, true, true, true, false, false);
}
void TfmEventProperties::mnWeekendClick() {
  SetDays(false, false, false, false, false, true, true);
}

void TfmEventProperties::btAudioFileSelectClick() {
  // An empty answer, from a cancel or a missing hook, leaves the field as it was.
  const QString file = AskAudioFile ? AskAudioFile(this) : QString();
  if (!file.isEmpty()) {
    edAudioFile->setText(file);
  }
}

void TfmEventProperties::btAudioFileClearClick() {
  // The clear goes through textChanged, so it resets the positions like any other file change.
  edAudioFile->clear();
}

// Each answer from the cache reaches FileFactsLearnt together with the path it was asked for.
void TfmEventProperties::SetLengthMeasurer(TAudioFileFactsCache::TMeasure Measure) {
  fFileFactsCache = std::make_unique<TAudioFileFactsCache>(
      this,
      [this](const QString& Path, const TAudioFileFacts& Facts) { FileFactsLearnt(Path, Facts); },
      std::move(Measure));
}

void TfmEventProperties::ShowAudioFileLength() {
  const QString path = edAudioFile->text();
  // An empty path is answered at once with default facts, without asking the cache.
  if (path.isEmpty()) {
    FileFactsLearnt(path, {});
    return;
  }
  // Typing asks for every prefix; only the answer for what the field holds counts.
  fFileFacts.reset();
  // The label shows a pending length until FileFactsLearnt gets facts for this path.
  laAudioFile->setText(QStringLiteral("Filename [Length: ...]"));
  fFileFactsCache->Ask(path);
}

void TfmEventProperties::FileFactsLearnt(const QString& Path, const TAudioFileFacts& Facts) {
  // Answers for a path the field no longer holds are dropped.
  if (Path != edAudioFile->text()) {
    return;
  }
  fFileFacts = Facts;
  laAudioFile->setText(
      Facts.Readable ? QStringLiteral("Filename [Length: %1]")
                           .arg(QString::fromStdString(FormatMilliseconds(Facts.LengthMs, "--", 3)))
                     : QStringLiteral("Filename"));
  // A pending stop-from-length now sets the stop position. For that call, FLoading takes the value
  // of fStopFromLengthQuietly and is restored afterwards: a CLR request runs quietly, a file
  // change does not.
  if (fStopFromLength) {
    fStopFromLength = false;
    const bool loading = FLoading;
    FLoading = fStopFromLengthQuietly;
    SetAudioEndPosition(Facts.LengthMs);
    FLoading = loading;
  }
  // A deferred OK runs now; fFileFacts is set, so btOKClick goes through to its checks.
  if (fOkWhenMeasured) {
    fOkWhenMeasured = false;
    btOKClick();
  }
}

void TfmEventProperties::edAudioFileChange() {
  // Always asks for the length again; a change made by code during loading stops right after.
  ShowAudioFileLength();
  if (FLoading) {
    return;
  }
  SetAudioStartPosition(0);
  // A user change resets start to 0 and sets stop to the file's length. If ShowAudioFileLength
  // already holds facts, as it does at once for an empty path, that happens now; otherwise
  // FileFactsLearnt does it when the length comes in.
  if (fFileFacts) {
    SetAudioEndPosition(fFileFacts->LengthMs);
  } else {
    fStopFromLength = true;
    fStopFromLengthQuietly = false;
  }
  btAudioFileClear->setEnabled(!edAudioFile->text().isEmpty());
}

void TfmEventProperties::btAudioClearStartClick() {
  SetAudioStartPosition(0);
}

void TfmEventProperties::btAudioClearEndClick() {
  // Without a length yet, the request waits and is applied quietly by FileFactsLearnt.
  if (!fFileFacts) {
    fStopFromLength = true;
    fStopFromLengthQuietly = true;
    return;
  }
  // FLoading around the set keeps the end checks from reacting to it.
  FLoading = true;
  SetAudioEndPosition(fFileFacts->LengthMs);
  FLoading = false;
}

// Positions in milliseconds and fades in seconds, as the fields show them.
event_rules::TRange TfmEventProperties::Range() const {
  return {GetAudioStartPosition(), GetAudioEndPosition(), edAudioFadeInTime->DecimalValue(),
          edAudioFadeOutTime->DecimalValue()};
}

void TfmEventProperties::CheckAudioStartPosition(TSpinField* Sender) {
  if (FLoading) {
    return;
  }
  // When the fades would overlap, the field that changed is stepped with SmartStep(false);
  // CheckAudioEndPosition uses true for the same case.
  if (event_rules::FadesOverlap(Range())) {
    Sender->SmartStep(false);
  }
}

void TfmEventProperties::CheckAudioEndPosition(TSpinField* Sender) {
  if (FLoading) {
    return;
  }
  // While the file is measured only the fades are checked; its length comes later.
  if (!fFileFacts) {
    if (event_rules::FadesOverlap(Range())) {
      Sender->SmartStep(true);
    }
    return;
  }
  const int32_t length = fFileFacts->LengthMs;
  // A measured length of 0 pins both positions to 0.
  if (length == 0) {
    SetAudioStartPosition(0);
    SetAudioEndPosition(0);
    return;
  }
  if (event_rules::FadesOverlap(Range())) {
    Sender->SmartStep(true);
  }
  // Range() is read again, so this check sees any step the overlap check just made.
  if (event_rules::StopPastLength(Range(), length)) {
    Sender->SmartStep(false);
  }
}

// Copies only what affects playback, so a preview plays what is shown without storing the name,
// days or time.
void TfmEventProperties::CopyPlayingFieldsToItem() {
  Item->AudioFile = edAudioFile->text().toStdString();
  Item->SetVolume(edVolume->Value());
  Item->RangeStart = GetAudioStartPosition();
  Item->RangeEnd = GetAudioEndPosition();
  Item->FadeInTime = event_rules::RoundToMilliseconds(edAudioFadeInTime->DecimalValue());
  Item->FadeOutTime = event_rules::RoundToMilliseconds(edAudioFadeOutTime->DecimalValue());
}

void TfmEventProperties::ShowPreviewButton(bool Shown) {
  btPreview->setVisible(Shown);
}

void TfmEventProperties::btPreviewClick() {
  // Works as a toggle: any status other than stopped means stop. Otherwise it installs the
  // callbacks, copies the playing fields and plays.
  if (Item->Status() != csStopped) {
    Item->Stop();
    return;
  }
  // The handler travels with copies of Item; it must not outlive this dialog.
  QPointer<TfmEventProperties> self(this);
  Item->OnStatusChange = [self](int32_t UID, TCueStatus Status) {
    if (self) {
      // Status reports switch the button between Preview and Stop.
      self->ItemStatusChanged(UID, Status);
    }
  };
  // Told at once, or once the file has been tried off this thread.
  Item->OnPlayFailed = [self](int32_t, const std::string& Reason) {
    if (self) {
      // A warning with OK only, centred on the dialog.
      AskUser(self.data(), "The preview cannot play: " + Reason, mtWarning, poOwnerFormCenter,
              MsgDlgButton(mbOK), mbOK);
    }
  };
  CopyPlayingFieldsToItem();
  Item->Play();
}

void TfmEventProperties::ItemStatusChanged(int32_t, TCueStatus Status) {
  // Other statuses leave the mode as it is.
  if (Status == csStopped) {
    SetPreviewMode(false);
  } else if (Status == csPlaying) {
    SetPreviewMode(true);
  }
}

// The fades are locked while playing, and SET works only then, because it reads the playing
// position.
void TfmEventProperties::SetPreviewMode(bool Previewing) {
  btPreview->setText(Previewing ? QStringLiteral("Stop") : QStringLiteral("Preview"));
  btPreview->setIcon(
      style()->standardIcon(Previewing ? QStyle::SP_MediaStop : QStyle::SP_MediaPlay));
  edAudioFadeInTime->setEnabled(!Previewing);
  edAudioFadeOutTime->setEnabled(!Previewing);
  btAudioSetStart->setEnabled(Previewing);
  btAudioSetEnd->setEnabled(Previewing);
}

void TfmEventProperties::edVolumeChange() {
  // Applied live only while playing; otherwise the new value takes effect with the next Play or
  // OK.
  if (Item->Status() == csPlaying) {
    Item->SetLiveVolume(event_rules::LiveVolume(edVolume->Value()));
  }
}

void TfmEventProperties::btAudioSetStartClick() {
  // Takes the current playback position; the button is enabled only in preview mode.
  SetAudioStartPosition(Item->Position());
}

void TfmEventProperties::btAudioSetEndClick() {
  SetAudioEndPosition(Item->Position());
}

void TfmEventProperties::btOKClick() {
  // The checks below need the file's length: OK finishes once it is in, the dialog meanwhile
  // stays live.
  if (!fFileFacts) {
    fOkWhenMeasured = true;
    return;
  }
  // Saved before the checks, so SoundFacts reads the item's stored range and fades; after Go Back
  // the item already holds the fields' values.
  SaveToItem();
  // The defaults editor holds no event of its own: no file or day is the usual case there.
  if (!btPreview->isHidden()) {
    const std::vector<std::string> problems = event_rules::SoundProblems(SoundFacts());
    if (!problems.empty()) {
      std::string text = "This event can never sound:\n";
      for (const std::string& problem : problems) {
        text += "\n- " + problem;
      }
      text += "\n\nGo back and change it, or keep it as it is?";
      const TButtonVerbs verbs{{mbYes, "&Go Back"}, {mbNo, "&Keep It"}};
      // Any answer but No returns to the dialog without closing it.
      if (AskUser(this, text, mtWarning, poOwnerFormCenter, mbYes | mbNo, mbYes) != mrNo) {
        return;
      }
    }
  }
  accept();
}

// Mixes the widgets' state (file path and days) with the Item's saved range and fades, so it is
// only right after SaveToItem. A file counts as existing only once measured facts say it is a
// file.
event_rules::TSoundFacts TfmEventProperties::SoundFacts() const {
  const QString path = edAudioFile->text();
  event_rules::TSoundFacts facts;
  facts.HasFile = !path.isEmpty();
  facts.FileExists = facts.HasFile && fFileFacts && fFileFacts->IsFile;
  facts.Length = facts.FileExists ? fFileFacts->LengthMs : 0;
  facts.AnyDay = std::any_of(std::begin(fDays), std::end(fDays),
                             [](const QCheckBox* Day) { return Day->isChecked(); });
  facts.Start = Item->RangeStart;
  facts.Stop = Item->RangeEnd;
  facts.FadeIn = Item->FadeInTime;
  facts.FadeOut = Item->FadeOutTime;
  return facts;
}

// Every close (OK, Cancel, Esc) drops the deferred actions, so a late length answer cannot press
// OK on a closed dialog. FormClose then stops any preview.
void TfmEventProperties::done(int Result) {
  fOkWhenMeasured = false;
  fStopFromLength = false;
  QDialog::done(Result);
  FormClose();
}

void TfmEventProperties::FormClose() {
  Item->Stop();
}
