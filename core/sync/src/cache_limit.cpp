// The chunk cache's limit: where it is stored, how much the cache holds, and
// the eviction run that brings the cache back under the limit while keeping
// every chunk of the files marked for offline use. The engine keeps no state
// of its own here: each call reads the setting and rescans the cache, so a
// limit set by one process and chunks written by another count at the next
// run in any process.

#include <string>
#include <unordered_set>

#include "log_target.hpp"
#include "ostravane_log/log.hpp"
#include "ostravane_sync/engine.hpp"

namespace ostravane_sync {

using ostravane_localdb::LocalDb;
using ostravane_types::hash::ChunkHash;
namespace keys = ostravane_localdb::settings;

namespace {}  // namespace

Result<std::uint64_t> SyncEngine::cache_limit() {
  auto value = db_.with([](LocalDb& db) { return db.settings().get(keys::kCacheLimit); });
  if (!value) return std::unexpected(value.error());
  return keys::parse_u64(*value).value_or(default_cache_limit_);
}

Result<std::uint64_t> SyncEngine::cache_usage() {
  if (auto r = cache_->rescan(); !r) return std::unexpected(r.error());
  return cache_->usage();
}

Result<std::uint64_t> SyncEngine::set_cache_limit(std::optional<std::uint64_t> limit) {
  std::optional<std::string> digits;
  if (limit) digits = std::to_string(*limit);
  auto written = db_.with([&digits](LocalDb& db) {
    return db.settings().set(keys::kCacheLimit,
                             digits ? std::optional<std::string_view>(*digits) : std::nullopt);
  });
  if (!written) return std::unexpected(written.error());
  return enforce_cache_limit();
}

Result<std::uint64_t> SyncEngine::enforce_cache_limit() {
  auto limit = cache_limit();
  if (!limit) return std::unexpected(limit.error());
  if (auto r = cache_->rescan(); !r) return std::unexpected(r.error());
  if (cache_->usage() <= *limit) return 0;

  // The chunks of every pinned version, collected under one hold of the
  // lock and never kept past this run.
  auto pinned = db_.with([](LocalDb& db) -> Result<std::unordered_set<ChunkHash>> {
    auto versions = db.local_state().pinned_versions();
    if (!versions) return std::unexpected(versions.error());
    std::unordered_set<ChunkHash> keep;
    for (const auto& version : *versions) {
      auto manifest = db.manifests().for_version(version);
      if (!manifest) return std::unexpected(manifest.error());
      if (!*manifest) continue;
      for (const auto& chunk : (*manifest)->chunks) keep.insert(chunk.hash);
    }
    return keep;
  });
  if (!pinned) return std::unexpected(pinned.error());

  auto freed = cache_->evict_to(*limit, *pinned);
  if (!freed) return std::unexpected(freed.error());
  if (*freed > 0) {
    ostravane_log::info(detail::kEngineTarget,
                        "cache over its limit: evicted least recently used chunks",
                        {{"freed", *freed}, {"limit", *limit}});
  }
  return *freed;
}

}  // namespace ostravane_sync
