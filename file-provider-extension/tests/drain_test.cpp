// Creates that stop add node ids to the deletions after create while the
// working set's change enumerations drain them, on several threads: each
// id is reported deleted exactly once. Run under ThreadSanitizer in CI.

#include <map>
#include <thread>

#include "fixture.hpp"

namespace ostravane_fileprovider::testing {
namespace {

using DrainTest = ExtensionTest;

TEST_F(DrainTest, EachIdAddedDuringEnumerationsIsReportedOnce) {
  maker_.prepare([this](FakeCore& c) {
    script(c);
    c.ops.changes_since.handle(
        [](const std::string&, std::uint64_t anchor, const std::optional<std::uint64_t>& presence)
            -> CallResult<ostravane_ffi::FfiChangeBatch> {
          return ostravane_ffi::FfiChangeBatch{{}, {}, anchor, presence.value_or(0)};
        });
  });
  start_host();
  ASSERT_TRUE(host_->enumerate_changes(domain(), op::ItemIdentifier::working_set()).has_value());
  auto ext = hosted();
  ASSERT_TRUE(ext);

  constexpr int kWriters = 4;
  constexpr int kIdsEach = 300;
  std::atomic<int> writing = kWriters;
  std::mutex mu;
  std::map<std::string, int> reported;
  auto record = [&](const op::ProviderHost::Changes& changes) {
    std::lock_guard lock(mu);
    for (const auto& id : changes.deleted) ++reported[id.text()];
  };

  // Writers wait for an enumeration to end after each batch, so that adds
  // and drains interleave.
  std::atomic<int> rounds = 0;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kIdsEach; ++i) {
        ext->add_delete_after_create("nod_" + std::to_string(w) + "_" + std::to_string(i));
        if (i % 50 == 49) {
          const int seen = rounds;
          EXPECT_TRUE(ostravane_testing::eventually([&] { return rounds > seen; }));
        }
      }
      --writing;
    });
  }
  std::atomic<int> failures = 0;
  for (int d = 0; d < 2; ++d) {
    threads.emplace_back([&] {
      while (writing > 0) {
        auto changes = host_->enumerate_changes(domain(), op::ItemIdentifier::working_set());
        if (changes) {
          record(*changes);
        } else {
          ++failures;
        }
        ++rounds;
      }
    });
  }
  for (auto& t : threads) t.join();
  auto last = host_->enumerate_changes(domain(), op::ItemIdentifier::working_set());
  ASSERT_TRUE(last.has_value());
  record(*last);

  EXPECT_EQ(failures, 0);
  EXPECT_GE(rounds, kIdsEach / 50);
  EXPECT_EQ(reported.size(), std::size_t{kWriters * kIdsEach});
  for (const auto& [id, times] : reported) EXPECT_EQ(times, 1) << id;
  EXPECT_EQ(host_->breaches(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ostravane_fileprovider::testing
