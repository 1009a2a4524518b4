#include "ui/holidays_dialog.h"

#include <QAction>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTimeZone>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "app/schedule_session.h"
#include "model/clock.h"
#include "model/day_plan.h"
#include "model/project_classes.h"
#include "support/time_display.h"
#include "ui/application.h"

namespace {

// Marking a range day by day: a range longer than this is marked only this far.
constexpr int kMaxMarkedDays = 3 * 366;

// As in the settings file and the date fields: unambiguous in every locale.
QString DateText(QDate Day) {
  return Day.toString(Qt::ISODate);
}

QString Lines(const std::vector<std::string>& Lines) {
  QStringList text;
  for (const std::string& line : Lines) {
    text << QString::fromStdString(line);
  }
  return text.join(QLatin1Char('\n'));
}

QString DefaultAskCalendarFile(QWidget* Owner) {
  return QFileDialog::getOpenFileName(Owner, QStringLiteral("Import holidays"), QString(),
                                      QStringLiteral("iCalendar files (*.ics);;All Files (*)"));
}

template <typename T>
T* Named(T* Widget, const char* Name) {
  Widget->setObjectName(QLatin1String(Name));
  return Widget;
}

}  // namespace

TfmHolidays::TAskCalendarFile TfmHolidays::AskCalendarFile = DefaultAskCalendarFile;

TfmHolidays::TfmHolidays(QWidget* Parent) : QDialog(Parent) {
  fSession = TScheduleSession::Of(*Schedule);
  if (fSession == nullptr) {
    fSession = new TScheduleSession(*Schedule, TScheduleSession::TSaving::None, this);
  }
  setObjectName(QStringLiteral("fmHolidays"));
  setWindowTitle(QStringLiteral("Holidays"));

  lvHolidays = Named(new QTreeWidget(this), "lvHolidays");
  lvHolidays->setHeaderLabels(
      {QStringLiteral("Name"), QStringLiteral("From"), QStringLiteral("To")});
  lvHolidays->setRootIsDecorated(false);
  lvHolidays->setSelectionMode(QAbstractItemView::SingleSelection);
  lvHolidays->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  lvHolidays->header()->setStretchLastSection(false);
  lvHolidays->setMinimumWidth(320);

  edHolidayName = Named(new QLineEdit(this), "edHolidayName");
  edFrom = Named(new QDateEdit(this), "edFrom");
  edTo = Named(new QDateEdit(this), "edTo");
  for (QDateEdit* edit : {edFrom, edTo}) {
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    edit->setDate(WallClockNow().date());
  }
  auto* fields = new QGridLayout;
  auto addField = [this, fields](const char* Name, const char* Caption, QWidget* Field) {
    auto* label = Named(new QLabel(QString::fromUtf8(Caption), this), Name);
    label->setBuddy(Field);
    const int row = fields->rowCount();
    fields->addWidget(label, row, 0);
    fields->addWidget(Field, row, 1);
  };
  addField("laHolidayName", "&Name", edHolidayName);
  addField("laFrom", "F&rom", edFrom);
  addField("laTo", "&To", edTo);

  btAdd = Named(new QPushButton(QStringLiteral("&Add"), this), "btAdd");
  btEdit = Named(new QPushButton(QStringLiteral("&Change"), this), "btEdit");
  btDelete = Named(new QPushButton(QStringLiteral("&Delete"), this), "btDelete");
  btImport = Named(new QPushButton(QStringLiteral("&Import..."), this), "btImport");
  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {btAdd, btEdit, btDelete, btImport}) {
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  laMessage = Named(new QLabel(this), "laMessage");
  laMessage->setWordWrap(true);
  laMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* left = new QVBoxLayout;
  left->addWidget(lvHolidays, 1);
  left->addLayout(fields);
  left->addLayout(buttons);
  left->addWidget(laMessage);

  calHolidays = Named(new QCalendarWidget(this), "calHolidays");
  calHolidays->setGridVisible(true);
  calHolidays->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  laPlan = Named(new QLabel(this), "laPlan");
  laPlanNote = Named(new QLabel(this), "laPlanNote");
  laPlanNote->setWordWrap(true);
  lvPlan = Named(new QTreeWidget(this), "lvPlan");
  lvPlan->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("Name"), QStringLiteral("File"),
                           QStringLiteral("Note")});
  lvPlan->setRootIsDecorated(false);
  lvPlan->setSelectionMode(QAbstractItemView::NoSelection);
  lvPlan->setMinimumWidth(360);
  auto* right = new QVBoxLayout;
  right->addWidget(calHolidays);
  right->addWidget(laPlan);
  right->addWidget(laPlanNote);
  right->addWidget(lvPlan, 1);

  btClose = Named(new QPushButton(QStringLiteral("Close"), this), "btClose");
  btClose->setDefault(true);
  auto* columns = new QHBoxLayout;
  columns->addLayout(left, 1);
  columns->addLayout(right, 1);
  auto* closeRow = new QHBoxLayout;
  closeRow->addStretch(1);
  closeRow->addWidget(btClose);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(columns, 1);
  layout->addLayout(closeRow);

  // Every handler reports an exception that leaves it and the window stays open.
  auto wire = [this](QPushButton* Button, void (TfmHolidays::*Handler)()) {
    connect(Button, &QPushButton::clicked, this,
            [this, Handler] { RunReported([this, Handler] { (this->*Handler)(); }); });
  };
  wire(btAdd, &TfmHolidays::btAddClick);
  wire(btEdit, &TfmHolidays::btEditClick);
  wire(btDelete, &TfmHolidays::btDeleteClick);
  wire(btImport, &TfmHolidays::btImportClick);
  connect(btClose, &QPushButton::clicked, this, &QDialog::accept);
  connect(lvHolidays, &QTreeWidget::itemSelectionChanged, this, &TfmHolidays::HolidaySelected);
  connect(calHolidays, &QCalendarWidget::selectionChanged, this,
          [this] { ShowDay(calHolidays->selectedDate()); });

  RefreshHolidays();
  ShowDay(WallClockNow().date());
}

