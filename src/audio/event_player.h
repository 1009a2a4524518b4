#pragma once

// Events sounded by the engine: one stream per event, its fades and stop position scheduled
// in the mix.

#include <functional>

#include "model/event_player.h"

// Runs a job on the UI thread later. Called from the engine's threads; must not block.
using TPostToUIThread = std::function<void(std::function<void()> Job)>;

// Players on the engine; the status changes the engine's syncs cause go through Post.
TEventPlayerFactory AudioEventPlayers(TPostToUIThread Post);

// Posts to the thread of the Qt application; without an application the job is dropped.
void PostToQtUIThread(std::function<void()> Job);
