/*
 * Shows the play log as a table that refreshes while the window is visible. The log is JSON lines
 * in played.jsonl plus numbered rotated files. ReadHistory goes through them in LogFiles order and
 * reads each file from its last line back, giving entries newest first. A THistoryReader on its
 * own thread rereads only when a stamp of file sizes, modification times and the due plan changes,
 * and adds rows for planned firings that were never logged. The window's timer asks it once a
 * second, with at most one request in flight, and gives the result to THistoryModel, which filters
 * and colours the rows.
 */
#include "ui/history_window.h"

#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <utility>

#include "model/play_log.h"
#include "model/play_report.h"
#include "support/time_display.h"
#include "ui/display_text.h"
#include "ui/pictures.h"

namespace {

constexpr int kRefreshIntervalMs = 1000;
// The rotated files played.1 to played.3 are listed after the current one, which is the order
// ReadHistory reads them in.
constexpr int kRotatedKept = 3;
// Room either side of a cell's text, as the table's style leaves it.
constexpr int kCellPadding = 6;

// Light backgrounds, paired with the black text that ForegroundRole sets on these same rows.
const QColor kFailureColour(255, 214, 214);
const QColor kLateColour(255, 240, 190);
const QColor kHolidayColour(214, 232, 255);
const QColor kMissedColour(228, 220, 240);

QStringList LogFiles(const QString& Folder) {
  QStringList files{Folder + QStringLiteral("/played.jsonl")};
  for (int i = 1; i <= kRotatedKept; ++i) {
    files << Folder + QStringLiteral("/played.%1.jsonl").arg(i);
  }
  return files;
}

// A FIFO or a device under the name would block the reader or never end.
bool IsRegularFile(const QString& Path, struct stat* Info) {
  // stat fills Info as well, and Check takes each file's size and modification time from it.
  return ::stat(QFile::encodeName(Path).constData(), Info) == 0 && S_ISREG(Info->st_mode);
}

QString Text(const QJsonObject& Object, const char* Key) {
  return Object.value(QLatin1String(Key)).toString();
}

// The log's "2026-03-02T08:00:37.250+01:00" in the user's regional date and time formats, with
// seconds, at the offset it was written with ("3/2/2026 8:00:37 AM"); the time alone when
// WithDate is false. What cannot be read is shown as written.
QString ShownInstant(const QString& Iso, bool WithDate = true) {
  // Offset and milliseconds are parsed as written; text that is not ISO is shown unchanged.
  const QDateTime instant = QDateTime::fromString(Iso, Qt::ISODateWithMs);
  if (!instant.isValid()) {
    return Iso;
  }
  const QLocale locale;
  const QString time = RegionalTime(instant.time(), locale);
  return WithDate ? RegionalDate(instant.date(), locale) + QLatin1Char(' ') + time : time;
}

QString ShownLate(qint64 Ms) {
  // Under a second it shows whole milliseconds, else seconds with one decimal: 250 gives "250 ms",
  // 1234 gives "1.2 s" and -1500 gives "-1.5 s".
  if (Ms > -1000 && Ms < 1000) {
    return QStringLiteral("%1 ms").arg(Ms);
  }
  return QStringLiteral("%1 s").arg(static_cast<double>(Ms) / 1000.0, 0, 'f', 1);
}

}  // namespace

bool THistoryEntry::IsFailure() const {
  // A holiday skip is not a failure; any other skip is, as are failed and dropped results.
  return Result == QLatin1String("failed") ||
         (Result == QLatin1String("skipped") && !IsHoliday()) || Result == QLatin1String("dropped");
}

bool THistoryEntry::IsHoliday() const {
  return Result == QLatin1String("skipped") && IsHolidaySkipReason(Reason.toStdString());
}

bool THistoryEntry::IsMissed() const {
  return Result == QLatin1String("missed");
}

bool THistoryEntry::IsNews() const {
  // These rows record a change of output or of clock and may carry no due time.
  return Result == QLatin1String("output") || Result == QLatin1String("clock");
}

bool THistoryEntry::IsLate() const {
  return Result == QLatin1String("late");
}

