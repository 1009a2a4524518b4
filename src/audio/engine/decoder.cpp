#include "audio/engine/decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <mutex>
#include <numeric>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "audio/engine/file_check.h"

namespace sndengine {
namespace {

constexpr int64_t kUnknown = -1;
// Decoded before a seek target so that codecs with overlap or a bit reservoir have settled
// by the time the wanted sample comes out.
constexpr int64_t kPrerollSamples = 8192;
constexpr int64_t kMp3PrerollFrames = 10;

// Source samples at `rate` to frames at kSampleRate, to the nearest frame, halves up. The
// resampled output is padded or trimmed to this figure, so lengths and decodes agree.
int64_t SourceToOutput(int64_t samples, int rate) {
  if (rate == kSampleRate || samples < 0)
    return samples;
  return (samples * kSampleRate + rate / 2) / rate;
}

void QuietLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

// --- MP3 gapless information -------------------------------------------------------------
// The Xing/Info frame count and the LAME encoder delay and padding, read the way the
// demuxer reads them, so the length matches what its trimming leaves.
struct Mp3Header {
  int64_t frames = 0;  // 0 when no Xing/Info count
  int samplesPerFrame = 1152;
  bool gapless = false;
  int startPad = 0;
  int endPad = 0;
};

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

uint32_t BigEndian(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v = (v << 8) | p[i];
  return v;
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
    const int64_t size = (int64_t{id3[6] & 0x7f} << 21) | (int64_t{id3[7] & 0x7f} << 14) |
                         (int64_t{id3[8] & 0x7f} << 7) | (id3[9] & 0x7f);
    base += 10 + size + ((id3[5] & 0x10) ? 10 : 0);
  }
  buf.resize(64 * 1024);
  in.clear();
  in.seekg(base);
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
    if (off + bytes + 4 <= buf.size() && Mp3FrameBytes(&buf[off + bytes], &spf2, &side2) <= 0) {
      continue;
    }
    out->samplesPerFrame = spf;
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
      const uint32_t pads = BigEndian(&buf[p + 21], 3);
      out->gapless = true;
      out->startPad = static_cast<int>(pads >> 12);
      out->endPad = static_cast<int>(pads & 0xfff);
    }
    return true;
  }
  return true;
}

// Playable samples of a Xing-counted MP3: the decoder's 529-sample delay is skipped with
// the encoder delay, and the padding cut where the demuxer cuts it.
int64_t Mp3PlayableSamples(const Mp3Header& h) {
  const int64_t total = h.frames * h.samplesPerFrame;
  if (!h.gapless)
    return total;
  constexpr int kDecoderDelay = 529;
  const int64_t end = std::min(total, total - h.endPad + kDecoderDelay);
  return std::max<int64_t>(0, end - (h.startPad + kDecoderDelay));
}

// MP3 frame positions found by hopping from header to header, as the demuxer's parser splits
// the stream. False when the stream is less regular than that (junk between frames, free
// format, a cut last frame): the demuxer's own pass decides then.
bool HopMp3Frames(const std::string& path, int64_t first, std::vector<int64_t>* positions,
                  std::vector<int64_t>* raws) {
  std::ifstream in(path, std::ios::binary);
  if (!in.seekg(0, std::ios::end))
    return false;
  const int64_t fileSize = in.tellg();
  std::vector<uint8_t> buf(1 << 20);
  int64_t bufStart = 0;
  int64_t bufLen = 0;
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
  raws->push_back(sample);
  return !positions->empty();
}

// --- MP4 track length ----------------------------------------------------------------------
// The audio track's duration minus the priming its edit list skips, in media time units.
// Read from the boxes directly: the demuxer builds its whole packet index on opening, which
// takes far longer than this on an hour-long file.
struct Mp4Length {
  int64_t units = 0;
  int64_t timescale = 0;
};

uint64_t BigEndian64(const uint8_t* p) {
  return (uint64_t{BigEndian(p, 4)} << 32) | BigEndian(p + 4, 4);
}

