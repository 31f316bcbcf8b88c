#pragma once
// The content reader: byte ranges of one version whose content is not (or
// not wholly) on this machine, served with low latency.
//
// Each version's reader keeps in memory
//   - the hot set: the 8 most recently used whole chunks;
//   - the slice store: recently fetched 256 KiB slices of chunks, 32 MiB in all;
//   - the flights: whole-chunk fetches in progress, one per chunk, which
//     every read of that chunk joins; a flight started by read-ahead is
//     promoted when a read comes to need it;
//   - the slice reads in progress, shared the same way;
//   - the access pattern that drives read-ahead;
//   - five counters.
//
// A chunk comes from the chunk cache when it is there (length and hash
// checked: a spoiled file is deleted and the chunk fetched), otherwise from
// the reader's ChunkFetcher: the block gateway's ChunkSource, built on first
// use from a ticket, or a fetcher given at construction. Fetched chunks are
// written to the cache for every other reader and process.
//
// Every fetch takes a permit of the engine's ReadPool: demand fetches take
// whichever of a `reserved` or `shared` permit comes first, read-ahead only
// `shared` ones, and at most six read-ahead flights of one reader queue for
// them at once (the others wait for one of the reader's six slots).
//
//   auto reader = ContentReader::with_fetcher(manifest, cache, pool, fetcher);
//   auto bytes = co_await SyncEngine::read_range(reader, offset, length);
//
// Locks (flights, slice flights, slices, hot, pattern, stats) are blocking
// mutexes held for in-memory work only; the only nesting is the pool's
// sample lock taken under `pattern`. The fetcher slot's lock is awaited and
// held across a ticket renewal, so only one task builds the gateway source.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_blockclient/block_client.hpp"
#include "ostravane_blockclient/ticket.hpp"
#include "ostravane_cache/buffers.hpp"
#include "ostravane_cache/cache.hpp"
#include "ostravane_runtime/clock.hpp"
#include "ostravane_runtime/runtime.hpp"
#include "ostravane_runtime/sync.hpp"
#include "ostravane_runtime/watch.hpp"
#include "ostravane_sync/read_pool.hpp"
#include "ostravane_sync/write_turns.hpp"
#include "ostravane_types/error.hpp"
#include "ostravane_types/manifest.hpp"

namespace ostravane_sync {

using ostravane_types::CoreError;
using ostravane_types::Result;
using ostravane_types::hash::ChunkHash;
using ostravane_types::manifest::ChunkRef;
using ostravane_types::manifest::Manifest;

inline constexpr std::string_view kReaderLogTarget = "ostravane_sync::reader";

inline constexpr std::uint32_t kSliceSize = 262'144;  // 2^18
inline constexpr std::uint32_t kSliceShift = 18;
inline constexpr std::size_t kHotChunks = 8;
inline constexpr std::uint64_t kSliceStoreLimit = 33'554'432;  // 32 MiB
inline constexpr std::size_t kAheadSlots = 6;
// Fetched chunks one reader writes into the chunk cache at once. Each write
// ends with the file synced, which a busy disk makes slow: unbounded, the
// writes of a fast sequential read filled the blocking pool, and the
// reader's own reads from the cache queued behind them. Two at a time were
// too few: the writes of a sequential read ended 1.3-1.7 s after its last
// read, and the chunks waiting for them held their buffers meanwhile (twice
// the page faults, a third more CPU per read of 256 MiB than with four).
// Which waiting chunk goes next: write_turns.hpp.
inline constexpr std::size_t kCacheWrites = 4;

// Immutable bytes shared by reference count: a copy, or a sub-range, shares
// the memory it was taken from. When the last holder goes, a chunk-sized
// buffer goes back to the process's BufferShelf for the next chunk body.
class SharedBytes {
 public:
  SharedBytes() = default;
  explicit SharedBytes(std::vector<std::uint8_t> bytes)
      : owner_(new std::vector<std::uint8_t>(std::move(bytes)), give_back),
        data_(owner_->data()),
        size_(owner_->size()) {}

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }
  // Bytes [from, to) of this buffer, sharing its memory; both cut to its size.
  SharedBytes slice(std::size_t from, std::size_t to) const;
  // Whether both share one allocation.
  bool shares_memory_with(const SharedBytes& other) const {
    return owner_ && owner_ == other.owner_;
  }

