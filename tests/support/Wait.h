#pragma once
// Waiting in tests for another thread or process: polls a condition, quickly at first and then
// less often, until it holds or a time limit passes.

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// True as soon as done() holds; false when it still does not once `limit` has passed.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds pause(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace testsupport
