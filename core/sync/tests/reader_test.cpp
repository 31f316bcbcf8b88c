// The content reader against a scripted fetcher: memory bounds and order,
// shared flights, promotion and cancellation, permits, the range read's
// choices, the access pattern on a hand-moved clock, and the checks of
// cached chunks and assembled ranges.

#include <atomic>
#include <fstream>

#include "reader_support.hpp"

namespace ostravane_sync::testing {
namespace {

SharedBytes bytes_of(std::string s) { return SharedBytes(Bytes(s.begin(), s.end())); }
ChunkHash hash_n(int n) { return ChunkHash::of(std::to_string(n)); }

// ---- Memory ---------------------------------------------------------------------

TEST_F(ReaderTest, HotSetKeepsEightMostRecentlyUsedAndIgnoresRepeats) {
  auto v = Version::of({100});
  auto r = reader_of(v, std::make_shared<ScriptedFetcher>(v));
  for (int i = 0; i < 8; ++i) r->hot_put(hash_n(i), bytes_of("v" + std::to_string(i)));
  // A repeated put keeps the first bytes and does not refresh the order.
  r->hot_put(hash_n(0), bytes_of("other"));
  EXPECT_EQ(r->test_hot_order().front(), hash_n(0));
  EXPECT_EQ(text_of(*r->hot_get(hash_n(0))), "v0");  // now most recently used
  EXPECT_FALSE(r->hot_get(hash_n(99)));
  r->hot_put(hash_n(8), bytes_of("v8"));  // the ninth evicts the least recent: 1
  auto order = r->test_hot_order();
  ASSERT_EQ(order.size(), 8u);
  EXPECT_FALSE(r->hot_has(hash_n(1)));
  EXPECT_EQ(order.front(), hash_n(2));
  EXPECT_EQ(order[6], hash_n(0));
  EXPECT_EQ(order.back(), hash_n(8));
  // hot_has leaves the order alone.
  EXPECT_TRUE(r->hot_has(hash_n(2)));
  EXPECT_EQ(r->test_hot_order().front(), hash_n(2));
}

TEST_F(ReaderTest, ABufferGoesBackToTheShelfOnlyWhenItsLastHolderGoes) {
  auto& shelf = ostravane_cache::BufferShelf::process();
  Bytes b(MiB, 1);
  const auto* memory = b.data();
  {
    SharedBytes whole(std::move(b));
    auto part = whole.slice(10, 20);
    whole = SharedBytes();
    auto other = shelf.take(MiB);  // the slice still holds it
    EXPECT_NE(other.data(), memory);
    EXPECT_EQ(part.data(), memory + 10);
  }
  auto again = shelf.take(MiB);
  EXPECT_EQ(again.data(), memory);
  EXPECT_TRUE(again.empty());
}

TEST_F(ReaderTest, SliceStoreStaysWithin32MiBAndHoldsOneEntryPerKey) {
  auto v = Version::of({100});
  auto r = reader_of(v, std::make_shared<ScriptedFetcher>(v));
  const SharedBytes slice(Bytes(kSliceSize, 7));
  for (std::uint32_t i = 0; i < 128; ++i) r->slice_put({hash_n(1), i}, slice);
  EXPECT_EQ(r->test_slice_total(), 32u * MiB);
  r->slice_put({hash_n(1), 5}, SharedBytes(Bytes(10, 1)));  // held already
  EXPECT_EQ(r->test_slice_total(), 32u * MiB);
  EXPECT_EQ(r->test_slice_order().size(), 128u);
  // One more evicts the least recently used; a looked-up slice is spared.
  ChunkRef c{hash_n(1), 0, 128 * kSliceSize};
  ASSERT_TRUE(r->cached_slices(c, 0, 1));
  r->slice_put({hash_n(2), 0}, SharedBytes(Bytes(1000, 2)));
  auto order = r->test_slice_order();
  EXPECT_EQ(r->test_slice_total(), 32u * MiB - kSliceSize + 1000);
  EXPECT_EQ(order.front(), (SliceKey{hash_n(1), 2}));
  EXPECT_EQ(order[order.size() - 2], (SliceKey{hash_n(1), 0}));
  EXPECT_FALSE(r->cached_slices(c, kSliceSize, kSliceSize + 1));
}

TEST_F(ReaderTest, CachedSlicesAreAllOrNothing) {
  auto v = Version::of({100});
  auto r = reader_of(v, std::make_shared<ScriptedFetcher>(v));
  const ChunkRef c{hash_n(7), 10'000'000, 600'000};
  r->slice_put({c.hash, 0}, SharedBytes(Bytes(kSliceSize, 0)));
  r->slice_put({c.hash, 2}, SharedBytes(Bytes(600'000 - 2 * kSliceSize, 2)));
  struct Case {
    std::uint32_t start, end;
    std::vector<std::uint64_t> offsets;  // empty: none
  };
  const Case cases[] = {
      {1'000, 2'000, {c.offset}},
      {0, kSliceSize, {c.offset}},  // ends on a boundary: slice 1 not needed
      {550'000, 600'000, {c.offset + 2 * kSliceSize}},
      {262'000, 263'000, {}},  // slice 1 missing
      {kSliceSize, kSliceSize + 1, {}},
  };
  for (const auto& k : cases) {
    auto got = r->cached_slices(c, k.start, k.end);
    if (k.offsets.empty()) {
      EXPECT_FALSE(got) << k.start;
      continue;
    }
    ASSERT_TRUE(got) << k.start;
    std::vector<std::uint64_t> offsets;
    for (auto& p : *got) offsets.push_back(p.offset);
    EXPECT_EQ(offsets, k.offsets) << k.start;
  }
  // The last slice is handed on as stored, short.
  EXPECT_EQ(r->cached_slices(c, 550'000, 600'000)->front().bytes.size(), 75'712u);
  // Over 0..2 with 1 missing: none, but slice 0 was refreshed, slice 2 not.
  r->slice_put({c.hash, 9}, SharedBytes(Bytes(1, 9)));
  EXPECT_FALSE(r->cached_slices(c, 0, 3 * kSliceSize - 1));
  auto order = r->test_slice_order();
  EXPECT_EQ(order.back(), (SliceKey{c.hash, 0}));
  // A span whose first index is past the last: an empty list.
  SliceStore store;
  auto empty = collect_cached_slices(store, c, 3, 2);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(ReaderTest, LocalEndStretchesOverHotAndCachedChunks) {
  auto v = Version::of({1000, 2000, 3000, 4000});
  auto r = reader_of(v, std::make_shared<ScriptedFetcher>(v));
  EXPECT_EQ(r->local_end(500, 9000), 500u);  // first chunk neither hot nor cached
  r->hot_put(v.chunk(0).hash, SharedBytes(v.chunks.at(v.chunk(0).hash)));
  ASSERT_TRUE(cache->put(v.chunk(1).hash, v.chunks.at(v.chunk(1).hash)));
  EXPECT_EQ(r->local_end(500, 9000), 3000u);
  EXPECT_EQ(r->local_end(500, 2500), 2500u);  // cut to the end asked for
  EXPECT_EQ(r->local_end(10'000, 20'000), 10'000u);
  EXPECT_EQ(r->local_end(20'000, 30'000), 20'000u);
  EXPECT_EQ(r->test_cached_bytes(), 2000u);
}

// ---- Flights ---------------------------------------------------------------------

TEST_F(ReaderTest, ConcurrentReadsOfOneMissingChunkShareOneFetch) {
  auto v = Version::of({4 * MiB});
  auto f = std::make_shared<ScriptedFetcher>(v);
  auto r = reader_of(v, f);
  const auto& c = v.chunk(0);
  f->hold(c.hash);
  auto a = spawn_read(r, 0, 3 * MiB);
  auto b = spawn_read(r, MiB, 3 * MiB);
  ASSERT_TRUE(f->events().until([&] { return f->waiting() == 1; }));
  ASSERT_TRUE(Waiter::poll([&] {
    auto fl = r->test_flight_of(c.hash);
    return fl && fl->waiters() == 2;
  }));
  f->open(c.hash);
  auto ra = a.wait();
  auto rb = b.wait();
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(text_of(*ra), v.range(0, 3 * MiB));
  EXPECT_EQ(text_of(*rb), v.range(MiB, 4 * MiB));
  EXPECT_TRUE(ra->shares_memory_with(*rb));
  EXPECT_EQ(f->gets(c.hash), 1u);
  EXPECT_EQ(r->stats().chunks, 1u);
  EXPECT_EQ(r->stats().chunk_bytes, 4u * MiB);
  // The chunk went to the cache and the hot set; the flight left the map.
  EXPECT_TRUE(Waiter::poll([&] { return r->test_flight_count() == 0; }));
  EXPECT_TRUE(cache->has(c.hash));
  EXPECT_TRUE(r->hot_has(c.hash));
}

TEST_F(ReaderTest, PromotedReadAheadFlightTakesAReservedPermit) {
  auto v = Version::of({MiB});
  auto f = std::make_shared<ScriptedFetcher>(v);
  auto r = reader_of(v, f);
  // Read-ahead finds every shared permit taken.
  std::vector<ostravane_runtime::Semaphore::Permit> taken;
  while (auto p = pool->shared().try_acquire()) taken.push_back(std::move(*p));
  auto flight = r->fetch(v.chunk(0), true);
  flight->release_waiter();
  ASSERT_TRUE(Waiter::poll([&] { return pool->shared().waiting() == 1; }));
  EXPECT_FALSE(flight->promoted());
  // A read needs the chunk: it joins the flight, which moves to a demand permit.
  auto got = read(r, 0, MiB);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(text_of(*got), v.content);
  EXPECT_TRUE(flight->promoted());
  EXPECT_EQ(f->gets(v.chunk(0).hash), 1u);
  EXPECT_EQ(pool->shared().available(), 0u);
}

TEST_F(ReaderTest, CancelledFlightIsReplacedAndItsWaitersGetReadCancelled) {
  auto v = Version::of({MiB, MiB});
  auto f = std::make_shared<ScriptedFetcher>(v);
  auto r = reader_of(v, f);
  std::vector<ostravane_runtime::Semaphore::Permit> taken;
  while (auto p = pool->shared().try_acquire()) taken.push_back(std::move(*p));
  auto ahead = r->fetch(v.chunk(1), true);
  ahead->release_waiter();                 // nobody waits
  auto kept = r->fetch(v.chunk(0), true);  // this one keeps its waiter
  r->cancel_ahead();
  EXPECT_TRUE(ahead->token().is_cancelled());
  EXPECT_FALSE(kept->token().is_cancelled());
  auto outcome = wait_flight(ahead);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().cancelled());
  EXPECT_EQ(to_core(outcome.error()), CoreError::other("read cancelled"));
  EXPECT_EQ(r->stats().cancelled, 1u);
  taken.clear();
  // The next read of that chunk starts a new flight.
  auto got = read(r, MiB, MiB);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(text_of(*got), v.range(MiB, 2 * MiB));
  EXPECT_EQ(f->gets(v.chunk(1).hash), 1u);
  ASSERT_TRUE(wait_flight(kept));
  kept->release_waiter();
}

TEST_F(ReaderTest, AtMostSixReadAheadFlightsOfOneReaderQueueForPermits) {
  std::vector<std::uint32_t> lens(20, 512 * KiB);
  auto v = Version::of(lens);
  auto f = std::make_shared<ScriptedFetcher>(v);
  auto r = reader_of(v, f);
  std::vector<ostravane_runtime::Semaphore::Permit> taken;
  while (auto p = pool->shared().try_acquire()) taken.push_back(std::move(*p));
  for (std::size_t i = 0; i < 20; ++i) r->fetch(v.chunk(i), true)->release_waiter();
  ASSERT_TRUE(Waiter::poll(
      [&] { return pool->shared().waiting() == 6 && r->ahead_slots().waiting() == 14; }));
  EXPECT_EQ(r->ahead_slots().available(), 0u);
  // Read-ahead never takes a reserved permit.
  EXPECT_EQ(pool->reserved().available(), 4u);
  taken.clear();
  ASSERT_TRUE(Waiter::poll([&] { return f->all_gets() == 20 && r->test_flight_count() == 0; }));
}

TEST_F(ReaderTest, QueuedCacheWritesKeepTheChunksTheReadingNeedsNextInMemory) {
  std::vector<std::uint32_t> lens(5, 512 * KiB);
  auto v = Version::of(lens);
  auto f = std::make_shared<ScriptedFetcher>(v);
  auto r = reader_of(v, f);
  // The disk is busy: every write turn is taken.
  auto busy = rt.block_on(r->cache_writes().acquire(0, 0));
  ASSERT_TRUE(busy);
  std::vector<WriteTurns::Turn> busier;
  for (std::size_t i = 1; i < kCacheWrites; ++i) {
    auto turn = rt.block_on(r->cache_writes().acquire(0, 0));
    ASSERT_TRUE(turn);
    busier.push_back(std::move(*turn));
  }
  EXPECT_EQ(r->cache_writes().free(), 0u);
  for (std::size_t i = 0; i < 5; ++i) r->fetch(v.chunk(i), true)->release_waiter();
  ASSERT_TRUE(Waiter::poll([&] { return r->cache_writes().test_waiting() == 5; }));
  // The reading takes the first chunk from memory.
  auto got = read(r, 0, 512 * KiB);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(text_of(*got), v.range(0, 512 * KiB));
  // A stand-in write between the last chunk and the one before it stops
  // the chain when its turn comes.
  auto stop = rt.spawn(r->cache_writes().acquire(v.chunk(4).offset - 1, v.manifest->size));
  ASSERT_TRUE(Waiter::poll([&] { return r->cache_writes().test_waiting() == 6; }));
  // One turn comes free: the chunk the reading has passed goes first, then
  // the one furthest ahead; the chunks next to the reading stay in their
  // flights.
  busy->release();
  auto stopped = stop.wait();
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(cache->has(v.chunk(0).hash));
  EXPECT_TRUE(cache->has(v.chunk(4).hash));
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_FALSE(cache->has(v.chunk(i).hash)) << i;
    EXPECT_NE(r->test_flight_of(v.chunk(i).hash), nullptr) << i;
  }
  stopped->release();
  busier.clear();
  ASSERT_TRUE(Waiter::poll([&] { return r->test_flight_count() == 0; }));
  for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(cache->has(v.chunk(i).hash)) << i;
  EXPECT_EQ(r->cache_writes().free(), kCacheWrites);
  EXPECT_EQ(f->all_gets(), 5u);
}

TEST_F(ReaderTest, WriteTurnOfAStoppedWaiterIsHandedOn) {
  std::atomic<std::uint64_t> at{0};
  WriteTurns turns(1, [&] { return at.load(); });
  auto held = rt.block_on(turns.acquire(0, 10));
  ASSERT_TRUE(held);
  auto stopped = rt.spawn(turns.acquire(100, 110));
  auto next = rt.spawn(turns.acquire(10, 20));
  ASSERT_TRUE(Waiter::poll([&] { return turns.test_waiting() == 2; }));
  // Furthest ahead first, but its task is gone: it leaves the queue.
  stopped.abort();
  ASSERT_TRUE(Waiter::poll([&] { return turns.test_waiting() == 1; }));
  held->release();
  auto got = next.wait();
  ASSERT_TRUE(got);
  EXPECT_EQ(turns.free(), 0u);
  got->release();
  EXPECT_EQ(turns.free(), 1u);
  // A turn granted to a task that stops before taking it is handed on too.
  auto again = rt.block_on(turns.acquire(0, 10));
  ASSERT_TRUE(again);
  auto late = rt.spawn(turns.acquire(10, 20));
  ASSERT_TRUE(Waiter::poll([&] { return turns.test_waiting() == 1; }));
  at = 20;  // the reading passed it
  again->release();
  late.abort();
  (void)late.wait();
  ASSERT_TRUE(Waiter::poll([&] { return turns.free() == 1; }));
}

TEST_F(ReaderTest, ToCoreTable) {
  using E = CoreError;
  struct Case {
    E in;
    E out;
  };
  const auto io = E::io(ostravane_types::error::IoError::from_errno(ENOSPC));
  const Case cases[] = {
      {E::not_signed_in(), E::not_signed_in()},
      {E::unauthorized("u"), E::unauthorized("u")},
      {E::not_found("n"), E::not_found("n")},
      {E::permission_denied("p"), E::permission_denied("p")},
      {E::server(503, "c", "m"), E::server(503, "c", "m")},
      {E::network("x"), E::network("x")},
      {E::integrity("i"), E::integrity("i")},
      {io, io},
      {E::conflict("c"), E::other(E::conflict("c").to_string())},
      {E::invalid_request("bad"), E::other(E::invalid_request("bad").to_string())},
      {E::local_database("db"), E::other(E::local_database("db").to_string())},
      {E::cancelled(), E::other(E::cancelled().to_string())},
      {E::other("plain"), E::other("plain")},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(to_core(FlightError{std::make_shared<const E>(k.in)}), k.out) << k.in;
  }
  EXPECT_EQ(to_core(FlightError{}), E::other("read cancelled"));
}

// ---- The range read --------------------------------------------------------------

TEST_F(ReaderTest, EmptyAndPastTheEndReadsTouchNothing) {
  auto v = Version::of({1000});
  auto f = std::make_shared<ScriptedFetcher>(v);
  auto r = reader_of(v, f);
  for (auto [off, len] :
       {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {1000, 10}, {5000, 1}, {~0ull, ~0ull}}) {
    auto got = read(r, off, len);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
  }
  EXPECT_FALSE(r->pattern().observed);
  EXPECT_EQ(f->all_gets(), 0u);
  // A range beyond the end is cut there.
  auto cut = read(r, 900, ~0ull);
  ASSERT_TRUE(cut);
  EXPECT_EQ(text_of(*cut), v.range(900, 1000));
}

TEST_F(ReaderTest, ReadWithinAHotChunkSharesItsMemory) {
  auto v = Version::of({1000, 1000});
  auto f = std::make_shared<ScriptedFetcher>(v);
  auto r = reader_of(v, f);
  const SharedBytes hot(v.chunks.at(v.chunk(1).hash));
  r->hot_put(v.chunk(1).hash, hot);
  auto got = read(r, 1100, 200);
  ASSERT_TRUE(got);
  EXPECT_EQ(text_of(*got), v.range(1100, 1300));
  EXPECT_TRUE(got->shares_memory_with(hot));
  EXPECT_EQ(got->data(), hot.data() + 100);
  // Across both chunks: one copy of exactly the range.
  auto both = read(r, 500, 1000);
  ASSERT_TRUE(both);
  EXPECT_EQ(text_of(*both), v.range(500, 1500));
}

TEST_F(ReaderTest, SmallRandomReadFetchesOnlyItsSlicesWhileTheChunkFollows) {
  auto v = Version::of({4 * MiB, 4 * MiB});
  auto f = std::make_shared<ScriptedFetcher>(v);
  auto r = reader_of(v, f);
  const auto& c = v.chunk(0);
  f->hold(c.hash);
  f->hold(v.chunk(1).hash);
  // 100 bytes in the middle: one slice; the whole chunk waits at its gate.
  auto got = read(r, 2 * MiB + 10, 100);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(text_of(*got), v.range(2 * MiB + 10, 2 * MiB + 110));
  EXPECT_EQ(
      f->slice_calls(),
      (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{8 * kSliceSize, 9 * kSliceSize}}));
  auto bg = r->test_flight_of(c.hash);
  ASSERT_TRUE(bg);
  EXPECT_FALSE(bg->promoted());
  // A read across a slice boundary of the other chunk: two slices.
  auto across = read(r, 4 * MiB + kSliceSize - 50, 100);
  ASSERT_TRUE(across);
  EXPECT_EQ(text_of(*across), v.range(4 * MiB + kSliceSize - 50, 4 * MiB + kSliceSize + 50));
  EXPECT_EQ(f->slice_calls().size(), 3u);
  // Read again: the slice store answers.
  ASSERT_TRUE(read(r, 2 * MiB + 20, 50));
  EXPECT_EQ(f->slice_calls().size(), 3u);
  EXPECT_EQ(r->stats().slices, 3u);
  f->open(c.hash);
  f->open(v.chunk(1).hash);
  ASSERT_TRUE(Waiter::poll([&] { return r->test_flight_count() == 0; }));
  EXPECT_TRUE(cache->has(c.hash));
  EXPECT_EQ(f->gets(c.hash), 1u);
}

TEST_F(ReaderTest, LargeOrSequentialReadFetchesTheWholeChunk) {
  auto v = Version::of({4 * MiB, 4 * MiB, 4 * MiB});
  auto f = std::make_shared<ScriptedFetcher>(v);
  auto r = reader_of(v, f);
  // More than half the chunk: whole, at demand priority.
  auto big = read(r, 0, 2 * MiB + 1);
  ASSERT_TRUE(big);
  EXPECT_EQ(text_of(*big), v.range(0, 2 * MiB + 1));
  EXPECT_EQ(f->gets(v.chunk(0).hash), 1u);
  EXPECT_TRUE(f->slice_calls().empty());
  // Continue to 4 MiB: sequential; then a small read of the next chunk is
  // whole too.
  ASSERT_TRUE(read(r, 2 * MiB + 1, 2 * MiB - 1));
  EXPECT_EQ(r->pattern().mode, ReadMode::Sequential);
  auto small = read(r, 4 * MiB, 100);
  ASSERT_TRUE(small);
  EXPECT_EQ(text_of(*small), v.range(4 * MiB, 4 * MiB + 100));
  EXPECT_TRUE(f->slice_calls().empty());
  ASSERT_TRUE(Waiter::poll([&] { return r->test_flight_count() == 0; }));
}

TEST_F(ReaderTest, FailingSliceReadFallsBackToTheChunk) {
  auto v = Version::of({4 * MiB});
  auto f = std::make_shared<ScriptedFetcher>(v);
  auto r = reader_of(v, f);
  f->fail_slices(CoreError::server(503, "blockgw", "busy"));
  f->hold(v.chunk(0).hash);  // the chunk comes only after the slice failed
  auto task = spawn_read(r, MiB, 100);
  ASSERT_TRUE(f->events().until([&] { return f->slice_calls().size() == 1; }));
  ASSERT_TRUE(Waiter::poll([&] { return r->test_flight_of(v.chunk(0).hash)->promoted(); }));
  f->open(v.chunk(0).hash);
  auto got = task.wait();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(text_of(*got), v.range(MiB, MiB + 100));
  EXPECT_EQ(f->gets(v.chunk(0).hash), 1u);
  EXPECT_EQ(f->slice_calls().size(), 1u);
  EXPECT_EQ(r->stats().slices, 0u);
}

TEST_F(ReaderTest, ChunkFailureReachesTheReadThroughToCore) {
  auto v = Version::of({MiB});
  auto f = std::make_shared<ScriptedFetcher>(v);
  auto r = reader_of(v, f);
  f->fail_gets(v.chunk(0).hash, CoreError::not_found("no such chunk"));
  auto got = read(r, 0, MiB);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), CoreError::not_found("no such chunk"));
  EXPECT_FALSE(cache->has(v.chunk(0).hash));
}

TEST_F(ReaderTest, FirstFailingChunkEndsTheReadWithoutWaitingForTheOthers) {
  auto v = Version::of({MiB, MiB});
  auto f = std::make_shared<ScriptedFetcher>(v);
  auto r = reader_of(v, f);
  f->hold(v.chunk(0).hash);
  f->fail_gets(v.chunk(1).hash, CoreError::server(500, "blockgw", "down"));
  auto got = read(r, 0, 2 * MiB);  // chunk 0 is still held at its gate
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), Kind::Server);
  // The abandoned wait gave its unit back; the flight runs on and fills
  // the cache.
  auto held = r->test_flight_of(v.chunk(0).hash);
  ASSERT_TRUE(held);
  EXPECT_TRUE(Waiter::poll([&] { return held->waiters() == 0; }));
  f->open(v.chunk(0).hash);
  ASSERT_TRUE(Waiter::poll([&] { return r->test_flight_count() == 0; }));
  EXPECT_TRUE(cache->has(v.chunk(0).hash));
}

// ---- Mends -------------------------------------------------------------------------

TEST_F(ReaderTest, SpoiledCacheFileIsDeletedAndTheChunkFetched) {
  auto v = Version::of({MiB, MiB});
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& c = v.chunk(i);
    ASSERT_TRUE(cache->put(c.hash, v.chunks.at(c.hash)));
    // Same length, other bytes; then a short file for the second.
    std::ofstream out(cache->chunk_path(c.hash), std::ios::binary | std::ios::trunc);
    std::string junk(i == 0 ? MiB : 10, 'x');
    out << junk;
  }
  auto f = std::make_shared<ScriptedFetcher>(v);
  auto r = reader_of(v, f);
  // Through the range read's cache step.
  auto got = read(r, 0, MiB);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(text_of(*got), v.range(0, MiB));
  EXPECT_EQ(f->gets(v.chunk(0).hash), 1u);
  // Through a flight's cache step.
  auto flight = r->fetch(v.chunk(1), false);
  auto done = wait_flight(flight);
  flight->release_waiter();
  ASSERT_TRUE(done);
  EXPECT_EQ(text_of(*done), v.range(MiB, 2 * MiB));
  EXPECT_EQ(f->gets(v.chunk(1).hash), 1u);
  // The fetched chunks replaced the spoiled files.
  ASSERT_TRUE(Waiter::poll([&] { return r->test_flight_count() == 0; }));
  for (std::size_t i = 0; i < 2; ++i) {
    auto again = cache->get(v.chunk(i).hash);
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(**again, v.chunks.at(v.chunk(i).hash));
  }
}

TEST_F(ReaderTest, AssembleCutsOverlapsAndRefusesGaps) {
  const std::string text = "0123456789abcdefghij";
  auto part = [&](std::uint64_t from, std::uint64_t to) {
    return Part{from, bytes_of(text.substr(from, to - from))};
  };
  struct Case {
    std::vector<Part> parts;
    std::uint64_t start, end;
    std::optional<std::string> want;  // none: integrity error
  };
  const Case cases[] = {
      {{part(0, 20)}, 5, 8, "567"},
      {{part(10, 20), part(0, 12)}, 2, 15, text.substr(2, 13)},
      {{part(0, 8), part(4, 12), part(12, 20)}, 3, 17, text.substr(3, 14)},
      {{part(0, 5), part(8, 20)}, 0, 12, std::nullopt},  // a gap in the middle
      {{part(0, 5)}, 0, 8, std::nullopt},                // short of the end
      {{part(3, 10)}, 0, 8, std::nullopt},               // short of the start
      {{part(0, 4), part(6, 9)}, 2, 8, std::nullopt},
  };
  for (const auto& k : cases) {
    auto got = assemble(k.parts, k.start, k.end);
    if (!k.want) {
      ASSERT_FALSE(got) << k.start << ".." << k.end;
      EXPECT_EQ(got.error().kind(), Kind::Integrity);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(text_of(*got), *k.want);
  }
}

// ---- Access pattern ------------------------------------------------------------------

TEST_F(ReaderTest, PatternContinuesSeeksAndTurnsSequentialAt4MiB) {
  std::vector<std::uint32_t> lens(16, 4 * MiB);
  auto v = Version::shape(lens);
  auto r = reader_of(v, std::make_shared<ScriptedFetcher>(v));
  auto o = r->observe(0, MiB);
  EXPECT_TRUE(o.first);
  EXPECT_TRUE(r->pattern().seeks.empty());
  EXPECT_EQ(o.mode, ReadMode::Unknown);
  o = r->observe(2 * MiB, 3 * MiB);  // exactly 1 MiB beyond: a continuation
  EXPECT_FALSE(o.first);
  EXPECT_EQ(r->pattern().run, 3u * MiB);
  o = r->observe(2 * MiB + 100, 3 * MiB);  // a re-read
  EXPECT_EQ(r->pattern().run, 3u * MiB);
  EXPECT_EQ(o.last_end, 3u * MiB);
  o = r->observe(3 * MiB, 4 * MiB);  // the run reaches 4 MiB
  EXPECT_EQ(o.mode, ReadMode::Sequential);
  EXPECT_TRUE(r->pattern().seeks.empty());
  o = r->observe(5 * MiB + 1, 5 * MiB + 2);  // 1 MiB + 1 beyond: a seek
  EXPECT_EQ(r->pattern().seeks.size(), 1u);
  EXPECT_EQ(r->pattern().run, 1u);
  EXPECT_EQ(o.mode, ReadMode::Unknown);
}

TEST_F(ReaderTest, ThreeSeeksWithin2sTurnRandomOnceAndResetTheWindow) {
  std::vector<std::uint32_t> lens(16, 4 * MiB);
  auto v = Version::shape(lens);
  auto r = reader_of(v, std::make_shared<ScriptedFetcher>(v));
  r->observe(0, MiB);
  auto o = r->observe(20 * MiB, 21 * MiB);
  clock->advance(1500ms);
  o = r->observe(40 * MiB, 41 * MiB);
  EXPECT_EQ(o.mode, ReadMode::Unknown);
  clock->advance(1000ms);  // the first seek is now 2.5 s old
  o = r->observe(10 * MiB, 11 * MiB);
  EXPECT_EQ(o.mode, ReadMode::Unknown);
  o = r->observe(50 * MiB, 51 * MiB);
  EXPECT_EQ(o.mode, ReadMode::Random);
  EXPECT_TRUE(o.turned_random);
  EXPECT_EQ(o.window, 4u * MiB);
  o = r->observe(30 * MiB, 31 * MiB);
  EXPECT_EQ(o.mode, ReadMode::Random);
  EXPECT_FALSE(o.turned_random);
  // Random sticks until a run reaches 4 MiB.
  clock->advance(3s);
  for (std::uint64_t i = 1; i < 4; ++i) o = r->observe(30 * MiB + i * MiB, 31 * MiB + i * MiB);
  EXPECT_EQ(o.mode, ReadMode::Sequential);
}

TEST_F(ReaderTest, WindowDoublesToItsCapAndFollowsTheSpeedLimit) {
  std::vector<std::uint32_t> lens(64, 2 * MiB);
  auto v = Version::shape(lens);
  auto r = reader_of(v, std::make_shared<ScriptedFetcher>(v));
  Observation o;
  std::vector<std::uint64_t> windows;
  for (std::uint64_t i = 0; i < 14; ++i) {
    o = r->observe(i * 2 * MiB, (i + 1) * 2 * MiB);
    windows.push_back(o.window);
  }
  EXPECT_EQ(windows[0], 4u * MiB);  // unknown while the run is short
  EXPECT_EQ(windows[1], 8u * MiB);  // sequential from 4 MiB on, a new chunk
  EXPECT_EQ(windows[4], 64u * MiB);
  EXPECT_EQ(windows.back(), 64u * MiB);
  // A measured speed limits the window to four times it, at least 2 MiB.
  pool->fetched(150'000);
  pool->fetched(150'000);  // 100,000 bytes per second
  o = r->observe(28 * MiB, 30 * MiB);
  EXPECT_EQ(o.window, 2'097'152u);
  clock->advance(4s);
  for (int i = 0; i < 3; ++i) pool->fetched(10'000'000);  // 10,000,000 per second
  for (std::uint64_t i = 15; i < 22; ++i) o = r->observe(i * 2 * MiB, (i + 1) * 2 * MiB);
  EXPECT_EQ(o.window, 40'000'000u);
}

TEST_F(ReaderTest, ReadAheadFetchesTheWindowAndTheTailOfALargeVersion) {
  std::vector<std::uint32_t> lens(12, 2 * MiB);
  auto v = Version::of(lens);  // 24 MiB
  auto f = std::make_shared<ScriptedFetcher>(v);
  auto r = reader_of(v, f);
  ASSERT_TRUE(read(r, 0, 100));  // first read: the last MiB follows
  // The tail, and the read's own chunk in the background.
  ASSERT_TRUE(Waiter::poll([&] { return f->gets(v.chunk(11).hash) == 1 && f->all_gets() == 2; }));
  // Sequential reading: the window beyond the read.
  for (std::uint64_t i = 0; i < 4; ++i) ASSERT_TRUE(read(r, i * MiB, MiB));
  EXPECT_EQ(r->pattern().mode, ReadMode::Sequential);
  ASSERT_TRUE(
      Waiter::poll([&] { return f->gets(v.chunk(3).hash) == 1 && r->test_flight_count() == 0; }));
  EXPECT_EQ(f->gets(v.chunk(4).hash), 0u);  // the window is 4 MiB: chunks 2 and 3
}

TEST_F(ReaderTest, TurningRandomCancelsOnlyFlightsNobodyNeeds) {
  std::vector<std::uint32_t> lens(8, 4 * MiB);
  auto v = Version::of(lens);
  auto f = std::make_shared<ScriptedFetcher>(v);
  auto r = reader_of(v, f);
  for (const auto& c : v.manifest->chunks) f->hold(c.hash);
  // Background flights of chunks 5 and 6; a read waits on chunk 1's.
  auto idle = r->fetch(v.chunk(5), true);
  idle->release_waiter();
  auto waited = spawn_read(r, 4 * MiB, 3 * MiB);  // whole, demand
  ASSERT_TRUE(Waiter::poll([&] { return f->gets(v.chunk(1).hash) == 1; }));
  auto needed = r->test_flight_of(v.chunk(1).hash);
  // A slices wait on chunk 6: answered by the slice; its flight goes on.
  ASSERT_TRUE(read(r, 24 * MiB, 10));
  ASSERT_TRUE(r->test_flight_of(v.chunk(6).hash));
  // Three seeks within 2 s: random; the read cancels what nobody needs.
  ASSERT_TRUE(read(r, 12 * MiB, 10));
  ASSERT_TRUE(read(r, 28 * MiB, 10));
  EXPECT_EQ(r->pattern().mode, ReadMode::Random);
  EXPECT_TRUE(idle->token().is_cancelled());
  EXPECT_TRUE(r->test_flight_of(v.chunk(6).hash) == nullptr ||
              r->test_flight_of(v.chunk(6).hash)->token().is_cancelled());
  EXPECT_FALSE(needed->token().is_cancelled());
  for (const auto& c : v.manifest->chunks) f->open(c.hash);
  auto got = waited.wait();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(text_of(*got), v.range(4 * MiB, 7 * MiB));
  ASSERT_TRUE(Waiter::poll([&] { return r->test_flight_count() == 0; }));
}

TEST_F(ReaderTest, FetcherSlotAsksTheProviderOnlyWithoutATicket) {
  // A provider that fails first and then gives a ticket of an unreachable
  // gateway: the first fetch fails with the provider's error, the next asks
  // again and builds the source.
  struct Provider final : ostravane_blockclient::TicketProvider {
    std::atomic<int> calls{0};
    boost::asio::awaitable<Result<ostravane_blockclient::BlockTicket>> renew() override {
      if (calls.fetch_add(1) == 0) co_return std::unexpected(CoreError::network("offline"));
      co_return ostravane_blockclient::BlockTicket{"http://127.0.0.1:9", "t"};
    }
  };
  auto v = Version::of({100});
  auto provider = std::make_shared<Provider>();
  ostravane_blockclient::BlockClient client(rt);
  auto r = ContentReader::make(v.manifest, cache, pool, client, std::nullopt, provider);
  auto first = rt.block_on(ContentReader::fetcher(r));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), CoreError::network("offline"));
  auto second = rt.block_on(ContentReader::fetcher(r));
  ASSERT_TRUE(second);
  auto third = rt.block_on(ContentReader::fetcher(r));
  ASSERT_TRUE(third);
  EXPECT_EQ(*second, *third);
  EXPECT_EQ(provider->calls.load(), 2);
}

}  // namespace
}  // namespace ostravane_sync::testing
