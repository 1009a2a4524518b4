#include "testsupport/audio_fixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

extern char** environ;

namespace fixtures {
namespace {

namespace fs = std::filesystem;

std::string Extension(const std::string& name) {
  std::string ext = fs::path(name).extension().string();
  for (char& c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// The finished file, or "" when it is not there yet; creates the folder.
bool Cached(const std::string& dir, const std::string& name, std::string* path) {
  std::error_code ec;
  fs::create_directories(fs::u8path(dir), ec);
  *path = (fs::u8path(dir) / fs::u8path(name)).string();
  return fs::exists(fs::u8path(*path), ec) && fs::file_size(fs::u8path(*path), ec) > 0;
}

// Files are kept in a folder per recipe, so a recipe changed under an old name (another
// length, say) makes its file afresh instead of finding the old one.
std::string RecipeFolder(const std::string& dir, const std::string& recipe) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(recipe));
  return (fs::u8path(dir) / hex).string();
}

// Same folder and extension, so ffmpeg picks the right muxer and rename() is atomic.
std::string TempPath(const std::string& dir, const std::string& name) {
  return (fs::u8path(dir) / fs::u8path(".tmp-" + std::to_string(getpid()) + "-" + name)).string();
}

std::string Publish(const std::string& tmp, const std::string& path) {
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return "";
  }
  return path;
}

bool RunFfmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid)
    return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Codec arguments by extension; empty when the kind is unknown.
std::vector<std::string> CodecArgs(const std::string& ext, const ToneOptions& o) {
  const std::string rate = std::to_string(o.bitrateKbps) + "k";
  if (ext == ".wav")
    return {"-c:a", "pcm_s16le"};
  if (ext == ".aiff")
    return {"-c:a", "pcm_s16be"};
  if (ext == ".flac")
    return {"-c:a", "flac"};
  if (ext == ".ogg")
    return {"-c:a", "libvorbis", "-b:a", rate};
  if (ext == ".m4a" || ext == ".mp4")
    return {"-c:a", "aac", "-b:a", rate};
  if (ext == ".wma")
    return {"-c:a", "wmav2", "-b:a", rate};
  if (ext == ".mp3") {
    std::vector<std::string> args = {"-c:a", "libmp3lame"};
    if (o.vbr) {
      args.insert(args.end(), {"-q:a", "4"});
    } else {
      args.insert(args.end(), {"-b:a", rate});
    }
    if (!o.mp3Header)
      args.insert(args.end(), {"-write_xing", "0"});
    return args;
  }
  return {};
}

void WriteLe(std::ofstream& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

bool WriteWav(const std::string& path, int64_t frames,
              const std::function<int16_t(int64_t, int)>& sample) {
  std::ofstream out(fs::u8path(path), std::ios::binary);
  const uint32_t dataBytes = static_cast<uint32_t>(frames * 4);
  out.write("RIFF", 4);
  WriteLe(out, 36 + dataBytes, 4);
  out.write("WAVEfmt ", 8);
  WriteLe(out, 16, 4);
  WriteLe(out, 1, 2);  // PCM
  WriteLe(out, 2, 2);
  WriteLe(out, 44100, 4);
  WriteLe(out, 44100 * 4, 4);
  WriteLe(out, 4, 2);
  WriteLe(out, 16, 2);
  out.write("data", 4);
  WriteLe(out, dataBytes, 4);
  std::vector<char> block;
  block.reserve(4096 * 4);
  for (int64_t f = 0; f < frames; ++f) {
    for (int ch = 0; ch < 2; ++ch) {
      const auto v = static_cast<uint16_t>(sample(f, ch));
      block.push_back(static_cast<char>(v & 0xff));
      block.push_back(static_cast<char>(v >> 8));
    }
    if (block.size() >= 4096 * 4) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      block.clear();
    }
  }
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
  return static_cast<bool>(out);
}

