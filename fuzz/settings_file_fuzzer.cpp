// The settings document from arbitrary bytes: loading never crashes, and whatever loads is
// saved as well-formed XML of allowed characters that loads back to the same document
// (load -> save -> load -> save gives the same text twice).

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <pugixml.hpp>

#include "common/xml_chars_check.h"
#include "model/project_classes.h"

namespace {

[[noreturn]] void Fail(const char* What, const std::string& Text) {
  std::fprintf(stderr, "settings fuzzer: %s\n--- saved text ---\n%s\n", What, Text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The event list's ticker is a Qt timer.
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string input(reinterpret_cast<const char*>(Data), Size);
  TSchedule first;
  try {
    first.LoadFromText(input, "fuzz input");
  } catch (const std::runtime_error&) {
    return 0;  // not XML: refused as a whole
  }
  const std::string saved = first.SaveToText();
  if (FirstNonXmlChar(saved) != std::string::npos) {
    Fail("a character XML 1.0 does not allow was written", saved);
  }
  if (FirstForbiddenReference(saved) != std::string::npos) {
    Fail("a reference to a character XML 1.0 does not allow was written", saved);
  }
  pugi::xml_document check;
  if (!check.load_buffer(saved.data(), saved.size())) {
    Fail("the saved text is not well-formed", saved);
  }

  TSchedule second;
  try {
    second.LoadFromText(saved, "saved text");
  } catch (const std::runtime_error& e) {
    Fail(e.what(), saved);
  }
  if (second.SaveToText() != saved) {
    Fail("loading the saved text and saving again gives another text", saved);
  }
  return 0;
}
