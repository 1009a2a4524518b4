#pragma once

#include "audio/audio.h"

// The kinds the engine opens; the same kinds are measured.
bool IsPlayableKind(TMediaType Kind);
