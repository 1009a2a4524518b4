/*
 * Keeps Max UTF-16 units plus an ellipsis, or Max-1 when the cut would split a surrogate pair.
 */
#include "ui/display_text.h"

QString CutForDisplay(const QString& Text, qsizetype Max) {
  if (Text.size() <= Max) {
    return Text;
  }
  qsizetype keep = Max;
  if (keep > 0 && Text.at(keep - 1).isHighSurrogate()) {
    --keep;
  }
  return Text.left(keep) + QChar(0x2026);
}
