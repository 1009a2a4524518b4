#pragma once

// Text the user stored, cut before it is laid out: eliding megabytes of it at every paint
// would hold up the UI thread for seconds.

#include <QString>

constexpr qsizetype kMaxShownChars = 512;

// Text itself when short enough, else its first Max characters and an ellipsis (never half of
// a surrogate pair).
QString CutForDisplay(const QString& Text, qsizetype Max = kMaxShownChars);
