// Races (select.hpp): a time limit, a cancellation token, and the first of
// several waits.

#include "ostravane_runtime/select.hpp"

#include <functional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_runtime/channel.hpp"
#include "ostravane_runtime/sync.hpp"
#include "test_support.hpp"

namespace ostravane_runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ostravane_runtime::testing::Witness;
using ostravane_types::CoreError;
using ostravane_types::Result;

using RuntimeTest = ostravane_runtime::testing::RuntimeFixture;

// The token handed to the inner work is never cancelled, so the time limit is the one thing that
// can end that wait. The 9 s and 1 s steps bracket the limit: nothing has finished at 9 s, and the
// task ends at exactly 10 s.
TEST_F(RuntimeTest, TimeoutCancelsSlowWorkAtTheLimit) {
  CancellationToken never;
  std::atomic<int> drops{0};
  auto task = rt.spawn(
      [](Clock& clock, CancellationToken never, std::atomic<int>* drops) -> asio::awaitable<bool> {
        auto r = co_await timeout(
            clock, 10s, [](CancellationToken t, std::atomic<int>* drops) -> asio::awaitable<int> {
              Witness w(drops);
              co_await t.cancelled();
              co_return 5;
            }(never, drops));
        co_return r.has_value();
      }(rt.clock(), never, &drops));
  // The limit has to be queued on the manual clock before time moves. If the clock advanced first,
  // the 10 s would count from the later time and the two steps below would not reach it.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(9s);
  EXPECT_FALSE(task.is_finished());
  clock->advance(1s);
  EXPECT_EQ(task.wait(), false);
  EXPECT_EQ(drops.load(), 1);

  auto quick =
      rt.block_on(timeout(rt.clock(), 10s, []() -> asio::awaitable<int> { co_return 3; }()));
  // Two layers are checked here: the outer result says whether the task itself failed, and the
  // optional inside it is empty only when the limit won.
  ASSERT_TRUE(quick.has_value());
  EXPECT_EQ(*quick, std::optional<int>(3));
}

TEST_F(RuntimeTest, WithCancelEndsWorkWhenTheTokenFires) {
  CancellationToken token;
  std::atomic<int> drops{0};
  auto task = rt.spawn(with_cancel<int>(
      token, [](Clock& clock, std::atomic<int>* drops) -> asio::awaitable<Result<int>> {
        Witness w(drops);
        co_await clock.sleep(1h);
        co_return 1;
      }(rt.clock(), &drops)));
  // Once the sleep is queued, the work has passed its Witness line. A cancellation before that
  // point could end the work with no witness made, and the count of 1 below would not hold.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  token.cancel();
  auto r = task.wait();
  EXPECT_EQ(r, std::unexpected(CoreError::cancelled()));
  EXPECT_EQ(drops.load(), 1);
  EXPECT_EQ(clock->sleepers(), 0u);
}

// The outcomes of the select tests, one type each.
struct TimerDue {
  // The defaulted comparisons on these outcome types let whole vectors of Wake be compared with
  // EXPECT_EQ, payloads included.
  bool operator==(const TimerDue&) const = default;
};
struct Received {
  std::optional<int> value;
  bool operator==(const Received&) const = default;
};
struct Ready {
  int arm = 0;
  bool operator==(const Ready&) const = default;
};
using Wake = std::variant<TimerDue, Received, Ready>;

asio::awaitable<Wake> timer_due(Clock& clock, Clock::duration after, std::atomic<int>* drops) {
  // The witness is made before the wait, so the count rises whether the arm finishes or is unwound
  // while waiting.
  Witness w(drops);
  co_await clock.sleep(after);
  co_return TimerDue{};
}

// The receiver is held by reference, so it must outlive the coroutine. The tests keep it in their
// own scope and wait for the task before leaving.
asio::awaitable<Wake> received(Receiver<int>& rx, std::atomic<int>* drops) {
  Witness w(drops);
  auto value = co_await rx.recv();
  co_return Received{value};
}

asio::awaitable<Wake> ready(int arm) { co_return Ready{arm}; }

asio::awaitable<Wake> fails() {
  throw std::runtime_error("arm failed");
  // Never reached, but a co_return makes this function a coroutine. Without it the exception would
  // leave the call to fails() itself instead of coming out of the awaited arm.
  co_return Ready{};
}