 private:
  // The buffer was made non-const (in the constructor), so it may be moved
  // out once nobody holds it.
  static void give_back(const std::vector<std::uint8_t>* buffer) {
    auto* own = const_cast<std::vector<std::uint8_t>*>(buffer);
    ostravane_cache::BufferShelf::process().give(std::move(*own));
    delete own;
  }

  std::shared_ptr<const std::vector<std::uint8_t>> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Where a reader takes the chunks that neither its memory nor the cache
// holds. The fetcher must outlive the operations it returns; the reader
// holds it by a shared reference across every call.
class ChunkFetcher {
 public:
  virtual ~ChunkFetcher() = default;
  virtual boost::asio::awaitable<Result<ostravane_cache::Bytes>> get(ChunkRef chunk) = 0;
  // Bytes [start, end) of the chunk.
  virtual boost::asio::awaitable<Result<ostravane_cache::Bytes>> get_slice(ChunkRef chunk,
                                                                           std::uint32_t start,
                                                                           std::uint32_t end) = 0;
};

// The block gateway's ChunkSource as a fetcher.
std::shared_ptr<ChunkFetcher> source_fetcher(std::shared_ptr<ostravane_blockclient::ChunkSource> s);

// How a flight failed: cancelled (no error), or the fetch's error.
struct FlightError {
  std::shared_ptr<const CoreError> error;  // null: cancelled
  bool cancelled() const { return error == nullptr; }
};
using FlightResult = std::expected<SharedBytes, FlightError>;
using SliceResult = std::expected<SharedBytes, std::shared_ptr<const CoreError>>;

// A value published once; any number of tasks wait for it, and those that
// come late see it at once. Waiters of a value dropped unpublished get
// nothing.
template <typename T>
class Once {
 public:
  Once() : tx_(ostravane_runtime::watch<std::optional<T>>(std::nullopt).first) {}
  void publish(T value) { tx_.set(std::move(value)); }
  std::optional<T> peek() const { return tx_.get(); }
  // The value once published; nothing when the Once is gone unpublished.
  static boost::asio::awaitable<std::optional<T>> wait(std::shared_ptr<Once> self);

 private:
  ostravane_runtime::WatchSender<std::optional<T>> tx_;
};

// One whole-chunk fetch that every reader of the chunk shares.
class Flight {
 public:
  explicit Flight(bool promoted) : promoted_(promoted) {}

  // The fetch's result, once published; cancelled when the flight was
  // dropped unpublished.
  static boost::asio::awaitable<FlightResult> wait(std::shared_ptr<Flight> self);
  // A demand read needs this chunk: a read-ahead flight stops waiting for
  // a read-ahead slot and competes for demand permits.
  void promote();
  bool promoted() const { return promoted_.load(); }

  void add_waiter() { waiters_.fetch_add(1); }
  // Gives back one waiter unit (the caller's own, from fetch()).
  void release_waiter() { waiters_.fetch_sub(1); }
  std::size_t waiters() const { return waiters_.load(); }

  const ostravane_runtime::CancellationToken& token() const { return token_; }
  // The promotion signal. Promotion happens once, so the signal is a latch:
  // a wake-up given while nobody waits stays pending.
  const ostravane_runtime::CancellationToken& notify() const { return notify_; }
  const std::shared_ptr<Once<FlightResult>>& result() const { return tx_; }