// Calls `visit(type, payload, size)` for each box in [data, data + size).
template <typename Visit>
bool ForEachBox(const uint8_t* data, size_t size, Visit visit) {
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
  if (!ok || !*isAudio)
    return ok;
  if (duration <= 0 || out->timescale <= 0 || edits > 1 || mediaTime > duration)
    return false;
  out->units = duration - mediaTime;
  // An edit shorter than the track by a whole tick of the movie clock really cuts the end;
  // less than that is only the coarser clock rounding down.
  if (edits == 1 && editDuration > 0 && movieTimescale > 0) {
    const int64_t edit =
        av_rescale_rnd(editDuration, out->timescale, movieTimescale, AV_ROUND_DOWN);
    const int64_t tick = (out->timescale + movieTimescale - 1) / movieTimescale;
    if (out->units - edit >= tick)
      out->units = edit;
  }
  return true;
}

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
      if (size < 16 || size > (64u << 20))
        return false;
      moov.resize(static_cast<size_t>(size));
      in.seekg(off);
      if (!in.read(reinterpret_cast<char*>(moov.data()), static_cast<std::streamsize>(size))) {
        return false;
      }
      break;
    }
    if (size < 8)
      return false;
    off += static_cast<int64_t>(size);
  }
  if (moov.empty() || BigEndian(moov.data(), 4) == 1)
    return false;
  int64_t movieTimescale = 0;
  int audioTracks = 0;
  auto visit = [&](const std::string& type, const uint8_t* p, size_t n) {
    if (type == "mvhd" && n >= 20)
      movieTimescale = BigEndian(p + (p[0] == 1 ? 20 : 12), 4);
    if (type != "trak")
      return true;
    bool isAudio = false;
    Mp4Length length;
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

// --- Decoding ----------------------------------------------------------------------------

struct DecoderCore {
  DecoderCore() = default;
  DecoderCore(const DecoderCore&) = delete;
  DecoderCore& operator=(const DecoderCore&) = delete;
  ~DecoderCore() { Close(); }

  bool Open(const std::string& filePath, bool measuring);
  int64_t Read(float* out, int64_t frames);
  bool Seek(int64_t frame);

  // Context handling.
  bool OpenContexts();
  void Close();
  bool Restart(int64_t sourceTarget);
  bool ContainerLength();
  bool BuildMp3Index();

  // Pipeline: packets -> frames -> playable source samples -> resampled stereo output.
  int DecodeMore();
  bool TakeFrame();
  bool Convert(const AVFrame* f, int64_t offset, int64_t count);
  void Append(const float* data, int64_t frames, int channels);
  void FinishOutput();
  bool EnsureResampler(const AVFrame* f);
  bool SeekSource(int64_t target, int64_t backoff);
  int64_t PtsToSamples(int64_t pts) const {
    return av_rescale_q(pts, st->time_base, AVRational{1, rate});
  }

  std::string path;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  AVStream* st = nullptr;
  int streamIndex = -1;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  SwrContext* swr = nullptr;
  int swrFormat = -1;
  int swrRate = 0;
  int swrChannels = 0;
  int outChannels = 2;

  int rate = 0;
  bool isMp3 = false;
  bool isOgg = false;
  bool ptsSeekable = false;           // stream timestamps are finer than a sample
  int64_t firstPts = AV_NOPTS_VALUE;  // pts of playable sample 0 in a straight decode
  int64_t sourceLength = kUnknown;    // playable source samples
  int64_t outputLength = kUnknown;    // the same at kSampleRate

  // Source position. A straight decode counts samples; after a fast seek they are placed
  // by their timestamps.
  bool counting = true;
  bool reseekNeeded = false;  // the seek landed past the target: go further back
  int64_t seekBackoff = kPrerollSamples;
  int64_t landedPage = kUnknown;  // Ogg: the page a seek landed in
  int64_t sourceNext = 0;         // playable position of the next decoded sample, -1 unknown
  int64_t sourceDrop = 0;         // samples before this position are dropped
  bool sentFlush = false;
  bool sourceEnd = false;

  // MP3 seek index: byte position and raw sample of every frame, made on the first seek
  // (or on opening a file without a frame count), because the demuxer's own seek only
  // estimates the time it lands on.
  std::vector<int64_t> indexPos;
  std::vector<int64_t> indexRaw;
  bool indexBuilt = false;
  bool rewritePts = false;
  size_t indexCursor = 0;

  // Output at kSampleRate.
  int64_t outNext = 0;       // output frame number of the next converted frame
  int64_t outDropUntil = 0;  // converted frames before this are dropped (resampled seek)
  std::vector<float> pending;
  size_t pendingFrame = 0;
  std::vector<float> scratch;
  bool outEnd = false;
  bool failed = false;
};

int64_t DecodedLength(const std::string& path);

bool DecoderCore::OpenContexts() {
  if (!RegularFileProblem(path).empty())  // a FIFO would block avformat_open_input for ever
    return false;
  QuietLibraryLog();
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  // "file:" so that a colon in the name is never read as a protocol.
  const std::string url = "file:" + path;
  const int rc = avformat_open_input(&fmt, url.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (rc < 0)
    return false;
  if (avformat_find_stream_info(fmt, nullptr) < 0)
    return false;
  const AVCodec* codec = nullptr;
  streamIndex = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (streamIndex < 0 || codec == nullptr)
    return false;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    if (static_cast<int>(i) != streamIndex)
      fmt->streams[i]->discard = AVDISCARD_ALL;
  }
  st = fmt->streams[streamIndex];
  dec = avcodec_alloc_context3(codec);
  if (dec == nullptr || avcodec_parameters_to_context(dec, st->codecpar) < 0)
    return false;
  dec->pkt_timebase = st->time_base;
  dec->thread_count = 1;
  if (avcodec_open2(dec, codec, nullptr) < 0)
    return false;
  if (dec->sample_rate <= 0 || dec->ch_layout.nb_channels <= 0)
    return false;
  if (pkt == nullptr)
    pkt = av_packet_alloc();
  if (frame == nullptr)
    frame = av_frame_alloc();
  if (pkt == nullptr || frame == nullptr)
    return false;
  rate = dec->sample_rate;
  isMp3 = std::strcmp(fmt->iformat->name, "mp3") == 0;
  isOgg = std::strcmp(fmt->iformat->name, "ogg") == 0;
  ptsSeekable =
      st->time_base.num > 0 && st->time_base.den % rate == 0 && st->time_base.num == 1 && !isMp3;
  counting = true;
  reseekNeeded = false;
  sourceNext = 0;
  sourceDrop = 0;
  sentFlush = false;
  sourceEnd = false;
  rewritePts = false;
  return true;
}

void DecoderCore::Close() {
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  swr_free(&swr);
  av_packet_free(&pkt);
  av_frame_free(&frame);
  st = nullptr;
  swrFormat = -1;
}

// Sets sourceLength and outputLength from the container alone; false when only a decode
// can tell.
bool DecoderCore::ContainerLength() {
  const std::string name = fmt->iformat->name;
  if (isMp3) {
    Mp3Header h;
    if (ReadMp3Header(path, &h) && h.frames > 0) {
      sourceLength = Mp3PlayableSamples(h);
    } else if (BuildMp3Index()) {
      // No frame count: count the packets (every MP3 frame decodes to its full size).
      sourceLength = indexRaw.back();
    } else {
      return false;
    }
    outputLength = SourceToOutput(sourceLength, rate);
    return true;
  }
  Mp4Length mp4;
  if (name.find("mp4") != std::string::npos && ReadMp4Length(path, &mp4)) {
    sourceLength = av_rescale(mp4.units, rate, mp4.timescale);
    outputLength = SourceToOutput(mp4.units, static_cast<int>(mp4.timescale));
    return true;
  }
  if (st->duration == AV_NOPTS_VALUE || st->duration <= 0)
    return false;
  const bool pcm = av_get_bits_per_sample(st->codecpar->codec_id) > 0;
  const bool exactContainer = name == "flac" || name == "ogg" ||
                              name.find("mp4") != std::string::npos ||
                              ((name == "wav" || name == "aiff") && pcm);
  if (!exactContainer)
    return false;
  sourceLength = av_rescale_q(st->duration, st->time_base, AVRational{1, rate});
  outputLength = SourceToOutput(sourceLength, rate);
  return true;
}

// Every frame's position from the start; indexRaw gets one more entry than indexPos, the
// total.
bool DecoderCore::BuildMp3Index() {
  if (indexBuilt)
    return !indexRaw.empty();
  indexBuilt = true;
  DecoderCore scan;
  scan.path = path;
  if (!scan.OpenContexts())
    return false;
  // The demuxer's first two frames anchor the hop; when it cannot follow them, the demuxer
  // reads every packet itself (several times slower). A packet that is no MP3 frame (junk
  // the decoder rejects) leaves no index: seeks then decode from the start, and the length
  // is found by decoding.
  std::vector<int64_t> demuxed;
  while (demuxed.size() < 2 && av_read_frame(scan.fmt, scan.pkt) >= 0) {
    if (scan.pkt->stream_index == scan.streamIndex)
      demuxed.push_back(scan.pkt->pos);
    av_packet_unref(scan.pkt);
  }
  if (demuxed.empty())
    return false;
  if (HopMp3Frames(path, demuxed[0], &indexPos, &indexRaw) &&
      (demuxed.size() < 2 || (indexPos.size() > 1 && indexPos[1] == demuxed[1]))) {
    return true;
  }
  indexPos.clear();
  indexRaw.clear();
  if (av_seek_frame(scan.fmt, -1, demuxed[0], AVSEEK_FLAG_BYTE) < 0)
    return false;
  int64_t raw = 0;
  bool regular = true;
  while (regular && av_read_frame(scan.fmt, scan.pkt) >= 0) {
    if (scan.pkt->stream_index == scan.streamIndex) {
      int spf = 0;
      int side = 0;
      regular = scan.pkt->size >= 4 && Mp3FrameBytes(scan.pkt->data, &spf, &side) > 0;
      int64_t samples = scan.pkt->duration > 0 ? scan.PtsToSamples(scan.pkt->duration) : 0;
      if (samples <= 0)
        samples = scan.dec->frame_size > 0 ? scan.dec->frame_size : 1152;
      indexPos.push_back(scan.pkt->pos);
      indexRaw.push_back(raw);
      raw += samples;
    }
    av_packet_unref(scan.pkt);
  }
  indexRaw.push_back(raw);
  if (!regular) {
    indexPos.clear();
    indexRaw.clear();
  }
  return regular;
}

bool DecoderCore::Open(const std::string& filePath, bool measuring) {
  path = filePath;
  if (!OpenContexts())
    return false;
  // Where only a decode tells the length, it is left to the first LengthFrames() call.
  if (!measuring)
    ContainerLength();
  // Decode the first frame now: it proves there is audio and gives the first timestamp.
  while (pending.empty() && !outEnd) {
    if (DecodeMore() < 0)
      return false;
  }
  return !pending.empty();
}

bool DecoderCore::Restart(int64_t sourceTarget) {
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  if (!OpenContexts()) {
    failed = true;
    return false;
  }
  sourceDrop = sourceTarget;
  return true;
}

// Seeks the demuxer `backoff` samples or more before the target; the frames up to the target
// are decoded and dropped. Near the start, or when the timestamps cannot be trusted, it
// decodes from the start instead.
bool DecoderCore::SeekSource(int64_t target, int64_t backoff) {
  if (target <= backoff || firstPts == AV_NOPTS_VALUE)
    return Restart(target);
  if (isMp3) {
    if (!BuildMp3Index() || indexPos.empty())
      return Restart(target);
    const int64_t raw = target + PtsToSamples(firstPts);
    auto it = std::upper_bound(indexRaw.begin(), indexRaw.end() - 1, raw);
    const int64_t preroll = kMp3PrerollFrames * (backoff / kPrerollSamples);
    const int64_t k = std::max<int64_t>(0, (it - indexRaw.begin()) - 1 - preroll);
    if (k == 0)
      return Restart(target);
    if (av_seek_frame(fmt, -1, indexPos[static_cast<size_t>(k)], AVSEEK_FLAG_BYTE) < 0) {
      return Restart(target);
    }
    rewritePts = true;
    indexCursor = static_cast<size_t>(k);
  } else {
    if (!ptsSeekable)
      return Restart(target);
    const int64_t ts =
        firstPts + av_rescale_q(target - backoff, AVRational{1, rate}, st->time_base);
    if (av_seek_frame(fmt, streamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0)
      return Restart(target);
  }
  avcodec_flush_buffers(dec);
  counting = false;
  seekBackoff = backoff;
  landedPage = kUnknown;
  sourceNext = kUnknown;
  sourceDrop = target;
  sentFlush = false;
  sourceEnd = false;
  return true;
}

bool DecoderCore::Seek(int64_t target) {
  if (target < 0 || failed)
    return false;
  if (outputLength != kUnknown && target > outputLength)
    return false;
  pending.clear();
  pendingFrame = 0;
  outEnd = false;
  swr_free(&swr);
  swrFormat = -1;
  int64_t sourceTarget = target;
  outNext = target;
  if (rate != kSampleRate) {
    // Restart the resampler on a frame where both rates meet, far enough before the target
    // for its filter to fill with real samples; its phase then matches a straight decode.
    const int64_t g = std::gcd(int64_t{rate}, int64_t{kSampleRate});
    const int64_t inStep = rate / g;
    const int64_t outStep = kSampleRate / g;
    const int64_t anchor = std::max<int64_t>(0, (target - 4096) / outStep);
    outNext = anchor * outStep;
    sourceTarget = anchor * inStep;
  }
  outDropUntil = target;
  return SeekSource(sourceTarget, kPrerollSamples);
}

int DecoderCore::DecodeMore() {
  if (failed)
    return -1;
  if (sourceEnd) {
    FinishOutput();
    return 0;
  }
  int errors = 0;
  for (;;) {
    if (reseekNeeded) {
      reseekNeeded = false;
      if (!SeekSource(sourceDrop, seekBackoff * 8))
        return -1;
    }
    const int rc = avcodec_receive_frame(dec, frame);
    if (rc == 0) {
      const bool took = TakeFrame();
      av_frame_unref(frame);
      if (failed)
        return -1;
      if (took)
        return 1;
      if (sourceEnd) {
        FinishOutput();
        return 0;
      }
      continue;
    }
    if (rc == AVERROR_EOF && !counting) {
      reseekNeeded = true;  // ended before any frame could be placed
      continue;
    }
    if (rc == AVERROR_EOF) {
      sourceEnd = true;
      FinishOutput();
      return 0;
    }
    if (rc != AVERROR(EAGAIN)) {
      if (++errors > 100) {
        sourceEnd = true;
        FinishOutput();
        return 0;
      }
      continue;
    }
    if (sentFlush && !counting) {
      reseekNeeded = true;
      continue;
    }
    if (sentFlush) {
      sourceEnd = true;
      FinishOutput();
      return 0;
    }
    if (av_read_frame(fmt, pkt) < 0) {
      // End of file, or a read error treated as its end, as players do.
      avcodec_send_packet(dec, nullptr);
      sentFlush = true;
      continue;
    }
    if (pkt->stream_index != streamIndex) {
      av_packet_unref(pkt);
      continue;
    }
    if (isOgg && !counting && landedPage == kUnknown)
      landedPage = pkt->pos;
    if (rewritePts) {
      size_t i = indexCursor;
      if (i >= indexPos.size() || indexPos[i] != pkt->pos) {
        auto it = std::lower_bound(indexPos.begin(), indexPos.end(), pkt->pos);
        i = (it != indexPos.end() && *it == pkt->pos) ? static_cast<size_t>(it - indexPos.begin())
                                                      : indexPos.size();
      }
      if (i < indexPos.size()) {
        pkt->pts = pkt->dts = av_rescale_q(indexRaw[i], AVRational{1, rate}, st->time_base);
        indexCursor = i + 1;
      } else {
        pkt->pts = pkt->dts = AV_NOPTS_VALUE;
      }
      // Trimming is ours from here: the demuxer's guess of the end is based on its estimate.
      size_t size = 0;
      if (uint8_t* skip = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size)) {
        std::memset(skip, 0, size);
      }
    }
    const int sent = avcodec_send_packet(dec, pkt);
    av_packet_unref(pkt);
    if (sent < 0 && sent != AVERROR(EAGAIN) && ++errors > 100) {
      sourceEnd = true;
      FinishOutput();
      return 0;
    }
  }
}

// Places the decoded frame on the source timeline and converts its wanted part. False when
// nothing of it was kept.
bool DecoderCore::TakeFrame() {
  const int64_t n = frame->nb_samples;
  if (n <= 0)
    return false;
  if (firstPts == AV_NOPTS_VALUE && counting && sourceNext == 0)
    firstPts = frame->pts;
  int64_t start = kUnknown;
  if (counting) {
    start = sourceNext;
  } else {
    // After a seek the first frame with a trusted timestamp places the stream; the rest
    // is counted, as in a straight decode. The timestamps in the page an Ogg seek lands in
    // are reckoned back from the page's end and are off on a trimmed last page.
    if (frame->pts == AV_NOPTS_VALUE || (isOgg && frame->pkt_pos == landedPage))
      return false;
    start = PtsToSamples(frame->pts - firstPts);
    if (start > sourceDrop) {
      reseekNeeded = true;
      return false;
    }
    counting = true;
  }
  sourceNext = start + n;
  int64_t lo = std::max(start, sourceDrop);
  int64_t hi = start + n;
  if (sourceLength != kUnknown) {
    hi = std::min(hi, sourceLength);
    if (start >= sourceLength)
      sourceEnd = true;
  }
  if (hi <= lo)
    return false;
  if (!Convert(frame, lo - start, hi - lo)) {
    failed = true;
    return false;
  }
  return true;
}

bool DecoderCore::EnsureResampler(const AVFrame* f) {
  const int channels = f->ch_layout.nb_channels;
  if (swr != nullptr && swrFormat == f->format && swrRate == f->sample_rate &&
      swrChannels == channels) {
    return true;
  }
  swr_free(&swr);
  AVChannelLayout in{};
  if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || channels <= 2) {
    av_channel_layout_default(&in, channels);
  } else if (av_channel_layout_copy(&in, &f->ch_layout) < 0) {
    return false;
  }
  // Mono is kept mono here and copied to both sides at full level.
  outChannels = channels == 1 ? 1 : 2;
  AVChannelLayout out{};
  av_channel_layout_default(&out, outChannels);
  const int rc =
      swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLT, kSampleRate, &in,
                          static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  if (rc < 0 || swr_init(swr) < 0) {
    swr_free(&swr);
    return false;
  }
  swrFormat = f->format;
  swrRate = f->sample_rate;
  swrChannels = channels;
  return true;
}

