#pragma once

// Listeners of the firing reports beside the one reporter (model/play_report.h): a surface that
// shows firings as they happen. Each is called on the reporting thread, after the reporter;
// like it, a listener must be thread-safe and must not block.

#include <cstdint>

#include "model/play_report.h"

// Returns the id that removes it.
uint64_t AddPlayListener(TPlayReporter Listener);
// Once this returns the listener is not called any more; a call under way is waited for.
void RemovePlayListener(uint64_t Id);
