// The bounded channel (channel.hpp): back-pressure, order, and its ends.

#include "ostravane_runtime/channel.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_runtime/select.hpp"
#include "test_support.hpp"

namespace ostravane_runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ostravane_runtime::testing::eventually;

using ChannelTest = ostravane_runtime::testing::RuntimeFixture;

TEST_F(ChannelTest, FullChannelHoldsTheSenderBack) {
  auto [tx, rx] = channel<int>(2);
  EXPECT_EQ(tx.try_send(1), TrySend::Sent);
  EXPECT_EQ(tx.try_send(2), TrySend::Sent);
  EXPECT_EQ(tx.try_send(3), TrySend::Full);

  // An awaited send waits for room: it is still waiting when a 1 s limit on
  // the test clock passes, and the cancelled send leaves nothing behind.
  auto timed = rt.spawn(timeout(rt.clock(), 1s, tx.send(3)));
  ASSERT_TRUE(eventually([&] { return rx.waiting_senders() == 1; }));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(1s);
  auto timed_out = timed.wait();
  ASSERT_TRUE(timed_out.has_value());
  EXPECT_FALSE(timed_out->has_value());
  EXPECT_EQ(rx.size(), 2u);
  EXPECT_EQ(rx.waiting_senders(), 0u);

  // Values sent while full go in order once room is made.
  auto sender = rt.spawn([](Sender<int> tx) -> asio::awaitable<bool> {
    bool third = co_await tx.send(3);
    bool fourth = co_await tx.send(4);
    co_return third&& fourth;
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

TEST_F(ChannelTest, ChannelEndsWhenSendersOrTheReceiverGo) {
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
    ASSERT_TRUE(eventually([&] { return rx.waiting_senders() == 1; }));
    { auto gone = std::move(rx); }
    EXPECT_EQ(blocked.wait(), false);
    EXPECT_EQ(tx.try_send(3), TrySend::Closed);
    EXPECT_TRUE(tx.is_closed());
  }
}

}  // namespace
}  // namespace ostravane_runtime