std::optional<THistoryEntry> ParseHistoryLine(const QByteArray& Line) {
  const QJsonDocument document = QJsonDocument::fromJson(Line);
  // A blank, partial or non-object line gives no entry, so the reader simply passes over it.
  if (!document.isObject()) {
    return std::nullopt;
  }
  const QJsonObject object = document.object();
  THistoryEntry entry;
  entry.Due = Text(object, "due");
  entry.Heard = Text(object, "heard");
  // Kept only when numeric; otherwise LateMs stays empty and the Late cell is blank.
  if (const QJsonValue late = object.value(QLatin1String("late_ms")); late.isDouble()) {
    entry.LateMs = static_cast<qint64>(late.toDouble());
  }
  entry.Event = Text(object, "event");
  entry.File = Text(object, "file");
  entry.Device = Text(object, "device");
  entry.Result = Text(object, "result");
  entry.Reason = Text(object, "reason");
  return entry;
}

QList<THistoryEntry> ReadHistory(const QString& Folder, int MaxEntries) {
  QList<THistoryEntry> entries;
  for (const QString& path : LogFiles(Folder)) {
    struct stat info {};
    // Stops at the limit or at the first file that is missing or not a regular file; the files
    // after it are not read.
    if (entries.size() >= MaxEntries || !IsRegularFile(path, &info)) {
      break;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      break;
    }
    // Files are rotated at a few megabytes, so one is read whole.
    const QByteArray text = file.readAll();
    // Walks lines from the end back: lastIndexOf finds the newline before the current line, and
    // start is one past it, or 0 when there is none. For "a\nb\n" the empty text after the last
    // newline fails to parse, then "b" and "a" follow.
    qsizetype end = text.size();
    while (end > 0 && entries.size() < MaxEntries) {
      const qsizetype start = text.lastIndexOf('\n', end - 1) + 1;
      if (std::optional<THistoryEntry> entry = ParseHistoryLine(text.mid(start, end - start))) {
        entries.push_back(std::move(*entry));
      }
      // end lands on the newline before the line just read, which the next mid leaves out.
      end = start - 1;
    }
  }
  return entries;
}

QList<THistoryEntry> WithMissed(QList<THistoryEntry> Entries, const QList<THistoryEntry>& All,
                                const std::vector<TDueFiring>& Due) {
  // Only rows with a due time can match a planned firing, so only those are passed on as logged
  // firings.
  std::vector<TLoggedFiring> logged;
  logged.reserve(static_cast<size_t>(All.size()));
  for (const THistoryEntry& entry : All) {
    if (!entry.Due.isEmpty()) {
      logged.push_back({entry.Due.toStdString(),
                        entry.Event.toStdString(),
                        entry.File.toStdString(),
                        entry.Result.toStdString(),
                        0,
                        {}});
    }
  }
  // All is newest first; the spans want the order written.
  std::vector<std::pair<std::string, std::string>> states;
  states.reserve(static_cast<size_t>(All.size()));
  for (auto entry = All.crbegin(); entry != All.crend(); ++entry) {
    states.emplace_back(entry->Result.toStdString(), entry->Heard.toStdString());
  }
  std::vector<TDueFiring> missed = MissedFirings(Due, logged, PausedSpans(states));
  // Newest missed firing first, matching the order of Entries for the single merge pass below.
  std::sort(missed.begin(), missed.end(),
            [](const TDueFiring& A, const TDueFiring& B) { return A.Due > B.Due; });
  // Placed above the first entry older than it; an entry's time is when it was due, or when
  // it happened for one that was due at no time.
  const auto instant = [](const THistoryEntry& Entry) {
    return QDateTime::fromString(Entry.Due.isEmpty() ? Entry.Heard : Entry.Due, Qt::ISODateWithMs);
  };
  // Both lists are newest first, so at only ever moves forward. A row whose time cannot be read is
  // stepped past, so a missed firing lands below it.
  qsizetype at = 0;
  for (const TDueFiring& firing : missed) {
    while (at < Entries.size()) {
      const QDateTime when = instant(Entries.at(at));
      if (when.isValid() && when < firing.Due) {
        break;
      }
      ++at;
    }
    THistoryEntry row;
    row.Due = QString::fromStdString(IsoWithOffset(firing.Due, false));
    row.Event = QString::fromStdString(firing.Event);
    row.File = QString::fromStdString(firing.File);
    row.Result = QStringLiteral("missed");
    row.Reason = QString::fromUtf8(kMissedReason);
    Entries.insert(at, std::move(row));
    // Steps past the inserted row so the next, older firing goes below it; firings due at the same
    // instant keep their sorted order.
    ++at;
  }
  return Entries;
}

