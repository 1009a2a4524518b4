/*
 * Reads an MP3's frame layout straight from its bytes. Mp3FrameBytes decodes one 4-byte frame
 * header. ReadMp3Header skips leading ID3v2 tags, takes the first frame whose successor also
 * parses, and reads a Xing/Info frame count and encoder padding from that frame.
 * Mp3PlayableSamples turns that header into a sample count, and HopMp3Frames walks frame by frame
 * from a given offset.
 */
#include "audio/engine/mp3_frames.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>

#include "audio/engine/byte_reading.h"

namespace sndengine {

// For MPEG-1 at rate index 9 (128 in kRateV1) and frequency index 0: 144000 * 128 / 44100 = 417
// bytes by integer division, or 418 with the padding bit.
int Mp3FrameBytes(const uint8_t* h, int* samplesPerFrame, int* sideInfo) {
  static constexpr std::array<int, 15> kRateV1 = {0,   32,  40,  48,  56,  64,  80, 96,
                                                  112, 128, 160, 192, 224, 256, 320};
  static constexpr std::array<int, 15> kRateV2 = {0,  8,  16, 24,  32,  40,  48, 56,
                                                  64, 80, 96, 112, 128, 144, 160};
  static constexpr std::array<int, 3> kFreq = {44100, 48000, 32000};
  if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0)
    return 0;
  const int version = (h[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
  const int layer = (h[1] >> 1) & 3;
  const int rateIndex = h[2] >> 4;
  const int freqIndex = (h[2] >> 2) & 3;
  if (version == 1 || layer != 1 || rateIndex == 0 || rateIndex == 15 || freqIndex == 3)
    return 0;
  const bool lsf = version != 3;
  const int freq = kFreq[freqIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  const int kbps = lsf ? kRateV2[rateIndex] : kRateV1[rateIndex];
  const bool mono = (h[3] >> 6) == 3;
  *samplesPerFrame = lsf ? 576 : 1152;
  *sideInfo = lsf ? (mono ? 9 : 17) : (mono ? 17 : 32);
  return (lsf ? 72000 : 144000) * kbps / freq + ((h[2] >> 1) & 1);
}

bool ReadMp3Header(const std::string& path, Mp3Header* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::vector<uint8_t> buf;
  int64_t base = 0;
  // Skip ID3v2 tags (there may be several).
  for (;;) {
    uint8_t id3[10];
    in.seekg(base);
    if (!in.read(reinterpret_cast<char*>(id3), 10))
      return false;
    if (std::memcmp(id3, "ID3", 3) != 0)
      break;
    // Each size byte carries 7 bits, so 00 00 02 01 gives 2 * 128 + 1 = 257. The tag then spans
    // its 10-byte header, those 257 bytes and, with flag 0x10, a 10-byte footer.
    const int64_t size = (int64_t{id3[6] & 0x7f} << 21) | (int64_t{id3[7] & 0x7f} << 14) |
                         (int64_t{id3[8] & 0x7f} << 7) | (id3[9] & 0x7f);
    base += 10 + size + ((id3[5] & 0x10) ? 10 : 0);
  }
  buf.resize(64 * 1024);
  in.clear();
  in.seekg(base);
  // A short read at the end of the file sets failbit, but gcount still reports what was read, so
  // buf shrinks to the bytes actually present.
  in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
  buf.resize(static_cast<size_t>(in.gcount()));
  // The first frame whose successor also has a valid header.
  for (size_t off = 0; off + 4 <= buf.size(); ++off) {
    int spf = 0;
    int side = 0;
    const int bytes = Mp3FrameBytes(&buf[off], &spf, &side);
    if (bytes <= 0)
      continue;
    int spf2 = 0;
    int side2 = 0;
    // A successor that lies past the buffer is not checked, so a frame near the end of the 64 KiB
    // is accepted on its own header.
    if (off + bytes + 4 <= buf.size() && Mp3FrameBytes(&buf[off + bytes], &spf2, &side2) <= 0) {
      continue;
    }
    out->samplesPerFrame = spf;
    // The tag follows the header and side information. When it is absent or runs past the buffer,
    // only samplesPerFrame is set and the call still succeeds.
    size_t p = off + 4 + side;
    if (p + 8 > buf.size())
      return true;
    if (std::memcmp(&buf[p], "Xing", 4) != 0 && std::memcmp(&buf[p], "Info", 4) != 0) {
      return true;
    }
    const uint32_t flags = BigEndian(&buf[p + 4], 4);
    p += 8;
    if (flags & 1) {
      if (p + 4 > buf.size())
        return true;
      out->frames = BigEndian(&buf[p], 4);
      p += 4;
    }
    if (flags & 2)
      p += 4;
    if (flags & 4)
      p += 100;
    if (flags & 8)
      p += 4;
    if (p + 24 > buf.size())
      return true;
    const bool known = std::memcmp(&buf[p], "LAME", 4) == 0 ||
                       std::memcmp(&buf[p], "Lavf", 4) == 0 || std::memcmp(&buf[p], "Lavc", 4) == 0;
    if (known) {
      // The 3 bytes hold two 12-bit values: 24 01 8C gives startPad 0x240 = 576 and endPad 0x18C =
      // 396.
      const uint32_t pads = BigEndian(&buf[p + 21], 3);
      out->gapless = true;
      out->startPad = static_cast<int>(pads >> 12);
      out->endPad = static_cast<int>(pads & 0xfff);
    }
    return true;
  }
  return true;
}

int64_t Mp3PlayableSamples(const Mp3Header& h) {
  // With 100 frames of 1152 samples, total is 115200. startPad 576 and endPad 396 give end =
  // min(115200, 115333) = 115200, then 115200 - 1105 = 114095, so padding no larger than the delay
  // cuts nothing from the end.
  const int64_t total = h.frames * h.samplesPerFrame;
  if (!h.gapless)
    return total;
  constexpr int kDecoderDelay = 529;
  const int64_t end = std::min(total, total - h.endPad + kDecoderDelay);
  return std::max<int64_t>(0, end - (h.startPad + kDecoderDelay));
}

bool HopMp3Frames(const std::string& path, int64_t first, std::vector<int64_t>* positions,
                  std::vector<int64_t>* raws) {
  std::ifstream in(path, std::ios::binary);
  if (!in.seekg(0, std::ios::end))
    return false;
  const int64_t fileSize = in.tellg();
  std::vector<uint8_t> buf(1 << 20);
  int64_t bufStart = 0;
  int64_t bufLen = 0;
  // Reloads the 1 MiB window from p whenever [p, p + n) falls outside it, and yields nullptr when
  // fewer than n bytes remain there.
  auto bytesAt = [&](int64_t p, int64_t n) -> const uint8_t* {
    if (p < bufStart || p + n > bufStart + bufLen) {
      in.clear();
      in.seekg(p);
      in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
      bufStart = p;
      bufLen = in.gcount();
      if (bufLen < n)
        return nullptr;
    }
    return &buf[static_cast<size_t>(p - bufStart)];
  };
  int64_t p = first;
  int64_t sample = 0;
  int firstSpf = 0;
  while (p < fileSize) {
    const int64_t rest = fileSize - p;
    const uint8_t* h = bytesAt(p, std::min<int64_t>(rest, 8));
    int spf = 0;
    int side = 0;
    const int size = h != nullptr && rest >= 4 ? Mp3FrameBytes(h, &spf, &side) : 0;
    if (size <= 0) {
      // Bytes that are not a frame end the walk cleanly only as an ID3v1 tag filling exactly the
      // last 128 bytes or as an APE tag; anything else fails.
      const bool tag = h != nullptr && ((rest == 128 && std::memcmp(h, "TAG", 3) == 0) ||
                                        (rest >= 8 && std::memcmp(h, "APETAGEX", 8) == 0));
      if (!tag)
        return false;
      break;
    }
    if (firstSpf == 0)
      firstSpf = spf;
    if (spf != firstSpf || size > rest)
      return false;
    positions->push_back(p);
    raws->push_back(sample);
    sample += spf;
    p += size;
  }
  // raws ends with the total sample count, so it holds one entry more than positions.
  raws->push_back(sample);
  return !positions->empty();
}

}  // namespace sndengine
