/*
 * Edits the schedule's holidays and day types and shows, beside them, a calendar marked with both
 * and the plan of the selected day. Every edit copies the schedule's current list, changes the
 * copy and hands the whole list to a schedule session. That session is the one the schedule
 * already has, or else a non-saving one owned by the dialog. Its change signals, and the edit
 * handlers, rebuild the lists, then remark the calendar through MarkCalendar, then redraw the plan
 * with ShowDay. List rows are matched to items by position: a holiday row's index is its index in
 * the holiday list, a type row's index is the type's, and a child row's index is the range's.
 */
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
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTextCharFormat>
#include <QTimeZone>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include "app/schedule_session.h"
#include "model/clock.h"
#include "model/day_plan.h"
#include "model/project_classes.h"
#include "support/time_display.h"
#include "ui/application.h"
#include "ui/editing_commands.h"
#include "ui/window_placement.h"

namespace {

// Marking a range day by day: a range longer than this is marked only this far.
constexpr int kMaxMarkedDays = 3 * 366;

// In the user's regional format, as the date fields and every other window show dates.
QString DateText(QDate Day) {
  return RegionalDate(Day, QLocale());
}

// Joins with newlines; an empty vector gives an empty string, which clears the message area when
// passed to ShowMessage.
QString Lines(const std::vector<std::string>& Lines) {
  QStringList text;
  for (const std::string& line : Lines) {
    text << QString::fromStdString(line);
  }
  return text.join(QLatin1Char('\n'));
}

// A cancelled dialog returns an empty path, which btImportClick treats as nothing to import.
QString DefaultAskCalendarFile(QWidget* Owner) {
  return QFileDialog::getOpenFileName(Owner, QStringLiteral("Import holidays"), QString(),
                                      QStringLiteral("iCalendar files (*.ics);;All Files (*)"));
}

// Returns the same pointer so that creating and naming a widget fit in one expression; the object
// names make the widgets findable by name.
template <typename T>
T* Named(T* Widget, const char* Name) {
  Widget->setObjectName(QLatin1String(Name));
  return Widget;
}

}  // namespace

// The same colour backs the calendar marks and the legend's swatch, so the two always match.
QColor HolidayColour() {
  return {255, 205, 205};
}

QColor DayTypeColour(int Index) {
  // Light enough for the day's number to stay readable, none near the holidays' red.
  static const QColor colours[] = {{180, 215, 255}, {190, 240, 180}, {255, 230, 150},
                                   {220, 200, 255}, {170, 235, 230}, {255, 210, 240},
                                   {230, 230, 190}, {200, 220, 200}};
  // Types past the eighth reuse colours: index 9 gives colours[9 % 8], the same as index 1.
  return colours[static_cast<size_t>(Index) % std::size(colours)];
}

// Any function returning a path can stand here; an empty function makes Import do nothing.
TfmHolidays::TAskCalendarFile TfmHolidays::AskCalendarFile = DefaultAskCalendarFile;

