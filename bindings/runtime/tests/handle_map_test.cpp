// Handle maps and the core objects the host holds by handle.
#include "ostravane_bindings/handle_map.hpp"

#include <limits>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_core.hpp"
#include "ostravane_bindings/calls.hpp"
#include "ostravane_bindings/objects.hpp"

namespace ostravane_bindings::testing {
namespace {

using Case = InternalError::Case;

// Handles go 1, 3, 5, and the clone takes the next number, 7, for the object already under 1. The
// size counts handles, so three objects make 4.
TEST(HandleMap, NumbersOddFromOneAndCloneStoresTheSameObjectAgain) {
  HandleMap<int> map;
  auto a = std::make_shared<int>(10);
  EXPECT_EQ(map.insert(a), 1U);
  EXPECT_EQ(map.insert(std::make_shared<int>(20)), 3U);
  EXPECT_EQ(map.insert(std::make_shared<int>(30)), 5U);
  ASSERT_EQ(map.clone(1), 7U);
  EXPECT_EQ(map.size(), 4U);
  EXPECT_EQ(*map.get(7), a);
  EXPECT_EQ(*map.get(1), a);

  // Removing one handle of a cloned object leaves the other.
  EXPECT_EQ(*map.remove(1), a);
  EXPECT_EQ(*map.get(7), a);
  EXPECT_EQ(a.use_count(), 2);  // ours and the entry under 7
  EXPECT_EQ(map.remove(7).value(), a);
  EXPECT_EQ(a.use_count(), 1);
}

TEST(HandleMap, AStaleHandleIsAnErrorForEveryLookupAndNeverComesBack) {
  HandleMap<int> map;
  const auto h = map.insert(std::make_shared<int>(1));
  ASSERT_TRUE(map.remove(h).has_value());
  // Handle 1 was removed, 2 and 0 are even and never issued, and 99 is odd but not reached yet;
  // all four get the same error.
  for (std::uint64_t stale : {h, std::uint64_t{2}, std::uint64_t{0}, std::uint64_t{99}}) {
    EXPECT_EQ(map.get(stale).error(), InternalError(Case::unexpectedStaleHandle)) << stale;
    EXPECT_EQ(map.clone(stale).error(), InternalError(Case::unexpectedStaleHandle)) << stale;
    EXPECT_EQ(map.remove(stale).error(), InternalError(Case::unexpectedStaleHandle)) << stale;
  }
  // The result is 3, which also shows that the failed clones above used up no number.
  EXPECT_EQ(map.insert(std::make_shared<int>(2)), h + 2);  // a spent handle is never reused
}

TEST(HandleMap, EachMapCountsForItself) {
  HandleMap<int> ints;
  HandleMap<double> doubles;
  EXPECT_EQ(ints.insert(std::make_shared<int>(1)), 1U);
  EXPECT_EQ(doubles.insert(std::make_shared<double>(1)), 1U);
  EXPECT_EQ(ints.insert(std::make_shared<int>(2)), 3U);
}

TEST(HandleMapDeathTest, TheCounterStopsTheProcessInsteadOfWrapping) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // kMax is odd, so the map starts on an odd handle and can give out kMax - 4 and kMax - 2. The
  // next would be kMax, and a step of 2 from there wraps to 1.
  HandleMap<int> map(kMax - 4);
  EXPECT_EQ(map.insert(std::make_shared<int>(1)), kMax - 4);
  EXPECT_EQ(map.insert(std::make_shared<int>(2)), kMax - 2);
  EXPECT_DEATH(map.insert(std::make_shared<int>(3)), "ran out of handles");
  // The insert above died in a child process, so this map is unchanged. The handle cloned is live;
  // it is the lack of a new number that stops the process.
  EXPECT_DEATH(map.clone(kMax - 4), "ran out of handles");
}

TEST(HandleMap, ConcurrentInsertsGetDistinctHandles) {
  HandleMap<int> map;
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  // Sized before the threads start, with one vector for each, so the map is the only thing they
  // all write to.
  std::vector<std::vector<std::uint64_t>> got(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) got[t].push_back(map.insert(std::make_shared<int>(i)));
      });
    }
  }
  std::set<std::uint64_t> all;
  for (const auto& g : got) all.insert(g.begin(), g.end());
  EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
  // 4 threads with 500 inserts each make 2000 distinct odd handles, the largest 3999, so no number
  // was skipped.
  EXPECT_EQ(*all.rbegin(), 2U * kThreads * kEach - 1);
  for (auto h : all) EXPECT_EQ(h % 2, 1U);
}

