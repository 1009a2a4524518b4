#include "model/xml_helpers.h"

#include <cstring>

namespace {

constexpr std::string_view kEncodedLineBreak = "&#xD;";
constexpr std::string_view kLineBreak = "\r\n";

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
  if (i == Text.size()) {
    return false;
  }
  const int base = hex ? 16 : 10;
  // Hexadecimal is a 32-bit pattern ("$FFFFFFFF" is -1); decimal must fit the signed range.
  const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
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
  uint32_t bits = static_cast<uint32_t>(magnitude);
  if (negative) {
    bits = 0u - bits;
  }
  Value = static_cast<int32_t>(bits);
  return true;
}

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

std::string BoolToStr(bool Value) {
  return Value ? "-1" : "0";
}

pugi::xml_node FirstChildElem(pugi::xml_node Node, const char* Name) {
  for (pugi::xml_node child = Node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && std::strcmp(child.name(), Name) == 0) {
      return child;
    }
  }
  return {};
}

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
  return DecodeLineBreaks(attr.value());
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
  Node.append_attribute(Name).set_value(EncodeLineBreaks(Value).c_str());
}

void WriteIntAttr(pugi::xml_node Node, const char* Name, int32_t Value) {
  Node.append_attribute(Name).set_value(IntToStr(Value).c_str());
}

void WriteBoolAttr(pugi::xml_node Node, const char* Name, bool Value) {
  Node.append_attribute(Name).set_value(BoolToStr(Value).c_str());
}

std::string EncodeLineBreaks(const std::string& S) {
  return ReplaceAll(S, kLineBreak, kEncodedLineBreak);
}

std::string DecodeLineBreaks(const std::string& S) {
  return ReplaceAll(S, kEncodedLineBreak, kLineBreak);
}
