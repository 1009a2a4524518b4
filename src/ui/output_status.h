#pragma once

// The output the schedule sounds on, as the status bar and the notification area say it.

#include <QString>

struct TOutputState;

// "Output: Speakers", with the reason after it when that is a fallback; the reason alone when
// no output could be opened.
QString OutputStateText(const TOutputState& State);