// Model

void THistoryModel::SetEntries(QList<THistoryEntry> Entries) {
  // A reset, because filtering can add or remove any rows at once.
  beginResetModel();
  fAll = std::move(Entries);
  Filter();
  endResetModel();
}

void THistoryModel::SetFailuresOnly(bool Value) {
  beginResetModel();
  fFailuresOnly = Value;
  Filter();
  endResetModel();
}

void THistoryModel::Filter() {
  fShown.clear();
  for (const THistoryEntry& entry : fAll) {
    // Missed rows stay under Failures only even though IsFailure does not count them.
    if (!fFailuresOnly || entry.IsFailure() || entry.IsMissed()) {
      fShown.push_back(entry);
    }
  }
}

int THistoryModel::rowCount(const QModelIndex& Parent) const {
  // A flat table: only the invisible root has rows, so a valid parent has none.
  return Parent.isValid() ? 0 : static_cast<int>(fShown.size());
}

int THistoryModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : ColumnCount;
}

QVariant THistoryModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= fShown.size()) {
    return {};
  }
  const THistoryEntry& entry = fShown.at(Index.row());
  switch (Role) {
    case Qt::DisplayRole:
      switch (Index.column()) {
        case colDue:
          // A change of output or clock was due at no time: when it happened, whole.
          return ShownInstant(entry.Due.isEmpty() && entry.IsNews() ? entry.Heard : entry.Due);
        case colHeard:
          // A change of output or clock shows when it happened under Due already.
          if (entry.Due.isEmpty() && entry.IsNews()) {
            return QString();
          }
          // On the day it was due, the time says it all.
          if (entry.Heard.size() > 11 && entry.Due.size() > 11 &&
              entry.Heard.left(11) == entry.Due.left(11)) {
            // The first 11 characters of the ISO text are the date and its 'T', so a match means
            // the same written day.
            return ShownInstant(entry.Heard, false);
          }
          return ShownInstant(entry.Heard);
        case colLate:
          return entry.LateMs ? ShownLate(*entry.LateMs) : QString();
        case colEvent:
          // A change of output or clock logged without an event name gets a fixed label instead.
          if (entry.Event.isEmpty() && entry.Result == QLatin1String("output")) {
            return QStringLiteral("Output");
          }
          if (entry.Event.isEmpty() && entry.Result == QLatin1String("clock")) {
            return QStringLiteral("Clock");
          }
          return CutForDisplay(entry.Event);
        case colFile:
          return CutForDisplay(entry.File);
        case colDevice:
          return CutForDisplay(entry.Device);
        case colResult:
          return CutForDisplay(entry.Result);
        case colReason:
          return CutForDisplay(entry.Reason);
        default:
          return {};
      }
    case Qt::BackgroundRole:
      // Tested in this order, so a row gets one colour: missed, then failure, late and holiday.
      if (entry.IsMissed()) {
        return kMissedColour;
      }
      if (entry.IsFailure()) {
        return kFailureColour;
      }
      if (entry.IsLate()) {
        return kLateColour;
      }
      if (entry.IsHoliday()) {
        return kHolidayColour;
      }
      return {};
    case Qt::ForegroundRole:
      // Readable on the marked rows whatever the colour scheme.
      if (entry.IsFailure() || entry.IsLate() || entry.IsHoliday() || entry.IsMissed()) {
        return QColor(Qt::black);
      }
      return {};
    case Qt::DecorationRole:
      if (Index.column() != colResult) {
        return {};
      }
      if (entry.IsMissed()) {
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxQuestion);
      }
      if (entry.IsFailure()) {
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
      }
      if (entry.IsLate()) {
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
      }
      if (entry.IsHoliday()) {
        return ImageList(6);
      }
      return {};
    case Qt::ToolTipRole:
      if (Index.column() == colFile || Index.column() == colReason) {
        // Repeats the cell's text, for values wider than their column.
        return data(Index, Qt::DisplayRole);
      }
      // The instant as the log keeps it.
      if (Index.column() == colDue || Index.column() == colHeard) {
        // The Heard column, or a news row with no due time, uses Heard, the same instant its Due
        // cell shows.
        const QString& iso = Index.column() == colHeard || (entry.Due.isEmpty() && entry.IsNews())
                                 ? entry.Heard
                                 : entry.Due;
        // An empty instant gives no tooltip.
        return iso.isEmpty() ? QVariant() : QVariant(iso);
      }
      return {};
    default:
      return {};
  }
}

