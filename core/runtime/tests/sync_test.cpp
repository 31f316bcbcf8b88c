#include "ostravane_runtime/channel.hpp"
#include "ostravane_runtime/runtime.hpp"
#include "ostravane_runtime/select.hpp"
#include "ostravane_runtime/sync.hpp"
#include "ostravane_runtime/watch.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <string>
#include <vector>

namespace ostravane_runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ostravane_runtime::testing::eventually;
using ostravane_types::CoreError;

class SyncTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Runtime rt{RuntimeOptions{.worker_threads = 4, .clock = clock}};
};

asio::awaitable<void> yield_now() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

TEST_F(SyncTest, WatchCoalescesQuickSetsToTheLast) {
  auto [tx, rx] = watch<std::vector<std::string>>({"a"});
  EXPECT_FALSE(rx.has_changed());
  tx.set({"b"});
  tx.set({"c"});
  tx.set({"d", "e"});
  auto seen = rt.block_on([](WatchReceiver<std::vector<std::string>> rx)
                              -> asio::awaitable<std::vector<std::string>> {
    EXPECT_TRUE(co_await rx.changed());
    auto v = rx.get_and_update();
    EXPECT_FALSE(rx.has_changed());  // one change for the three sets
    co_return v;
  }(rx));
  EXPECT_EQ(seen, (std::vector<std::string>{"d", "e"}));
}

TEST_F(SyncTest, WatchCountsEqualSetsAndReportsTheSenderGone) {
  auto [tx, rx] = watch<int>(1);
  auto waiter = rt.spawn([](WatchReceiver<int> rx) -> asio::awaitable<std::vector<int>> {
    std::vector<int> got;
    while (co_await rx.changed()) got.push_back(rx.get());
    co_return got;
  }(rx));
  // A subscriber made now has seen the current value.
  auto late = tx.subscribe();
  EXPECT_FALSE(late.has_changed());
  tx.set(1);  // equal, still a change
  EXPECT_TRUE(late.has_changed());
  {
    auto gone = std::move(tx);
  }
  auto got = waiter.wait();
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->empty());
  EXPECT_EQ(got->back(), 1);
}

TEST_F(SyncTest, FullChannelHoldsTheSenderBack) {
  auto [tx, rx] = channel<int>(2);
  EXPECT_EQ(tx.try_send(1), TrySend::Sent);
  EXPECT_EQ(tx.try_send(2), TrySend::Sent);
  EXPECT_EQ(tx.try_send(3), TrySend::Full);

  // An awaited send waits for room: it is still waiting when a 1 s limit on
  // the test clock passes, and the cancelled send leaves nothing behind.
  auto timed = rt.spawn(timeout(rt.clock(), 1s, tx.send(3)));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(1s);
  auto timed_out = timed.wait();
  ASSERT_TRUE(timed_out.has_value());
  EXPECT_FALSE(timed_out->has_value());
  EXPECT_EQ(rx.size(), 2u);

  // Values sent while full go in order once room is made.
  auto sender = rt.spawn([](Sender<int> tx) -> asio::awaitable<bool> {
    bool third = co_await tx.send(3);
    bool fourth = co_await tx.send(4);
    co_return third && fourth;
  }(tx));
  auto got = rt.block_on([](Receiver<int>& rx) -> asio::awaitable<std::vector<int>> {
    std::vector<int> v;
    for (int i = 0; i < 4; ++i) {
      auto got = co_await rx.recv();
      v.push_back(got.value_or(-1));
    }
    co_return v;
  }(rx));
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(sender.wait(), true);
}

TEST_F(SyncTest, ChannelEndsWhenSendersOrTheReceiverGo) {
  {
    auto [tx, rx] = channel<std::string>(4);
    auto copy = tx;
    EXPECT_EQ(copy.try_send("x"), TrySend::Sent);
    {
      auto gone1 = std::move(tx);
      auto gone2 = std::move(copy);
    }
    auto drained = rt.block_on([](Receiver<std::string>& rx) -> asio::awaitable<int> {
      auto first = co_await rx.recv();
      auto end = co_await rx.recv();
      co_return (first == std::optional<std::string>("x") && !end) ? 1 : 0;
    }(rx));
    EXPECT_EQ(drained, 1);
  }
  {
    auto [tx, rx] = channel<int>(1);
    EXPECT_EQ(tx.try_send(1), TrySend::Sent);
    auto blocked = rt.spawn(tx.send(2));
    EXPECT_TRUE(eventually([&] { return !blocked.is_finished(); }));
    {
      auto gone = std::move(rx);
    }
    EXPECT_EQ(blocked.wait(), false);
    EXPECT_EQ(tx.try_send(3), TrySend::Closed);
    EXPECT_TRUE(tx.is_closed());
  }
}

TEST_F(SyncTest, CancellationTokenWakesEveryWaiter) {
  CancellationToken token;
  std::vector<Task<int>> waiters;
  std::atomic<int> parked{0};
  for (int i = 0; i < 5; ++i) {
    waiters.push_back(rt.spawn([](CancellationToken t, int i, std::atomic<int>& parked)
                                   -> asio::awaitable<int> {
      ++parked;
      co_await t.cancelled();
      co_return i;
    }(token, i, parked)));
  }
  ASSERT_TRUE(eventually([&] { return parked.load() == 5; }));
  for (auto& w : waiters) EXPECT_FALSE(w.is_finished());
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
        auto guard = co_await m.lock();
        int seen = counter;
        co_await yield_now();  // held across a suspension
        counter = seen + 1;
      }
    }(mutex, counter)));
  }
  for (auto& t : tasks) EXPECT_TRUE(t.wait().has_value());
  EXPECT_EQ(counter, 200);
  EXPECT_FALSE(mutex.locked());
}

TEST_F(SyncTest, CancelledSemaphoreWaiterTakesNoPermit) {
  Semaphore sem(1);
  auto held = sem.try_acquire();
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(sem.try_acquire().has_value());
  auto waiter = rt.spawn([](Semaphore& s) -> asio::awaitable<void> {
    auto p = co_await s.acquire();
  }(sem));
  ASSERT_TRUE(eventually([&] { return sem.waiting() == 1; }));
  waiter.abort();
  EXPECT_EQ(waiter.wait().error().kind(), CoreError::Kind::Cancelled);
  EXPECT_EQ(sem.waiting(), 0u);
  held->release();
  EXPECT_EQ(sem.available(), 1u);
}

}  // namespace
}  // namespace ostravane_runtime