// Writes the samples as WAV, converted by ffmpeg when the name asks for another lossless kind.
std::string MakeKnownFile(const std::string& baseDir, const std::string& name,
                          const std::string& recipe, int64_t frames,
                          const std::function<int16_t(int64_t, int)>& sample) {
  const std::string dir = RecipeFolder(baseDir, recipe + " " + std::to_string(frames));
  std::string path;
  if (Cached(dir, name, &path))
    return path;
  const std::string ext = Extension(name);
  if (ext != ".wav" && ext != ".aiff" && ext != ".flac")
    return "";
  const std::string wav = TempPath(dir, name + ".wav");
  if (!WriteWav(wav, frames, sample))
    return "";
  if (ext == ".wav")
    return Publish(wav, path);
  const std::string tmp = TempPath(dir, name);
  const bool ok = RunFfmpeg({"-i", wav, "-c:a", ext == ".flac" ? "flac" : "pcm_s16be", tmp});
  std::remove(wav.c_str());
  return ok ? Publish(tmp, path) : "";
}

}  // namespace

std::string MakeToneFile(const std::string& baseDir, const std::string& name, double seconds,
                         double freqHz, int sampleRate, int channels, const ToneOptions& options) {
  std::vector<std::string> codec = CodecArgs(Extension(name), options);
  if (codec.empty() || channels < 1)
    return "";
  char one[96];
  std::snprintf(one, sizeof one, "%.6f*sin(2*PI*%.6f*t)", options.amplitude, freqHz);
  std::string exprs = one;
  for (int ch = 1; ch < channels; ++ch)
    exprs += std::string("|") + one;
  char source[512];
  std::snprintf(source, sizeof source, "aevalsrc=%s:s=%d:d=%.6f", exprs.c_str(), sampleRate,
                seconds);
  std::vector<std::string> args = {"-f", "lavfi", "-i", source, "-map_metadata", "-1"};
  args.insert(args.end(), codec.begin(), codec.end());
  std::string recipe;
  for (const std::string& arg : args)
    recipe += arg + ' ';
  const std::string dir = RecipeFolder(baseDir, recipe);
  std::string path;
  if (Cached(dir, name, &path))
    return path;
  const std::string tmp = TempPath(dir, name);
  args.push_back(tmp);
  if (!RunFfmpeg(args)) {
    std::remove(tmp.c_str());
    return "";
  }
  return Publish(tmp, path);
}

std::string MakeRampFile(const std::string& dir, const std::string& name, int64_t frames) {
  return MakeKnownFile(dir, name, "ramp", frames, [](int64_t f, int ch) {
    return static_cast<int16_t>(static_cast<uint16_t>(ch == 0 ? f & 0xffff : (f >> 16) & 0xffff));
  });
}

float RampSample(int64_t frame, int channel) {
  const auto bits = static_cast<uint16_t>(channel == 0 ? frame & 0xffff : (frame >> 16) & 0xffff);
  return static_cast<float>(static_cast<int16_t>(bits)) / 32768.0f;
}

int64_t RampFrame(float left, float right) {
  const double l = std::ldexp(static_cast<double>(left), 15);
  const double r = std::ldexp(static_cast<double>(right), 15);
  if (l != std::floor(l) || r != std::floor(r) || l < -32768 || l > 32767 || r < -32768 ||
      r > 32767) {
    return -1;
  }
  const auto lo = static_cast<uint16_t>(static_cast<int16_t>(l));
  const auto hi = static_cast<uint16_t>(static_cast<int16_t>(r));
  return (static_cast<int64_t>(hi) << 16) | lo;
}

std::string MakeLevelFile(const std::string& dir, const std::string& name, int64_t frames,
                          int16_t value) {
  return MakeKnownFile(dir, name, "level " + std::to_string(value), frames,
                       [value](int64_t, int) { return value; });
}

std::string MakeNonAudioFile(const std::string& dir, const std::string& name) {
  std::string path;
  if (Cached(dir, name, &path))
    return path;
  const std::string tmp = TempPath(dir, name);
  {
    std::ofstream out(fs::u8path(tmp), std::ios::binary);
    for (int i = 0; i < 200; ++i)
      out << "This is a text file, not audio. Line " << i << "\n";
  }
  return Publish(tmp, path);
}

}  // namespace fixtures
