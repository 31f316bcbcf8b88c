// Opening a cache, and the index: lookups, last use, and rebuilding it from
// the disk.

#include <algorithm>

#include "files.hpp"
#include "ostravane_platform/fs.hpp"

namespace ostravane_cache {

// A chunk's file gets a new modification time only when its last use moved
// on by more than this, so reads do not write on every hit and the recency
// other processes see lags by about ten minutes at most.
constexpr std::uint64_t kMtimeRefreshAfter = 600;

Result<std::shared_ptr<Cache>> Cache::open(const std::filesystem::path& root) {
  auto tree = root / "chunks";
  if (auto made = ostravane_platform::fs::create_private_dirs(tree); !made) {
    return std::unexpected(made.error());
  }
  auto index = scan(tree);
  if (!index) return std::unexpected(index.error());
  return std::make_shared<Cache>(std::move(tree), std::move(*index));
}

Cache::Cache(std::filesystem::path chunk_tree, Index index)
    : tree_(std::move(chunk_tree)), index_(std::move(index)) {}

std::filesystem::path Cache::chunk_path(const ChunkHash& hash) const {
  auto hex = hash.to_hex();
  return tree_ / hex.substr(0, 2) / hex;
}

bool Cache::has(const ChunkHash& hash) const {
  std::lock_guard lock(mu_);
  return index_.entries.contains(hash);
}

std::size_t Cache::len() const {
  std::lock_guard lock(mu_);
  return index_.entries.size();
}

std::uint64_t Cache::usage() const {
  std::lock_guard lock(mu_);
  return index_.usage;
}

void Cache::touch(const ChunkHash& hash) {
  std::uint64_t advance = 0;
  {
    std::lock_guard lock(mu_);
    index_.clock = std::max(index_.clock, detail::now_secs()) + 1;
    auto it = index_.entries.find(hash);
    if (it == index_.entries.end()) return;
    const std::uint64_t old = std::exchange(it->second.last_used, index_.clock);
    advance = index_.clock > old ? index_.clock - old : 0;
  }
  // A refresh that fails only lets a later scan see the chunk as older than
  // it is; the read it follows has succeeded.
  if (advance > kMtimeRefreshAfter) (void)ostravane_platform::fs::refresh_mtime(chunk_path(hash));
}

void Cache::forget(const ChunkHash& hash) {
  std::lock_guard lock(mu_);
  auto it = index_.entries.find(hash);
  if (it == index_.entries.end()) return;
  index_.usage -= it->second.size;
  index_.entries.erase(it);
}

Result<void> Cache::rescan() {
  std::uint64_t started = 0;
  {
    std::lock_guard lock(mu_);
    started = index_.clock;
  }
  auto found = scan(tree_);
  if (!found) return std::unexpected(found.error());
  std::lock_guard lock(mu_);
  // Uses in this process not yet written to a file's modification time
  // stay in force.
  for (auto& [hash, entry] : found->entries) {
    auto it = index_.entries.find(hash);
    if (it != index_.entries.end())
      entry.last_used = std::max(entry.last_used, it->second.last_used);
  }
  // A chunk stored or used here while the scan ran may have been missed by
  // it (its folder read before the file was renamed in): it stays. One
  // gone meanwhile is dropped when it is next opened.
  for (const auto& [hash, entry] : index_.entries) {
    if (entry.last_used > started && found->entries.try_emplace(hash, entry).second) {
      found->usage += entry.size;
    }
  }
  found->clock = std::max(found->clock, index_.clock);
  index_ = std::move(*found);
  return {};
}

}  // namespace ostravane_cache
