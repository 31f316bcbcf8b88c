// The waiting primitives of sync.hpp: cancellation token, async mutex, semaphore.

#include "ostravane_runtime/sync.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace ostravane_runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ostravane_runtime::testing::eventually;
using ostravane_runtime::testing::yield_now;
using ostravane_types::CoreError;

using SyncTest = ostravane_runtime::testing::RuntimeFixture;

TEST_F(SyncTest, CancellationTokenWakesEveryWaiter) {
  CancellationToken token;
  std::vector<Task<int>> waiters;
  std::atomic<int> parked{0};
  for (int i = 0; i < 5; ++i) {
    // The lambda captures nothing: token and index are copied into the coroutine's frame, which
    // outlives the temporary closure.
    waiters.push_back(
        rt.spawn([](CancellationToken t, int i, std::atomic<int>& parked) -> asio::awaitable<int> {
          // Counted before the wait, so 5 means every task has started, not that each is already
          // suspended.
          ++parked;
          co_await t.cancelled();
          co_return i;
        }(token, i, parked)));
  }
  ASSERT_TRUE(eventually([&] { return parked.load() == 5; }));
  for (auto& w : waiters) EXPECT_FALSE(w.is_finished());
  // Cancelling the copy must reach waiters that hold other copies, so copies have to share one
  // state.
  CancellationToken copy = token;
  copy.cancel();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(waiters[i].wait(), i);
  EXPECT_TRUE(token.is_cancelled());
  // Waiting on a cancelled token returns at once.
  EXPECT_TRUE(rt.block_on(token.cancelled()).has_value());
}

TEST_F(SyncTest, AsyncMutexExcludesAcrossSuspensions) {
  AsyncMutex mutex;
  int counter = 0;  // plain int: only the lock keeps it consistent
  std::vector<Task<void>> tasks;
  for (int t = 0; t < 4; ++t) {
    tasks.push_back(rt.spawn([](AsyncMutex& m, int& counter) -> asio::awaitable<void> {
      for (int i = 0; i < 50; ++i) {
        // The guard lives to the end of the loop body, so the lock covers the read, the suspension
        // and the write.
        auto guard = co_await m.lock();
        // Without the lock, two tasks could both read 7 and both write 8, losing an increment.
        int seen = counter;
        co_await yield_now();  // held across a suspension
        counter = seen + 1;
      }
    }(mutex, counter)));
  }
  for (auto& t : tasks) EXPECT_TRUE(t.wait().has_value());
  // 4 tasks of 50 rounds each.
  EXPECT_EQ(counter, 200);
  EXPECT_FALSE(mutex.locked());
}

TEST_F(SyncTest, CancelledSemaphoreWaiterTakesNoPermit) {
  Semaphore sem(1);
  auto held = sem.try_acquire();
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(sem.try_acquire().has_value());
  auto waiter =
      rt.spawn([](Semaphore& s) -> asio::awaitable<void> { auto p = co_await s.acquire(); }(sem));
  // Aborting before the task has queued would not test the removal of a waiter.
  ASSERT_TRUE(eventually([&] { return sem.waiting() == 1; }));
  waiter.abort();
  // Waiting here also lets the abort finish before the queue is inspected.
  EXPECT_EQ(waiter.wait().error().kind(), CoreError::Kind::Cancelled);
  EXPECT_EQ(sem.waiting(), 0u);
  held->release();
  // A permit handed to the aborted waiter and lost would leave 0 here.
  EXPECT_EQ(sem.available(), 1u);
}

}  // namespace
}  // namespace ostravane_runtime
