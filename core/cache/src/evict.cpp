// Keeping the cache under its size limit.

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files.hpp"

namespace ostravane_cache {

// Victims are chosen under the lock, but files are deleted outside it because `forget` takes `mu_`
// itself. Chunks in `keep` can leave usage above the limit even on success.
Result<std::uint64_t> Cache::evict_to(std::uint64_t limit,
                                      const std::unordered_set<ChunkHash>& keep) {
  std::vector<std::pair<ChunkHash, Entry>> victims;
  {
    std::lock_guard lock(mu_);
    if (index_.usage <= limit) return 0;
    std::vector<std::pair<ChunkHash, Entry>> candidates;
    candidates.reserve(index_.entries.size());
    for (const auto& [hash, entry] : index_.entries) {
      if (!keep.contains(hash)) candidates.emplace_back(hash, entry);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
      return a.second.last_used < b.second.last_used;
    });
    std::uint64_t excess = index_.usage - limit;
    for (const auto& candidate : candidates) {
      if (excess == 0) break;
      victims.push_back(candidate);
      // Clamped so the unsigned value cannot wrap: with 30 to free and oldest chunks of 20 and 25,
      // it goes 30, 10, 0 and both are evicted.
      excess -= std::min(excess, candidate.second.size);
    }
  }
  std::uint64_t freed = 0;
  for (const auto& [hash, entry] : victims) {
    if (::unlink(chunk_path(hash).c_str()) == 0) {
      freed += entry.size;
    } else if (errno != ENOENT) {  // gone already: removed by another process
      // Victims handled before this failure stay deleted and forgotten.
      return detail::os_error(errno);
    }
    forget(hash);
  }
  return freed;
}

}  // namespace ostravane_cache
