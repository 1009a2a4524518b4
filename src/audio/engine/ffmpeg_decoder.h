#pragma once

// One FFmpeg decode of a file: demux, decode, trim to the playable samples, resample to
// stereo float at kSampleRate, and seek exactly.

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "audio/engine/units.h"

namespace sndengine {

inline constexpr int64_t kUnknown = -1;
// Decoded before a seek target so that codecs with overlap or a bit reservoir have settled
// by the time the wanted sample comes out.
inline constexpr int64_t kPrerollSamples = 8192;
inline constexpr int64_t kMp3PrerollFrames = 10;

// Source samples at `rate` to frames at kSampleRate, to the nearest frame, halves up. The
// resampled output is padded or trimmed to this figure, so lengths and decodes agree.
inline int64_t SourceToOutput(int64_t samples, int rate) {
  if (rate == kSampleRate || samples < 0)
    return samples;
  return (samples * kSampleRate + rate / 2) / rate;
}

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

// The length a decode to the end gives, -1 when the file cannot be decoded.
int64_t DecodedLength(const std::string& path);

}  // namespace sndengine
