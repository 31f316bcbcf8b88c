// The periodic timer that keeps its missed ticks (interval.hpp).

#include "ostravane_runtime/interval.hpp"

#include <chrono>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_runtime/select.hpp"
#include "test_support.hpp"

namespace ostravane_runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using IntervalTest = ostravane_runtime::testing::RuntimeFixture;

// Offsets from `start` of `n` ticks taken one after the other.
asio::awaitable<std::vector<Clock::duration>> take(Interval timer, Clock::time_point start, int n) {
  std::vector<Clock::duration> out;
  for (int i = 0; i < n; ++i) {
    auto at = co_await timer.tick();
    out.push_back(at - start);
  }
  co_return out;
}

TEST_F(IntervalTest, FirstTickAtOnceThenOnAFixedGrid) {
  const auto start = clock->now();
  Interval timer(rt.clock_ptr(), 10s);
  auto first = rt.block_on(take(timer, start, 1));
  EXPECT_EQ(first, (std::vector<Clock::duration>{0s}));

  auto task = rt.spawn(take(timer, start, 2));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(9s);
  EXPECT_FALSE(task.is_finished());
  clock->advance(1s);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  // A late wake-up does not move the grid: the next tick is still at 20 s.
  clock->advance(10s);
  auto got = task.wait();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<Clock::duration>{10s, 20s}));
  EXPECT_EQ(timer.next_due(), start + 30s);
}

TEST_F(IntervalTest, TicksMissedWhileBusyComeInABurstOnePerPeriod) {
  const auto start = clock->now();
  Interval timer(rt.clock_ptr(), 10s);
  (void)rt.block_on(take(timer, start, 1));
  // Busy for 35 s: the ticks of 10, 20 and 30 s were missed.
  clock->advance(35s);
  auto burst = rt.block_on(take(timer, start, 3));
  EXPECT_EQ(burst, (std::vector<Clock::duration>{10s, 20s, 30s}));
  EXPECT_EQ(clock->sleepers(), 0u);
  // Then the grid goes on: 40 s is 5 s away.
  auto next = rt.spawn(take(timer, start, 1));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(4s);
  EXPECT_FALSE(next.is_finished());
  clock->advance(1s);
  auto got = next.wait();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<Clock::duration>{40s}));
}

struct Ticked {};
struct Other {};
using Wake = std::variant<Ticked, Other>;

asio::awaitable<Wake> ticked(Interval timer) {
  co_await timer.tick();
  co_return Ticked{};
}
asio::awaitable<Wake> other() { co_return Other{}; }

TEST_F(IntervalTest, ATickThatLosesARaceStaysDue) {
  const auto start = clock->now();
  Interval timer(rt.clock_ptr(), 10s);
  (void)rt.block_on(take(timer, start, 1));
  // The tick arm waits for 10 s and loses to an arm that is ready at once.
  auto lost = rt.block_on(select<Wake>(1, ticked(timer), other()));
  ASSERT_TRUE(lost);
  ASSERT_EQ(lost->size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Other>((*lost)[0]));
  EXPECT_EQ(timer.next_due(), start + 10s);
  clock->advance(10s);
  auto got = rt.block_on(take(timer, start, 1));
  EXPECT_EQ(got, (std::vector<Clock::duration>{10s}));
}

}  // namespace
}  // namespace ostravane_runtime
