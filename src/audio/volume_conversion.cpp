#include <cmath>

#include "audio/audio.h"
#include "audio/engine/engine.h"

void SetLogarithmicVolumeCurve() {
  sndengine::SetLogVolumeCurve(true);
}

float DBToGain(int32_t dB) {
  return static_cast<float>((static_cast<double>(dB) + 100.0) / 100.0);
}

int32_t GainToDB(float Level) {
  const double x = static_cast<double>(Level) * 100.0;
  if (!std::isfinite(x)) {
    return x > 0 ? INT32_MAX - 100 : -100;
  }
  // Halves go to the even neighbour, as the level's own rounding does; written out so it does
  // not depend on the floating-point environment.
  const double clamped = std::fmin(std::fmax(x, -1e9), 1e9);
  double whole = std::floor(clamped);
  const double fraction = clamped - whole;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) {
    whole += 1.0;
  }
  return static_cast<int32_t>(whole) - 100;
}