TfmHolidays::TfmHolidays(QWidget* Parent) : QDialog(Parent) {
  // Reuses the session already attached to the schedule; when there is none, one with
  // TSaving::None is made and parented to the dialog, so it goes with it.
  fSession = TScheduleSession::Of(*Schedule);
  if (fSession == nullptr) {
    fSession = new TScheduleSession(*Schedule, TScheduleSession::TSaving::None, this);
  }
  setObjectName(QStringLiteral("fmHolidays"));
  setWindowTitle(QStringLiteral("Calendar"));

  // One row per holiday, in the list's order, so a row's index is the holiday's index.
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
  // Both fields start at today's wall-clock date and show dates in the regional format.
  for (QDateEdit* edit : {edFrom, edTo}) {
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(RegionalDateFormat(QLocale()));
    edit->setDate(WallClockNow().date());
  }
  auto* fields = new QGridLayout;
  // Each call appends a row, taken from the grid's current row count; the buddy makes the label's
  // mnemonic move focus to its field.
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
  auto* holidaysPage = new QWidget(this);
  auto* holidaysColumn = new QVBoxLayout(holidaysPage);
  holidaysColumn->addWidget(lvHolidays, 1);
  holidaysColumn->addLayout(fields);
  holidaysColumn->addLayout(buttons);

  // Types are top-level rows and their date ranges are child rows, one per range in order;
  // SelectedType relies on this.
  lvDayTypes = Named(new QTreeWidget(this), "lvDayTypes");
  lvDayTypes->setHeaderLabels(
      {QStringLiteral("Day type"), QStringLiteral("From"), QStringLiteral("To")});
  lvDayTypes->setSelectionMode(QAbstractItemView::SingleSelection);
  lvDayTypes->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  lvDayTypes->header()->setStretchLastSection(false);
  edDayTypeName = Named(new QLineEdit(this), "edDayTypeName");
  edTypeFrom = Named(new QDateEdit(this), "edTypeFrom");
  edTypeTo = Named(new QDateEdit(this), "edTypeTo");
  for (QDateEdit* edit : {edTypeFrom, edTypeTo}) {
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(RegionalDateFormat(QLocale()));
    edit->setDate(WallClockNow().date());
  }
  auto* typeFields = new QGridLayout;
  auto addTypeField = [this, typeFields](const char* Name, const char* Caption, QWidget* Field) {
    auto* label = Named(new QLabel(QString::fromUtf8(Caption), this), Name);
    label->setBuddy(Field);
    const int row = typeFields->rowCount();
    typeFields->addWidget(label, row, 0);
    typeFields->addWidget(Field, row, 1);
  };
  addTypeField("laDayTypeName", "&Name", edDayTypeName);
  addTypeField("laTypeFrom", "F&rom", edTypeFrom);
  addTypeField("laTypeTo", "&To", edTypeTo);
  btNewType = Named(new QPushButton(QStringLiteral("Ne&w Type"), this), "btNewType");
  btRenameType = Named(new QPushButton(QStringLiteral("Rena&me"), this), "btRenameType");
  btDeleteType = Named(new QPushButton(QStringLiteral("De&lete Type"), this), "btDeleteType");
  btAddDates = Named(new QPushButton(QStringLiteral("&Add Dates"), this), "btAddDates");
  btChangeDates = Named(new QPushButton(QStringLiteral("&Change Dates"), this), "btChangeDates");
  btDeleteDates = Named(new QPushButton(QStringLiteral("&Delete Dates"), this), "btDeleteDates");
  auto* typeButtons = new QGridLayout;
  // Lays the six buttons out in two rows of three: place 4 (Change Dates) goes to row 1, column 1.
  int place = 0;
  for (QPushButton* button :
       {btNewType, btRenameType, btDeleteType, btAddDates, btChangeDates, btDeleteDates}) {
    button->setAutoDefault(false);
    typeButtons->addWidget(button, place / 3, place % 3);
    ++place;
  }
  auto* dayTypesPage = new QWidget(this);
  auto* dayTypesColumn = new QVBoxLayout(dayTypesPage);
  dayTypesColumn->addWidget(lvDayTypes, 1);
  dayTypesColumn->addLayout(typeFields);
  dayTypesColumn->addLayout(typeButtons);

  tbKinds = Named(new QTabWidget(this), "tbKinds");
  tbKinds->addTab(holidaysPage, QStringLiteral("&Holidays"));
  tbKinds->addTab(dayTypesPage, QStringLiteral("Day Type&s"));

  // Errors and import notes land here; the fixed height of four lines plus margins keeps longer
  // messages from resizing the layout.
  laMessage = Named(new QPlainTextEdit(this), "laMessage");
  laMessage->setReadOnly(true);
  laMessage->setFrameShape(QFrame::NoFrame);
  laMessage->viewport()->setAutoFillBackground(false);
  laMessage->setFocusPolicy(Qt::NoFocus);
  laMessage->setFixedHeight(laMessage->fontMetrics().lineSpacing() * 4 +
                            2 * static_cast<int>(laMessage->document()->documentMargin()) + 2);

  auto* left = new QVBoxLayout;
  left->addWidget(tbKinds, 1);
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
  laLegend = Named(new QLabel(this), "laLegend");
  laLegend->setWordWrap(true);
  auto* right = new QVBoxLayout;
  right->addWidget(calHolidays);
  right->addWidget(laLegend);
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
  wire(btNewType, &TfmHolidays::btNewTypeClick);
  wire(btRenameType, &TfmHolidays::btRenameTypeClick);
  wire(btDeleteType, &TfmHolidays::btDeleteTypeClick);
  wire(btAddDates, &TfmHolidays::btAddDatesClick);
  wire(btChangeDates, &TfmHolidays::btChangeDatesClick);
  wire(btDeleteDates, &TfmHolidays::btDeleteDatesClick);
  connect(lvDayTypes, &QTreeWidget::itemSelectionChanged, this, &TfmHolidays::DayTypeSelected);
  // Changes made elsewhere (the remote API, an import sent to the program) show here too.
  connect(fSession, &TScheduleSession::HolidaysChanged, this, [this] {
    RefreshHolidays();
    ShowDay(calHolidays->selectedDate());
  });
  connect(fSession, &TScheduleSession::DayTypesChanged, this, [this] {
    RefreshDayTypes();
    ShowDay(calHolidays->selectedDate());
  });
  connect(btClose, &QPushButton::clicked, this, &QDialog::accept);
  connect(lvHolidays, &QTreeWidget::itemSelectionChanged, this, &TfmHolidays::HolidaySelected);
  connect(calHolidays, &QCalendarWidget::selectionChanged, this,
          [this] { ShowDay(calHolidays->selectedDate()); });

  // First fill; ShowDay with today selects today in the calendar as well.
  RefreshHolidays();
  RefreshDayTypes();
  ShowDay(WallClockNow().date());
}

