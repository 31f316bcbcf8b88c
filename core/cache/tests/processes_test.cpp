// Two processes working on one cache at the same time, as the application
// and an extension do: neither ever sees a chunk file that is not whole, and
// the index agrees with the files afterwards.

#include <dirent.h>

#include <atomic>

#include "ostravane_testing/child.hpp"
#include "test_util.hpp"

namespace ostravane_cache {
namespace {

using namespace testing;

// One pass over the tree: every chunk file that can be read holds the bytes
// its name promises. Returns the names that did not.
std::vector<std::string> check_every_chunk_file(const fs::path& tree) {
  std::vector<std::string> bad;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    auto hash = ChunkHash::from_str(name);
    if (!hash) continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) continue;  // evicted meanwhile
    Bytes bytes((std::istreambuf_iterator<char>(in)), {});
    if (ChunkHash::of(bytes) != *hash) bad.push_back(name);
  }
  return bad;
}

TEST(CacheProcesses, TwoProcessesPutGetEvictAndRescanOneCache) {
  ostravane_testing::TempDir dir{"ostravane-cache-procs"};
  const auto root = dir / "cache";
  std::vector<Chunk> pool;
  for (int i = 0; i < 24; ++i) pool.push_back(make_chunk(64'000 * (1 + i % 12), 1'000 + i));
  constexpr std::uint64_t kLimit = 2'000'000;  // about a third of the pool

  auto work = [&](std::uint64_t seed) -> int {
    auto opened = Cache::open(root);
    if (!opened) return 2;
    Cache& cache = **opened;
    std::mt19937_64 rng(seed);
    for (int step = 0; step < 400; ++step) {
      const Chunk& c = pool[rng() % pool.size()];
      switch (rng() % 6) {
        case 0:
        case 1:
          if (!cache.put(c.hash, c.bytes)) return 3;
          break;
        case 2:
        case 3: {
          auto got = cache.get(c.hash);
          if (!got) return 4;
          if (*got && ChunkHash::of(**got) != c.hash) return 5;
          break;
        }
        case 4:
          if (!cache.rescan()) return 6;
          if (!cache.evict_to(kLimit, {c.hash})) return 7;
          break;
        default:
          // Only the traffic counts here: another process may be evicting.
          (void)cache.missing(manifest_of({&c, &pool[rng() % pool.size()]}));
      }
    }
    return 0;
  };
  ostravane_testing::Child first([&] { return work(1); });
  ostravane_testing::Child second([&] { return work(2); });
  ASSERT_TRUE(first.started() && second.started());

  // Meanwhile this process reads whatever lies under a chunk name.
  std::vector<std::string> bad;
  int passes = 0;
  while (!first.try_wait() || !second.try_wait()) {
    auto found = check_every_chunk_file(root / "chunks");
    bad.insert(bad.end(), found.begin(), found.end());
    ++passes;
  }
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(bad.empty()) << bad.size() << " spoilt chunk files, first " << bad.front();
  EXPECT_GT(passes, 0);

  // Afterwards: only whole chunk files, and a rescan counts exactly them.
  auto cache = Cache::open(root);
  ASSERT_TRUE(cache);
  ASSERT_TRUE((*cache)->rescan());
  std::uint64_t bytes = 0;
  std::size_t count = 0;
  for (const auto& name : files_below(root / "chunks")) {
    auto hash = ChunkHash::from_str(fs::path(name).filename().string());
    ASSERT_TRUE(hash) << "left behind: " << name;
    EXPECT_TRUE((*cache)->has(*hash));
    bytes += fs::file_size(root / "chunks" / name);
    ++count;
  }
  EXPECT_EQ((*cache)->usage(), bytes);
  EXPECT_EQ((*cache)->len(), count);
  EXPECT_TRUE(check_every_chunk_file(root / "chunks").empty());
}

}  // namespace
}  // namespace ostravane_cache