QVariant THistoryModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) {
    return {};
  }
  static const char* const kTitles[ColumnCount] = {"Due",   "Result", "Heard",  "Late",
                                                   "Event", "File",   "Output", "Reason"};
  // A section outside the titles gets an empty header.
  return Section >= 0 && Section < ColumnCount ? QString::fromLatin1(kTitles[Section]) : QVariant();
}

// Reader

void THistoryReader::Check(const std::vector<TDueFiring>& Due) {
  // Size and change time of each file: a new line or a rotation changes them.
  QString stamp;
  for (const QString& path : LogFiles(fFolder)) {
    struct stat info {};
    // An absent file adds '-', so a file appearing or vanishing after a rotation also changes the
    // stamp.
    if (IsRegularFile(path, &info)) {
      stamp += QStringLiteral("%1:%2.%3;")
                   .arg(info.st_size)
                   .arg(info.st_mtim.tv_sec)
                   .arg(info.st_mtim.tv_nsec);
    } else {
      stamp += QLatin1Char('-');
    }
  }
  // A firing that comes due changes what is missed without a line written.
  size_t plan = Due.size();
  // Folds each firing's due second, event and file into a hash seeded with the count, so an added,
  // removed or moved firing changes the stamp.
  for (const TDueFiring& firing : Due) {
    plan = plan * 31 + std::hash<std::string>()(std::to_string(firing.Due.toSecsSinceEpoch()) +
                                                firing.Event + '\n' + firing.File);
  }
  stamp += QStringLiteral("plan:%1").arg(plan);
  // A null last stamp means nothing has been read yet, so the first call always reads. An
  // unchanged stamp still emits Read, because the window clears fReading only when Read arrives.
  if (!fLastStamp.isNull() && stamp == fLastStamp) {
    emit Read({}, false);
    return;
  }
  fLastStamp = stamp;
  QList<THistoryEntry> entries = ReadHistory(fFolder, fMax);
  if (!Due.empty()) {
    // What is shown may not reach back to the oldest firing planned: every line is matched.
    const QList<THistoryEntry> all =
        entries.size() < fMax ? entries : ReadHistory(fFolder, std::numeric_limits<int>::max());
    entries = WithMissed(std::move(entries), all, Due);
  }
  emit Read(entries, true);
}

// Window

TfmHistory::TfmHistory(const QString& Folder, QWidget* Parent) : QDialog(Parent), fFolder(Folder) {
  setObjectName(QStringLiteral("fmHistory"));
  setWindowTitle(QStringLiteral("History"));
  setWindowFlag(Qt::WindowMaximizeButtonHint);
  resize(900, 480);

  cbFailuresOnly = new QCheckBox(QStringLiteral("&Failures only"), this);
  cbFailuresOnly->setObjectName(QStringLiteral("cbFailuresOnly"));
  fModel = new THistoryModel(this);
  tvHistory = new QTableView(this);
  tvHistory->setObjectName(QStringLiteral("tvHistory"));
  tvHistory->setModel(fModel);
  tvHistory->setSelectionBehavior(QAbstractItemView::SelectRows);
  tvHistory->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvHistory->setWordWrap(false);
  tvHistory->verticalHeader()->hide();
  tvHistory->horizontalHeader()->setStretchLastSection(true);
  // The last column, Reason, stretches to fill the rest, so the loop below never sets its width.
  int widths[THistoryModel::ColumnCount] = {130, 80, 80, 55, 130, 130, 110, 0};
  // Due whole in the user's formats, however long their date and time of day are.
  const QLocale locale;
  // A sample with two-digit day, month, hour, minute and second, to measure a wide Due text in the
  // user's locale.
  const QString widestDue = RegionalDate(QDate(2026, 12, 28), locale) + QLatin1Char(' ') +
                            RegionalTime(QTime(22, 58, 58), locale);
  widths[THistoryModel::colDue] =
      std::max(widths[THistoryModel::colDue],
               tvHistory->fontMetrics().horizontalAdvance(widestDue) + 2 * kCellPadding);
  for (int column = 0; column + 1 < THistoryModel::ColumnCount; ++column) {
    tvHistory->setColumnWidth(column, widths[column]);
  }
  laSource = new QLabel(this);
  laSource->setObjectName(QStringLiteral("laSource"));
  laSource->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(cbFailuresOnly);
  layout->addWidget(tvHistory);
  layout->addWidget(laSource);

  connect(cbFailuresOnly, &QCheckBox::toggled, fModel, &THistoryModel::SetFailuresOnly);

  // Created without a parent so it can move to fThread, where deleteLater disposes of it once the
  // thread finishes.
  fReader = new THistoryReader(fFolder, kMaxEntries);
  fReader->moveToThread(&fThread);
  connect(&fThread, &QThread::finished, fReader, &QObject::deleteLater);
  // Read is emitted on the reader's thread, so EntriesRead runs queued on the window's thread.
  connect(fReader, &THistoryReader::Read, this, &TfmHistory::EntriesRead);
  fThread.setObjectName(QStringLiteral("History reader"));
  fThread.start();

  tmrRefresh = new QTimer(this);
  tmrRefresh->setObjectName(QStringLiteral("tmrRefresh"));
  tmrRefresh->setInterval(kRefreshIntervalMs);
  connect(tmrRefresh, &QTimer::timeout, this, &TfmHistory::Refresh);
}

