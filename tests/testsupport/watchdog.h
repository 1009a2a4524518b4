#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace testfiles {

// Runs Body on this thread. A body still running after the limit means something blocked: the
// test program ends with a message instead of hanging until ctest's timeout.
inline void WithinSeconds(int Seconds, const std::string& What, const std::function<void()>& Body) {
  auto finished = std::make_shared<std::promise<void>>();
  std::thread watchdog([done = finished->get_future(), Seconds, What] {
    if (done.wait_for(std::chrono::seconds(Seconds)) != std::future_status::ready) {
      std::cerr << "BLOCKED for " << Seconds << " s: " << What << std::endl;
      std::abort();
    }
  });
  Body();
  finished->set_value();
  watchdog.join();
}

}  // namespace testfiles
