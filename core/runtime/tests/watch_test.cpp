// The watch (watch.hpp): coalesced changes and the sender's end.

#include "ostravane_runtime/watch.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace ostravane_runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using WatchTest = ostravane_runtime::testing::RuntimeFixture;

TEST_F(WatchTest, WatchCoalescesQuickSetsToTheLast) {
  auto [tx, rx] = watch<std::vector<std::string>>({"a"});
  EXPECT_FALSE(rx.has_changed());
  tx.set({"b"});
  tx.set({"c"});
  tx.set({"d", "e"});
  auto seen = rt.block_on(
      [](WatchReceiver<std::vector<std::string>> rx) -> asio::awaitable<std::vector<std::string>> {
        EXPECT_TRUE(co_await rx.changed());
        auto v = rx.get_and_update();
        EXPECT_FALSE(rx.has_changed());  // one change for the three sets
        co_return v;
      }(rx));
  EXPECT_EQ(seen, (std::vector<std::string>{"d", "e"}));
}

TEST_F(WatchTest, WatchCountsEqualSetsAndReportsTheSenderGone) {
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
  { auto gone = std::move(tx); }
  auto got = waiter.wait();
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->empty());
  EXPECT_EQ(got->back(), 1);
}

}  // namespace
}  // namespace ostravane_runtime
