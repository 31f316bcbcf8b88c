#pragma once
// Helpers shared by the runtime's tests.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "ostravane_runtime/clock.hpp"
#include "ostravane_runtime/runtime.hpp"
#include "ostravane_testing/eventually.hpp"

namespace ostravane_runtime::testing {

using ostravane_testing::eventually;

// Four workers on a clock that moves only by hand.
class RuntimeFixture : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Runtime rt{RuntimeOptions{.worker_threads = 4, .clock = clock}};
};

// Gives the worker up once: the task resumes after what was queued before.
inline boost::asio::awaitable<void> yield_now() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

// Counts its own destruction.
struct Witness {
  std::atomic<int>* drops;
  explicit Witness(std::atomic<int>* d) : drops(d) {}
  Witness(const Witness&) = delete;
  ~Witness() { ++*drops; }
};

}  // namespace ostravane_runtime::testing