void TfmHolidays::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // Spontaneous shows come from the window system, such as a restore; only a show by the program
  // places the window.
  if (Event->spontaneous()) {
    return;
  }
  // Over the main window while it is in sight, else in the middle of the screen; never left
  // where the window system first put it (a corner, with some).
  const QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
  const bool overOwner = owner != nullptr && owner->isVisible() && !owner->isMinimized();
  QScreen* screen = overOwner ? owner->screen() : this->screen();
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
  const QPoint centre = overOwner ? owner->frameGeometry().center() : area.center();
  const QSize size = frameGeometry().size();
  // Centres the frame on the point: a 400x300 frame about (800, 500) gets its top left at (600,
  // 350).
  TPlacement placement{centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(),
                       size.height()};
  // With no screen the area is invalid and the centred placement is used unchanged.
  if (area.isValid()) {
    placement = FitOnScreens(placement, {{area.x(), area.y(), area.width(), area.height()}});
  }
  move(placement.Left, placement.Top);
}

// The selection is kept by row index across the rebuild and restored only if that row still
// exists.
void TfmHolidays::RefreshHolidays() {
  const THolidayList& holidays = Schedule->Holidays;
  const int selected = lvHolidays->indexOfTopLevelItem(lvHolidays->currentItem());
  lvHolidays->clear();
  for (const THoliday& holiday : holidays.Items()) {
    const QString name = QString::fromStdString(holiday.Name);
    new QTreeWidgetItem(lvHolidays, {name, DateText(holiday.From), DateText(holiday.To)});
  }
  MarkCalendar();
  // Column 0 stretches, so only the date columns are fitted to their contents.
  for (int column = 1; column < lvHolidays->columnCount(); ++column) {
    lvHolidays->resizeColumnToContents(column);
  }
  if (selected >= 0 && selected < lvHolidays->topLevelItemCount()) {
    lvHolidays->setCurrentItem(lvHolidays->topLevelItem(selected));
  }
  btEdit->setEnabled(lvHolidays->currentItem() != nullptr);
  btDelete->setEnabled(lvHolidays->currentItem() != nullptr);
}

