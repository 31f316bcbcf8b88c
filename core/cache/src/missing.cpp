// Which chunks of a version the disk lacks, reconciling the index chunk by
// chunk on the way.

#include <sys/stat.h>

#include <unordered_set>

#include "files.hpp"

namespace ostravane_cache {

std::vector<ChunkRef> Cache::missing(const Manifest& manifest) {
  std::vector<ChunkRef> out;
  std::unordered_set<ChunkHash> seen;
  for (const auto& ref : manifest.chunks) {
    if (!seen.insert(ref.hash).second) continue;
    struct stat st {};
    // Any failure to look counts as no file.
    const bool on_disk = ::stat(chunk_path(ref.hash).c_str(), &st) == 0;

    std::lock_guard lock(mu_);
    auto it = index_.entries.find(ref.hash);
    if (it != index_.entries.end()) {
      if (on_disk) continue;
      index_.usage -= it->second.size;
      index_.entries.erase(it);
      out.push_back(ref);
    } else if (on_disk) {
      // Written by another process: adopt it.
      index_.clock += 1;
      const auto size = static_cast<std::uint64_t>(st.st_size);
      index_.entries.emplace(ref.hash, Entry{size, index_.clock});
      index_.usage += size;
    } else {
      out.push_back(ref);
    }
  }
  return out;
}

}  // namespace ostravane_cache
