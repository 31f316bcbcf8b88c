// Main-thread tasks: they run on the main executor, and a scheduler's sleep
// hands them back to it.

#include "ostravane_app/spawn_main.hpp"

#include <QObject>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "ostravane_kit/platform_call.hpp"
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

// What an owned task shows of itself: how far it ran, and its frame (a token
// it holds, expired once the frame is destroyed).
struct Trace {
  std::atomic<int> step = 0;
  std::weak_ptr<int> frame;
};

// Awaits the platform completion stashed in `pending` (completed by the
// test, from the main thread or another), then marks step 2.
boost::asio::awaitable<void> await_platform(std::shared_ptr<int> frame, Trace* trace,
                                            std::function<void(int)>* pending) {
  trace->step = 1;
  const int value = co_await ostravane_kit::platform_call<int>(
      [pending](std::function<void(int)> done) { *pending = std::move(done); });
  trace->step = value == 7 ? 2 : -1;
  (void)frame;
}

TEST(SpawnForTest, ATurnAfterTheOwnerIsDestroyedNeverRuns) {
  enum class Completes { on_main, on_other_thread };
  struct Case {
    const char* name;
    bool destroy_owner;
    Completes completes;
    int last_step;
  };
  const Case cases[] = {
      {"owner kept, completed on main", false, Completes::on_main, 2},
      {"owner kept, completed elsewhere", false, Completes::on_other_thread, 2},
      {"owner gone, completed on main", true, Completes::on_main, 1},
      {"owner gone, completed elsewhere", true, Completes::on_other_thread, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ostravane_platform::ThreadMainExecutor main;
    Trace trace;
    std::function<void(int)> pending;
    QObject* owner = on_main(main, [] { return new QObject; });
    on_main(main, [&] {
      auto frame = std::make_shared<int>(0);
      trace.frame = frame;
      spawn_for(owner, main, await_platform(std::move(frame), &trace, &pending), "owned");
    });
    ASSERT_TRUE(ostravane_testing::eventually([&] { return trace.step == 1; }));
    // The turn that reached step 1 stashes the completion before it ends;
    // only then may another thread take it.
    ASSERT_TRUE(on_main(main, [&] { return static_cast<bool>(pending); }));
    if (c.destroy_owner) on_main(main, [&] { delete owner; });
    if (c.completes == Completes::on_main) {
      on_main(main, [&] { std::exchange(pending, {})(7); });
    } else {
      std::thread([&] { std::exchange(pending, {})(7); }).join();
    }
    // The frame goes either way: run to its end, or destroyed unrun.
    ASSERT_TRUE(ostravane_testing::eventually([&] { return trace.frame.expired(); }));
    on_main(main, [] {});
    EXPECT_EQ(trace.step, c.last_step);
    if (!c.destroy_owner) on_main(main, [&] { delete owner; });
  }
}

TEST(SpawnForTest, OwnerGoneBeforeTheFirstTurnRunsNothing) {
  ostravane_platform::ThreadMainExecutor main;
  Trace trace;
  std::function<void(int)> pending;
  on_main(main, [&] {
    auto* owner = new QObject;
    auto frame = std::make_shared<int>(0);
    trace.frame = frame;
    spawn_for(owner, main, await_platform(std::move(frame), &trace, &pending));
    delete owner;  // before the executor's next turn
  });
  ASSERT_TRUE(ostravane_testing::eventually([&] { return trace.frame.expired(); }));
  EXPECT_EQ(trace.step, 0);
  EXPECT_FALSE(pending);
}

TEST(SpawnForTest, ATurnPostedAfterTheExecutorEndedIsDropped) {
  auto main = std::make_unique<ostravane_platform::ThreadMainExecutor>();
  Trace trace;
  std::function<void(int)> pending;
  QObject owner;  // outlives the executor: only the executor's end stops the task
  on_main(*main, [&] {
    auto frame = std::make_shared<int>(0);
    trace.frame = frame;
    spawn_for(&owner, *main, await_platform(std::move(frame), &trace, &pending));
  });
  ASSERT_TRUE(ostravane_testing::eventually([&] { return trace.step == 1; }));
  main.reset();
  std::exchange(pending, {})(7);  // the resumption reaches an ended executor
  EXPECT_TRUE(trace.frame.expired());
  EXPECT_EQ(trace.step, 1);

  // A task spawned once the executor stopped never starts.
  ostravane_platform::ThreadMainExecutor stopped;
  stopped.stop();
  Trace late;
  auto frame = std::make_shared<int>(0);
  late.frame = frame;
  spawn_for(&owner, stopped, await_platform(std::move(frame), &late, &pending));
  EXPECT_TRUE(late.frame.expired());
  EXPECT_EQ(late.step, 0);
}

}  // namespace
}  // namespace ostravane_app
