// The content reader's memory (hot set, slice store), its construction and
// fetcher slot, and what it knows without fetching.

#include "ostravane_sync/reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "ostravane_blockclient/chunk_source.hpp"
#include "ostravane_log/log.hpp"

namespace ostravane_sync {

// Both bounds are clamped, so no call reaches outside the bytes: of 10 bytes, slice(4, 20) gives 6
// and slice(8, 3) gives none. The copy points into the same memory, and no bytes are copied.
SharedBytes SharedBytes::slice(std::size_t from, std::size_t to) const {
  to = std::min(to, size_);
  from = std::min(from, to);
  SharedBytes out = *this;
  out.data_ = data_ + from;
  out.size_ = to - from;
  return out;
}

namespace {

// Lets the reader work against ChunkFetcher alone, so with_fetcher can put another implementation
// in place of a block client's source.
class SourceFetcher final : public ChunkFetcher {
 public:
  explicit SourceFetcher(std::shared_ptr<ostravane_blockclient::ChunkSource> s)
      : source_(std::move(s)) {}
  boost::asio::awaitable<Result<ostravane_cache::Bytes>> get(ChunkRef chunk) override {
    return source_->get(chunk);
  }
  boost::asio::awaitable<Result<ostravane_cache::Bytes>> get_slice(ChunkRef chunk,
                                                                   std::uint32_t start,
                                                                   std::uint32_t end) override {
    return source_->get_slice(chunk, start, end);
  }

 private:
  std::shared_ptr<ostravane_blockclient::ChunkSource> source_;
};

// Prefers the runtime given, then the one current on this thread, then the process-wide one.
ostravane_runtime::Runtime& runtime_or_current(ostravane_runtime::Runtime* rt) {
  if (rt) return *rt;
  if (auto* current = ostravane_runtime::Runtime::current()) return *current;
  return ostravane_runtime::Runtime::process();
}

}  // namespace

std::shared_ptr<ChunkFetcher> source_fetcher(
    std::shared_ptr<ostravane_blockclient::ChunkSource> s) {
  return std::make_shared<SourceFetcher>(std::move(s));
}

// ---- Slice store ----------------------------------------------------------

std::optional<SharedBytes> SliceStore::lookup(const SliceKey& key) {
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->first == key) {
      // A hit moves the entry to the back, which keeps the front the least recently used. erase
      // invalidates the iterator, so the function returns without going on with the loop.
      auto entry = std::move(*it);
      entries.erase(it);
      entries.push_back(std::move(entry));
      return entries.back().second;
    }
  }
  return std::nullopt;
}

void SliceStore::insert(const SliceKey& key, SharedBytes bytes) {
  for (const auto& e : entries) {
    // A slice already stored keeps its place and its bytes, and total is not raised twice.
    if (e.first == key) return;
  }
  total += bytes.size();
  entries.emplace_back(key, std::move(bytes));
  // Drops from the front, the least recently used end. A slice larger than the limit by itself
  // empties the store, itself included.
  while (total > kSliceStoreLimit && !entries.empty()) {
    total -= entries.front().second.size();
    entries.pop_front();
  }
}

// All or nothing: one missing slice gives nullopt, though the slices found before it have already
// been moved to the back. An empty index range gives an empty list, not nullopt.
std::optional<std::vector<Part>> collect_cached_slices(SliceStore& store, const ChunkRef& chunk,
                                                       std::uint32_t first, std::uint32_t last) {
  std::vector<Part> out;
  if (first > last) return out;
  for (std::uint32_t i = first;; ++i) {
    auto bytes = store.lookup({chunk.hash, i});
    if (!bytes) return std::nullopt;
    out.push_back({chunk.offset + std::uint64_t{i} * kSliceSize, std::move(*bytes)});
    // The end is tested before the increment, so a last index of the largest 32-bit value cannot
    // wrap the loop round.
    if (i == last) break;
  }
  return out;
}

// ---- Construction ---------------------------------------------------------

ContentReader::ContentReader(Key, std::shared_ptr<const Manifest> manifest,
                             std::shared_ptr<ostravane_cache::Cache> cache,
                             std::shared_ptr<ReadPool> pool, FetcherSlot slot,
                             ostravane_runtime::Runtime& rt)
    : manifest_(std::move(manifest)),
      cache_(std::move(cache)),
      pool_(std::move(pool)),
      rt_(&rt),
      slot_(std::move(slot)) {}

