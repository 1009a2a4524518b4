/*
 * Converts single settings values between text and integers, booleans and strings for pugixml
 * elements and attributes. Each reader finds the node, parses its text with TryStrToInt or
 * TryStrToBool, and returns the caller's default when the node is missing or the text does not
 * parse. Each writer appends a new child or attribute rather than replacing one. String attributes
 * pass through ToXmlChars. A CR LF pair is written as the five characters "&#xD;" and turned back
 * into CR LF on read.
 */
#include "model/xml_helpers.h"

#include <algorithm>
#include <cstring>

namespace {

// Searched and replaced literally, so a value that already holds these five characters also reads
// back as CR LF.
constexpr std::string_view kEncodedLineBreak = "&#xD;";
constexpr std::string_view kLineBreak = "\r\n";

// Gives the value of one hex digit in either case, or -1. TryStrToInt also uses it for decimal and
// rejects any digit not below the base, so "1a" fails as decimal.
int HexDigit(char C) {
  if (C >= '0' && C <= '9') {
    return C - '0';
  }
  if (C >= 'a' && C <= 'f') {
    return C - 'a' + 10;
  }
  if (C >= 'A' && C <= 'F') {
    return C - 'A' + 10;
  }
  return -1;
}

// Needs equal length and equal bytes after folding only A to Z, so "TRUE" matches "true", while
// bytes above 0x7F must match exactly.
bool SameTextAscii(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) {
    return false;
  }
  for (size_t i = 0; i < A.size(); ++i) {
    char a = A[i];
    char b = B[i];
    if (a >= 'A' && a <= 'Z') {
      a = static_cast<char>(a - 'A' + 'a');
    }
    if (b >= 'A' && b <= 'Z') {
      b = static_cast<char>(b - 'A' + 'a');
    }
    if (a != b) {
      return false;
    }
  }
  return true;
}

// Scans left to right without overlap and resumes after each replacement, so inserted text is
// never searched again.
std::string ReplaceAll(const std::string& S, std::string_view From, std::string_view To) {
  std::string result;
  result.reserve(S.size());
  size_t pos = 0;
  while (true) {
    const size_t hit = S.find(From, pos);
    if (hit == std::string::npos) {
      result.append(S, pos, std::string::npos);
      return result;
    }
    result.append(S, pos, hit - pos);
    result.append(To);
    pos = hit + From.size();
  }
}

}  // namespace

// For example, "-$10" gives -16, "$FFFFFFFF" gives -1 and "-2147483648" gives INT32_MIN.
// "2147483648", " 12 " (trailing space), "$" alone and "0x" alone fail. Value is left untouched on
// any failure.
bool TryStrToInt(std::string_view Text, int32_t& Value) {
  size_t i = 0;
  while (i < Text.size() && Text[i] == ' ') {
    ++i;
  }
  bool negative = false;
  if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) {
    negative = Text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < Text.size() && Text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < Text.size() && Text[i] == '0' && (Text[i + 1] == 'x' || Text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // A sign or prefix with no digits after it fails here, as do empty text and all-space text.
  if (i == Text.size()) {
    return false;
  }
  const int base = hex ? 16 : 10;
  // Hexadecimal is a 32-bit pattern ("$FFFFFFFF" is -1); decimal must fit the signed range.
  const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  // Checked after every digit, so magnitude is at most limit*16+15 before the next check and never
  // overflows 64 bits.
  uint64_t magnitude = 0;
  for (; i < Text.size(); ++i) {
    const int digit = HexDigit(Text[i]);
    if (digit < 0 || digit >= base) {
      return false;
    }
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (magnitude > limit) {
      return false;
    }
  }
  // Negation is done in unsigned 32-bit arithmetic, so a magnitude of 0x80000000 becomes the
  // INT32_MIN pattern without signed overflow.
  uint32_t bits = static_cast<uint32_t>(magnitude);
  if (negative) {
    bits = 0u - bits;
  }
  Value = static_cast<int32_t>(bits);
  return true;
}

// Tried as a number first, so "-1", "1" and "$0" are accepted. The words must match exactly apart
// from case, with no surrounding spaces.
bool TryStrToBool(std::string_view Text, bool& Value) {
  int32_t number = 0;
  if (TryStrToInt(Text, number)) {
    Value = number != 0;
    return true;
  }
  if (SameTextAscii(Text, "true")) {
    Value = true;
    return true;
  }
  if (SameTextAscii(Text, "false")) {
    Value = false;
    return true;
  }
  return false;
}

std::string IntToStr(int32_t Value) {
  return std::to_string(Value);
}

// "-1" reads back as true through TryStrToBool.
std::string BoolToStr(bool Value) {
  return Value ? "-1" : "0";
}

// Looks only at direct children and compares names case-sensitively. It returns an empty handle
// when nothing matches, which the readers treat as absent.
pugi::xml_node FirstChildElem(pugi::xml_node Node, const char* Name) {
  for (pugi::xml_node child = Node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && std::strcmp(child.name(), Name) == 0) {
      return child;
    }
  }
  return {};
}

// child_value gives the element's own text, so an element whose first child is another element
// reads as "" and yields Default.
int32_t ReadIntElem(pugi::xml_node Node, const char* Name, int32_t Default) {
  const pugi::xml_node elem = FirstChildElem(Node, Name);
  int32_t value = 0;
  if (elem && TryStrToInt(elem.child_value(), value)) {
    return value;
  }
  return Default;
}