void TfmHolidays::MarkCalendar() {
  // A null date clears the formats of every date, so marks of deleted holidays or types do not
  // linger.
  calHolidays->setDateTextFormat(QDate(), QTextCharFormat());
  // Day types first, so that a holiday, which silences whatever type the day has, is what the
  // day shows; the tooltip names both.
  QStringList legend{QStringLiteral("<span style=\"background-color:%1\">&nbsp;&nbsp;&nbsp;&nbsp;"
                                    "</span>&nbsp;Holiday")
                         .arg(HolidayColour().name())};
  std::vector<std::pair<QDate, QString>> typed;
  const std::vector<TDayType>& types = Schedule->DayTypes.Items;
  for (size_t i = 0; i < types.size(); ++i) {
    const QString name = QString::fromStdString(types[i].Name);
    legend << QStringLiteral(
                  "<span style=\"background-color:%1\">&nbsp;&nbsp;&nbsp;&nbsp;"
                  "</span>&nbsp;%2")
                  .arg(DayTypeColour(static_cast<int>(i)).name(), name.toHtmlEscaped());
    // One format per type, reused for each of its days with only the tooltip set anew.
    QTextCharFormat mark;
    mark.setBackground(DayTypeColour(static_cast<int>(i)));
    for (const TDayRange& range : types[i].Dates) {
      // Caps the walk at kMaxMarkedDays past From: a ten-year range is marked for its first 1099
      // days only.
      const QDate last = std::min(range.To, range.From.addDays(kMaxMarkedDays));
      for (QDate day = range.From; day <= last; day = day.addDays(1)) {
        // Where ranges of two types overlap, the earlier type names the day.
        if (Schedule->DayTypes.TypeOn(day) == &types[i]) {
          mark.setToolTip(name);
          calHolidays->setDateTextFormat(day, mark);
        }
      }
    }
  }
  QTextCharFormat mark;
  mark.setBackground(HolidayColour());
  // Dark red text on the holiday background; the later write replaces any type mark the day had.
  mark.setForeground(QColor(150, 0, 0));
  for (const THoliday& holiday : Schedule->Holidays.Items()) {
    const QString name = QString::fromStdString(holiday.Name);
    const QDate last = std::min(holiday.To, holiday.From.addDays(kMaxMarkedDays));
    for (QDate day = holiday.From; day <= last; day = day.addDays(1)) {
      const TDayType* type = Schedule->DayTypes.TypeOn(day);
      // A typed holiday shows both names, as "Name (Type)".
      mark.setToolTip(type == nullptr ? name
                                      : QStringLiteral("%1 (%2)").arg(
                                            name, QString::fromStdString(type->Name)));
      calHolidays->setDateTextFormat(day, mark);
    }
  }
  laLegend->setText(legend.join(QStringLiteral("&nbsp;&nbsp; ")));
}

