#pragma once

// An independent check that text is UTF-8 of characters XML 1.0 allows, for tests and fuzz
// targets: the offset of the first fault, or npos.

#include <cstddef>
#include <cstdint>
#include <string_view>

inline size_t FirstNonXmlChar(std::string_view Text) {
  size_t i = 0;
  while (i < Text.size()) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(Text[k]); };
    const uint8_t lead = byte(i);
    size_t length = 0;
    uint32_t c = 0;
    if (lead < 0x80) {
      length = 1;
      c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      c = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07u;
    } else {
      return i;
    }
    if (i + length > Text.size()) {
      return i;
    }
    for (size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) {
        return i;
      }
      c = (c << 6) | (byte(i + k) & 0x3Fu);
    }
    const bool shortest = length == 1 || (length == 2 && c >= 0x80) ||
                          (length == 3 && c >= 0x800) || (length == 4 && c >= 0x10000);
    const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    if (!shortest || !allowed) {
      return i;
    }
    i += length;
  }
  return std::string_view::npos;
}

// The same for what a character reference in the text names ("&#...;"): pugixml writes a
// control character so, and a reader decodes it into a character XML forbids.
inline size_t FirstForbiddenReference(std::string_view Text) {
  for (size_t at = Text.find("&#"); at != std::string_view::npos; at = Text.find("&#", at + 2)) {
    size_t k = at + 2;
    const bool hex = k < Text.size() && (Text[k] == 'x' || Text[k] == 'X');
    k += hex ? 1 : 0;
    uint64_t c = 0;
    size_t digits = 0;
    for (; k < Text.size() && Text[k] != ';' && digits < 12; ++k, ++digits) {
      const char d = Text[k];
      int v = -1;
      if (d >= '0' && d <= '9') {
        v = d - '0';
      } else if (hex && d >= 'a' && d <= 'f') {
        v = d - 'a' + 10;
      } else if (hex && d >= 'A' && d <= 'F') {
        v = d - 'A' + 10;
      }
      if (v < 0) {
        return at;
      }
      c = c * (hex ? 16 : 10) + static_cast<uint64_t>(v);
    }
    const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    if (digits == 0 || k >= Text.size() || !allowed) {
      return at;
    }
  }
  return std::string_view::npos;
}
