// Pacers and the upload pause on a clock moved by hand.

#include "ostravane_blockclient/pacer.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "ostravane_runtime/runtime.hpp"
#include "ostravane_testing/eventually.hpp"

namespace ostravane_blockclient {
namespace {

using namespace std::chrono_literals;
using ostravane_runtime::ManualClock;
using ostravane_runtime::Runtime;
using ostravane_runtime::RuntimeOptions;
using ostravane_runtime::Task;
using ostravane_types::CoreError;

class PacerTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Runtime rt{RuntimeOptions{.worker_threads = 2, .clock = clock}};
  Clock::time_point t0 = clock->now();

  // Waits (real time, bounded) until one of two tasks noted its time.
  static bool noted(const std::atomic<std::int64_t>& x, const std::atomic<std::int64_t>& y) {
    return ostravane_testing::eventually([&] { return x.load() >= 0 || y.load() >= 0; });
  }

  // A task that waits as a download (or upload) of `bytes` and notes when
  // it was done.
  Task<void> pace(Pacer& pacer, std::uint64_t bytes, bool received,
                  std::atomic<std::int64_t>& done_at) {
    return rt.spawn([](Pacer& p, std::uint64_t n, bool rx, std::atomic<std::int64_t>& at,
                       ManualClock& c, Clock::time_point t0) -> boost::asio::awaitable<void> {
      if (rx) {
        co_await p.pace_received(n);
      } else {
        co_await p.pace_sending(n);
      }
      at = std::chrono::duration_cast<std::chrono::milliseconds>(c.now() - t0).count();
    }(pacer, bytes, received, done_at, *clock, t0));
  }
};

TEST_F(PacerTest, SlotsFollowEachOtherAndIdleTimeGivesNoBurst) {
  Pacer pacer(clock, 1000);
  // Two downloads receiving 500 bytes at the same instant end their waits
  // 0.5 s and 1 s later.
  std::atomic<std::int64_t> a{-1}, b{-1};
  auto ta = pace(pacer, 500, true, a);
  auto tb = pace(pacer, 500, true, b);
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  clock->advance(500ms);
  ASSERT_TRUE(noted(a, b));  // the first has looked at the clock
  clock->advance(500ms);
  EXPECT_TRUE(ta.wait());
  EXPECT_TRUE(tb.wait());
  EXPECT_EQ(std::min(a.load(), b.load()), 500);
  EXPECT_EQ(std::max(a.load(), b.load()), 1000);

  // Two uploads of 500 bytes reserving at once: one sends at once, the
  // other half a second later.
  std::atomic<std::int64_t> c{-1}, d{-1};
  auto tc = pace(pacer, 500, false, c);
  auto td = pace(pacer, 500, false, d);
  ASSERT_TRUE(clock->wait_for_sleepers(1));  // the second waits for its start
  ASSERT_TRUE(noted(c, d));                  // the first has sent
  clock->advance(500ms);
  EXPECT_TRUE(tc.wait());
  EXPECT_TRUE(td.wait());
  EXPECT_EQ(std::min(c.load(), d.load()), 1000);
  EXPECT_EQ(std::max(c.load(), d.load()), 1500);

  // After an idle minute the next slot starts now: no burst.
  clock->advance(60s);
  auto slot = pacer.reserve(500);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->start, clock->now());
  EXPECT_EQ(slot->span, 500ms);
}

TEST_F(PacerTest, NoCapMeansNoSlotAndRateChangesResetTheWindow) {
  Pacer pacer(clock, 0);
  EXPECT_FALSE(pacer.span(1 << 20));
  EXPECT_FALSE(pacer.reserve(1 << 20));
  EXPECT_EQ(pacer.free_at(), t0);

  pacer.set_rate(1000);
  EXPECT_EQ(pacer.span(1500), 1500ms);
  auto booked = pacer.reserve(2000);  // the window now runs 2 s ahead
  ASSERT_TRUE(booked);
  clock->advance(100ms);
  pacer.set_rate(1000);  // the same rate: nothing moves
  EXPECT_EQ(pacer.free_at(), t0 + 2s);
  pacer.set_rate(2000);  // another rate: the window restarts now
  EXPECT_EQ(pacer.free_at(), clock->now());
}

TEST_F(PacerTest, AnAbandonedWaitGivesBackWhatItDidNotUseAndNeverMovesBeforeNow) {
  Pacer pacer(clock, 1000);
  std::atomic<std::int64_t> never{-1};
  // Abandoned half way through a 2 s wait: about 1 s comes back, so the
  // next slot starts 1 s earlier than it would have.
  auto waiting = pace(pacer, 2000, true, never);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(1s);
  waiting.abort();
  auto waiting_result = waiting.wait();
  ASSERT_FALSE(waiting_result);
  EXPECT_EQ(waiting_result.error().kind(), CoreError::Kind::Cancelled);
  EXPECT_EQ(never.load(), -1);
  EXPECT_EQ(pacer.free_at(), t0 + 1s);
  EXPECT_EQ(pacer.reserve(1000)->start, t0 + 1s);

  // A wait abandoned after its slot ended gives nothing back.
  { Refund late(pacer, Pacer::Slot{t0, t0 + 500ms, 500ms}); }
  EXPECT_EQ(pacer.free_at(), t0 + 2s);

  // A rate change dropped the reservations meanwhile: what comes back
  // cannot put the window before now.
  auto second = pace(pacer, 5000, true, never);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  pacer.set_rate(500);
  second.abort();
  auto second_result = second.wait();
  ASSERT_FALSE(second_result);
  EXPECT_EQ(second_result.error().kind(), CoreError::Kind::Cancelled);
  EXPECT_EQ(pacer.free_at(), clock->now());
}

TEST_F(PacerTest, ResumingWakesEveryPausedUploadAndAPauseAgainHoldsThem) {
  // One worker: tasks run one at a time in the order they were posted, so
  // a task spawned after the wake-ups runs after the woken uploads looked.
  auto single = std::make_shared<ManualClock>();
  Runtime one{RuntimeOptions{.worker_threads = 1, .clock = single}};
  Limits limits(single, 0, 0);
  limits.set_uploads_paused(true);
  std::atomic<int> through{0};
  std::vector<Task<void>> uploads;
  for (int i = 0; i < 3; ++i) {
    uploads.push_back(one.spawn([](Limits& l, std::atomic<int>& n) -> boost::asio::awaitable<void> {
      co_await l.wait_unpaused();
      ++n;
    }(limits, through)));
  }
  auto settle = [&] {
    EXPECT_TRUE(one.block_on([]() -> boost::asio::awaitable<void> { co_return; }()));
  };
  settle();
  EXPECT_EQ(through.load(), 0);

  // Resumed and paused again before the woken uploads look (both on the
  // one worker, so none of them runs in between): they wait on.
  EXPECT_TRUE(one.block_on([](Limits& l) -> boost::asio::awaitable<void> {
    l.set_uploads_paused(false);
    l.set_uploads_paused(true);
    co_return;
  }(limits)));
  settle();
  settle();
  EXPECT_EQ(through.load(), 0);

  limits.set_uploads_paused(false);
  for (auto& u : uploads) EXPECT_TRUE(u.wait());
  EXPECT_EQ(through.load(), 3);
  EXPECT_FALSE(limits.uploads_paused());
}

}  // namespace
}  // namespace ostravane_blockclient
