// The operation frame: task-failed texts, dropped handles, the cancel guard
// shared by several calls, a handle cancelled before the start, and calls
// without one. Bodies of the tests' own wait on a hand-moved clock or on
// the blocking pool, so every step is driven from here.

#include "ostravane_core/frame.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "ostravane_core/adaptors.hpp"
#include "ostravane_core/cancel.hpp"
#include "ostravane_core/guard.hpp"
#include "ostravane_core/parse.hpp"
#include "ostravane_runtime/clock.hpp"
#include "ostravane_testing/eventually.hpp"

namespace ostravane_core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ostravane_ffi::FfiError;
using ostravane_runtime::ManualClock;
using ostravane_runtime::Runtime;
using ostravane_runtime::RuntimeOptions;
using ostravane_testing::eventually;

// What a body went through.
struct Trace {
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> unwound{false};
};

struct Unwind {
  std::shared_ptr<Trace> trace;
  ~Unwind() { trace->unwound = true; }
};

// Sleeps `d` on the runtime's clock and gives `value`.
asio::awaitable<Outcome<int>> sleeper(Runtime* rt, std::shared_ptr<Trace> trace,
                                      std::chrono::milliseconds d, int value) {
  trace->started = true;
  Unwind unwind{trace};
  co_await rt->sleep(d);
  trace->finished = true;
  co_return value;
}

asio::awaitable<Outcome<int>> thrower(std::string text) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw CallbackFault(text);
}

asio::awaitable<Outcome<int>> silent_thrower() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw 42;
}

// Parses a node id first, as the content reads do, then sleeps.
asio::awaitable<Outcome<int>> parsing(Runtime* rt, std::shared_ptr<Trace> trace, std::string node) {
  OSTRAVANE_CO_TRY(parsed, nid(node));
  trace->started = true;
  co_await rt->sleep(1h);
  co_return 1;
}

// Blocks a pool thread until `release` is set, marks the trace, then
// sleeps on the runtime's clock, which the tests do not move.
asio::awaitable<Outcome<int>> blocking(Runtime* rt, std::shared_ptr<Trace> trace,
                                       std::shared_future<void> release) {
  trace->started = true;
  auto work = [trace, release] {
    release.wait();
    trace->finished = true;
  };
  co_await rt->run_blocking(std::move(work));
  co_await rt->sleep(1h);
  co_return 7;
}

std::string message(const Outcome<int>& out) {
  if (out) return "value " + std::to_string(*out);
  return out.error().message();
}

class FrameTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Runtime rt{RuntimeOptions{.worker_threads = 2, .clock = clock}};
};

TEST_F(FrameTest, ABodyThatThrowsEndsWithTheTaskFailedText) {
  auto call = spawn_call<int>(rt, thrower("host said \"no\"\n"));
  auto out = call.wait();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), FfiError::Case::Other);
  EXPECT_EQ(out.error().message(), "task failed: task " + std::to_string(call.number()) +
                                       " panicked with message \"host said \\\"no\\\"\\n\"");

  auto bare = spawn_call<int>(rt, silent_thrower());
  EXPECT_EQ(message(bare.wait()),
            "task failed: task " + std::to_string(bare.number()) + " panicked");
  EXPECT_GT(bare.number(), call.number());
}

TEST_F(FrameTest, ATaskTheRuntimeCancelsEndsWithTheTaskFailedText) {
  auto trace = std::make_shared<Trace>();
  const std::uint64_t number = detail::next_task_number();
  auto task = rt.spawn(detail::framed<int>(number, sleeper(&rt, trace, 1h, 1)));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  task.abort();
  Call<int> call(task, number);
  EXPECT_EQ(message(call.wait()), "task failed: task " + std::to_string(number) + " was cancelled");
  EXPECT_TRUE(trace->unwound);
}

TEST_F(FrameTest, ADroppedCallRunsToItsEnd) {
  auto trace = std::make_shared<Trace>();
  { auto dropped = spawn_call<int>(rt, sleeper(&rt, trace, 5s, 1)); }
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(5s);
  EXPECT_TRUE(eventually([&] { return trace->finished.load(); }));
}

TEST_F(FrameTest, OneHandleCancelsEveryCallGivenItAndStaysCancelled) {
  auto cancel = FfiCancel::make();
  auto one = std::make_shared<Trace>();
  auto two = std::make_shared<Trace>();
  auto first = spawn_guarded<int>(rt, sleeper(&rt, one, 1h, 1), cancel);
  auto second = spawn_guarded<int>(rt, sleeper(&rt, two, 1h, 2), cancel);
  // Another handle's call is not touched.
  auto other = std::make_shared<Trace>();
  auto third = spawn_guarded<int>(rt, sleeper(&rt, other, 10s, 3), FfiCancel::make());
  ASSERT_TRUE(clock->wait_for_sleepers(3));

  cancel->cancel();
  for (auto* call : {&first, &second}) {
    auto out = call->wait();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), FfiError(FfiError::Case::Other, "cancelled"));
  }
  // Both bodies were dropped, unfinished.
  EXPECT_TRUE(one->unwound && two->unwound);
  EXPECT_FALSE(one->finished || two->finished);

  clock->advance(10s);
  EXPECT_EQ(message(third.wait()), "value 3");

  // A call started later with the same handle ends cancelled too.
  auto late = std::make_shared<Trace>();
  EXPECT_EQ(message(spawn_guarded<int>(rt, sleeper(&rt, late, 1s, 4), cancel).wait()), "cancelled");
}

TEST_F(FrameTest, AHandleCancelledBeforeTheStartDoesNoWork) {
  auto cancel = FfiCancel::make();
  cancel->cancel();
  auto trace = std::make_shared<Trace>();
  EXPECT_EQ(message(spawn_guarded<int>(rt, sleeper(&rt, trace, 1s, 1), cancel).wait()),
            "cancelled");
  EXPECT_FALSE(trace->started);

  // A body that would fail at once on its id may win instead.
  auto bad = spawn_guarded<int>(rt, parsing(&rt, trace, "abc"), cancel).wait();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message() == "cancelled" ||
              bad.error().message() == "bad node id \"abc\"")
      << bad.error().message();
}

TEST_F(FrameTest, ACallWithoutAHandleEndsWithItsBodysOwnResult) {
  auto trace = std::make_shared<Trace>();
  auto call = spawn_guarded<int>(rt, sleeper(&rt, trace, 2s, 9), nullptr);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(2s);
  EXPECT_EQ(message(call.wait()), "value 9");
}

TEST_F(FrameTest, ACancelledCallLetsItsBlockingWorkFinish) {
  auto cancel = FfiCancel::make();
  std::promise<void> release;
  auto trace = std::make_shared<Trace>();
  auto call = spawn_guarded<int>(rt, blocking(&rt, trace, release.get_future().share()), cancel);
  ASSERT_TRUE(eventually([&] { return trace->started.load(); }));
  cancel->cancel();
  // The call reports only once the pool's work is done.
  EXPECT_FALSE(call.is_finished());
  release.set_value();
  EXPECT_EQ(message(call.wait()), "cancelled");
  EXPECT_TRUE(trace->finished);
}

TEST_F(FrameTest, CallsCanBeAwaitedFromAnotherTask) {
  auto trace = std::make_shared<Trace>();
  auto call = spawn_call<int>(rt, sleeper(&rt, trace, 1s, 5));
  auto outer = rt.spawn([](Call<int> c) -> asio::awaitable<int> {
    auto out = co_await c.join();
    co_return out ? *out : -1;
  }(call));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(1s);
  EXPECT_EQ(outer.wait(), 5);
}

}  // namespace
}  // namespace ostravane_core
