/*
 * Table model and painters for the schedule grid. Fill snapshots each event into a TRow of
 * ready-made display strings, so data() reads only that copy and never the event list; with no
 * events one placeholder row stands in, whose time cell carries the hint. SetMarker and SetFailure
 * then change single rows and emit dataChanged for just the cells and roles affected. The two
 * delegates let the style draw the item without its decoration or check indicator, then draw the
 * icon or a read-only tick centred in the cell.
 */
#include "ui/schedule_grid.h"

#include <QApplication>
#include <QPainter>
#include <QTime>

#include "model/project_classes.h"
#include "support/time_display.h"
#include "ui/display_text.h"
#include "ui/event_target_group.h"

namespace {

constexpr uint32_t kSecondsPerDay = 86400;

const std::array<const char*, TScheduleGridModel::ColumnCount> kHeaders{
    "Act", "Time", "Name", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun", "File"};

// Times of day use the locale's long format without a zone; e.g. 45296 seconds is the clock time
// 12:34:56.
QString TimeText(uint32_t Seconds) {
  if (Seconds >= kSecondsPerDay) {
    // Loaded as it stood in the file; it never fires, and no clock time can show it.
    return QStringLiteral("%1 s").arg(Seconds);
  }
  // Seconds is below 86400 here, so the product is at most 86,399,000 and fits in int.
  const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(Seconds) * 1000);
  const QLocale locale;
  return locale.toString(time, LongTimeFormatWithoutZone(locale));
}

}  // namespace

// Cuts after whichever of '/' or '\' comes last; with neither, both searches give -1 and mid(0)
// returns the whole path. E.g. "C:\bells\ring.wav" gives "ring.wav".
QString FileNameOnly(const std::string& Path) {
  const QString path = QString::fromStdString(Path);
  const qsizetype slash =
      std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  return path.mid(slash + 1);
}

TScheduleGridModel::TScheduleGridModel(QObject* Parent) : QAbstractTableModel(Parent) {}

// The reset brackets the whole rebuild, so old markers and failures go with the old rows. The
// single empty row is set first and replaced only when there are events, so rowCount is never
// below 1.
void TScheduleGridModel::Fill(const TEventList& Events) {
  beginResetModel();
  fRows.assign(1, TRow{});
  if (Events.Count() > 0) {
    fRows.clear();
    fRows.reserve(static_cast<size_t>(Events.Count()));
    // Fetched once and shared by every row's EventTargetText.
    const std::vector<TListedOutput> listed = ListedOutputs();
    for (int32_t p = 0; p < Events.Count(); ++p) {
      const TEvent& event = *Events.GetItem(p);
      TRow row;
      row.HasEvent = true;
      row.Time = TimeText(event.TimeSeconds);
      row.Name = CutForDisplay(QString::fromStdString(event.Name()));
      // DayFlag counts days 1 to 7 and Days from 0, so day 1 lands in Days[0], the slot that
      // data() reads for colMon.
      for (int day = 1; day <= 7; ++day) {
        row.Days.at(static_cast<size_t>(day - 1)) = event.DayFlag(day);
      }
      row.File = CutForDisplay(FileNameOnly(event.AudioFile));
      row.FullFile = CutForDisplay(QString::fromStdString(event.AudioFile));
      row.Failure = CutForDisplay(QString::fromStdString(event.LastFailure()));
      row.Target = EventTargetText(event, listed);
      fRows.push_back(std::move(row));
    }
  }
  endResetModel();
}

void TScheduleGridModel::SetMarker(int Row, bool Playing) {
  // An unchanged value returns early, so repeated calls emit nothing.
  if (Row < 0 || Row >= rowCount() || fRows[static_cast<size_t>(Row)].Playing == Playing) {
    return;
  }
  fRows[static_cast<size_t>(Row)].Playing = Playing;
  const QModelIndex cell = index(Row, colAct);
  // Only the Act cell's decoration changes, so only that cell and role are announced.
  emit dataChanged(cell, cell, {Qt::DecorationRole});
}

void TScheduleGridModel::SetFailure(int Row, const QString& Reason) {
  if (Row < 0 || Row >= rowCount() || fRows[static_cast<size_t>(Row)].Failure == Reason) {
    return;
  }
  fRows[static_cast<size_t>(Row)].Failure = Reason;
  // The whole row is announced: the failure is added to every column's tooltip and sets the Act
  // cell's picture.
  emit dataChanged(index(Row, 0), index(Row, ColumnCount - 1),
                   {Qt::DecorationRole, Qt::ToolTipRole});
}

QString TScheduleGridModel::Failure(int Row) const {
  return Row >= 0 && Row < rowCount() ? fRows[static_cast<size_t>(Row)].Failure : QString();
}

bool TScheduleGridModel::Marker(int Row) const {
  return Row >= 0 && Row < rowCount() && fRows[static_cast<size_t>(Row)].Playing;
}

// A flat table: a valid parent has no children.
int TScheduleGridModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : static_cast<int>(fRows.size());
}

int TScheduleGridModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : ColumnCount;
}

