#include <atomic>

#include "audio/engine/engine.h"

namespace sndengine {

namespace {
std::atomic<bool> gLogCurve{false};
}

void SetLogVolumeCurve(bool logarithmic) { gLogCurve.store(logarithmic); }
bool LogVolumeCurve() { return gLogCurve.load(); }

}  // namespace sndengine