 private:
  std::shared_ptr<Once<FlightResult>> tx_ = std::make_shared<Once<FlightResult>>();
  ostravane_runtime::CancellationToken token_;
  ostravane_runtime::CancellationToken notify_;
  std::atomic<std::size_t> waiters_{1};
  std::atomic<bool> promoted_;
};

// Gives back one waiter unit of a flight when it goes: a wait that ends,
// fails or is abandoned leaves the flight to cancel_ahead.
class FlightHold {
 public:
  FlightHold() = default;
  explicit FlightHold(std::shared_ptr<Flight> f) : flight_(std::move(f)) {}
  FlightHold(FlightHold&& o) noexcept : flight_(std::move(o.flight_)) {}
  FlightHold& operator=(FlightHold&& o) noexcept {
    reset();
    flight_ = std::move(o.flight_);
    return *this;
  }
  ~FlightHold() { reset(); }
  void reset() {
    if (flight_) flight_->release_waiter();
    flight_.reset();
  }
  const std::shared_ptr<Flight>& get() const { return flight_; }

 private:
  std::shared_ptr<Flight> flight_;
};

using PendingSlice = Once<SliceResult>;

struct ReadStats {
  std::uint64_t chunks = 0;  // whole chunks fetched through the fetcher
  std::uint64_t chunk_bytes = 0;
  std::uint64_t slices = 0;  // slices fetched through the fetcher
  std::uint64_t slice_bytes = 0;
  std::uint64_t cancelled = 0;  // flights ended by cancellation
  bool operator==(const ReadStats&) const = default;
};

enum class ReadMode : std::uint8_t { Unknown = 0, Sequential = 1, Random = 2 };

// The result of one observed read.
struct Observation {
  std::uint64_t window = 0;
  std::uint64_t last_end = 0;
  ReadMode mode = ReadMode::Unknown;
  bool first = false;
  bool turned_random = false;
  bool operator==(const Observation&) const = default;
};

struct AccessPattern {
  std::deque<ostravane_runtime::Clock::time_point> seeks;
  std::uint64_t last_end = 0;
  std::uint64_t run = 0;
  std::uint64_t threshold = 4'194'304;
  std::uint64_t total = 0;
  ReadMode mode = ReadMode::Unknown;
  std::uint64_t window = 4'194'304;
  std::uint64_t last_chunk = 0;
  bool observed = false;
};

// A piece of a read: version bytes from `offset` on.
struct Part {
  std::uint64_t offset = 0;
  SharedBytes bytes;
};

// The slice store: (hash, index) → bytes, least recently used first.
struct SliceKey {
  ChunkHash hash;
  std::uint32_t index = 0;
  bool operator==(const SliceKey&) const = default;
};
struct SliceKeyHash {
  std::size_t operator()(const SliceKey& k) const noexcept {
    return std::hash<ChunkHash>{}(k.hash) ^ (std::size_t{k.index} * 0x9e3779b97f4a7c15ull);
  }
};
struct SliceStore {
  std::deque<std::pair<SliceKey, SharedBytes>> entries;
  std::uint64_t total = 0;  // the sum of the stored lengths

  // A hit moves the entry to the most recently used end.
  std::optional<SharedBytes> lookup(const SliceKey& key);
  // A key held already keeps its bytes; otherwise the least recently used
  // entries go until the total is back within 32 MiB.
  void insert(const SliceKey& key, SharedBytes bytes);
};

// The slices first..last (inclusive) of `chunk`, each at its offset in the
// version, all or none; the store is locked by the caller. Looked-up hits
// are refreshed even when a later slice is missing. first > last: an empty
// list.
std::optional<std::vector<Part>> collect_cached_slices(SliceStore& store, const ChunkRef& chunk,
                                                       std::uint32_t first, std::uint32_t last);

class ContentReader : public std::enable_shared_from_this<ContentReader> {
  struct Key {};

 public:
  // Over the block gateway: the source is built on first use from `ticket`
  // (or, when none, from one `provider` issues) and then shared by every
  // fetch of this reader. Runs on the client's runtime.
  static std::shared_ptr<ContentReader> make(
      std::shared_ptr<const Manifest> manifest, std::shared_ptr<ostravane_cache::Cache> cache,
      std::shared_ptr<ReadPool> pool, ostravane_blockclient::BlockClient client,
      std::optional<ostravane_blockclient::BlockTicket> ticket,
      std::shared_ptr<ostravane_blockclient::TicketProvider> provider);
  // Over a fetcher of the caller's, on `rt` (the calling thread's runtime,
  // else the process runtime, when null).
  static std::shared_ptr<ContentReader> with_fetcher(std::shared_ptr<const Manifest> manifest,
                                                     std::shared_ptr<ostravane_cache::Cache> cache,
                                                     std::shared_ptr<ReadPool> pool,
                                                     std::shared_ptr<ChunkFetcher> fetcher,
                                                     ostravane_runtime::Runtime* rt = nullptr);

