#pragma once
// Helpers shared by the runtime's tests.

#include <chrono>
#include <functional>
#include <thread>

namespace ostravane_runtime::testing {

// Spins (yielding) until `pred` holds or 10 s have passed; true when it held.
// Used only to learn that another thread has reached a state, never to let
// time pass.
inline bool eventually(const std::function<bool()>& pred) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace ostravane_runtime::testing