// The select of a 10 s timer and a receive, started from the receive.
asio::awaitable<std::vector<Wake>> timer_or_value(Clock& clock, Receiver<int>& rx,
                                                  std::atomic<int>* drops) {
  auto timer = timer_due(clock, 10s, drops);
  auto value = received(rx, drops);
  // Index 1 starts the receive ahead of the timer, so a test that sees one sleeper on the clock
  // knows the receive was started too.
  auto woken = co_await select<Wake>(1, std::move(timer), std::move(value));
  co_return woken;
}

TEST_F(RuntimeTest, SelectGivesTheFirstToFinishAndCancelsTheRest) {
  auto [tx, rx] = channel<int>(1);
  std::atomic<int> drops{0};

  // A value before the limit: the timer leaves the clock unfired.
  auto task = rt.spawn(timer_or_value(rt.clock(), rx, &drops));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(tx.try_send(7), TrySend::Sent);
  EXPECT_EQ(task.wait(), (std::vector<Wake>{Received{7}}));
  // Both arms are counted: the receive that finished and the timer that was unwound. The counter
  // is not reset, so the second race brings it to 4.
  EXPECT_EQ(drops.load(), 2);
  EXPECT_EQ(clock->sleepers(), 0u);

  // The limit first: the receive is cancelled and takes nothing.
  task = rt.spawn(timer_or_value(rt.clock(), rx, &drops));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(10s);
  EXPECT_EQ(task.wait(), (std::vector<Wake>{TimerDue{}}));
  EXPECT_EQ(drops.load(), 4);
  EXPECT_EQ(tx.try_send(8), TrySend::Sent);
  // Getting 8 back shows that the cancelled receive is no longer queued, where it could have
  // swallowed the value.
  EXPECT_EQ(rx.try_recv(), 8);
}

// Arms that are ready at once all finish before the winner's cancellation
// can reach them: each counts, in the order they were started.
TEST_F(RuntimeTest, SelectKeepsEveryArmThatFinishedStartingFromTheOneNamedFirst) {
  // The starting index wraps round the number of arms. With three arms, 4 starts at 4 % 3 = 1, so
  // the expected order is 1, 2, 0.
  for (std::size_t first : {0u, 1u, 2u, 4u}) {
    auto woken = rt.block_on([](std::size_t first) -> asio::awaitable<std::vector<Wake>> {
      auto a = ready(0);
      auto b = ready(1);
      auto c = ready(2);
      auto got = co_await select<Wake>(first, std::move(a), std::move(b), std::move(c));
      co_return got;
    }(first));
    ASSERT_TRUE(woken.has_value());
    std::vector<Wake> expected;
    for (std::size_t i = 0; i < 3; ++i)
      expected.push_back(Ready{static_cast<int>((first + i) % 3)});
    EXPECT_EQ(*woken, expected) << "first " << first;
  }
}

TEST_F(RuntimeTest, SelectRethrowsTheWinnersFailureAndStopsWithItsCaller) {
  std::atomic<int> drops{0};
  auto failed = rt.block_on([](Clock& clock, std::atomic<int>* drops) -> asio::awaitable<int> {
    auto timer = timer_due(clock, 1h, drops);
    auto failing = fails();
    // Starting from index 0 puts the timer arm into its sleep before the other arm throws, so
    // there is a waiting loser to unwind. Only the timer carries a witness, hence a count of 1.
    auto got = co_await select<Wake>(0, std::move(timer), std::move(failing));
    co_return static_cast<int>(got.size());
  }(rt.clock(), &drops));
  EXPECT_EQ(failed, std::unexpected(CoreError::other("task failed: arm failed")));
  EXPECT_EQ(drops.load(), 1);
  EXPECT_EQ(clock->sleepers(), 0u);

  // The caller aborted while every arm waits: each arm unwinds.
  auto [tx, rx] = channel<int>(1);
  auto task = rt.spawn(timer_or_value(rt.clock(), rx, &drops));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  task.abort();
  EXPECT_EQ(task.wait(), std::unexpected(CoreError::cancelled()));
  // One drop from the failed race above plus the two arms unwound by the abort.
  EXPECT_EQ(drops.load(), 3);
  EXPECT_EQ(clock->sleepers(), 0u);
}

