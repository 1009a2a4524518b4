#include <gtest/gtest.h>

#include <QCoreApplication>

#include <thread>

#include "audio/event_player.h"

namespace {

// What the program's players post from the engine's threads runs later on the application's
// thread, in order.
TEST(PostToQtUIThread, RunsJobsOnTheApplicationThreadInOrder) {
  const std::thread::id ui = std::this_thread::get_id();
  std::vector<int> order;
  bool allOnUI = true;
  std::thread engine([&] {
    for (int i = 0; i < 3; ++i) {
      PostToQtUIThread([&order, &allOnUI, ui, i] {
        allOnUI = allOnUI && std::this_thread::get_id() == ui;
        order.push_back(i);
      });
    }
  });
  engine.join();
  EXPECT_TRUE(order.empty());
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(allOnUI);
}

}  // namespace
