#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "model/play_listeners.h"
#include "model/play_report.h"

namespace {

// The one reporter (the as-played log) and any listeners each hear every report; a removed
// listener hears nothing more, the others go on.
TEST(PlayListeners, EachHearsEveryReportUntilRemoved) {
  std::vector<std::string> reporter;
  std::vector<std::string> first;
  std::vector<std::string> second;
  SetPlayReporter([&](const TPlayReport& R) { reporter.push_back(R.Event); });
  const uint64_t a = AddPlayListener([&](const TPlayReport& R) { first.push_back(R.Event); });
  const uint64_t b = AddPlayListener([&](const TPlayReport& R) { second.push_back(R.Event); });
  EXPECT_NE(a, b);
  TPlayReport report;
  report.Event = "One";
  ReportPlay(report);
  RemovePlayListener(a);
  report.Event = "Two";
  ReportPlay(report);
  RemovePlayListener(b);
  SetPlayReporter(nullptr);
  report.Event = "Three";
  ReportPlay(report);
  EXPECT_EQ(reporter, (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(first, (std::vector<std::string>{"One"}));
  EXPECT_EQ(second, (std::vector<std::string>{"One", "Two"}));
}

// Added and removed while reports come from other threads (ThreadSanitizer watches this).
TEST(PlayListeners, ComeAndGoWhileOtherThreadsReport) {
  std::atomic<bool> stop{false};
  std::atomic<int> heard{0};
  std::vector<std::thread> reporters;
  for (int i = 0; i < 2; ++i) {
    reporters.emplace_back([&stop] {
      TPlayReport report;
      report.Event = "Busy";
      while (!stop) {
        ReportPlay(report);
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    const uint64_t id = AddPlayListener([&heard](const TPlayReport&) { ++heard; });
    RemovePlayListener(id);
  }
  const int atRemoval = heard;
  stop = true;
  for (std::thread& t : reporters) {
    t.join();
  }
  EXPECT_EQ(heard, atRemoval) << "a removed listener was called";
}

}  // namespace