void TfmHolidays::RefreshHolidays() {
  const THolidayList& holidays = Schedule->Holidays;
  const int selected = lvHolidays->indexOfTopLevelItem(lvHolidays->currentItem());
  lvHolidays->clear();
  QTextCharFormat mark;
  mark.setBackground(QColor(255, 205, 205));
  mark.setForeground(QColor(150, 0, 0));
  calHolidays->setDateTextFormat(QDate(), QTextCharFormat());
  for (const THoliday& holiday : holidays.Items()) {
    const QString name = QString::fromStdString(holiday.Name);
    new QTreeWidgetItem(lvHolidays, {name, DateText(holiday.From), DateText(holiday.To)});
    mark.setToolTip(name);
    const QDate last = std::min(holiday.To, holiday.From.addDays(kMaxMarkedDays));
    for (QDate day = holiday.From; day <= last; day = day.addDays(1)) {
      calHolidays->setDateTextFormat(day, mark);
    }
  }
  for (int column = 1; column < lvHolidays->columnCount(); ++column) {
    lvHolidays->resizeColumnToContents(column);
  }
  if (selected >= 0 && selected < lvHolidays->topLevelItemCount()) {
    lvHolidays->setCurrentItem(lvHolidays->topLevelItem(selected));
  }
  btEdit->setEnabled(lvHolidays->currentItem() != nullptr);
  btDelete->setEnabled(lvHolidays->currentItem() != nullptr);
}

void TfmHolidays::ShowDay(QDate Day) {
  if (calHolidays->selectedDate() != Day) {
    // Comes back here through the calendar's selection signal.
    calHolidays->setSelectedDate(Day);
    if (calHolidays->selectedDate() == Day) {
      return;
    }
  }
  const TDayPlan plan = PlanDay(*Schedule, Day, QTimeZone::systemTimeZone());
  laPlan->setText(
      QStringLiteral("What plays on %1:").arg(QLocale().toString(Day, QLocale::LongFormat)));
  const std::vector<std::string> lines = DescribeDayPlan(plan);
  const bool listed = !plan.Paused && !plan.Firings.empty();
  laPlanNote->setText(listed && !plan.Holiday ? QString() : QString::fromStdString(lines.front()));
  laPlanNote->setVisible(!laPlanNote->text().isEmpty());
  lvPlan->clear();
  if (!listed) {
    return;
  }
  const QLocale locale;
  const QString format = LongTimeFormatWithoutZone(locale);
  for (const TFiring& firing : plan.Firings) {
    const QTime time = QTime(0, 0).addSecs(static_cast<int>(firing.TimeSeconds));
    new QTreeWidgetItem(lvPlan, {locale.toString(time, format), QString::fromStdString(firing.Name),
                                 QString::fromStdString(firing.AudioFile),
                                 QString::fromStdString(FiringNote(firing.Kind))});
  }
  for (int column = 0; column < lvPlan->columnCount(); ++column) {
    lvPlan->resizeColumnToContents(column);
  }
}