std::shared_ptr<ContentReader> ContentReader::make(
    std::shared_ptr<const Manifest> manifest, std::shared_ptr<ostravane_cache::Cache> cache,
    std::shared_ptr<ReadPool> pool, ostravane_blockclient::BlockClient client,
    std::optional<ostravane_blockclient::BlockTicket> ticket,
    std::shared_ptr<ostravane_blockclient::TicketProvider> provider) {
  // Taken before client is moved into the slot below.
  auto& rt = client.runtime();
  return std::make_shared<ContentReader>(
      Key{}, std::move(manifest), std::move(cache), std::move(pool),
      FetcherSlot(Unbuilt{std::move(ticket), std::move(client), std::move(provider)}), rt);
}

// The slot starts out filled, so fetcher() returns this object and never asks for a ticket.
std::shared_ptr<ContentReader> ContentReader::with_fetcher(
    std::shared_ptr<const Manifest> manifest, std::shared_ptr<ostravane_cache::Cache> cache,
    std::shared_ptr<ReadPool> pool, std::shared_ptr<ChunkFetcher> fetcher,
    ostravane_runtime::Runtime* rt) {
  return std::make_shared<ContentReader>(Key{}, std::move(manifest), std::move(cache),
                                         std::move(pool), FetcherSlot(std::move(fetcher)),
                                         runtime_or_current(rt));
}

boost::asio::awaitable<Result<std::shared_ptr<ChunkFetcher>>> ContentReader::fetcher(
    std::shared_ptr<ContentReader> self) {
  // Held across the ticket renewal below, so readers arriving together build one source and the
  // later ones find it ready.
  auto guard = co_await self->fetcher_lock_.lock();
  if (auto* ready = std::get_if<std::shared_ptr<ChunkFetcher>>(&self->slot_)) {
    std::shared_ptr<ChunkFetcher> out = *ready;
    co_return out;
  }
  auto& unbuilt = std::get<Unbuilt>(self->slot_);
  // The given ticket is used once. If renewing fails, the slot stays unbuilt without a ticket, and
  // the next call tries the provider again.
  auto ticket = std::exchange(unbuilt.ticket, std::nullopt);
  if (!ticket) {
    auto provider = unbuilt.provider;
    auto renewed = co_await provider->renew();
    if (!renewed) co_return std::unexpected(renewed.error());
    ticket = std::move(*renewed);
  }
  auto source = unbuilt.client.chunk_source(std::move(*ticket), unbuilt.provider);
  std::shared_ptr<ChunkFetcher> out = source_fetcher(std::move(source));
  // Assigning replaces the Unbuilt value that unbuilt refers to, so that reference must not be
  // used after this line.
  self->slot_ = out;
  co_return out;
}

// ---- Hot set --------------------------------------------------------------

std::optional<SharedBytes> ContentReader::hot_get(const ChunkHash& hash) {
  std::lock_guard lock(hot_mu_);
  for (auto it = hot_.begin(); it != hot_.end(); ++it) {
    if (it->first == hash) {
      // Same rule as in the slice store: a hit goes to the back, so hot_put drops the chunk unused
      // for longest. The limit here is a number of chunks, not bytes.
      auto entry = std::move(*it);
      hot_.erase(it);
      hot_.push_back(std::move(entry));
      return hot_.back().second;
    }
  }
  return std::nullopt;
}

void ContentReader::hot_put(const ChunkHash& hash, SharedBytes bytes) {
  std::lock_guard lock(hot_mu_);
  for (const auto& e : hot_) {
    // The same hash means the same bytes, so the entry already here stays, without moving to the
    // back.
    if (e.first == hash) return;
  }
  hot_.emplace_back(hash, std::move(bytes));
  while (hot_.size() > kHotChunks) hot_.pop_front();
}

// Leaves the order alone, so checks by schedule_ahead and local_end do not keep a chunk in the hot
// set.
bool ContentReader::hot_has(const ChunkHash& hash) const {
  std::lock_guard lock(hot_mu_);
  return std::any_of(hot_.begin(), hot_.end(), [&](const auto& e) { return e.first == hash; });
}

std::vector<ChunkHash> ContentReader::test_hot_order() const {
  std::lock_guard lock(hot_mu_);
  std::vector<ChunkHash> out;
  for (const auto& e : hot_) out.push_back(e.first);
  return out;
}

// ---- Slices ----------------------------------------------------------------

std::optional<std::vector<Part>> ContentReader::cached_slices(const ChunkRef& chunk,
                                                              std::uint32_t start,
                                                              std::uint32_t end) {
  const std::uint32_t first = start >> kSliceShift;
  // end is exclusive and must be above 0; a range ending exactly on a slice boundary does not take
  // in the next slice.
  const std::uint32_t last = (end - 1) >> kSliceShift;
  // Held over the whole collection, so no insert can evict a slice between two lookups.
  std::lock_guard lock(slices_mu_);
  return collect_cached_slices(slices_, chunk, first, last);
}

