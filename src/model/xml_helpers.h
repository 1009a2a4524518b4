#pragma once

// Reading and writing single values of the settings file. Readers never fail: a missing or
// unconvertible value gives the caller's default.

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <string_view>

// Optionally signed decimal, or hexadecimal after "$" or "0x", within 32 bits; leading
// spaces allowed, nothing after the digits.
bool TryStrToInt(std::string_view Text, int32_t& Value);
// A number (zero is false) or "True"/"False" in any letter case.
bool TryStrToBool(std::string_view Text, bool& Value);
std::string IntToStr(int32_t Value);
// "-1" or "0".
std::string BoolToStr(bool Value);

int32_t ReadIntElem(pugi::xml_node Node, const char* Name, int32_t Default);
bool ReadBoolElem(pugi::xml_node Node, const char* Name, bool Default);
void WriteIntElem(pugi::xml_node Node, const char* Name, int32_t Value);
void WriteBoolElem(pugi::xml_node Node, const char* Name, bool Value);

// Default only when the attribute is absent; an empty attribute reads as "".
std::string ReadStrAttr(pugi::xml_node Node, const char* Name, const std::string& Default);
int32_t ReadIntAttr(pugi::xml_node Node, const char* Name, int32_t Default);
bool ReadBoolAttr(pugi::xml_node Node, const char* Name, bool Default);
void WriteStrAttr(pugi::xml_node Node, const char* Name, const std::string& Value);
void WriteIntAttr(pugi::xml_node Node, const char* Name, int32_t Value);
void WriteBoolAttr(pugi::xml_node Node, const char* Name, bool Value);

// Text that XML 1.0 allows: an invalid UTF-8 sequence, and a character XML forbids (a control
// character other than TAB, LF and CR, U+FFFE, U+FFFF), each become U+FFFD. Valid text is
// returned unchanged.
std::string ToXmlChars(const std::string& S);

// CR LF <-> the five characters "&#xD;".
std::string EncodeLineBreaks(const std::string& S);
std::string DecodeLineBreaks(const std::string& S);

// The first child element of Node called Name (comments and the like are never matched).
pugi::xml_node FirstChildElem(pugi::xml_node Node, const char* Name);