bool DecoderCore::Convert(const AVFrame* f, int64_t offset, int64_t count) {
  if (!EnsureResampler(f))
    return false;
  const auto format = static_cast<AVSampleFormat>(f->format);
  const int bytes = av_get_bytes_per_sample(format);
  const int channels = f->ch_layout.nb_channels;
  std::vector<const uint8_t*> in(static_cast<size_t>(channels));
  if (av_sample_fmt_is_planar(format)) {
    for (int c = 0; c < channels; ++c)
      in[c] = f->extended_data[c] + offset * bytes;
  } else {
    in[0] = f->extended_data[0] + offset * bytes * channels;
  }
  const int cap = swr_get_out_samples(swr, static_cast<int>(count)) + 16;
  scratch.resize(static_cast<size_t>(cap) * outChannels);
  auto* outPtr = reinterpret_cast<uint8_t*>(scratch.data());
  const int got = swr_convert(swr, &outPtr, cap, in.data(), static_cast<int>(count));
  if (got < 0)
    return false;
  Append(scratch.data(), got, outChannels);
  return true;
}

void DecoderCore::Append(const float* data, int64_t frames, int channels) {
  for (int64_t i = 0; i < frames; ++i, ++outNext) {
    if (outNext < outDropUntil)
      continue;
    if (outputLength != kUnknown && outNext >= outputLength)
      continue;
    const float left = data[i * channels];
    pending.push_back(left);
    pending.push_back(channels == 1 ? left : data[i * channels + 1]);
  }
}