class CoreObjects : public BindingsTest {};

TEST_F(CoreObjects, AnInstanceClonesForEachCallAndFreesItsOwnHandleOnce) {
  std::uint64_t handle = 0;
  {
    FfiCancel cancel;
    handle = cancel.handle();
    EXPECT_EQ(handle % 2, 0U);
    EXPECT_EQ(refs_of(handle), 1);
    EXPECT_FALSE(cancel.isCancelled());  // the call consumed its own clone
    cancel.cancel();
    EXPECT_TRUE(cancel.isCancelled());
    EXPECT_TRUE(cancelled(handle));
    // Each of the three calls added a clone and consumed it, so the count is back at 1.
    EXPECT_EQ(refs_of(handle), 1);
  }
  EXPECT_EQ(refs_of(handle), 0);  // freed once when the instance ended
}

TEST_F(CoreObjects, AdoptTakesOverAHandleAndNoHandleFreesNothing) {
  const std::uint64_t h = fake_object();
  {
    auto adopted = FfiConverterTypeFfiCancel::lift(h);
    EXPECT_EQ(adopted->handle(), h);
    EXPECT_EQ(refs_of(h), 1);  // no clone was made
    const std::uint64_t lowered = FfiConverterTypeFfiCancel_lower(*adopted);
    EXPECT_EQ(refs_of(lowered), 2);  // lowering gives a fresh reference
    FfiCancel(NoHandle{});           // ends at once, freeing nothing
    // Takes over the reference lowered above, so the two instances free one each at the end of the
    // block and the count goes from 2 to 0.
    auto again = FfiCancel::adopt(lowered);
  }
  EXPECT_EQ(refs_of(h), 0);
}

TEST_F(CoreObjects, TheOptionalCancelWritesATagAndAFreshClone) {
  auto cancel = std::make_shared<FfiCancel>();
  const std::uint64_t h = cancel->handle();

  // Tag 1, then the handle in 8 bytes, high byte first: handle 1000 would give 1, 0, 0, 0, 0, 0,
  // 0, 3, 232.
  Bytes expected{1};
  be64(expected, h);
  EXPECT_EQ(take(FfiConverterOptionTypeFfiCancel::lower(cancel.get())), expected);
  EXPECT_EQ(refs_of(h), 2);  // the clone travels; the core's call consumes it
  EXPECT_EQ(take(FfiConverterOptionTypeFfiCancel::lower(nullptr)), Bytes{0});

  // Read back, the clone is adopted by a new instance, which frees it.
  auto lifted =
      FfiConverterOptionTypeFfiCancel::lift(FfiConverterOptionTypeFfiCancel::lower(cancel.get()));
  ASSERT_TRUE(lifted.has_value());
  ASSERT_NE(*lifted, nullptr);
  EXPECT_EQ((*lifted)->handle(), h);
  lifted->reset();
  EXPECT_EQ(refs_of(h), 2);  // ours and the first lowered clone, which nobody consumed
  CallStatus st = fresh_status();
  // The first take read its clone only as bytes, so that reference has to be freed by hand. The
  // last one goes with cancel, before the fixture counts.
  entries().ostravane_ffi_fn_free_fficancel(h, &st);

  EXPECT_EQ(FfiConverterOptionTypeFfiCancel::lift(core_buffer({2})).error(),
            InternalError(Case::unexpectedOptionalTag));
  EXPECT_EQ(*FfiConverterOptionTypeFfiCancel::lift(core_buffer({0})), nullptr);
}

}  // namespace
}  // namespace ostravane_bindings::testing