// The current type is remembered by name and the current range by child index, since the rebuild
// destroys the items.
void TfmHolidays::RefreshDayTypes() {
  QTreeWidgetItem* current = lvDayTypes->currentItem();
  const QString selectedType =
      current == nullptr ? QString()
                         : (current->parent() != nullptr ? current->parent() : current)->text(0);
  const int selectedRange = current != nullptr && current->parent() != nullptr
                                ? current->parent()->indexOfChild(current)
                                : -1;
  // Blocks itemSelectionChanged so clearing and reselecting do not run DayTypeSelected, which
  // would overwrite the edit fields; the buttons are set by hand below instead.
  const QSignalBlocker quiet(lvDayTypes);
  lvDayTypes->clear();
  QTreeWidgetItem* select = nullptr;
  for (const TDayType& type : Schedule->DayTypes.Items) {
    auto* item = new QTreeWidgetItem(lvDayTypes, {QString::fromStdString(type.Name)});
    for (const TDayRange& range : type.Dates) {
      new QTreeWidgetItem(item, {QString(), DateText(range.From), DateText(range.To)});
    }
    // If two types share a name, the later one wins the selection.
    if (item->text(0) == selectedType) {
      // Falls back to the type row when the remembered range no longer exists, for instance after
      // its deletion.
      select = selectedRange >= 0 && selectedRange < item->childCount() ? item->child(selectedRange)
                                                                        : item;
    }
  }
  lvDayTypes->expandAll();
  for (int column = 1; column < lvDayTypes->columnCount(); ++column) {
    lvDayTypes->resizeColumnToContents(column);
  }
  lvDayTypes->setCurrentItem(select);
  int range = -1;
  const bool type = SelectedType(&range) >= 0;
  btRenameType->setEnabled(type);
  btDeleteType->setEnabled(type);
  btAddDates->setEnabled(type);
  btChangeDates->setEnabled(range >= 0);
  btDeleteDates->setEnabled(range >= 0);
  MarkCalendar();
}

// Returns the type's top-level index whether a type row or one of its range rows is current, and
// -1 with no current item; Range gets the child index, or -1 on a type row. A current second range
// under the third type gives 2 with Range 1.
int TfmHolidays::SelectedType(int* Range) const {
  QTreeWidgetItem* item = lvDayTypes->currentItem();
  if (Range != nullptr) {
    *Range = item != nullptr && item->parent() != nullptr ? item->parent()->indexOfChild(item) : -1;
  }
  if (item == nullptr) {
    return -1;
  }
  return lvDayTypes->indexOfTopLevelItem(item->parent() != nullptr ? item->parent() : item);
}

// Choosing a type row fills only the name; choosing a range row also fills the dates and turns the
// calendar to the range's first month.
void TfmHolidays::DayTypeSelected() {
  int range = -1;
  const int index = SelectedType(&range);
  btRenameType->setEnabled(index >= 0);
  btDeleteType->setEnabled(index >= 0);
  btAddDates->setEnabled(index >= 0);
  btChangeDates->setEnabled(range >= 0);
  btDeleteDates->setEnabled(range >= 0);
  const std::vector<TDayType>& types = Schedule->DayTypes.Items;
  if (index < 0 || static_cast<size_t>(index) >= types.size()) {
    return;
  }
  const TDayType& type = types[static_cast<size_t>(index)];
  edDayTypeName->setText(QString::fromStdString(type.Name));
  if (range >= 0 && static_cast<size_t>(range) < type.Dates.size()) {
    const TDayRange& dates = type.Dates[static_cast<size_t>(range)];
    edTypeFrom->setDate(dates.From);
    edTypeTo->setDate(dates.To);
    calHolidays->setCurrentPage(dates.From.year(), dates.From.month());
  }
}

// The session decides whether the list is accepted; on refusal its reason is shown and nothing is
// refreshed. On success the type named Select is made current, or its range SelectRange when that
// exists.
bool TfmHolidays::SetDayTypes(const TDayTypeList& Types, const std::string& Select,
                              int SelectRange) {
  const TSessionOutcome outcome = fSession->SetDayTypes(Types);
  if (!outcome) {
    ShowMessage(QString::fromStdString(outcome.Reason));
    return false;
  }
  ShowMessage(QString());
  RefreshDayTypes();
  for (int i = 0; i < lvDayTypes->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvDayTypes->topLevelItem(i);
    if (item->text(0).toStdString() == Select) {
      lvDayTypes->setCurrentItem(
          SelectRange >= 0 && SelectRange < item->childCount() ? item->child(SelectRange) : item);
    }
  }
  ShowDay(calHolidays->selectedDate());
  return true;
}

// The trimmed name is appended with no dates; anything the session refuses, such as the name,
// comes back through its reason.
void TfmHolidays::btNewTypeClick() {
  const std::string name = edDayTypeName->text().trimmed().toStdString();
  TDayTypeList types = Schedule->DayTypes;
  types.Items.push_back({name, {}, {}});
  SetDayTypes(types, name, -1);
}

