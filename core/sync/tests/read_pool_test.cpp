// The read pool's two classes of permit and its throughput window.

#include "engine_support.hpp"

namespace ostravane_sync::testing {
namespace {

TEST(ReadPool, ClassSizesKeepOnePermitInEachClass) {
  struct Case {
    std::size_t total, reserved;
    std::size_t want_reserved, want_shared;
  };
  for (const Case& c :
       {Case{12, 4, 4, 8}, Case{12, 0, 1, 11}, Case{12, 12, 11, 1}, Case{12, 40, 11, 1},
        Case{2, 1, 1, 1}, Case{1, 4, 1, 1}, Case{0, 0, 1, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.total << ", " << c.reserved);
    auto pool = ReadPool::make(c.total, c.reserved, std::make_shared<ManualClock>());
    EXPECT_EQ(pool->test_reserved_size(), c.want_reserved);
    EXPECT_EQ(pool->test_shared_size(), c.want_shared);
    EXPECT_EQ(pool->reserved().available(), c.want_reserved);
    EXPECT_EQ(pool->shared().available(), c.want_shared);
  }
}

TEST(ReadPool, ThroughputCountsTheSamplesOfTheLastThreeSeconds) {
  auto clock = std::make_shared<ManualClock>();
  auto pool = ReadPool::make(12, 4, clock);
  EXPECT_EQ(pool->throughput(), std::nullopt);

  pool->fetched(3'000);
  EXPECT_EQ(pool->throughput(), std::nullopt);  // one sample says nothing
  clock->advance(1s);
  pool->fetched(6'000);
  EXPECT_EQ(pool->throughput(), 3'000u);  // (3,000 + 6,000) / 3

  clock->advance(2s);  // the first sample is exactly 3 s old: still in
  EXPECT_EQ(pool->throughput(), 3'000u);
  clock->advance(1ns);
  EXPECT_EQ(pool->throughput(), std::nullopt);
  clock->advance(5s);
  EXPECT_EQ(pool->throughput(), std::nullopt);  // old samples only

  // A burst: only the newest 256 samples are kept.
  for (int i = 0; i < 300; ++i) pool->fetched(i < 44 ? 1'000'000 : 3);
  EXPECT_EQ(pool->throughput(), 256u);
}

}  // namespace
}  // namespace ostravane_sync::testing
