// Eviction: least recently used first, the keep set, chunks removed by
// someone else, and last uses that survive a rescan.

#include <cerrno>

#include "test_util.hpp"

namespace ostravane_cache {
namespace {

using namespace testing;

TEST(CacheEvict, TakesTheLeastRecentlyUsedChunksNotKeptUntilUnderTheLimit) {
  // Sizes 1000..4000; the smallest is the oldest.
  std::vector<Chunk> chunks;
  for (int i = 0; i < 4; ++i) chunks.push_back(make_chunk(1'000 * (i + 1), 10 + i));
  const auto& [c1, c2, c3, c4] = std::tie(chunks[0], chunks[1], chunks[2], chunks[3]);
  const struct {
    std::uint64_t limit;
    std::unordered_set<ChunkHash> keep;
    std::uint64_t freed;
    std::vector<const Chunk*> left;
  } cases[] = {
      {10'000, {}, 0, {&c1, &c2, &c3, &c4}},
      {20'000, {}, 0, {&c1, &c2, &c3, &c4}},
      {9'000, {}, 1'000, {&c2, &c3, &c4}},
      {7'000, {}, 3'000, {&c3, &c4}},
      {6'500, {}, 6'000, {&c4}},
      {0, {}, 10'000, {}},
      {9'000, {c1.hash}, 2'000, {&c1, &c3, &c4}},
      {0, {c1.hash, c2.hash, c3.hash, c4.hash}, 0, {&c1, &c2, &c3, &c4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + ", keeping " + std::to_string(c.keep.size()));
    ostravane_testing::TempDir dir{"ostravane-evict"};
    auto cache = Cache::open(dir.path());
    ASSERT_TRUE(cache);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      ASSERT_TRUE((*cache)->put(chunks[i].hash, chunks[i].bytes));
      age((*cache)->chunk_path(chunks[i].hash), 4'000 - 1'000 * static_cast<std::time_t>(i));
    }
    // Opened afresh, the cache ranks the chunks by their files' ages.
    cache = Cache::open(dir.path());
    ASSERT_TRUE(cache);
    auto freed = (*cache)->evict_to(c.limit, c.keep);
    ASSERT_TRUE(freed) << freed.error();
    EXPECT_EQ(*freed, c.freed);
    std::uint64_t left_bytes = 0;
    for (const auto& chunk : chunks) {
      const bool left = std::find(c.left.begin(), c.left.end(), &chunk) != c.left.end();
      EXPECT_EQ((*cache)->has(chunk.hash), left);
      EXPECT_EQ(fs::exists((*cache)->chunk_path(chunk.hash)), left);
      if (left) left_bytes += chunk.bytes.size();
    }
    EXPECT_EQ((*cache)->usage(), left_bytes);
  }
}

TEST_F(CacheTest, AVictimAlreadyGoneIsDroppedButNotCounted) {
  auto gone = make_chunk(1'000, 1);
  auto present = make_chunk(2'000, 2);
  put(gone);
  put(present);
  fs::remove(cache->chunk_path(gone.hash));
  auto freed = cache->evict_to(0, {});
  ASSERT_TRUE(freed);
  EXPECT_EQ(*freed, 2'000u);
  EXPECT_EQ(cache->len(), 0u);
  EXPECT_EQ(cache->usage(), 0u);
}

TEST_F(CacheTest, AFailedRemovalStopsEvictionAndKeepsTheRestIndexed) {
  auto odd = make_chunk(1'000, 3);
  auto other = make_chunk(2'000, 4);
  // A folder under a chunk's name, adopted as if a chunk: it cannot be
  // unlinked.
  fs::create_directories(cache->chunk_path(odd.hash));
  ASSERT_TRUE(cache->missing(manifest_of({&odd})).empty());
  put(other);
  auto freed = cache->evict_to(0, {});
  ASSERT_FALSE(freed);
  EXPECT_EQ(freed.error().io_error()->os_code, EISDIR);
  EXPECT_TRUE(cache->has(odd.hash));
  EXPECT_TRUE(cache->has(other.hash));
  EXPECT_TRUE(fs::exists(cache->chunk_path(other.hash)));
}

TEST_F(CacheTest, ARescanKeepsUsesInThisProcessThatFilesDoNotShowYet) {
  auto used_here = make_chunk(1'000, 5);
  auto from_elsewhere = make_chunk(1'000, 6);
  put(used_here);
  ASSERT_TRUE(another()->put(from_elsewhere.hash, from_elsewhere.bytes));
  // The file of the chunk used here is older than the other one.
  age(cache->chunk_path(used_here.hash), 7'200);
  age(cache->chunk_path(from_elsewhere.hash), 3'600);

  // A cache that never used it ranks it by its file, oldest first...
  auto fresh = another();
  ASSERT_TRUE(fresh->evict_to(1'000, {}));
  EXPECT_FALSE(fresh->has(used_here.hash));
  // Back for the next step, with its old age.
  ASSERT_TRUE(cache->put(used_here.hash, used_here.bytes));
  age(cache->chunk_path(used_here.hash), 7'200);

  // ...this one remembers its own use across the rescan.
  ASSERT_TRUE(cache->rescan());
  ASSERT_TRUE(cache->evict_to(1'000, {}));
  EXPECT_TRUE(cache->has(used_here.hash));
  EXPECT_FALSE(cache->has(from_elsewhere.hash));
}

}  // namespace
}  // namespace ostravane_cache
