// The read window of a partial read: its minimum, its growth over chunks
// already here, the alignment, the end of the version, and host values near
// 2^64, which clamp to the version's size instead of wrapping.

#include "ostravane_core/read_window.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace ostravane_core {
namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(ReadWindow, Table) {
  struct Case {
    std::string what;
    std::uint64_t offset, length, alignment, size;
    // What is here without a fetch, from the window's end on: the end of the
    // last such chunk (none: nothing).
    std::optional<std::uint64_t> here;
    ReadWindow expected;
  };
  const Case cases[] = {
      {"alignment 0 rounds nothing", 100, 10, 0, 10 * MiB, {}, {100, 100 + MiB}},
      {"a small version is read whole", 0, 1, 4096, 300 * KiB, {}, {0, 300 * KiB}},
      {"cold: the first MiB", 0, 1, 4096, 100 * MiB, {}, {0, MiB}},
      {"the request beyond the minimum",
       3 * MiB + 5,
       2 * MiB,
       4096,
       100 * MiB,
       {},
       {3 * MiB, 5 * MiB + 4096}},
      {"warm: grown over cached chunks, rounded up",
       0,
       1,
       4096,
       100 * MiB,
       5 * MiB + 123,
       {0, 5 * MiB + 4096}},
      {"warm: no further than 16 MiB from the start",
       0,
       1,
       4096,
       100 * MiB,
       40 * MiB,
       {0, 16 * MiB}},
      {"warm: up to the end of the version",
       0,
       1,
       4096,
       3 * MiB + 7,
       3 * MiB + 7,
       {0, 3 * MiB + 7}},
      {"an offset past the end", 20'000, 10, 4096, 10'000, {}, {8192, 10'000}},
      {"an offset past the end of an aligned size: empty", 9000, 10, 4096, 8192, {}, {8192, 8192}},
      {"offset and length at 2^64 - 1", kMax, kMax, 4096, 100 * MiB, {}, {100 * MiB, 100 * MiB}},
      {"a length near 2^64",
       10 * MiB - 10,
       kMax - 3,
       4096,
       10 * MiB,
       {},
       {10 * MiB - 4096, 10 * MiB}},
      {"an alignment near 2^64", 5, 1, kMax, 3 * MiB, {}, {0, 3 * MiB}},
      {"an alignment of 2^63", 5, 1, 1ull << 63, 3 * MiB, {}, {0, 3 * MiB}},
      {"a version whose end is 2^64 - 1", kMax - 5, 100, 1, kMax, {}, {kMax - 5, kMax}},
      {"the growth limit at 2^64", kMax - 2 * MiB, 1, 1, kMax, kMax, {kMax - 2 * MiB, kMax}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto local_end = [&](std::uint64_t from, std::uint64_t limit) {
      EXPECT_LE(from, limit);
      if (!c.here || *c.here < from) return from;
      return *c.here < limit ? *c.here : limit;
    };
    auto got = read_window(c.offset, c.length, c.alignment, c.size, local_end);
    EXPECT_EQ(got.start, c.expected.start);
    EXPECT_EQ(got.end, c.expected.end);
    EXPECT_LE(got.start, got.end);
    EXPECT_LE(got.end, c.size);
  }
}

}  // namespace
}  // namespace ostravane_core
