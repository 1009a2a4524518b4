#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QLocale>
#include <QStyledItemDelegate>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class TEventList;

// The file name without its folder.
QString FileNameOnly(const std::string& Path);

// What the schedule grid shows: a copy taken at the last rebuild, plus the playing markers.
// Row r is the event at list position r; with no events there is one empty row.
class TScheduleGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum TColumn : int {
    colAct = 0,
    colTime = 1,
    colName = 2,
    colMon = 3,
    colSun = 9,
    colFile = 10,
    ColumnCount = 11,
  };

  explicit TScheduleGridModel(QObject* Parent = nullptr);

  // Drops every row and marker, then copies the events.
  void Fill(const TEventList& Events);
  // Out-of-range rows are ignored.
  void SetMarker(int Row, bool Playing);
  bool Marker(int Row) const;
  void SetMarkerPicture(const QIcon& Picture) { fMarkerPicture = Picture; }
  // Why the row's event could not sound when due; empty clears it. Out-of-range rows are
  // ignored.
  void SetFailure(int Row, const QString& Reason);
  QString Failure(int Row) const;
  void SetFailurePicture(const QIcon& Picture) { fFailurePicture = Picture; }

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation,
                      int Role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;

  static int ColumnWidth(int Column);

 private:
  struct TRow {
    QString Time;
    QString Name;
    std::array<bool, 7> Days{};
    QString File;
    QString FullFile;
    QString Failure;
    QString Target;  // where it plays and its priority, when not the usual
    bool HasEvent = false;
    bool Playing = false;
  };

  std::vector<TRow> fRows{TRow{}};
  QIcon fMarkerPicture;
  QIcon fFailurePicture;
};

// Draws the playing marker in the middle of its cell.
class TMarkerDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
             const QModelIndex& Index) const override;
};

// Draws a day's tick as read-only: greyed, centred, no box to click.
class TDayDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
             const QModelIndex& Index) const override;
};