  struct Unbuilt {
    std::optional<ostravane_blockclient::BlockTicket> ticket;
    ostravane_blockclient::BlockClient client;
    std::shared_ptr<ostravane_blockclient::TicketProvider> provider;
  };
  using FetcherSlot = std::variant<Unbuilt, std::shared_ptr<ChunkFetcher>>;

  ContentReader(Key, std::shared_ptr<const Manifest> manifest,
                std::shared_ptr<ostravane_cache::Cache> cache, std::shared_ptr<ReadPool> pool,
                FetcherSlot slot, ostravane_runtime::Runtime& rt);
  ContentReader(const ContentReader&) = delete;
  ContentReader& operator=(const ContentReader&) = delete;

  const Manifest& manifest() const { return *manifest_; }
  const std::shared_ptr<ostravane_cache::Cache>& cache() const { return cache_; }
  const std::shared_ptr<ReadPool>& pool() const { return pool_; }
  ostravane_runtime::Runtime& runtime() const { return *rt_; }
  ostravane_runtime::Semaphore& ahead_slots() { return ahead_slots_; }
  WriteTurns& cache_writes() { return cache_writes_; }

  // ---- Flights ------------------------------------------------------------

  // The flight of the chunk, joined when one runs and is not cancelled,
  // else started (replacing a cancelled one, which runs to its end alone).
  // The caller owns one waiter unit and gives it back when it stops
  // waiting. A demand fetch (`ahead` false) promotes a flight it joins.
  // Runs on the reader's runtime.
  std::shared_ptr<Flight> fetch(const ChunkRef& chunk, bool ahead);
  // The flight in the map for this hash, if any (for tests and diagnostics).
  std::shared_ptr<Flight> test_flight_of(const ChunkHash& hash) const;
  std::size_t test_flight_count() const;

  // The shared read of one slice: from the store at once, joined when one
  // runs, else started; it runs to its end even when nobody waits.
  std::shared_ptr<PendingSlice> fetch_slice(const ChunkRef& chunk, std::uint32_t index);

  // The fetcher, built on first use. A provider that fails fails this call;
  // the next one asks again.
  static boost::asio::awaitable<Result<std::shared_ptr<ChunkFetcher>>> fetcher(
      std::shared_ptr<ContentReader> self);

  // ---- Memory -----------------------------------------------------------

  std::optional<SharedBytes> hot_get(const ChunkHash& hash);
  void hot_put(const ChunkHash& hash, SharedBytes bytes);
  bool hot_has(const ChunkHash& hash) const;
  // Hashes of the hot set, least recently used first.
  std::vector<ChunkHash> test_hot_order() const;

  // The slices covering [start, end) of the chunk (0 <= start < end), all
  // or none.
  std::optional<std::vector<Part>> cached_slices(const ChunkRef& chunk, std::uint32_t start,
                                                 std::uint32_t end);
  void slice_put(const SliceKey& key, SharedBytes bytes);
  // Keys of the slice store, least recently used first, and its total.
  std::vector<SliceKey> test_slice_order() const;
  std::uint64_t test_slice_total() const;

  // The end of the part of [start, end) that is here without a fetch (hot
  // or cached chunks from `start` on).
  std::uint64_t local_end(std::uint64_t start, std::uint64_t end) const;
  // Bytes of the version in the chunk cache. Blocks on the disk.
  std::uint64_t test_cached_bytes() const;

  void cancelled();
  ReadStats stats() const;
  void count_chunk(std::uint64_t bytes);
  void count_slice(std::uint64_t bytes);