QVariant TScheduleGridModel::data(const QModelIndex& Index, int Role) const {
  if (!checkIndex(Index, CheckIndexOption::IndexIsValid)) {
    return {};
  }
  const TRow& row = fRows[static_cast<size_t>(Index.row())];
  const int column = Index.column();
  if (Role == Qt::ToolTipRole) {
    // The whole value of a text the column may cut, and why the event did not sound.
    QString tip;
    if (column == colName) {
      tip = row.Target.isEmpty() ? row.Name : row.Name + QLatin1Char('\n') + row.Target;
    } else if (column == colFile) {
      tip = row.FullFile;
    } else if (column == colTime) {
      tip = row.Time;
    }
    if (!row.Failure.isEmpty()) {
      tip = tip.isEmpty() ? row.Failure : tip + QLatin1Char('\n') + row.Failure;
    }
    return tip.isEmpty() ? QVariant() : QVariant(tip);
  }
  // Day columns answer only the check-state role, so they show no text or icon.
  if (column >= colMon && column <= colSun) {
    // The empty row of an empty list has no check boxes.
    if (Role == Qt::CheckStateRole && row.HasEvent) {
      return row.Days.at(static_cast<size_t>(column - colMon)) ? Qt::Checked : Qt::Unchecked;
    }
    return {};
  }
  switch (Role) {
    case Qt::DisplayRole:
      // The row of an empty list says how to begin; the window spans it over the columns.
      if (!row.HasEvent && column == colTime) {
        return QStringLiteral("No events yet: press New Event (Insert)");
      }
      if (column == colTime) {
        return row.Time;
      }
      if (column == colName) {
        return row.Name;
      }
      if (column == colFile) {
        return row.File;
      }
      return {};
    case Qt::DecorationRole:
      // The playing marker takes precedence over the failure picture when both apply.
      if (column == colAct && row.Playing) {
        return fMarkerPicture;
      }
      if (column == colAct && !row.Failure.isEmpty()) {
        return fFailurePicture;
      }
      return {};
    default:
      return {};
  }
}

QVariant TScheduleGridModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole || Section < 0 ||
      Section >= ColumnCount) {
    return {};
  }
  return QString::fromLatin1(kHeaders.at(static_cast<size_t>(Section)));
}

Qt::ItemFlags TScheduleGridModel::flags(const QModelIndex& Index) const {
  if (!Index.isValid()) {
    return Qt::NoItemFlags;
  }
  // The empty row of an empty list is nothing to select.
  if (!fRows[static_cast<size_t>(Index.row())].HasEvent) {
    return Qt::ItemIsEnabled;
  }
  // Enabled, so the check boxes are drawn in their normal look; never editable.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Starting widths in pixels; the Act and day columns, and any other column, get 32.
int TScheduleGridModel::ColumnWidth(int Column) {
  if (Column == colTime) {
    return 80;
  }
  if (Column == colName) {
    return 128;
  }
  if (Column == colFile) {
    return 199;
  }
  return 32;
}

// The decoration is removed from the option so the style draws only the background, selection and
// focus; the icon is then painted at decorationSize, centred on the whole cell.
void TMarkerDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option,
                            const QModelIndex& Index) const {
  QStyleOptionViewItem background = Option;
  initStyleOption(&background, Index);
  const QIcon picture = background.icon;
  background.icon = QIcon();
  background.features &= ~QStyleOptionViewItem::HasDecoration;
  const QWidget* widget = Option.widget;
  QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &background, Painter, widget);
  if (!picture.isNull()) {
    const QSize size = Option.decorationSize;
    QRect target(QPoint(0, 0), size);
    target.moveCenter(Option.rect.center());
    picture.paint(Painter, target, Qt::AlignCenter);
  }
}

// Draws the background without the check indicator, then the indicator alone, centred, with
// enabled, hover and focus cleared and ReadOnly set so it looks inert.
void TDayDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option,
                         const QModelIndex& Index) const {
  QStyleOptionViewItem background = Option;
  initStyleOption(&background, Index);
  const Qt::CheckState state = background.checkState;
  const bool hasCheck = background.features & QStyleOptionViewItem::HasCheckIndicator;
  background.features &= ~QStyleOptionViewItem::HasCheckIndicator;
  const QWidget* widget = Option.widget;
  QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &background, Painter, widget);
  if (!hasCheck) {
    return;
  }
  QStyleOptionViewItem check = background;
  // The indicator's size is only known with the feature on.
  check.features |= QStyleOptionViewItem::HasCheckIndicator;
  // All earlier check states are cleared so only the model's value remains; anything other than
  // Checked is drawn Off.
  check.state &= ~(QStyle::State_Enabled | QStyle::State_MouseOver | QStyle::State_HasFocus |
                   QStyle::State_On | QStyle::State_Off | QStyle::State_NoChange);
  check.state |=
      QStyle::State_ReadOnly | (state == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
  const QRect box = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &check, widget);
  // Only the indicator's size is taken from the style; its position is recentred on the cell.
  check.rect = QRect(QPoint(0, 0), box.size());
  check.rect.moveCenter(Option.rect.center());
  style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, Painter, widget);
}