TfmHistory::~TfmHistory() {
  // Quit, then wait, so the reader is deleted and stops emitting before the window goes.
  fThread.quit();
  fThread.wait();
}

void TfmHistory::Refresh() {
  // One request at a time: only EntriesRead clears fReading, and Check emits Read on every call.
  if (fReading) {
    return;
  }
  fReading = true;
  // Planned here, on the schedule's thread; cheap beside the reading.
  std::vector<TDueFiring> due = fPlan ? fPlan() : std::vector<TDueFiring>();
  THistoryReader* reader = fReader;
  // Queued onto the reader's thread; the plan is moved into the lambda, so the reader works on its
  // own vector.
  QMetaObject::invokeMethod(
      fReader, [reader, due = std::move(due)] { reader->Check(due); }, Qt::QueuedConnection);
}

void TfmHistory::EntriesRead(const QList<THistoryEntry>& Entries, bool Changed) {
  fReading = false;
  // An unchanged read keeps the model, its selection and the label as they are.
  if (!Changed) {
    return;
  }
  fModel->SetEntries(Entries);
  laSource->setText(Entries.isEmpty()
                        ? QStringLiteral("Nothing has been recorded in %1 yet.").arg(fFolder)
                        : QStringLiteral("The latest %1 entries of %2, newest first.")
                              .arg(Entries.size())
                              .arg(fFolder + QStringLiteral("/played.jsonl")));
  emit Refreshed();
}

void TfmHistory::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // Reads at once on show rather than after a full interval; hideEvent stops the timer, so a
  // hidden window stops reading.
  Refresh();
  tmrRefresh->start();
}

void TfmHistory::hideEvent(QHideEvent* Event) {
  tmrRefresh->stop();
  QDialog::hideEvent(Event);
}

void AddHistoryMenu(QMenuBar* Bar, QWidget* Owner, THistoryPlan Plan) {
  QMenu* view = Bar->addMenu(QStringLiteral("&View"));
  view->setObjectName(QStringLiteral("mnView"));
  auto* item = new QAction(QStringLiteral("&History"), Owner);
  item->setObjectName(QStringLiteral("mnHistory"));
  item->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
  view->addAction(item);
  QObject::connect(item, &QAction::triggered, Owner, [Owner, Plan = std::move(Plan)] {
    // One window, made at first use and kept (hidden) when closed.
    auto* window = Owner->findChild<TfmHistory*>(QStringLiteral("fmHistory"));
    if (window == nullptr) {
      // The constructor sets the object name that findChild looks for, so later triggers reuse
      // this window with its plan.
      window = new TfmHistory(QString::fromStdString(PlayLogFolder()), Owner);
      window->SetPlan(Plan);
    }
    window->show();
    window->raise();
    window->activateWindow();
  });
}
