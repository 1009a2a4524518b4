/*
 * Holds one output state behind a mutex; each reader gets a copy of it.
 */
#include "audio/output_state.h"

#include <mutex>

namespace {

std::mutex gMutex;
TOutputState gState;

}  // namespace

TOutputState OutputState() {
  std::lock_guard lock(gMutex);
  return gState;
}

void SetOutputState(const TOutputState& State) {
  std::lock_guard lock(gMutex);
  // Counted from the stored value, so the Changes field in State is ignored.
  const uint64_t changes = gState.Changes + 1;
  gState = State;
  gState.Changes = changes;
}
