#pragma once

// The thread that opens, positions and fills event streams, so that neither a scheduled start
// nor Play Now waits on a file on the UI thread.

#include <functional>

// Runs Job on the preparing thread after the jobs posted before it. Any thread.
void PostToPreparer(std::function<void()> Job);
// Returns once every job posted before the call has run (tests, shutdown).
void WaitForPreparer();
// Runs what is queued, then ends the thread; a later post starts it again.
void StopPreparer();