void TfmHolidays::btRenameTypeClick() {
  const int index = SelectedType();
  if (index < 0) {
    return;
  }
  const std::string from = Schedule->DayTypes.Items.at(static_cast<size_t>(index)).Name;
  const std::string to = edDayTypeName->text().trimmed().toStdString();
  // Renaming goes through the session rather than through a list copy.
  const TSessionOutcome outcome = fSession->RenameDayType(from, to);
  if (!outcome) {
    ShowMessage(QString::fromStdString(outcome.Reason));
    return;
  }
  // Hands the already renamed list back through SetDayTypes, which refreshes and selects the type
  // by its new name.
  SetDayTypes(Schedule->DayTypes, to, -1);
}

void TfmHolidays::btDeleteTypeClick() {
  const int index = SelectedType();
  if (index < 0) {
    return;
  }
  TDayTypeList types = Schedule->DayTypes;
  const std::string name = types.Items.at(static_cast<size_t>(index)).Name;
  const TButtonVerbs verbs{{mbYes, "&Delete"}, {mbNo, "&Keep It"}};
  // No is the default button, so Enter keeps the type.
  if (AskUser(this, "Delete the day type \"" + name + "\" and its dates?", mtConfirmation,
              poOwnerFormCenter, mbYes | mbNo, mbNo) != mrYes) {
    return;
  }
  types.Items.erase(types.Items.begin() + index);
  // An empty name to select leaves whatever RefreshDayTypes restored.
  SetDayTypes(types, std::string(), -1);
}

// The new range is appended and becomes the last child: with two ranges before, it is selected as
// child 2.
void TfmHolidays::btAddDatesClick() {
  const int index = SelectedType();
  if (index < 0) {
    ShowMessage(QStringLiteral("Choose the day type in the list first."));
    return;
  }
  TDayTypeList types = Schedule->DayTypes;
  TDayType& type = types.Items.at(static_cast<size_t>(index));
  // The order of From and To is not checked here; the session's outcome says whether the list is
  // accepted.
  type.Dates.push_back({edTypeFrom->date(), edTypeTo->date()});
  SetDayTypes(types, type.Name, static_cast<int>(type.Dates.size()) - 1);
}

void TfmHolidays::btChangeDatesClick() {
  int range = -1;
  const int index = SelectedType(&range);
  if (index < 0 || range < 0) {
    return;
  }
  TDayTypeList types = Schedule->DayTypes;
  TDayType& type = types.Items.at(static_cast<size_t>(index));
  type.Dates.at(static_cast<size_t>(range)) = {edTypeFrom->date(), edTypeTo->date()};
  SetDayTypes(types, type.Name, range);
}

void TfmHolidays::btDeleteDatesClick() {
  int range = -1;
  const int index = SelectedType(&range);
  if (index < 0 || range < 0) {
    return;
  }
  TDayTypeList types = Schedule->DayTypes;
  TDayType& type = types.Items.at(static_cast<size_t>(index));
  type.Dates.erase(type.Dates.begin() + range);
  // With the range gone, selection falls back to the type row.
  SetDayTypes(types, type.Name, -1);
}

