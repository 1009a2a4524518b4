#pragma once

// The audio track's length read from an MP4 file's boxes.

#include <cstdint>
#include <string>

namespace sndengine {

// The audio track's duration minus the priming its edit list skips, in media time units.
// Read from the boxes directly: the demuxer builds its whole packet index on opening, which
// takes far longer than this on an hour-long file.
struct Mp4Length {
  int64_t units = 0;
  int64_t timescale = 0;
};

// False unless the file holds exactly one audio track with a readable length.
bool ReadMp4Length(const std::string& path, Mp4Length* out);

}  // namespace sndengine
