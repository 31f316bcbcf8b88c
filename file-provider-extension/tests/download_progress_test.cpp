// The download-progress table: totals, several downloads of one node,
// events over part of a file or more than the progress, and what changes
// nothing.

#include "ostravane_fileprovider/download_progress.hpp"

#include <gtest/gtest.h>

namespace ostravane_fileprovider {
namespace {

using ostravane_platform::Progress;

TEST(DownloadProgressTest, Events) {
  struct Case {
    const char* what;
    std::uint64_t size;  // registered
    std::uint64_t done;
    std::uint64_t total;  // of the event
    std::int64_t total_units;
    std::int64_t completed;
  };
  const std::vector<Case> cases{
      // The event covers the part the cache lacks: the rest shows as done.
      {"part of the file", 1000, 100, 400, 1000, 700},
      {"the whole file", 1000, 250, 1000, 1000, 250},
      {"all of the missing part", 1000, 400, 400, 1000, 1000},
      {"larger than the progress", 100, 150, 400, 100, 100},
      {"larger, part done", 100, 40, 400, 100, 40},
      {"an empty file", 0, 5, 10, 1, 1},
      {"done beyond any count", 1000, ~std::uint64_t{0}, 400, 1000, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DownloadProgress table;
    auto p = std::make_shared<Progress>();
    table.begin("nod_a", p, c.size);
    EXPECT_EQ(p->total_unit_count(), c.total_units);
    table.transfer_progress("nod_a", c.done, c.total);
    EXPECT_EQ(p->completed_unit_count(), c.completed);
  }
}

TEST(DownloadProgressTest, TwoDownloadsOfOneNodeAndWhatChangesNothing) {
  DownloadProgress table;
  auto first = std::make_shared<Progress>();
  auto second = std::make_shared<Progress>();
  auto other = std::make_shared<Progress>();
  table.begin("nod_a", first, 100);
  table.begin("nod_a", second, 200);
  table.begin("nod_b", other, 100);

  table.transfer_progress("nod_a", 50, 100);
  EXPECT_EQ(first->completed_unit_count(), 50);
  EXPECT_EQ(second->completed_unit_count(), 150);
  EXPECT_EQ(other->completed_unit_count(), 0);

  // Total 0, or a node without a download: nothing moves.
  table.transfer_progress("nod_a", 90, 0);
  table.transfer_progress("nod_c", 90, 100);
  EXPECT_EQ(first->completed_unit_count(), 50);
  EXPECT_EQ(second->completed_unit_count(), 150);

  // Ending a progress that is not registered, or for a node without any.
  Progress stranger;
  table.end("nod_a", &stranger);
  table.end("nod_c", first.get());
  EXPECT_EQ(table.count("nod_a"), 2u);

  // One ends, the other still follows.
  table.end("nod_a", first.get());
  EXPECT_EQ(table.count("nod_a"), 1u);
  table.transfer_progress("nod_a", 60, 100);
  EXPECT_EQ(first->completed_unit_count(), 50);
  EXPECT_EQ(second->completed_unit_count(), 160);
  table.end("nod_a", second.get());
  EXPECT_EQ(table.count("nod_a"), 0u);
  EXPECT_EQ(table.count("nod_b"), 1u);
}

}  // namespace
}  // namespace ostravane_fileprovider
