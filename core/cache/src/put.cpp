// Storing one chunk.

#include <sys/stat.h>

#include "files.hpp"
#include "ostravane_platform/fs.hpp"

namespace ostravane_cache {

Result<void> Cache::put(const ChunkHash& hash, std::span<const std::uint8_t> bytes) {
  return store(hash, bytes, true);
}

Result<void> Cache::put_verified(const ChunkHash& hash, std::span<const std::uint8_t> bytes) {
  return store(hash, bytes, false);
}

Result<void> Cache::store(const ChunkHash& hash, std::span<const std::uint8_t> bytes, bool check) {
  const auto path = chunk_path(hash);
  struct stat st {};
  if (has(hash) && ::stat(path.c_str(), &st) == 0) {
    touch(hash);
    return {};
  }
  // Nothing that does not match its name is ever written.
  if (check && ChunkHash::of(bytes) != hash)
    return detail::io_error("chunk does not match its hash");
  if (auto made = ostravane_platform::fs::create_private_dirs(path.parent_path()); !made) {
    return made;
  }
  auto temp = detail::TempFile::create(path, "tmp");
  if (!temp) return std::unexpected(temp.error());
  if (auto written = temp->write_all(bytes); !written) return written;
  if (auto committed = temp->commit(path); !committed) return committed;

  std::lock_guard lock(mu_);
  index_.clock += 1;
  const Entry entry{bytes.size(), index_.clock};
  auto [it, added] = index_.entries.try_emplace(hash, entry);
  if (!added) {
    // The same hash, so normally the same size; the sum follows the entry
    // either way.
    index_.usage -= it->second.size;
    it->second = entry;
  }
  index_.usage += entry.size;
  stored_.notify_all();
  return {};
}

}  // namespace ostravane_cache