// A loser that would tell whether a cancellation passed through it.
asio::awaitable<Wake> watching(asio::awaitable<void> wait, std::atomic<int>* drops,
                               std::atomic<int>* caught) {
  Witness w(drops);
  // Asio reports a cancelled wait by throwing system_error into the coroutine. A frame destroyed
  // while suspended never enters this handler, though its witness is still destroyed, so the two
  // counters tell the endings apart.
  try {
    co_await std::move(wait);
  } catch (const boost::system::system_error&) {
    ++*caught;
    // Rethrown so that the cancellation goes on to the caller; swallowing it would make the arm
    // finish with TimerDue.
    throw;
  }
  co_return TimerDue{};
}

asio::awaitable<void> receive(Receiver<int>& rx) { (void)co_await rx.recv(); }

asio::awaitable<int> token_value(CancellationToken token) {
  co_await token.cancelled();
  co_return 1;
}

// A race inside the loser: the token's wait against a time limit.
asio::awaitable<void> nested_race(Clock& clock, CancellationToken token) {
  // Two waits are pending inside one loser, the token and the 1 h limit, and neither comes due
  // during the test. Losing the outer race must release both.
  auto waiting = token_value(std::move(token));
  auto limited = co_await timeout(clock, 1h, std::move(waiting));
  (void)limited;
}

// A loser waiting in one of the runtime's primitives or on a clock is let go
// of unresumed: its frames unwind, but no exception passes through them.
TEST_F(RuntimeTest, SelectLetsGoOfLosersWithoutThrowingThroughThem) {
  auto [tx, rx] = channel<int>(1);
  CancellationToken token;
  SystemClock real;
  struct Case {
    const char* name;
    // An awaitable can be awaited only once and is move-only, so each case stores a function that
    // makes a fresh wait when its turn comes.
    std::function<asio::awaitable<void>()> wait;
  };
  const Case cases[] = {
      {"channel", [&rx] { return receive(rx); }},
      {"token", [&token] { return token.cancelled(); }},
      {"manual clock", [this] { return clock->sleep(1h); }},
      {"real clock", [&real] { return real.sleep(1h); }},
      {"nested race", [this, &token] { return nested_race(*clock, token); }},
  };
  for (const auto& c : cases) {
    std::atomic<int> drops{0};
    std::atomic<int> caught{0};
    auto woken = rt.block_on([](asio::awaitable<void> wait, std::atomic<int>* drops,
                                std::atomic<int>* caught) -> asio::awaitable<std::vector<Wake>> {
      auto winner = ready(1);
      auto loser = watching(std::move(wait), drops, caught);
      // The winner is started first and is ready at once, yet the loser is started as well; the
      // drop count of 1 below proves that its body ran as far as the witness.
      auto got = co_await select<Wake>(0, std::move(winner), std::move(loser));
      co_return got;
    }(c.wait(), &drops, &caught));
    EXPECT_EQ(woken, (std::vector<Wake>{Ready{1}})) << c.name;
    EXPECT_EQ(drops.load(), 1) << c.name;
    EXPECT_EQ(caught.load(), 0) << c.name;
    // This matters for the manual clock and nested race cases, whose 1 h sleeps must leave the
    // queue. The real clock's sleep is not counted here.
    EXPECT_EQ(clock->sleepers(), 0u) << c.name;
  }
  // Nothing was taken from the channel.
  EXPECT_EQ(tx.try_send(5), TrySend::Sent);
  EXPECT_EQ(rx.try_recv(), 5);

  // The task's own cancellation still passes through every frame.
  std::atomic<int> drops{0};
  std::atomic<int> caught{0};
  auto task = rt.spawn([](Clock& clock, Receiver<int>& rx, std::atomic<int>* drops,
                          std::atomic<int>* caught) -> asio::awaitable<std::vector<Wake>> {
    auto sleeping = watching(clock.sleep(1h), drops, caught);
    auto receiving = watching(receive(rx), drops, caught);
    auto got = co_await select<Wake>(0, std::move(sleeping), std::move(receiving));
    co_return got;
  }(*clock, rx, &drops, &caught));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  task.abort();
  EXPECT_EQ(task.wait(), std::unexpected(CoreError::cancelled()));
  EXPECT_EQ(drops.load(), 2);
  // The same watching frames that caught nothing as losers each catch once here, because the abort
  // is aimed at the task that runs the select and not at one arm of it.
  EXPECT_EQ(caught.load(), 2);
}

}  // namespace
}  // namespace ostravane_runtime