bool ReadBoolElem(pugi::xml_node Node, const char* Name, bool Default) {
  const pugi::xml_node elem = FirstChildElem(Node, Name);
  bool value = false;
  if (elem && TryStrToBool(elem.child_value(), value)) {
    return value;
  }
  return Default;
}

void WriteIntElem(pugi::xml_node Node, const char* Name, int32_t Value) {
  // Appends even when an element of this name already exists, and a later read finds the first
  // one.
  Node.append_child(Name).text().set(IntToStr(Value).c_str());
}

void WriteBoolElem(pugi::xml_node Node, const char* Name, bool Value) {
  Node.append_child(Name).text().set(BoolToStr(Value).c_str());
}

std::string ReadStrAttr(pugi::xml_node Node, const char* Name, const std::string& Default) {
  const pugi::xml_attribute attr = Node.attribute(Name);
  if (!attr) {
    return Default;
  }
  // Line breaks are decoded before ToXmlChars, and ToXmlChars keeps CR and LF, so the restored
  // pair survives.
  return ToXmlChars(DecodeLineBreaks(attr.value()));
}

int32_t ReadIntAttr(pugi::xml_node Node, const char* Name, int32_t Default) {
  const pugi::xml_attribute attr = Node.attribute(Name);
  int32_t value = 0;
  if (attr && TryStrToInt(attr.value(), value)) {
    return value;
  }
  return Default;
}

bool ReadBoolAttr(pugi::xml_node Node, const char* Name, bool Default) {
  const pugi::xml_attribute attr = Node.attribute(Name);
  bool value = false;
  if (attr && TryStrToBool(attr.value(), value)) {
    return value;
  }
  return Default;
}

void WriteStrAttr(pugi::xml_node Node, const char* Name, const std::string& Value) {
  // Text is cleaned before CR LF is encoded, so the "&#xD;" added last is left as written.
  Node.append_attribute(Name).set_value(EncodeLineBreaks(ToXmlChars(Value)).c_str());
}

void WriteIntAttr(pugi::xml_node Node, const char* Name, int32_t Value) {
  Node.append_attribute(Name).set_value(IntToStr(Value).c_str());
}

void WriteBoolAttr(pugi::xml_node Node, const char* Name, bool Value) {
  Node.append_attribute(Name).set_value(BoolToStr(Value).c_str());
}

std::string ToXmlChars(const std::string& S) {
  const auto plain = [](unsigned char C) {
    return (C >= 0x20 && C < 0x80) || C == '\t' || C == '\n' || C == '\r';
  };
  // Fast path: text of printable ASCII plus TAB, LF and CR is returned as is. DEL counts as plain
  // here.
  if (std::all_of(S.begin(), S.end(), plain)) {
    return S;
  }
  // Decoded by hand: Qt's decoder also drops a leading byte-order mark, which is valid text.
  // Each maximal invalid subpart gives one U+FFFD, as the Unicode standard recommends; an
  // encoded surrogate or a code past U+10FFFF (what pugixml makes of "&#xD800;" and
  // "&#x110000;") is invalid from its second byte.
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(S.size());
  const size_t n = S.size();
  size_t i = 0;
  while (i < n) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(S[k]); };
    const unsigned char lead = byte(i);
    // Each ASCII control character other than TAB, LF and CR becomes one U+FFFD.
    if (lead < 0x80) {
      if (plain(lead)) {
        out += static_cast<char>(lead);
      } else {
        out += kReplacement;
      }
      ++i;
      continue;
    }
    // Leads C0, C1 and F5 to FF, and any stray continuation byte, keep length 0 and are replaced
    // one byte at a time.
    size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // Narrowing the second byte rejects overlong forms after E0 and F0, surrogates after ED, and
      // codes past U+10FFFF after F4.
      low = lead == 0xE0 ? 0xA0 : 0x80;
      high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    // valid counts the bytes of a well-formed prefix. The loop also stops at the end of S, so a
    // sequence cut off there counts as a short prefix.
    size_t valid = length == 0 ? 0 : 1;
    while (valid > 0 && valid < length && i + valid < n) {
      const unsigned char next = byte(i + valid);
      const bool ok = valid == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
      if (!ok) {
        break;
      }
      ++valid;
    }
    // One U+FFFD covers the whole prefix. E2 82 followed by A gives U+FFFD then A. ED A0 80 gives
    // three U+FFFD, because A0 is already outside ED's range.
    if (length == 0 || valid < length) {
      out += kReplacement;
      i += std::max<size_t>(valid, 1);
      continue;
    }
    // U+FFFE and U+FFFF are the only other characters XML forbids.
    if (lead == 0xEF && byte(i + 1) == 0xBF && byte(i + 2) >= 0xBE) {
      out += kReplacement;
    } else {
      out.append(S, i, length);
    }
    i += length;
  }
  return out;
}

std::string EncodeLineBreaks(const std::string& S) {
  return ReplaceAll(S, kLineBreak, kEncodedLineBreak);
}

std::string DecodeLineBreaks(const std::string& S) {
  return ReplaceAll(S, kEncodedLineBreak, kLineBreak);
}