void DecoderCore::FinishOutput() {
  if (outEnd)
    return;
  outEnd = true;
  if (swr != nullptr && rate != kSampleRate) {
    for (;;) {
      const int cap = 4096;
      scratch.resize(static_cast<size_t>(cap) * outChannels);
      auto* outPtr = reinterpret_cast<uint8_t*>(scratch.data());
      const int got = swr_convert(swr, &outPtr, cap, nullptr, 0);
      if (got <= 0)
        break;
      Append(scratch.data(), got, outChannels);
    }
  }
  if (rate == kSampleRate || sourceNext == kUnknown)
    return;
  // The resampler may end a few frames short of the converted length: pad with silence.
  const int64_t target = outputLength != kUnknown ? outputLength : SourceToOutput(sourceNext, rate);
  if (target - outNext > 0 && target - outNext <= 512) {
    const std::vector<float> silence(static_cast<size_t>(target - outNext) * outChannels, 0.0f);
    Append(silence.data(), target - outNext, outChannels);
  }
}

int64_t DecoderCore::Read(float* out, int64_t frames) {
  if (failed)
    return -1;
  int64_t written = 0;
  while (written < frames) {
    const size_t available = pending.size() / kChannels - pendingFrame;
    if (available > 0) {
      const auto n = std::min<int64_t>(frames - written, static_cast<int64_t>(available));
      std::memcpy(out + written * kChannels, pending.data() + pendingFrame * kChannels,
                  static_cast<size_t>(n) * kChannels * sizeof(float));
      written += n;
      pendingFrame += static_cast<size_t>(n);
      continue;
    }
    pending.clear();
    pendingFrame = 0;
    if (outEnd)
      break;
    if (DecodeMore() < 0)
      return written > 0 ? written : -1;
  }
  return written;
}

