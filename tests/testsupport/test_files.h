#pragma once

// Files and folders of a test's own under the test data folder.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testfiles {

// A folder named after the running test, emptied, under Area of the test data folder.
inline std::filesystem::path FreshTestDir(const std::string& Area = "model") {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path dir = std::filesystem::path(SONARELLE_TEST_DATA_DIR) / Area /
                                    (std::string(info->test_suite_name()) + "." + info->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string ReadBytes(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteBytes(const std::filesystem::path& Path, const std::string& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out << Bytes;
}

// Sorted.
inline std::vector<std::string> FileNamesIn(const std::filesystem::path& Dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A listening-less Unix socket bound at Path; false when it cannot be made (a path longer
// than a socket address holds).
inline bool MakeSocketAt(const std::filesystem::path& Path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (Path.string().size() >= sizeof address.sun_path) {
    return false;
  }
  std::strcpy(address.sun_path, Path.c_str());
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  const bool made = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return made;
}

}  // namespace testfiles
