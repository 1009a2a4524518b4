/*
 * Finds an MP4's audio length without a demuxer. ReadMp4Length walks the top-level boxes to moov,
 * reads it whole, and visits its children with ForEachBox. ParseTrak reads each track's handler,
 * its mdhd timescale and duration, and its edit list. The length is the duration less the edit's
 * media time, cut to the edit's duration when that is shorter by at least one movie tick.
 */
#include "audio/engine/mp4_boxes.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "audio/engine/byte_reading.h"

namespace sndengine {

namespace {

// Calls `visit(type, payload, size)` for each box in [data, data + size).
template <typename Visit>
bool ForEachBox(const uint8_t* data, size_t size, Visit visit) {
  // A size of 1 means a 64-bit size follows, and a size of 0 runs to the end of the range; a
  // trailing remainder shorter than 8 bytes is ignored.
  size_t off = 0;
  while (off + 8 <= size) {
    uint64_t boxSize = BigEndian(data + off, 4);
    size_t header = 8;
    if (boxSize == 1) {
      if (off + 16 > size)
        return false;
      boxSize = BigEndian64(data + off + 8);
      header = 16;
    } else if (boxSize == 0) {
      boxSize = size - off;
    }
    if (boxSize < header || boxSize > size - off)
      return false;
    if (!visit(std::string(reinterpret_cast<const char*>(data + off + 4), 4), data + off + header,
               static_cast<size_t>(boxSize - header))) {
      return false;
    }
    off += static_cast<size_t>(boxSize);
  }
  return true;
}

bool ParseTrak(const uint8_t* trak, size_t size, int64_t movieTimescale, bool* isAudio,
               Mp4Length* out) {
  int64_t duration = -1;
  int64_t editDuration = -1;  // movie time units
  int64_t mediaTime = 0;
  int edits = 0;
  const bool ok = ForEachBox(trak, size, [&](const std::string& type, const uint8_t* p, size_t n) {
    if (type == "mdia") {
      return ForEachBox(p, n, [&](const std::string& t, const uint8_t* q, size_t m) {
        if (t == "hdlr" && m >= 12)
          *isAudio = std::memcmp(q + 8, "soun", 4) == 0;
        if (t == "mdhd" && m >= 20) {
          const bool v1 = q[0] == 1;
          if (v1 && m < 32)
            return false;
          // Version 1 widens the times to 64 bits, moving the timescale from offset 12 to 20 and
          // the duration to 24.
          out->timescale = BigEndian(q + (v1 ? 20 : 12), 4);
          duration = v1 ? static_cast<int64_t>(BigEndian64(q + 24)) : BigEndian(q + 16, 4);
          if (!v1 && duration == 0xffffffff)
            duration = -1;
        }
        return true;
      });
    }
    if (type == "edts") {
      return ForEachBox(p, n, [&](const std::string& t, const uint8_t* q, size_t m) {
        if (t != "elst" || m < 8)
          return true;
        const bool v1 = q[0] == 1;
        const uint64_t count = BigEndian(q + 4, 4);
        const size_t entry = v1 ? 20 : 12;
        if (m < 8 + count * entry)
          return false;
        for (uint64_t i = 0; i < count; ++i) {
          const uint8_t* e = q + 8 + i * entry;
          const int64_t segment = v1 ? static_cast<int64_t>(BigEndian64(e)) : BigEndian(e, 4);
          const int64_t time = v1 ? static_cast<int64_t>(BigEndian64(e + 8))
                                  : static_cast<int32_t>(BigEndian(e + 4, 4));
          if (time < 0)
            return false;  // an empty edit: left to the demuxer
          editDuration = segment;
          mediaTime = time;
          ++edits;
        }
        return true;
      });
    }
    return true;
  });
  // A track that is not audio succeeds without checks. The audio track needs a positive duration
  // and timescale, at most one edit, and a media time within the duration.
  if (!ok || !*isAudio)
    return ok;
  if (duration <= 0 || out->timescale <= 0 || edits > 1 || mediaTime > duration)
    return false;
  out->units = duration - mediaTime;
  // An edit shorter than the track by a whole tick of the movie clock really cuts the end;
  // less than that is only the coarser clock rounding down.
  if (edits == 1 && editDuration > 0 && movieTimescale > 0) {
    // With timescale 44100, movieTimescale 1000 and editDuration 10000, edit = 441000 and tick =
    // 45. Units of 441500 then become 441000, while 441020 is kept as rounding.
    const int64_t edit =
        av_rescale_rnd(editDuration, out->timescale, movieTimescale, AV_ROUND_DOWN);
    const int64_t tick = (out->timescale + movieTimescale - 1) / movieTimescale;
    if (out->units - edit >= tick)
      out->units = edit;
  }
  return true;
}

}  // namespace

bool ReadMp4Length(const std::string& path, Mp4Length* out) {
  std::ifstream in(path, std::ios::binary);
  uint8_t head[16];
  int64_t off = 0;
  std::vector<uint8_t> moov;
  while (in.seekg(off) && in.read(reinterpret_cast<char*>(head), 8)) {
    if (off == 0 && std::memcmp(head + 4, "ftyp", 4) != 0)
      return false;
    uint64_t size = BigEndian(head, 4);
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(head + 8), 8))
        return false;
      size = BigEndian64(head + 8);
    }
    if (std::memcmp(head + 4, "moov", 4) == 0) {
      // moov is limited to 64 MiB and re-read from its own start.
      if (size < 16 || size > (64u << 20))
        return false;
      moov.resize(static_cast<size_t>(size));
      in.seekg(off);
      if (!in.read(reinterpret_cast<char*>(moov.data()), static_cast<std::streamsize>(size))) {
        return false;
      }
      break;
    }
    // A size under 8, including 0 (to end of file), fails the walk.
    if (size < 8)
      return false;
    off += static_cast<int64_t>(size);
  }
  // A moov with a 64-bit size is refused, since its children are walked from 8 bytes in.
  if (moov.empty() || BigEndian(moov.data(), 4) == 1)
    return false;
  int64_t movieTimescale = 0;
  int audioTracks = 0;
  auto visit = [&](const std::string& type, const uint8_t* p, size_t n) {
    // The movie timescale reaches ParseTrak only when mvhd comes before the trak; otherwise it is
    // 0 and the edit does not trim.
    if (type == "mvhd" && n >= 20)
      movieTimescale = BigEndian(p + (p[0] == 1 ? 20 : 12), 4);
    if (type != "trak")
      return true;
    bool isAudio = false;
    Mp4Length length;
    // A failing track is skipped when it is not audio, but a failing audio track fails the whole
    // read.
    if (!ParseTrak(p, n, movieTimescale, &isAudio, &length))
      return !isAudio;
    if (isAudio) {
      ++audioTracks;
      *out = length;
    }
    return true;
  };
  // With several audio tracks, which one plays is the demuxer's choice.
  return ForEachBox(moov.data() + 8, moov.size() - 8, visit) && audioTracks == 1;
}

}  // namespace sndengine
