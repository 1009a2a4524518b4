#pragma once

#include <cstdint>

namespace sndengine {

// Big-endian unsigned integers of 1 to 4 bytes, and of 8, as file headers store them.
inline uint32_t BigEndian(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v = (v << 8) | p[i];
  return v;
}

inline uint64_t BigEndian64(const uint8_t* p) {
  return (uint64_t{BigEndian(p, 4)} << 32) | BigEndian(p + 4, 4);
}

}  // namespace sndengine
