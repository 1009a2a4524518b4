/*
 * Finds a file name's media type from the text after its last dot, matched against a fixed table
 * without regard to ASCII case, and says which types the engine plays.
 */
#include <array>
#include <string_view>

#include "audio/audio.h"
#include "audio/media_type.h"

namespace {

struct TExtension {
  std::string_view Text;
  TMediaType Kind;
};

// In the order of the enumeration: the first match wins.
constexpr std::array<TExtension, 13> kExtensions{{
    {".aiff", mtAIFF},
    {".avi", mtAVI},
    {".flac", mtFLAC},
    {".m4a", mtM4A},
    {".mid", mtMID},
    {".mov", mtMOV},
    {".mp3", mtMP3},
    {".mp4", mtMP4},
    {".mpg", mtMPG},
    {".ogg", mtOGG},
    {".wav", mtWAV},
    {".wma", mtWMA},
    {".wmv", mtWMV},
}};

char AsciiLower(char c) {
  // Only ASCII letters are folded; other bytes compare as they are.
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

TMediaType GetMediaType(const std::string& FileName) {
  const size_t dot = FileName.rfind('.');
  if (dot == std::string::npos) {
    return mtUnknown;
  }
  const size_t slash = FileName.rfind('/');
  // A dot before the last slash belongs to a directory, as in dir.d/file, so the name has no
  // extension.
  if (slash != std::string::npos && slash > dot) {
    return mtUnknown;
  }
  // The extension keeps its dot and must match a whole entry: song.MP3 gives mtMP3, while
  // song.mp3x gives mtUnknown.
  const std::string_view extension = std::string_view(FileName).substr(dot);
  for (const TExtension& e : kExtensions) {
    if (EqualsIgnoringAsciiCase(extension, e.Text)) {
      return e.Kind;
    }
  }
  return mtUnknown;
}

bool IsPlayableKind(TMediaType Kind) {
  switch (Kind) {
    case mtAIFF:
    case mtFLAC:
    case mtM4A:
    case mtMP3:
    case mtMP4:
    case mtOGG:
    case mtWAV:
    case mtWMA:
      return true;
    // AVI, MID, MOV, MPG and WMV are known types but are not played.
    default:
      return false;
  }
}
