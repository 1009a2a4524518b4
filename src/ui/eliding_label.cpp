/*
 * Keeps the full text apart from the shown one. SetFullText stores the text, puts it in the
 * tooltip, makes the layout ask for sizes again and elides; every resize then elides to the new
 * width. The size hints let a layout shrink the field down to one ellipsis or grow it to fit the
 * whole text.
 */
#include "ui/eliding_label.h"

#include <QFontMetrics>
#include <QResizeEvent>

#include <algorithm>

TElidingLabel::TElidingLabel(QWidget* Parent) : QLabel(Parent) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void TElidingLabel::SetFullText(const QString& Text) {
  fFullText = Text;
  setToolTip(Text);
  // sizeHint depends on fFullText, so the layout has to be told to ask again.
  updateGeometry();
  Elide();
  emit FullTextSet(Text);
}

QSize TElidingLabel::minimumSizeHint() const {
  // Room for "…" only: the bar may shrink it that far.
  const QSize hint = QLabel::minimumSizeHint();
  const int ellipsis = fontMetrics().horizontalAdvance(QStringLiteral("\u2026"));
  const QMargins margins = contentsMargins();
  // An empty text asks for no width at all.
  return {fFullText.isEmpty() ? 0 : ellipsis + margins.left() + margins.right() + 2 * margin(),
          hint.height()};
}

QSize TElidingLabel::sizeHint() const {
  const QMargins margins = contentsMargins();
  return {fontMetrics().horizontalAdvance(fFullText) + margins.left() + margins.right() +
              2 * margin() + 1,
          QLabel::sizeHint().height()};
}

void TElidingLabel::resizeEvent(QResizeEvent* Event) {
  QLabel::resizeEvent(Event);
  Elide();
}

void TElidingLabel::Elide() {
  // The contents width less the margin on both sides; clamped at 0 because a squeezed label can
  // give a negative room.
  const int room = contentsRect().width() - 2 * margin();
  setText(fontMetrics().elidedText(fFullText, Qt::ElideRight, std::max(room, 0)));
}
