/*
 * Carries the byte counts of running transfers over to the progress objects registered for a node:
 * begin() adds one and sets its total, transfer_progress() moves all those of the node, and end()
 * takes one out again.
 */
#include "ostravane_fileprovider/download_progress.hpp"

#include <algorithm>
#include <limits>

namespace ostravane_fileprovider {

namespace {

// Progress counts are signed; a byte count past their range shows as the
// largest.
std::int64_t units(std::uint64_t bytes) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(bytes, kMax));
}

}  // namespace

const std::shared_ptr<DownloadProgress>& DownloadProgress::shared() {
  static const auto instance = std::make_shared<DownloadProgress>();
  return instance;
}

void DownloadProgress::begin(const std::string& node_id,
                             std::shared_ptr<ostravane_platform::Progress> progress,
                             std::uint64_t size) {
  if (!progress) return;
  // An empty file gets a total of one unit, so there is still something to complete.
  progress->set_total_unit_count(size == 0 ? 1 : units(size));
  active_[node_id].push_back(std::move(progress));
}

void DownloadProgress::end(const std::string& node_id,
                           const ostravane_platform::Progress* progress) {
  auto it = active_.find(node_id);
  if (it == active_.end()) return;
  // Matched by address, so other downloads of the same node keep their entries. The node goes with
  // its last one.
  std::erase_if(it->second, [&](const auto& p) { return p.get() == progress; });
  if (it->second.empty()) active_.erase(it);
}

void DownloadProgress::transfer_progress(const std::string& node_id, std::uint64_t done,
                                         std::uint64_t total) {
  if (total == 0) return;
  auto it = active_.find(node_id);
  if (it == active_.end()) return;
  for (const auto& progress : it->second) {
    const std::int64_t count = progress->total_unit_count();
    const std::uint64_t t = count < 2 ? 1 : static_cast<std::uint64_t>(count);
    // Bytes the transfer does not cover count as already there. With a count of 100 and a transfer
    // of 40, base is 60, and 10 bytes done show as 70. A transfer larger than the count has base 0
    // and stops at the count.
    const std::uint64_t base = t >= total ? t - total : 0;
    // base + done may pass the largest count: capped at the total all the same.
    const std::uint64_t completed = done > t - base ? t : base + done;
    progress->set_completed_unit_count(units(completed));
  }
}

std::size_t DownloadProgress::count(const std::string& node_id) const {
  auto it = active_.find(node_id);
  return it == active_.end() ? 0 : it->second.size();
}

}  // namespace ostravane_fileprovider
