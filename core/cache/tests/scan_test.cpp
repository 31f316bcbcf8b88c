// Opening a cache over what is on disk: which files are indexed, which are
// cleaned up, and rebuilding the index later.

#include <atomic>
#include <cerrno>
#include <thread>

#include "test_util.hpp"

namespace ostravane_cache {
namespace {

using namespace testing;

std::optional<int> os_code(const ostravane_types::CoreError& e) {
  return e.io_error() ? e.io_error()->os_code : std::nullopt;
}

TEST_F(CacheTest, OpeningIndexesChunkFilesAndDeletesOnlyStaleTemporaries) {
  auto a = make_chunk(1'000, 1);
  auto b = make_chunk(2'000, 2);
  const auto ha = a.hash.to_hex();
  const auto hb = b.hash.to_hex();
  const struct {
    std::string path;  // below the chunk tree
    std::time_t age;
    const Bytes* bytes;
    bool kept;
  } files[] = {
      {ha.substr(0, 2) + "/" + ha, 7'200, &a.bytes, true},
      // Chunk files count in any folder of the tree, whatever its name.
      {"odd folder/" + hb, 10, &b.bytes, true},
      // Leftovers of writers that died, of any process, after an hour.
      {ha.substr(0, 2) + "/" + ha + ".tmp4242-7", 3'700, &b.bytes, false},
      {ha.substr(0, 2) + "/" + ha + ".tmp4242-8", 3'500, &b.bytes, true},
      {ha.substr(0, 2) + "/" + ha + ".tmp77", 60, &b.bytes, true},
      {"00/notes.txt", 86'400, &a.bytes, false},
      // Names that look like hashes but are not 64 digits are strangers too.
      {"00/" + ha.substr(1), 86'400, &a.bytes, false},
      // Files directly in the tree are nobody's business.
      {"stray.txt", 86'400, &a.bytes, true},
  };
  for (const auto& f : files) {
    fs::create_directories((tree() / f.path).parent_path());
    write_file(tree() / f.path, *f.bytes);
    age(tree() / f.path, f.age);
  }
  auto opened = another();
  ASSERT_TRUE(opened);
  for (const auto& f : files) EXPECT_EQ(fs::exists(tree() / f.path), f.kept) << f.path;
  EXPECT_TRUE(opened->has(a.hash));
  EXPECT_TRUE(opened->has(b.hash));
  EXPECT_EQ(opened->len(), 2u);
  EXPECT_EQ(opened->usage(), 3'000u);
}

TEST_F(CacheTest, RescanFollowsOtherCachesAndAFailedOneChangesNothing) {
  auto mine = make_chunk(1'000, 3);
  auto theirs = make_chunk(2'000, 4);
  auto removed = make_chunk(4'000, 5);
  put(mine);
  put(removed);
  auto other = another();
  ASSERT_TRUE(other->put(theirs.hash, theirs.bytes));
  fs::remove(cache->chunk_path(removed.hash));  // evicted elsewhere

  ASSERT_TRUE(cache->rescan());
  EXPECT_TRUE(cache->has(mine.hash));
  EXPECT_TRUE(cache->has(theirs.hash));
  EXPECT_FALSE(cache->has(removed.hash));
  EXPECT_EQ(cache->usage(), 3'000u);

  fs::remove_all(tree());
  auto failed = cache->rescan();
  ASSERT_FALSE(failed);
  EXPECT_EQ(os_code(failed.error()), ENOENT);
  EXPECT_EQ(cache->len(), 2u);
  EXPECT_EQ(cache->usage(), 3'000u);
}

TEST_F(CacheTest, AChunkStoredWhileARescanRunsStaysIndexed) {
  // A rescan that read a folder before a chunk was renamed into it must not
  // take the stored chunk out of the index.
  std::atomic<bool> stop{false};
  std::thread rescans([&] {
    while (!stop.load()) ASSERT_TRUE(cache->rescan());
  });
  std::vector<Chunk> chunks;
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < 150; ++i) {
    chunks.push_back(make_chunk(512, 100 + i));
    put(chunks.back());
    total += 512;
  }
  stop = true;
  rescans.join();
  for (const auto& c : chunks) EXPECT_TRUE(cache->has(c.hash)) << c.hash.to_hex();
  EXPECT_EQ(cache->usage(), total);
}

TEST(CacheOpen, FailsWhenItsFolderCannotBeMade) {
  ostravane_testing::TempDir dir{"ostravane-cache"};
  write_file(dir / "file", {1, 2, 3});
  auto opened = Cache::open(dir / "file" / "cache");
  ASSERT_FALSE(opened);
  EXPECT_EQ(os_code(opened.error()), ENOTDIR);
}

}  // namespace
}  // namespace ostravane_cache
