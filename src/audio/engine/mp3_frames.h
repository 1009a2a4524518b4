#pragma once

// MP3 gapless information and frame positions, read from the file's bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace sndengine {

// The Xing/Info frame count and the LAME encoder delay and padding, read the way the
// demuxer reads them, so the length matches what its trimming leaves.
struct Mp3Header {
  int64_t frames = 0;  // 0 when no Xing/Info count
  int samplesPerFrame = 1152;
  bool gapless = false;
  int startPad = 0;
  int endPad = 0;
};

// The bytes of the MPEG audio frame whose 4-byte header is at `h`, 0 when it is not a valid
// layer III header; sets the samples it holds and its side information size.
int Mp3FrameBytes(const uint8_t* h, int* samplesPerFrame, int* sideInfo);

bool ReadMp3Header(const std::string& path, Mp3Header* out);

// Playable samples of a Xing-counted MP3: the decoder's 529-sample delay is skipped with
// the encoder delay, and the padding cut where the demuxer cuts it.
int64_t Mp3PlayableSamples(const Mp3Header& h);

// MP3 frame positions found by hopping from header to header, as the demuxer's parser splits
// the stream. False when the stream is less regular than that (junk between frames, free
// format, a cut last frame): the demuxer's own pass decides then.
bool HopMp3Frames(const std::string& path, int64_t first, std::vector<int64_t>* positions,
                  std::vector<int64_t>* raws);

}  // namespace sndengine