  // ---- Access pattern and read-ahead ---------------------------------------

  // Records one read of [start, end), start < end.
  Observation observe(std::uint64_t start, std::uint64_t end);
  AccessPattern pattern() const;
  // Starts background fetches: the last MiB on the first read of a version
  // of 16 MiB or more, and the window beyond the read while sequential.
  void schedule_ahead(const Observation& o);
  // Cancels the flights that nobody waits for and no read needs.
  void cancel_ahead();

 private:
  friend boost::asio::awaitable<void> run_flight(std::shared_ptr<ContentReader>, ChunkRef,
                                                 std::shared_ptr<Flight>, bool);
  friend boost::asio::awaitable<void> run_slice(std::shared_ptr<ContentReader>, ChunkRef,
                                                std::uint32_t, std::shared_ptr<PendingSlice>);

  std::shared_ptr<const Manifest> manifest_;
  std::shared_ptr<ostravane_cache::Cache> cache_;
  std::shared_ptr<ReadPool> pool_;
  ostravane_runtime::Runtime* rt_;
  ostravane_runtime::Semaphore ahead_slots_{kAheadSlots};
  // Handed on by the end of the current run of reading (the pattern's
  // `last_end`).
  WriteTurns cache_writes_{kCacheWrites, [this] {
                             std::lock_guard lock(pattern_mu_);
                             return pattern_.last_end;
                           }};

  ostravane_runtime::AsyncMutex fetcher_lock_;
  FetcherSlot slot_;  // under fetcher_lock_

  mutable std::mutex flights_mu_;
  std::unordered_map<ChunkHash, std::shared_ptr<Flight>> flights_;
  mutable std::mutex slice_flights_mu_;
  std::unordered_map<SliceKey, std::shared_ptr<PendingSlice>, SliceKeyHash> slice_flights_;
  mutable std::mutex slices_mu_;
  SliceStore slices_;
  mutable std::mutex hot_mu_;
  std::deque<std::pair<ChunkHash, SharedBytes>> hot_;
  mutable std::mutex pattern_mu_;
  AccessPattern pattern_;
  mutable std::mutex stats_mu_;
  ReadStats stats_;
};

// A flight's failure as the reader's callers see it: cancelled is the
// plain-message "read cancelled"; not signed in, unauthorized, not found,
// permission denied, server, network and integrity errors stay as they are;
// an io error keeps its kind and text; anything else becomes a plain
// message with its display text.
CoreError to_core(const FlightError& e);

// Reads a chunk from the cache and checks its length and hash; a file that
// fails the check is deleted and forgotten (the chunk is then absent).
// Blocks on the disk; read errors count as absent.
std::optional<ostravane_cache::Bytes> read_checked(ostravane_cache::Cache& cache,
                                                   const ChunkRef& chunk);

// ---- The range read's steps ----------------------------------------------

// How one missing chunk is waited for: the whole flight, or the flight
// raced against the slices covering [start, end) of the chunk.
struct WholeWait {};
struct SlicesWait {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};
using WaitKind = std::variant<WholeWait, SlicesWait>;

// Waits for one chunk's bytes; gives back the waiter unit of `flight`.
boost::asio::awaitable<Result<std::vector<Part>>> wait_part(std::shared_ptr<ContentReader> reader,
                                                            ChunkRef chunk, FlightHold flight,
                                                            WaitKind kind);

// The slices covering [start, end) of the chunk, in slice order.
boost::asio::awaitable<std::expected<std::vector<Part>, std::shared_ptr<const CoreError>>>
fetch_slices(std::shared_ptr<ContentReader> reader, ChunkRef chunk, std::uint32_t start,
             std::uint32_t end);

// The bytes of [start, end) from parts that cover it (they may overlap and
// stick out of the range). One part gives a sub-range of its buffer without
// a copy. Parts that leave a gap give the integrity error
// "read assembled {n} of {m} bytes".
Result<SharedBytes> assemble(std::vector<Part> parts, std::uint64_t start, std::uint64_t end);

}  // namespace ostravane_sync
