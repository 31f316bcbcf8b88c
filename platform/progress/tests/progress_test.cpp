#include "ostravane_platform/progress.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {

using ostravane_platform::FileOperationKind;
using ostravane_platform::Progress;
using ostravane_platform::ProgressKind;

TEST(ProgressTest, CountsAndKinds) {
  Progress progress(4);
  EXPECT_EQ(progress.fraction_completed(), 0.0);
  progress.set_completed_unit_count(1);
  EXPECT_EQ(progress.fraction_completed(), 0.25);
  progress.set_total_unit_count(0);
  EXPECT_EQ(progress.fraction_completed(), 0.0);
  EXPECT_EQ(progress.kind(), ProgressKind::none);
  progress.set_kind(ProgressKind::file);
  progress.set_file_operation_kind(FileOperationKind::downloading);
  EXPECT_EQ(progress.kind(), ProgressKind::file);
  EXPECT_EQ(progress.file_operation_kind(), FileOperationKind::downloading);
}

TEST(ProgressTest, HandlerRunsOnceOutsideTheLock) {
  Progress progress(1);
  int first = 0;
  int second = 0;
  bool seen_cancelled = false;
  progress.set_cancellation_handler([&] { ++first; });
  // The later handler replaces the earlier one, and may read the progress.
  progress.set_cancellation_handler([&] {
    ++second;
    seen_cancelled = progress.is_cancelled();
    progress.set_completed_unit_count(1);
  });
  progress.cancel();
  progress.cancel();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_TRUE(seen_cancelled);
  EXPECT_EQ(progress.completed_unit_count(), 1);

  // Set after the cancel: runs at once, on this thread.
  int late = 0;
  progress.set_cancellation_handler([&] { ++late; });
  EXPECT_EQ(late, 1);
  progress.cancel();
  EXPECT_EQ(late, 1);
}

// The worker sets its handler while another thread cancels: whichever comes
// first, the handler runs exactly once.
TEST(ProgressTest, CancelRacingTheHandlerRunsItOnce) {
  for (int round = 0; round < 300; ++round) {
    Progress progress(1);
    std::atomic<int> runs{0};
    std::atomic<bool> go{false};
    std::thread canceller([&] {
      while (!go.load()) std::this_thread::yield();
      progress.cancel();
    });
    go.store(true);
    progress.set_cancellation_handler([&] { runs.fetch_add(1); });
    canceller.join();
    ASSERT_TRUE(progress.is_cancelled());
    ASSERT_EQ(runs.load(), 1) << "round " << round;
  }
}

}  // namespace