void TfmHolidays::HolidaySelected() {
  const int index = lvHolidays->indexOfTopLevelItem(lvHolidays->currentItem());
  btEdit->setEnabled(index >= 0);
  btDelete->setEnabled(index >= 0);
  if (index < 0 || index >= Schedule->Holidays.Count()) {
    return;
  }
  const THoliday& holiday = Schedule->Holidays.Item(index);
  edHolidayName->setText(QString::fromStdString(holiday.Name));
  edFrom->setDate(holiday.From);
  edTo->setDate(holiday.To);
  calHolidays->setCurrentPage(holiday.From.year(), holiday.From.month());
}

bool TfmHolidays::FieldsHoliday(THoliday& Holiday) {
  Holiday = {edFrom->date(), edTo->date(), edHolidayName->text().trimmed().toStdString()};
  if (Holiday.Name.empty()) {
    ShowMessage(QStringLiteral("A holiday needs a name."));
    return false;
  }
  if (!Holiday.IsValid()) {
    ShowMessage(QStringLiteral("The last day comes before the first."));
    return false;
  }
  return true;
}

void TfmHolidays::Changed(int SelectIndex) {
  RefreshHolidays();
  if (SelectIndex >= 0 && SelectIndex < lvHolidays->topLevelItemCount()) {
    lvHolidays->setCurrentItem(lvHolidays->topLevelItem(SelectIndex));
  }
  ShowDay(calHolidays->selectedDate());
}

void TfmHolidays::btAddClick() {
  THoliday holiday;
  if (!FieldsHoliday(holiday)) {
    return;
  }
  ShowMessage(QString());
  THolidayList holidays = Schedule->Holidays;
  const int index = holidays.Add(std::move(holiday));
  fSession->SetHolidays(holidays);
  Changed(index);
}

void TfmHolidays::btEditClick() {
  const int index = lvHolidays->indexOfTopLevelItem(lvHolidays->currentItem());
  THoliday holiday;
  if (index < 0 || !FieldsHoliday(holiday)) {
    return;
  }
  ShowMessage(QString());
  THolidayList holidays = Schedule->Holidays;
  const int moved = holidays.Replace(index, std::move(holiday));
  fSession->SetHolidays(holidays);
  Changed(moved);
}

void TfmHolidays::btDeleteClick() {
  const int index = lvHolidays->indexOfTopLevelItem(lvHolidays->currentItem());
  if (index < 0) {
    return;
  }
  THolidayList holidays = Schedule->Holidays;
  holidays.Delete(index);
  fSession->SetHolidays(holidays);
  ShowMessage(QString());
  Changed(std::min(index, Schedule->Holidays.Count() - 1));
}

void TfmHolidays::btImportClick() {
  const QString file = AskCalendarFile ? AskCalendarFile(this) : QString();
  if (file.isEmpty()) {
    return;
  }
  const int32_t before = Schedule->Holidays.Count();
  const TSessionOutcome outcome = fSession->ImportHolidays(
      file.toStdString(), WallClockNow().date(), QTimeZone::systemTimeZone());
  if (!outcome) {
    ShowMessage(QString::fromStdString(outcome.Reason));
    return;
  }
  ShowMessage(Lines(outcome.Notes));
  if (Schedule->Holidays.Count() != before) {
    Changed(-1);
  }
}

void TfmHolidays::ShowMessage(const QString& Text) {
  laMessage->setText(Text);
}

void AddHolidaysMenuItem(QMenu* FileMenu, QWidget* Owner) {
  auto* item = new QAction(QStringLiteral("&Holidays..."), Owner);
  item->setObjectName(QStringLiteral("mnHolidays"));
  FileMenu->addAction(item);
  QObject::connect(item, &QAction::triggered, Owner, [Owner] {
    RunReported([Owner] {
      TfmHolidays window(Owner);
      window.exec();
    });
  });
}