// Selecting a new date fires the calendar's selection signal, which calls back here with the date
// selected; this call then stops. If the calendar does not take the date, the plan is drawn here
// anyway.
void TfmHolidays::ShowDay(QDate Day) {
  if (calHolidays->selectedDate() != Day) {
    // Comes back here through the calendar's selection signal.
    calHolidays->setSelectedDate(Day);
    if (calHolidays->selectedDate() == Day) {
      return;
    }
  }
  // What the day holds whether or not the schedule runs now: the note says when it does not.
  const TDayPlan plan = PlanDay(*Schedule->Events, Schedule->Holidays, Schedule->DayTypes, false,
                                Day, QTimeZone::systemTimeZone());
  laPlan->setText(
      QStringLiteral("What plays on %1:").arg(QLocale().toString(Day, QLocale::LongFormat)));
  const std::vector<std::string> lines = DescribeDayPlan(plan);
  // The lines before the firings say what kind of day it is, or why nothing plays.
  QStringList notes;
  // The leading lines are those beyond one per firing: five lines with three firings give two
  // notes; fewer lines than firings give none.
  for (size_t i = 0; i + plan.Firings.size() < lines.size(); ++i) {
    notes << QString::fromStdString(lines[i]);
  }
  if (Schedule->Paused()) {
    notes << QStringLiteral("(the schedule is paused now)");
  }
  laPlanNote->setText(notes.join(QLatin1Char('\n')));
  laPlanNote->setVisible(!laPlanNote->text().isEmpty());
  lvPlan->clear();
  const QLocale locale;
  const QString format = LongTimeFormatWithoutZone(locale);
  for (const TFiring& firing : plan.Firings) {
    // TimeSeconds counts from midnight: 3661 shows as 01:01:01.
    const QTime time = QTime(0, 0).addSecs(static_cast<int>(firing.TimeSeconds));
    new QTreeWidgetItem(lvPlan, {locale.toString(time, format), QString::fromStdString(firing.Name),
                                 QString::fromStdString(firing.AudioFile),
                                 QString::fromStdString(FiringNote(firing.Kind))});
  }
  for (int column = 0; column < lvPlan->columnCount(); ++column) {
    lvPlan->resizeColumnToContents(column);
  }
}

// The row index is the holiday's index, checked against the list's count before use.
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

// Holiday is filled from the fields even on failure; the name is checked before the date order, so
// one message shows at a time.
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

// RefreshHolidays first restores the old row; a SelectIndex of -1 leaves that restored selection.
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
  // Add returns the index where the holiday ends up, used to select its row.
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
  // Replace returns the index where the edited holiday ends up, which may differ from the one
  // edited.
  const int moved = holidays.Replace(index, std::move(holiday));
  fSession->SetHolidays(holidays);
  Changed(moved);
}

void TfmHolidays::btDeleteClick() {
  const int index = lvHolidays->indexOfTopLevelItem(lvHolidays->currentItem());
  if (index < 0) {
    return;
  }
  const TButtonVerbs verbs{{mbYes, "&Delete"}, {mbNo, "&Keep It"}};
  // No is the default, so Enter keeps the holiday.
  if (AskUser(this, "Delete the holiday \"" + Schedule->Holidays.Item(index).Name + "\"?",
              mtConfirmation, poOwnerFormCenter, mbYes | mbNo, mbNo) != mrYes) {
    return;
  }
  THolidayList holidays = Schedule->Holidays;
  holidays.Delete(index);
  fSession->SetHolidays(holidays);
  ShowMessage(QString());
  // Selects the row that took the deleted one's place, or the new last row: deleting row 3 of 4
  // selects row 2; deleting the only holiday gives -1 and selects nothing.
  Changed(std::min(index, Schedule->Holidays.Count() - 1));
}

// The import is made against today's date in the system time zone; its notes are shown even when
// no holiday was added.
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
  // The list is rebuilt only when the number of holidays changed.
  if (Schedule->Holidays.Count() != before) {
    Changed(-1);
  }
}

void TfmHolidays::ShowMessage(const QString& Text) {
  laMessage->setPlainText(Text);
}

// Each trigger opens a fresh modal dialog on the stack, destroyed when exec returns; RunReported
// reports anything it throws.
void AddHolidaysMenuItem(QMenu* FileMenu, QWidget* Owner) {
  auto* item = new QAction(QStringLiteral("&Holidays and Day Types\u2026"), Owner);
  item->setObjectName(QStringLiteral("mnHolidays"));
  FileMenu->addAction(item);
  QObject::connect(item, &QAction::triggered, Owner, [Owner] {
    RunReported([Owner] {
      TfmHolidays window(Owner);
      window.exec();
    });
  });
}