void ContentReader::slice_put(const SliceKey& key, SharedBytes bytes) {
  std::lock_guard lock(slices_mu_);
  slices_.insert(key, std::move(bytes));
}

std::vector<SliceKey> ContentReader::test_slice_order() const {
  std::lock_guard lock(slices_mu_);
  std::vector<SliceKey> out;
  for (const auto& e : slices_.entries) out.push_back(e.first);
  return out;
}

std::uint64_t ContentReader::test_slice_total() const {
  std::lock_guard lock(slices_mu_);
  return slices_.total;
}

// ---- What is here without a fetch ---------------------------------------------

std::uint64_t ContentReader::local_end(std::uint64_t start, std::uint64_t end) const {
  // Moves over whole chunks held in the hot set or the cache index and stops at the first one
  // missing; stored slices do not count. With 4 MiB chunks and the first two here, 1 to 10 MiB
  // gives 8 MiB.
  std::uint64_t p = start;
  for (const auto& c : manifest_->locate(start, std::min(end, manifest_->size))) {
    if (!hot_has(c.hash) && !cache_->has(c.hash)) break;
    p = c.offset + c.len;
  }
  // The last chunk may reach past end, so the result is held between start and end; a missing
  // first chunk gives start.
  return std::max(start, std::min(end, p));
}

std::uint64_t ContentReader::test_cached_bytes() const {
  std::uint64_t lacking = 0;
  for (const auto& c : cache_->missing(*manifest_)) lacking += c.len;
  // Guards the unsigned subtraction, giving 0 when the missing chunks add up to the full size or
  // more.
  return manifest_->size > lacking ? manifest_->size - lacking : 0;
}

// ---- Counters ----------------------------------------------------------------

void ContentReader::cancelled() {
  std::lock_guard lock(stats_mu_);
  ++stats_.cancelled;
}

void ContentReader::count_chunk(std::uint64_t bytes) {
  std::lock_guard lock(stats_mu_);
  ++stats_.chunks;
  stats_.chunk_bytes += bytes;
}

void ContentReader::count_slice(std::uint64_t bytes) {
  std::lock_guard lock(stats_mu_);
  ++stats_.slices;
  stats_.slice_bytes += bytes;
}

ReadStats ContentReader::stats() const {
  std::lock_guard lock(stats_mu_);
  return stats_;
}

// ---- Errors and cache reads ---------------------------------------------------

CoreError to_core(const FlightError& e) {
  using Kind = CoreError::Kind;
  // Tested before the error pointer is dereferenced, since a cancelled flight is reported without
  // looking at its error.
  if (e.cancelled()) return CoreError::other("read cancelled");
  const CoreError& err = *e.error;
  switch (err.kind()) {
    case Kind::NotSignedIn:
    case Kind::Unauthorized:
    case Kind::NotFound:
    case Kind::PermissionDenied:
    case Kind::Server:
    case Kind::Network:
    case Kind::Integrity:
      return err;
    // Rebuilt from the description and OS code, so callers can still read the code; without I/O
    // details the plain message stands in.
    case Kind::Io: {
      const auto* io = err.io_error();
      return CoreError::io(ostravane_types::error::IoError{io ? io->description : err.message(),
                                                           io ? io->os_code : std::nullopt});
    }
    default:
      // The remaining kinds keep only their text, so callers cannot tell them apart by kind.
      return CoreError::other(err.to_string());
  }
}

// Reads and hashes a whole chunk, which is why read_range runs it on the blocking pool. Every
// failure comes back as nullopt, and the caller then fetches the chunk.
std::optional<ostravane_cache::Bytes> read_checked(ostravane_cache::Cache& cache,
                                                   const ChunkRef& chunk) {
  auto got = cache.get(chunk.hash);
  // A failed cache read and a chunk that is not there are treated alike.
  if (!got || !*got) return std::nullopt;
  auto& bytes = **got;
  // The length is compared first, so a truncated chunk is turned down without hashing it.
  if (bytes.size() == chunk.len &&
      ChunkHash::of(std::span<const std::uint8_t>(bytes)) == chunk.hash) {
    return std::move(bytes);
  }
  // A spoiled file under the chunk's name: it goes, and the chunk is
  // fetched again.
  ostravane_log::warn(kReaderLogTarget, "cached chunk spoiled; fetching it again",
                      {{"chunk", chunk.hash.to_hex()}, {"len", bytes.size()}});
  ::unlink(cache.chunk_path(chunk.hash).c_str());
  // Removes the chunk from the index as well as from disk; otherwise has() could go on sending
  // reads to a file that is gone.
  cache.forget(chunk.hash);
  return std::nullopt;
}

}  // namespace ostravane_sync
