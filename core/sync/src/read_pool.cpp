// The fetch permits of the read path and their throughput.

#include "ostravane_sync/read_pool.hpp"

#include <algorithm>
#include <cstdint>

namespace ostravane_sync {

namespace {
// Wide enough that adding up 64-bit byte counts cannot overflow.
__extension__ using Wide = unsigned __int128;
}  // namespace

// Neither class is ever empty, even if that exceeds the total: (8, 2) gives 2 and 6, (8, 20) gives
// 7 and 1, (1, 0) gives 1 and 1.
std::pair<std::size_t, std::size_t> ReadPool::class_sizes(std::size_t total,
                                                          std::size_t reserved_size) {
  const std::size_t most = total > 1 ? total - 1 : 1;
  const std::size_t reserved = reserved_size == 0 ? 1 : std::min(reserved_size, most);
  const std::size_t shared = total > reserved ? total - reserved : 1;
  return {reserved, shared};
}

std::shared_ptr<ReadPool> ReadPool::make(std::size_t total, std::size_t reserved_size,
                                         std::shared_ptr<ostravane_runtime::Clock> clock) {
  auto [reserved, shared] = class_sizes(total, reserved_size);
  return std::make_shared<ReadPool>(reserved, shared, std::move(clock));
}

ReadPool::ReadPool(std::size_t reserved_permits, std::size_t shared_permits,
                   std::shared_ptr<ostravane_runtime::Clock> clock)
    : reserved_size_(reserved_permits),
      shared_size_(shared_permits),
      reserved_(reserved_permits),
      shared_(shared_permits),
      clock_(std::move(clock)) {}

void ReadPool::fetched(std::uint64_t bytes) {
  const auto now = clock_->now();
  std::lock_guard lock(mutex_);
  samples_.emplace_back(now, bytes);
  while (samples_.size() > kMaxSamples) samples_.pop_front();
}

std::optional<std::uint64_t> ReadPool::throughput() const {
  const auto now = clock_->now();
  std::size_t n = 0;
  Wide sum = 0;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [at, bytes] : samples_) {
      // The clock is read before the lock is taken, so another thread may have added a later
      // sample meanwhile; it counts as age zero.
      const auto age = now > at ? now - at : ostravane_runtime::Clock::duration::zero();
      if (age > kWindow) continue;
      ++n;
      sum += bytes;
    }
  }
  // One sample is too little for a rate; observe then leaves the window uncapped.
  if (n < 2) return std::nullopt;
  // Divides by the full window, not by the time the samples span, so a short burst is averaged
  // down. A rate beyond 64 bits is held to the maximum.
  const Wide rate = sum / kWindow.count();
  return rate > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(rate);
}

}  // namespace ostravane_sync
