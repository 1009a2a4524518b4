#pragma once

namespace sndengine {

// The amplitude a volume level sounds at under the chosen curve.
float LevelToAmplitude(float level, bool logarithmic);

}  // namespace sndengine
