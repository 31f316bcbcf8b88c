// Whole versions: which chunks are missing, assembling a file from the
// cache, and both as blocking-pool jobs.

#include <future>

#include "ostravane_cache/jobs.hpp"
#include "ostravane_runtime/runtime.hpp"
#include "test_util.hpp"

namespace ostravane_cache {
namespace {

using namespace testing;

// Repeats are appended each time they are listed, so {&a, &a} gives a's bytes twice, and an empty
// list gives an empty result to compare an empty file with.
Bytes concat(const std::vector<const Chunk*>& chunks) {
  Bytes out;
  for (const Chunk* c : chunks) out.insert(out.end(), c->bytes.begin(), c->bytes.end());
  return out;
}

TEST_F(CacheTest, MissingReportsEachAbsentChunkOnceAndAdoptsOtherProcessesChunks) {
  // The sizes double, so the sum that usage() returns shows which chunks are counted: 3'000 below
  // can only be here plus elsewhere.
  auto here = make_chunk(1'000, 1);
  auto elsewhere = make_chunk(2'000, 2);
  auto deleted = make_chunk(4'000, 3);
  auto nowhere = make_chunk(8'000, 4);
  put(here);
  put(deleted);
  // The index still lists this chunk after its file is gone, so missing() can report it only by
  // looking at the disk.
  fs::remove(cache->chunk_path(deleted.hash));
  ASSERT_TRUE(another()->put(elsewhere.hash, elsewhere.bytes));

  auto m = manifest_of({&here, &nowhere, &elsewhere, &nowhere, &deleted, &here});
  auto missing = cache->missing(m);
  // nowhere stands at positions 1 and 3 and is reported by its first reference; deleted follows at
  // 4, so the result keeps the manifest's order.
  EXPECT_EQ(missing, (std::vector<ChunkRef>{m.chunks[1], m.chunks[4]}));
  EXPECT_TRUE(cache->has(elsewhere.hash));
  EXPECT_FALSE(cache->has(deleted.hash));
  // put() had counted 1'000 + 4'000; missing() takes the 4'000 of deleted out and adds the 2'000
  // of elsewhere.
  EXPECT_EQ(cache->usage(), 3'000u);
  EXPECT_EQ(cache->len(), 2u);
}

TEST_F(CacheTest, AssemblyWritesTheWholeVersionUnderItsNameOnly) {
  auto a = make_chunk(300'000, 5);
  auto b = make_chunk(1'500'000, 6);
  put(a);
  put(b);
  // Five times 300'000 is 1'500'000 bytes, above the 1'048'576 of a MiB although each chunk is
  // below it. A version without chunks still has to produce a file, an empty one.
  const struct {
    const char* name;
    std::vector<const Chunk*> chunks;
  } versions[] = {
      {"repeated chunks", {&a, &b, &a, &a}},
      {"small chunks over more than 1 MiB", {&a, &a, &a, &a, &a}},
      {"no chunks", {}},
  };
  // Neither folder exists yet, so assemble() has to make both, and their modes are checked below.
  // All versions share this name: each later one replaces a longer file, and any bytes left over
  // from it would show.
  const auto dest = dir / "staging" / "v1" / "clip.mov";
  for (const auto& v : versions) {
    SCOPED_TRACE(v.name);
    auto r = cache->assemble(manifest_of(v.chunks), dest);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(dest), concat(v.chunks));
    EXPECT_EQ(files_below(dest.parent_path()), std::set<std::string>{"clip.mov"});
    EXPECT_EQ(mode_of(dest), 0600u);
    EXPECT_EQ(mode_of(dest.parent_path()), 0700u);
    EXPECT_EQ(mode_of(dir / "staging"), 0700u);
  }
}

TEST_F(CacheTest, AFailedAssemblyLeavesTheOldFileAndDropsCorruptChunks) {
  auto good = make_chunk(10'000, 7);
  auto bad = make_chunk(20'000, 8);
  auto absent = make_chunk(30'000, 9);
  const auto dest = dir / "out" / "file.bin";
  fs::create_directories(dest.parent_path());
  write_file(dest, {'o', 'l', 'd'});
  const struct {
    const char* name;
    Manifest manifest;
    std::string error;
    void (*spoil)(const fs::path& chunk_file);
  } cases[] = {
      {"a chunk not cached", manifest_of({&good, &absent}),
       "io: chunk " + absent.hash.to_hex() + " is not cached", nullptr},
      {"a chunk whose bytes changed on disk", manifest_of({&good, &bad}),
       "io: cached chunk " + bad.hash.to_hex() + " is corrupt",
       [](const fs::path& f) {
         auto bytes = read_file(f);
         bytes[5] ^= 1;
         write_file(f, bytes);
       }},
      {"a chunk of another length than its reference",
       [&] {
         auto m = manifest_of({&good, &bad});
         // The file on disk stays intact and still matches its hash; only the reference is off,
         // 19'999 against 20'000 bytes. That alone counts as corrupt and costs the chunk its place
         // in the cache.
         m.chunks[1].len -= 1;
         return m;
       }(),
       "io: cached chunk " + bad.hash.to_hex() + " is corrupt", nullptr},
      {"a reference far longer than its chunk",
       [&] {
         auto m = manifest_of({&good, &bad});
         m.chunks[1].len = 0xFFFF'FFFF;
         return m;
       }(),
       "io: cached chunk " + bad.hash.to_hex() + " is corrupt", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A corrupt case removes bad from disk and index, so every round stores both chunks again to
    // start from the same state.
    put(good);
    put(bad);
    if (c.spoil) c.spoil(cache->chunk_path(bad.hash));
    auto r = cache->assemble(c.manifest, dest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
    EXPECT_EQ(read_file(dest), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(files_below(dest.parent_path()), std::set<std::string>{"file.bin"});
    // A corrupt chunk is gone, so the next missing() asks for it again.
    const bool corrupt = c.error.find("corrupt") != std::string::npos;
    // The first case keeps bad because its manifest does not name it.
    EXPECT_EQ(cache->has(bad.hash), !corrupt);
    EXPECT_EQ(fs::exists(cache->chunk_path(bad.hash)), !corrupt);
    EXPECT_TRUE(cache->has(good.hash));
  }
}

TEST_F(CacheTest, AFollowingAssemblyTakesChunksAsTheyAreStoredAndNamesTheFileOnceSettled) {
  auto cached = make_chunk(700'000, 13);
  auto first = make_chunk(900'000, 14);
  auto second = make_chunk(1'200'000, 15);
  auto never = make_chunk(5'000, 16);
  put(cached);
  const auto out = dir / "staging";
  // The manifest and path are copied because callers pass temporaries that end before the thread
  // does. arrivals is only referenced, so it must outlive the future; callers declare it first.
  const auto run = [&](const Manifest& m, const fs::path& dest, const Arrivals& arrivals) {
    // With the async policy the assembly runs on its own thread; a deferred one would start only
    // in get(), after the download had been settled.
    return std::async(std::launch::async,
                      [&, m, dest] { return cache->assemble_following(m, dest, arrivals); });
  };

  // Chunks stored out of order while the assembly waits; no name until the
  // download is settled complete.
  {
    Arrivals arrivals;
    // second is needed before first but stored after it, and needed again at the end.
    const std::vector<const Chunk*> versions = {&cached, &second, &first, &second};
    auto m = manifest_of(versions);
    auto done = run(m, out / "v1", arrivals);
    put(first);
    put(second);
    // Every chunk is stored by now, so only the missing settle() holds the name back. This check
    // has to come before it.
    EXPECT_FALSE(fs::exists(out / "v1"));
    cache->settle(arrivals, true);
    auto r = done.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(out / "v1"), concat(versions));
  }
  const struct {
    const char* name;
    bool complete;
    std::string error;
  } cases[] = {
      {"a download abandoned", false, "io: download abandoned"},
      {"a download complete without the chunk", true,
       "io: chunk " + never.hash.to_hex() + " is not cached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Arrivals arrivals;
    auto done = run(manifest_of({&cached, &never}), out / "v2", arrivals);
    // The chunk is never stored, so settling is what ends the wait, and its flag decides which
    // error comes back. The result must be the same whether the thread is already waiting or has
    // yet to start.
    cache->settle(arrivals, c.complete);
    auto r = done.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
    EXPECT_EQ(files_below(out), std::set<std::string>{"v1"});
  }
  // Everything stored and the download abandoned all the same (the caller
  // gave up): the file is written but never named.
  Arrivals arrivals;
  auto done = run(manifest_of({&cached, &first}), out / "v3", arrivals);
  cache->settle(arrivals, false);
  auto r = done.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(files_below(out), std::set<std::string>{"v1"});
}

TEST_F(CacheTest, JobsOnTheBlockingPoolReadAndAssemble) {
  ostravane_runtime::Runtime rt;
  auto a = make_chunk(1'000, 10);
  auto b = make_chunk(2'000, 11);
  auto gone = make_chunk(3'000, 12);
  put(a);
  put(gone);
  fs::remove(cache->chunk_path(gone.hash));

  auto m = manifest_of({&a, &b, &gone, &a});
  auto read = rt.block_on(read_cached(rt, cache, m.chunks));
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 4u);
  const std::vector<std::optional<Bytes>> expected = {a.bytes, std::nullopt, std::nullopt, a.bytes};
  for (std::size_t i = 0; i < read->size(); ++i) {
    // Results come in the order of the references, one for each, so the repeated a is read twice.
    // A chunk never stored and one whose file is gone both give an empty optional, not an error.
    EXPECT_EQ((*read)[i].first, m.chunks[i]);
    EXPECT_EQ((*read)[i].second, expected[i]) << "chunk " << i;
  }

  const auto dest = dir / "out.bin";
  auto assembled = rt.block_on(assemble_on_pool(rt, cache, manifest_of({&a, &a}), dest));
  ASSERT_TRUE(assembled) << assembled.error();
  EXPECT_EQ(read_file(dest), concat({&a, &a}));
  // Both b and gone are absent; the error names b, the earlier in the manifest.
  auto failed = rt.block_on(assemble_on_pool(rt, cache, m, dest));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "io: chunk " + b.hash.to_hex() + " is not cached");
}

}  // namespace
}  // namespace ostravane_cache
