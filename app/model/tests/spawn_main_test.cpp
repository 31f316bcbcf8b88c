// Main-thread tasks: they run on the main executor, and a scheduler's sleep
// hands them back to it.

#include "ostravane_app/spawn_main.hpp"

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "ostravane_kit/scheduler.hpp"
#include "ostravane_testing/eventually.hpp"

namespace ostravane_app {
namespace {

using namespace std::chrono_literals;

// Runs `f` on the main thread and waits for it.
template <typename F>
auto on_main(ostravane_platform::MainExecutor& main, F f) {
  std::promise<decltype(f())> done;
  auto result = done.get_future();
  main.post([&] {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      done.set_value();
    } else {
      done.set_value(f());
    }
  });
  return result.get();
}

TEST(SpawnMainTest, SleepResumesOnTheMainExecutor) {
  ostravane_platform::ThreadMainExecutor main;
  ostravane_kit::ManualScheduler scheduler;  // used on the main thread only
  struct Seen {
    std::atomic<int> step = 0;
    std::atomic<bool> on_main_before = false, on_main_after = false;
  } seen;
  // (Coroutine lambdas capture nothing: the lambda is gone once called.)
  on_main(main, [&] {
    spawn_main(main,
               [](ostravane_platform::MainExecutor* main, ostravane_kit::Scheduler* scheduler,
                  Seen* seen) -> boost::asio::awaitable<void> {
                 seen->on_main_before = main->is_current();
                 seen->step = 1;
                 co_await scheduler->sleep(250ms);
                 seen->on_main_after = main->is_current();
                 seen->step = 2;
               }(&main, &scheduler, &seen));
  });
  ASSERT_TRUE(ostravane_testing::eventually([&] { return seen.step == 1; }));
  on_main(main, [&] { scheduler.advance(249ms); });
  on_main(main, [] {});  // whatever the advance posted has run
  EXPECT_EQ(seen.step, 1);
  on_main(main, [&] { scheduler.advance(1ms); });
  ASSERT_TRUE(ostravane_testing::eventually([&] { return seen.step == 2; }));
  EXPECT_TRUE(seen.on_main_before);
  EXPECT_TRUE(seen.on_main_after);
}

TEST(SpawnMainTest, AThrowingTaskIsLoggedAndTheNextRuns) {
  ostravane_platform::ThreadMainExecutor main;
  std::atomic<bool> ran = false;
  spawn_main(
      main,
      []() -> boost::asio::awaitable<void> {
        throw std::runtime_error("refresh failed");
        co_return;
      }(),
      "refresh");
  spawn_main(main, [](std::atomic<bool>* ran) -> boost::asio::awaitable<void> {
    *ran = true;
    co_return;
  }(&ran));
  ASSERT_TRUE(ostravane_testing::eventually([&] { return ran.load(); }));
}

}  // namespace
}  // namespace ostravane_app
