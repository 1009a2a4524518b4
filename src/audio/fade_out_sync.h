#pragma once

// What the fade-out sync of a sounding event does, decided from the heard position in frames.

#include <cstdint>

enum class TPosSyncAction { Nothing, Stop, WatchFadeOutEnd };

TPosSyncAction PosSyncAction(bool Stopped, int64_t Position, int64_t FadeOutStart,
                             int64_t FadeOutEnd);
