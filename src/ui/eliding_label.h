#pragma once

#include <QLabel>
#include <QString>

// A status bar field: its text gives way with "…" when the bar is short, and the whole text
// is in its tooltip, so one message never pushes another out of sight.
class TElidingLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TElidingLabel(QWidget* Parent = nullptr);

  // The whole text; what shows is cut to the field's width.
  void SetFullText(const QString& Text);
  const QString& FullText() const { return fFullText; }

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 signals:
  // Each SetFullText, also of the same text again.
  void FullTextSet(const QString& Text);

 protected:
  void resizeEvent(QResizeEvent* Event) override;

 private:
  void Elide();

  QString fFullText;
};