// The length a decode to the end gives, -1 when the file cannot be decoded.
int64_t DecodedLength(const std::string& path) {
  DecoderCore measure;
  if (!measure.Open(path, true))
    return -1;
  std::vector<float> buf(4096 * kChannels);
  int64_t total = 0;
  for (;;) {
    const int64_t got = measure.Read(buf.data(), 4096);
    if (got < 0)
      return -1;
    if (got == 0)
      return total;
    total += got;
  }
}

}  // namespace

struct FileDecoder::Impl : DecoderCore {
  std::once_flag lengthOnce;
  int64_t decodedLength = kUnknown;
};

// --- FileDecoder ---------------------------------------------------------------------------

FileDecoder::FileDecoder() : fImpl(std::make_unique<Impl>()) {}
FileDecoder::~FileDecoder() = default;

std::unique_ptr<FileDecoder> FileDecoder::Open(const std::string& path) {
  std::unique_ptr<FileDecoder> decoder(new FileDecoder());
  if (!decoder->fImpl->Open(path, false))
    return nullptr;
  return decoder;
}

int64_t FileDecoder::LengthFrames() const {
  if (fImpl->outputLength != kUnknown)
    return fImpl->outputLength;
  // A decode of its own, so that it may run beside this decoder's reads.
  std::call_once(fImpl->lengthOnce, [this] { fImpl->decodedLength = DecodedLength(fImpl->path); });
  return fImpl->decodedLength;
}

bool FileDecoder::Seek(int64_t frame) {
  const int64_t length = LengthFrames();
  if (length != kUnknown && frame > length)
    return false;
  return fImpl->Seek(frame);
}

int64_t FileDecoder::Read(float* out, int64_t frames) {
  if (out == nullptr || frames <= 0)
    return 0;
  return fImpl->Read(out, frames);
}

int64_t MeasureFileLength(const std::string& path) {
  if (!RegularFileProblem(path).empty())
    return -1;
  Mp4Length mp4;
  if (ReadMp4Length(path, &mp4))
    return SourceToOutput(mp4.units, static_cast<int>(mp4.timescale));
  DecoderCore probe;
  probe.path = path;
  if (!probe.OpenContexts())
    return -1;
  if (probe.ContainerLength())
    return probe.outputLength;
  // Only a decode tells: the same decode that playback does.
  return DecodedLength(path);
}

}  // namespace sndengine
