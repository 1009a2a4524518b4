#include "audio/engine/ffmpeg_decoder.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <numeric>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "audio/engine/file_check.h"
#include "audio/engine/mp3_frames.h"
#include "audio/engine/mp4_boxes.h"

namespace sndengine {

namespace {

void QuietLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

}  // namespace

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

}  // namespace sndengine
