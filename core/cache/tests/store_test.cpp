// Storing and reading single chunks: the files on disk, the index, and two
// writers of one chunk in one process.

#include <barrier>
#include <thread>

#include "test_util.hpp"

namespace ostravane_cache {
namespace {

using namespace testing;

TEST_F(CacheTest, APutChunkLiesUnderItsHashOpenToItsOwnerOnly) {
  auto c = make_chunk(100'000, 1);
  put(c);
  const auto hex = c.hash.to_hex();
  EXPECT_EQ(cache->chunk_path(c.hash), tree() / hex.substr(0, 2) / hex);
  EXPECT_EQ(files_below(tree()), (std::set<std::string>{hex.substr(0, 2) + "/" + hex}));
  EXPECT_EQ(read_file(cache->chunk_path(c.hash)), c.bytes);
  EXPECT_EQ(mode_of(tree()), 0700u);
  EXPECT_EQ(mode_of(tree() / hex.substr(0, 2)), 0700u);
  EXPECT_EQ(mode_of(cache->chunk_path(c.hash)), 0600u);
  EXPECT_TRUE(cache->has(c.hash));
  EXPECT_EQ(cache->len(), 1u);
  EXPECT_EQ(cache->usage(), 100'000u);

  // Another cache over the folder finds it when it opens.
  auto other = another();
  EXPECT_TRUE(other->has(c.hash));
  EXPECT_EQ(other->usage(), 100'000u);
}

TEST_F(CacheTest, BytesThatDoNotMatchTheirHashLeaveNoFile) {
  auto c = make_chunk(5'000, 2);
  auto wrong = c.bytes;
  wrong[17] ^= 1;
  auto r = cache->put(c.hash, wrong);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "io: chunk does not match its hash");
  EXPECT_TRUE(files_below(tree()).empty());
  EXPECT_FALSE(cache->has(c.hash));
  EXPECT_EQ(cache->usage(), 0u);
}

TEST_F(CacheTest, PuttingAChunkAgainWritesOnlyWhenItsFileIsGone) {
  auto c = make_chunk(4'000, 3);
  put(c);
  const auto path = cache->chunk_path(c.hash);
  struct stat first {};
  ASSERT_EQ(::stat(path.c_str(), &first), 0);

  // Indexed and on disk: the same file, only its last use moves on (here
  // in a cache that learnt the file's age when it opened).
  age(path, 7'200);
  ASSERT_TRUE(another()->put(c.hash, c.bytes));
  struct stat again {};
  ASSERT_EQ(::stat(path.c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, first.st_ino);
  EXPECT_GE(again.st_mtim.tv_sec, std::time(nullptr) - 60);

  // Indexed but gone: written anew, counted once.
  fs::remove(path);
  put(c);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(cache->len(), 1u);
  EXPECT_EQ(cache->usage(), 4'000u);
}

TEST_F(CacheTest, GetReadsIndexedChunksAndForgetsFilesDeletedBehindItsBack) {
  auto kept = make_chunk(3'000, 4);
  auto deleted = make_chunk(2'000, 5);
  put(kept);
  put(deleted);
  auto got = cache->get(kept.hash);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, kept.bytes);

  fs::remove(cache->chunk_path(deleted.hash));
  got = cache->get(deleted.hash);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  EXPECT_FALSE(cache->has(deleted.hash));
  EXPECT_EQ(cache->usage(), 3'000u);

  // A chunk another cache wrote is not seen until the index learns of it.
  auto theirs = make_chunk(1'000, 6);
  ASSERT_TRUE(another()->put(theirs.hash, theirs.bytes));
  got = cache->get(theirs.hash);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  ASSERT_TRUE(cache->rescan());
  got = cache->get(theirs.hash);
  ASSERT_TRUE(got && *got);
}

TEST_F(CacheTest, ReadsRefreshAFileModificationTimeOnlyAfterTenMinutes) {
  const struct {
    std::time_t age;
    bool refreshed;
  } cases[] = {{300, false}, {590, false}, {7'200, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age);
    auto chunk = make_chunk(1'000, 100 + static_cast<std::uint64_t>(c.age));
    put(chunk);
    const auto path = cache->chunk_path(chunk.hash);
    age(path, c.age);
    const auto aged = mtime_of(path);
    // A cache opened now takes the file's age as its last use.
    ASSERT_TRUE(another()->get(chunk.hash));
    if (c.refreshed) {
      EXPECT_GE(mtime_of(path), std::time(nullptr) - 60);
    } else {
      EXPECT_EQ(mtime_of(path), aged);
    }
  }
}

TEST_F(CacheTest, TwoCachesOfOneProcessWritingOneChunkAtOnceLeaveOneGoodFile) {
  // Large enough that the two writes overlap on disk.
  auto c = make_chunk(4 << 20, 7);
  auto other = another();
  const auto path = cache->chunk_path(c.hash);
  constexpr int kRounds = 16;
  std::barrier step(3);  // both writers and this thread
  auto writer = [&](Cache* cache) {
    for (int i = 0; i < kRounds; ++i) {
      step.arrive_and_wait();
      EXPECT_TRUE(cache->put(c.hash, c.bytes));
      step.arrive_and_wait();
    }
  };
  std::thread a(writer, cache.get());
  std::thread b(writer, other.get());
  for (int i = 0; i < kRounds; ++i) {
    step.arrive_and_wait();
    step.arrive_and_wait();
    const Bytes found = read_file(path);
    EXPECT_EQ(found.size(), c.bytes.size()) << "round " << i;
    EXPECT_EQ(ChunkHash::of(found), c.hash) << "round " << i;
    EXPECT_EQ(files_below(path.parent_path()).size(), 1u) << "round " << i;
    fs::remove(path);  // both write again next round
  }
  a.join();
  b.join();
}

}  // namespace
}  // namespace ostravane_cache
