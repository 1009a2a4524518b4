// Standard error while the run goes on: the log's echo and the program's messages are said on
// different threads at once, and a reader (a test, a journal) reads them line by line.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/stderr_relay.h"

namespace {

// Lines said in pieces on two threads at once each come out whole, into a file as into a pipe
// (where the relay's thread hands them on, and drops whole lines once its own pipe is full).
TEST(StderrRelay, LinesSaidOnTwoThreadsAtOnceComeOutWhole) {
  constexpr int kLines = 2000;
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "a pipe" : "a file");
    char name[] = "/tmp/stderr_relay_test-XXXXXX";
    const int file = ::mkstemp(name);
    ASSERT_GE(file, 0);
    std::cerr.flush();
    const int saved = ::dup(STDERR_FILENO);
    int ends[2] = {-1, -1};
    std::thread drain;
    if (pipe) {
      ASSERT_EQ(::pipe(ends), 0);
      ::dup2(ends[1], STDERR_FILENO);
      ::close(ends[1]);
      drain = std::thread([&] {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0) {
          [[maybe_unused]] const ssize_t w = ::write(file, buffer, static_cast<size_t>(n));
        }
      });
    } else {
      ::dup2(file, STDERR_FILENO);
    }
    {
      const TStderrRelay relay;
      const auto say = [](char Who) {
        for (int i = 0; i < kLines; ++i) {
          std::cerr << "sonarelle: " << Who << " line " << i << " of " << kLines << '\n';
        }
      };
      std::thread other(say, 'b');
      say('a');
      other.join();
    }
    std::cerr.flush();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    if (drain.joinable()) {
      drain.join();
      ::close(ends[0]);
    }
    ::close(file);
    std::ifstream in(name);
    std::set<std::string> expected;
    for (const char who : {'a', 'b'}) {
      for (int i = 0; i < kLines; ++i) {
        expected.insert(std::string("sonarelle: ") + who + " line " + std::to_string(i) + " of " +
                        std::to_string(kLines));
      }
    }
    std::vector<std::string> broken;
    std::string line;
    size_t whole = 0;
    while (std::getline(in, line)) {
      if (expected.erase(line) == 1) {
        ++whole;
      } else {
        broken.push_back(line);
      }
    }
    ::unlink(name);
    EXPECT_TRUE(broken.empty()) << broken.size() << " lines run into each other, e.g. "
                                << broken.front();
    if (pipe) {
      EXPECT_GT(whole, 0u);
    } else {
      EXPECT_EQ(whole, 2u * kLines);
    }
  }
}

}  // namespace
