#include "audio/engine/volume_curve.h"

#include <atomic>
#include <cmath>

#include "audio/engine/engine.h"

namespace sndengine {

namespace {
std::atomic<bool> gLogCurve{false};
// 100*(L-1) dB is an amplitude of 10^(5(L-1)) = 2^(5*log2(10)*(L-1)).
constexpr float kLog2TenTimesFive = 16.609640474436812f;
}  // namespace

void SetLogVolumeCurve(bool logarithmic) {
  gLogCurve.store(logarithmic);
}
bool LogVolumeCurve() {
  return gLogCurve.load();
}

float LevelToAmplitude(float level, bool logarithmic) {
  if (!(level > 0.0f))
    return 0.0f;  // also NaN: silence is the safe reading
  if (!logarithmic)
    return level;
  return std::exp2((level - 1.0f) * kLog2TenTimesFive);
}

}  // namespace sndengine
