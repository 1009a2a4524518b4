#pragma once

// The History window: the latest entries of the as-played log, newest first, failures and
// late firings marked, optionally failures only. The files are read on a thread of the
// window's own and read again when they change.

#include <QAbstractTableModel>
#include <QDialog>
#include <QList>
#include <QString>
#include <QThread>

#include <functional>
#include <optional>
#include <vector>

#include "app/audit.h"

class QCheckBox;
class QLabel;
class QMenuBar;
class QTableView;
class QTimer;

struct THistoryEntry {
  QString Due;
  QString Heard;
  std::optional<qint64> LateMs;
  QString Event;
  QString File;
  QString Device;
  QString Result;
  QString Reason;

  // Did not sound, or was not recorded: "failed", "skipped", "dropped"; a holiday's silence
  // is the schedule working and is not one.
  bool IsFailure() const;
  bool IsLate() const;
  bool IsHoliday() const;
  // Should have played and has no line at all: set against the plan, not read from the log.
  bool IsMissed() const;
  // Not a firing: a change of output or of the clock.
  bool IsNews() const;
};

// One line of the log; nothing when it is not a JSON object.
std::optional<THistoryEntry> ParseHistoryLine(const QByteArray& Line);
// The latest MaxEntries entries of played.jsonl and its rotated files in Folder, newest first.
// Only regular files are read.
QList<THistoryEntry> ReadHistory(const QString& Folder, int MaxEntries);
// Entries (newest first) with a "missed" row for each firing of Due that the log, All (every
// line there is, newest first), does not account for, each in its place by due time.
QList<THistoryEntry> WithMissed(QList<THistoryEntry> Entries, const QList<THistoryEntry>& All,
                                const std::vector<TDueFiring>& Due);

class THistoryModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // What happened comes right after when; the reason takes the room that is left.
  enum TColumn { colDue, colResult, colHeard, colLate, colEvent, colFile, colDevice, colReason };
  static constexpr int ColumnCount = 8;

  using QAbstractTableModel::QAbstractTableModel;

  // Newest first.
  void SetEntries(QList<THistoryEntry> Entries);
  void SetFailuresOnly(bool Value);
  const THistoryEntry& Entry(int Row) const { return fShown.at(Row); }

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;

 private:
  void Filter();

  QList<THistoryEntry> fAll;
  QList<THistoryEntry> fShown;
  bool fFailuresOnly = false;
};

// Lives on the window's reading thread.
class THistoryReader : public QObject {
  Q_OBJECT

 public:
  THistoryReader(QString Folder, int MaxEntries) : fFolder(std::move(Folder)), fMax(MaxEntries) {}

  // Reads the files when they changed since the last read (and the first time), or when
  // what should have played is not what it was.
  void Check(const std::vector<TDueFiring>& Due);

 signals:
  // Changed false: the files are as at the last read, and Entries is empty.
  void Read(const QList<THistoryEntry>& Entries, bool Changed);

 private:
  QString fFolder;
  int fMax;
  QString fLastStamp;
};

// What should have played lately, asked on the window's thread at each look at the files.
using THistoryPlan = std::function<std::vector<TDueFiring>()>;

class TfmHistory : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxEntries = 5000;

  explicit TfmHistory(const QString& Folder, QWidget* Parent = nullptr);
  ~TfmHistory() override;

  THistoryModel& Model() const { return *fModel; }
  // With a plan, firings it holds that the log does not are shown as missed.
  void SetPlan(THistoryPlan Plan) { fPlan = std::move(Plan); }
  // Asks the reading thread to look at the files now.
  void Refresh();

 signals:
  // The entries shown were replaced by what was read.
  void Refreshed();

 protected:
  void showEvent(QShowEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;

 private:
  void EntriesRead(const QList<THistoryEntry>& Entries, bool Changed);

  QString fFolder;
  QCheckBox* cbFailuresOnly;
  QTableView* tvHistory;
  QLabel* laSource;
  THistoryModel* fModel;
  QTimer* tmrRefresh;
  QThread fThread;
  THistoryReader* fReader;
  bool fReading = false;
  THistoryPlan fPlan;
};

// View > History in Bar, opening one History window owned by Owner, on the program's log,
// with Plan (if any) for the missed rows.
void AddHistoryMenu(QMenuBar* Bar, QWidget* Owner, THistoryPlan Plan = {});
