#pragma once
// Helpers of the chunk cache's tests: chunks of known content, file ages,
// and what lies in a folder.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ostravane_cache/cache.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace ostravane_cache::testing {

namespace fs = std::filesystem;

struct Chunk {
  ChunkHash hash;
  Bytes bytes;
};

inline Chunk make_chunk(std::size_t size, std::uint64_t seed) {
  Chunk c;
  c.bytes.resize(size);
  std::mt19937_64 rng(seed);
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t w = rng();
    std::memcpy(c.bytes.data() + i, &w, std::min<std::size_t>(8, size - i));
  }
  c.hash = ChunkHash::of(c.bytes);
  return c;
}

// A manifest over `chunks` in order.
inline Manifest manifest_of(const std::vector<const Chunk*>& chunks) {
  Manifest m = Manifest::empty();
  for (const Chunk* c : chunks) {
    m.chunks.push_back({c->hash, m.size, static_cast<std::uint32_t>(c->bytes.size())});
    m.size += c->bytes.size();
  }
  return m;
}

// Sets a file's modification time `secs` seconds into the past.
inline void age(const fs::path& p, std::time_t secs) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

inline std::time_t mtime_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec;
}

inline unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0xffff;
  return st.st_mode & 07777;
}

// Every file below `dir`, relative to it.
inline std::set<std::string> files_below(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_directory()) out.insert(fs::relative(e.path(), dir).string());
  }
  return out;
}

inline Bytes read_file(const fs::path& p) { return ostravane_testing::read_file<Bytes>(p); }
inline void write_file(const fs::path& p, const Bytes& bytes) {
  ostravane_testing::write_file(p, bytes);
}

// A cache over a fresh data directory.
class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Cache::open(root());
    ASSERT_TRUE(opened) << opened.error();
    cache = *opened;
  }
  fs::path root() const { return dir / "cache"; }
  fs::path tree() const { return root() / "chunks"; }
  // Another core object over the same folder.
  std::shared_ptr<Cache> another() {
    auto opened = Cache::open(root());
    EXPECT_TRUE(opened) << opened.error();
    return opened ? *opened : nullptr;
  }
  void put(const Chunk& c) {
    auto r = cache->put(c.hash, c.bytes);
    ASSERT_TRUE(r) << r.error();
  }

  ostravane_testing::TempDir dir{"ostravane-cache"};
  std::shared_ptr<Cache> cache;
};

}  // namespace ostravane_cache::testing
