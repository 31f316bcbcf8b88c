#pragma once
// The fetch permits that every content reader of one engine shares, and the
// throughput their fetches reach.
//
// Two classes of permit: `reserved` only for fetches a read waits on,
// `shared` for those and for read-ahead, so read-ahead can never take every
// permit from a read. The pool also keeps the last 256 whole-chunk fetches
// (time, bytes) and turns those of the last 3 s into a rate, which
// read-ahead and the planning of offline downloads use.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "ostravane_runtime/clock.hpp"
#include "ostravane_runtime/sync.hpp"

namespace ostravane_sync {

class ReadPool {
 public:
  static constexpr std::size_t kMaxSamples = 256;
  static constexpr std::chrono::seconds kWindow{3};

  // `total` permits, `reserved_size` of them in the reserved class: at least
  // 1 and at most max(total - 1, 1) (none asked gives 1); the shared class
  // gets the rest, at least 1. (12, 4) gives 4 and 8. Samples are timed on
  // `clock`.
  static std::shared_ptr<ReadPool> make(std::size_t total, std::size_t reserved_size,
                                        std::shared_ptr<ostravane_runtime::Clock> clock);

  // The sizes make() gives the two classes: (reserved, shared).
  static std::pair<std::size_t, std::size_t> class_sizes(std::size_t total,
                                                         std::size_t reserved_size);

  ReadPool(std::size_t reserved_permits, std::size_t shared_permits,
           std::shared_ptr<ostravane_runtime::Clock> clock);
  ReadPool(const ReadPool&) = delete;
  ReadPool& operator=(const ReadPool&) = delete;

  ostravane_runtime::Semaphore& reserved() { return reserved_; }
  ostravane_runtime::Semaphore& shared() { return shared_; }
  std::size_t test_reserved_size() const { return reserved_size_; }
  std::size_t test_shared_size() const { return shared_size_; }

  // Notes a whole chunk of `bytes` fetched now; the oldest samples go once
  // more than 256 are kept.
  void fetched(std::uint64_t bytes);

  // Bytes per second over the samples at most 3 s old (their byte sum over
  // 3, rounded down), when there are at least two of them; nothing
  // otherwise.
  std::optional<std::uint64_t> throughput() const;

 private:
  std::size_t reserved_size_;
  std::size_t shared_size_;
  ostravane_runtime::Semaphore reserved_;
  ostravane_runtime::Semaphore shared_;
  std::shared_ptr<ostravane_runtime::Clock> clock_;
  mutable std::mutex mutex_;
  std::deque<std::pair<ostravane_runtime::Clock::time_point, std::uint64_t>> samples_;
};

}  // namespace ostravane_sync
