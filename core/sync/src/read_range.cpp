// The range read: each chunk of the range from the quickest place that has
// it (hot set, chunk cache, slice store, a fetch), whole chunks or only the
// 256 KiB slices a small random read touches, then read-ahead.

#include <algorithm>
#include <exception>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ostravane_log/log.hpp"
#include "ostravane_runtime/select.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_sync/reader.hpp"

namespace ostravane_sync {

namespace {

// Carries a wait's error out of a parallel group, whose first failure
// cancels the others.
struct WaitFailed : std::exception {
  explicit WaitFailed(CoreError e) : error(std::move(e)) {}
  const char* what() const noexcept override { return "wait failed"; }
  CoreError error;
};

// An error returned as a value would look like success to the parallel group. Throwing it makes
// wait_for_one_error see a failure and cancel the rest.
template <typename T>
boost::asio::awaitable<T> or_throw(boost::asio::awaitable<Result<T>> work) {
  Result<T> r = co_await std::move(work);
  if (!r) throw WaitFailed(std::move(r.error()));
  T out = std::move(*r);
  co_return out;
}

// Runs every wait at once; the first error (in time) ends the whole with
// that error and cancels the others. Values in the order given.
template <typename T>
boost::asio::awaitable<Result<std::vector<T>>> all_or_first_error(
    std::vector<boost::asio::awaitable<Result<T>>> works) {
  namespace asio = boost::asio;
  std::vector<T> out;
  // Reached when a read found all its bytes in memory or in the cache: no waits give an empty
  // list.
  if (works.empty()) co_return out;
  if (works.size() == 1) {
    // Nothing to run beside it: awaited in place, without the tasks and
    // the group (each a hand-off between threads on its way back). It ends
    // as in the group: an exception is "read cancelled".
    std::optional<Result<T>> only;
    try {
      only.emplace(co_await std::move(works.front()));
    } catch (...) {
    }
    // Cancellation of this coroutine itself leaves as an exception. Only when that is ruled out
    // does an empty result become the "read cancelled" error.
    co_await ostravane_runtime::throw_if_cancelled();
    if (!only) co_return std::unexpected(CoreError::other("read cancelled"));
    if (!*only) co_return std::unexpected(std::move(only->error()));
    out.push_back(std::move(**only));
    co_return out;
  }
  auto ex = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(ex, or_throw<T>(std::move(works.front())), asio::deferred));
  // Deferred operations start only when the group launches them. The decltype above is
  // unevaluated, so it moves nothing out of works.
  std::vector<Op> ops;
  ops.reserve(works.size());
  for (auto& w : works)
    ops.push_back(asio::co_spawn(ex, or_throw<T>(std::move(w)), asio::deferred));
  auto [order, errors, values] =
      co_await asio::experimental::make_parallel_group(std::move(ops))
          .async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
  co_await ostravane_runtime::throw_if_cancelled();
  // order lists the waits as they finished, so the first WaitFailed met here is the earliest real
  // failure. With order {2, 0, 1} and a WaitFailed in 2, its error is returned and the others are
  // not looked at.
  for (std::size_t i : order) {
    if (!errors[i]) continue;
    try {
      std::rethrow_exception(errors[i]);
    } catch (const WaitFailed& f) {
      co_return std::unexpected(f.error);
    } catch (...) {
      // cancelled by the failure that came first
    }
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Reached only when no wait failed with a WaitFailed; an exception of another kind still
    // leaves a hole in the values, so the whole read is given up.
    if (errors[i]) co_return std::unexpected(CoreError::other("read cancelled"));
    out.push_back(std::move(values[i]));
  }
  co_return out;
}

using SlicesOutcome = std::expected<std::vector<Part>, std::shared_ptr<const CoreError>>;

// Turns a pending slice into a part placed at its offset in the file. A wait that ends without a
// result becomes "read cancelled"; a failure is copied out of its shared error.
boost::asio::awaitable<Result<Part>> slice_part(std::shared_ptr<PendingSlice> pending,
                                                std::uint64_t offset) {
  std::optional<SliceResult> r = co_await PendingSlice::wait(std::move(pending));
  if (!r) co_return std::unexpected(CoreError::other("read cancelled"));
  if (!*r) co_return std::unexpected(*r->error());
  co_return Part{offset, std::move(**r)};
}

// The race of a slices wait.
struct FlightDone {
  FlightResult result;
};
struct SlicesDone {
  SlicesOutcome result;
};
using Race = std::variant<FlightDone, SlicesDone>;

// This and slices_arm wrap their results in one variant, because select needs arms of the same
// type and the caller must tell which of them finished.
boost::asio::awaitable<Race> flight_arm(std::shared_ptr<Flight> f) {
  FlightResult r = co_await Flight::wait(std::move(f));
  co_return Race{FlightDone{std::move(r)}};
}

boost::asio::awaitable<Race> slices_arm(std::shared_ptr<ContentReader> reader, ChunkRef chunk,
                                        std::uint32_t start, std::uint32_t end) {
  SlicesOutcome r = co_await fetch_slices(std::move(reader), chunk, start, end);
  co_return Race{SlicesDone{std::move(r)}};
}

// The whole kind's wait: the flight, and once more a fresh flight when the
// first was cancelled.
boost::asio::awaitable<Result<std::vector<Part>>> wait_whole(std::shared_ptr<ContentReader> reader,
                                                             ChunkRef chunk, FlightHold hold) {
  FlightResult r = co_await Flight::wait(hold.get());
  if (!r && r.error().cancelled()) {
    // The fresh flight is taken before the hold on the cancelled one is dropped. There is only
    // this one retry: a second cancellation falls through to to_core and becomes "read cancelled".
    FlightHold again(reader->fetch(chunk, false));
    hold.reset();
    r = co_await Flight::wait(again.get());
  }
  if (!r) co_return std::unexpected(to_core(r.error()));
  // The part covers the whole chunk even if the read wants a piece of it; assemble cuts it to the
  // range.
  co_return std::vector<Part>{Part{chunk.offset, std::move(*r)}};
}

}  // namespace

boost::asio::awaitable<std::expected<std::vector<Part>, std::shared_ptr<const CoreError>>>
fetch_slices(std::shared_ptr<ContentReader> reader, ChunkRef chunk, std::uint32_t start,
             std::uint32_t end) {
  const std::uint32_t first = start >> kSliceShift;
  // start and end count from the chunk's beginning and end is exclusive, so end must be above 0 or
  // the subtraction wraps. With 256 KiB slices, 300 KiB to 600 KiB gives slices 1 and 2.
  const std::uint32_t last = (end - 1) >> kSliceShift;
  std::vector<boost::asio::awaitable<Result<Part>>> waits;
  for (std::uint32_t i = first; i <= last; ++i) {
    // fetch_slice is called for each slice in this loop, before anything is awaited. The index is
    // widened to 64 bits before the multiplication so that the offset is not computed in 32 bits.
    waits.push_back(
        slice_part(reader->fetch_slice(chunk, i), chunk.offset + std::uint64_t{i} * kSliceSize));
  }
  Result<std::vector<Part>> parts = co_await all_or_first_error(std::move(waits));
  if (!parts) co_return std::unexpected(std::make_shared<const CoreError>(parts.error()));
  std::vector<Part> out = std::move(*parts);
  co_return out;
}

// Waits for one chunk's share of a read and owns the hold on its flight meanwhile. A whole wait
// follows the flight alone; a slices wait races the flight against the slices and takes the first
// that succeeds, falling back to the other when the first to finish has failed.
boost::asio::awaitable<Result<std::vector<Part>>> wait_part(std::shared_ptr<ContentReader> reader,
                                                            ChunkRef chunk, FlightHold flight,
                                                            WaitKind kind) {
  if (std::holds_alternative<WholeWait>(kind)) {
    auto r = co_await wait_whole(std::move(reader), chunk, std::move(flight));
    co_return r;
  }
  const auto span = std::get<SlicesWait>(kind);
  // The flight is started first, so of both ready at once the flight wins.
  auto chunk_arm = flight_arm(flight.get());
  auto slice_arm = slices_arm(reader, chunk, span.start, span.end);
  auto wakes =
      co_await ostravane_runtime::select<Race>(0, std::move(chunk_arm), std::move(slice_arm));
  // Null when the flight woke first. It is dereferenced only after the branch below, which returns
  // in every path.
  auto* slices = std::get_if<SlicesDone>(&wakes.front());
  if (auto* done = std::get_if<FlightDone>(&wakes.front())) {
    if (done->result) co_return std::vector<Part>{Part{chunk.offset, std::move(*done->result)}};
    // The chunk failed or was cancelled: the slices alone decide.
    SlicesOutcome alone = std::unexpected(std::shared_ptr<const CoreError>());
    // If the slices finished in the same wake, their result is used as it is; otherwise their arm
    // lost the race and the slices are asked for again.
    if (wakes.size() > 1 && std::holds_alternative<SlicesDone>(wakes[1])) {
      alone = std::move(std::get<SlicesDone>(wakes[1]).result);
    } else {
      alone = co_await fetch_slices(reader, chunk, span.start, span.end);
    }
    if (!alone) co_return std::unexpected(to_core(FlightError{alone.error()}));
    std::vector<Part> out = std::move(*alone);
    co_return out;
  }
  if (slices->result) {
    std::vector<Part> out = std::move(*slices->result);
    co_return out;
  }
  ostravane_log::debug(
      kReaderLogTarget,
      "slice read failed (" + slices->result.error()->to_string() + "); waiting for the chunk",
      {{"chunk", chunk.hash.to_hex()}});
  // The read now depends on the whole chunk, and a promoted flight is one that cancel_ahead leaves
  // alone.
  flight.get()->promote();
  auto r = co_await wait_whole(std::move(reader), chunk, std::move(flight));
  co_return r;
}

// Joins parts in any order, possibly overlapping or reaching outside the range, into exactly the
// bytes from start to end. Any shortfall is an integrity error, never a short result.
Result<SharedBytes> assemble(std::vector<Part> parts, std::uint64_t start, std::uint64_t end) {
  std::stable_sort(parts.begin(), parts.end(),
                   [](const Part& a, const Part& b) { return a.offset < b.offset; });
  const std::uint64_t want = end > start ? end - start : 0;
  auto short_read = [&](std::uint64_t got) {
    return std::unexpected(CoreError::integrity("read assembled " + std::to_string(got) + " of " +
                                                std::to_string(want) + " bytes"));
  };
  if (parts.size() == 1) {
    const auto& [off, b] = parts.front();
    // Here v and d are the end and start of the wanted bytes within the part. A part at 100 with
    // 50 bytes and a range of 120 to 140 gives v = 40 and d = 20, so 20 bytes.
    const std::uint64_t v = std::min<std::uint64_t>(b.size(), end > off ? end - off : 0);
    const std::uint64_t d = std::min<std::uint64_t>(start > off ? start - off : 0, v);
    if (v - d != want) return short_read(v - d);
    // Shares the part's memory, so a read served by a single chunk or slice copies no bytes here.
    return b.slice(d, v);
  }
  std::vector<std::uint8_t> out;
  out.reserve(want);
  // The cursor is the file offset of the next byte to write; everything from start up to it is
  // already in out.
  std::uint64_t c = start;
  for (const auto& [off, b] : parts) {
    const std::uint64_t f = std::min<std::uint64_t>(b.size(), end > off ? end - off : 0);
    const std::uint64_t d = start > off ? start - off : 0;
    const std::uint64_t n = d < f ? f - d : 0;
    const std::uint64_t u = std::max(off, start);
    // A part that begins after the cursor leaves a gap: its bytes would sit
    // at the wrong offsets.
    if (n > 0 && u > c) return short_read(c - start);
    // Leaves out bytes an earlier part supplied. For a range of 0 to 100 with parts 0 to 60 and 40
    // to 100, the second has u = 40 and skip = 20, so only its last 40 bytes are copied.
    if (c < u + n) {
      const std::uint64_t skip = c > u ? c - u : 0;
      auto piece = b.span().subspan(d + skip, n - skip);
      out.insert(out.end(), piece.begin(), piece.end());
      c = u + n;
    }
  }
  // Catches parts that end before the range does; gaps between parts were caught in the loop.
  if (out.size() != want) return short_read(out.size());
  return SharedBytes(std::move(out));
}

boost::asio::awaitable<Result<SharedBytes>> SyncEngine::read_range(
    std::shared_ptr<ContentReader> reader, std::uint64_t offset, std::uint64_t length) {
  const std::uint64_t size = reader->manifest().size;
  const std::uint64_t start = offset;
  // Compares with the bytes left after offset, so offset + length is added only when it fits
  // within size. An offset past the end leaves start >= end and reads as empty.
  const std::uint64_t end = length > size - std::min(offset, size) ? size : offset + length;
  if (start >= end) co_return SharedBytes{};

  const Observation o = reader->observe(start, end);
  // Comes before this read starts its own flights, so what it drops is read-ahead left by earlier
  // reads.
  if (o.turned_random) reader->cancel_ahead();

  std::vector<Part> parts;
  std::vector<ChunkRef> misses;
  for (const auto& c : reader->manifest().locate(start, end)) {
    if (auto hot = reader->hot_get(c.hash)) {
      parts.push_back({c.offset, std::move(*hot)});
    } else {
      misses.push_back(c);
    }
  }

  // Only chunks the cache's index holds are worth a trip to the blocking
  // pool; the others go straight to their flights.
  std::vector<ChunkRef> to_fetch;
  // Splits the misses: chunks the index holds stay for the blocking job, the others move to
  // to_fetch.
  std::erase_if(misses, [&](const ChunkRef& c) {
    if (reader->cache()->has(c.hash)) return false;
    to_fetch.push_back(c);
    return true;
  });
  if (!misses.empty()) {
    auto cache = reader->cache();
    using Found = std::vector<std::optional<ostravane_cache::Bytes>>;
    Found found;
    try {
      // Named first (house rule 2, core/runtime/README.md).
      auto job = [cache, misses] {
        Found out;
        for (const auto& c : misses) out.push_back(read_checked(*cache, c));
        return out;
      };
      // The job captured its own copies of the cache pointer and the list, so it does not lean on
      // this coroutine's locals while it runs on another thread.
      found = co_await reader->runtime().run_blocking(std::move(job));
    } catch (const boost::system::system_error& e) {
      // Cancellation must go on as an exception; other failures become an ordinary error result.
      if (e.code() == boost::asio::error::operation_aborted) throw;
      co_return std::unexpected(CoreError::other(e.what()));
    } catch (const std::exception& e) {
      co_return std::unexpected(CoreError::other(e.what()));
    }
    // The job pushes one entry for each miss in the same order, so found[i] belongs to misses[i].
    for (std::size_t i = 0; i < misses.size(); ++i) {
      if (found[i]) {
        SharedBytes bytes(std::move(*found[i]));
        reader->hot_put(misses[i].hash, bytes);
        parts.push_back({misses[i].offset, std::move(bytes)});
      } else {
        // The index named the chunk but its bytes were gone or spoiled, so it is fetched like any
        // other miss.
        to_fetch.push_back(misses[i]);
      }
    }
  }

  // fetch is called inside the loop, so the flights are asked for at once, while the wait_part
  // coroutines do not run until they are awaited below.
  std::vector<boost::asio::awaitable<Result<std::vector<Part>>>> waits;
  for (const auto& c : to_fetch) {
    const std::uint64_t chunk_end = c.offset + c.len;
    const auto lo = static_cast<std::uint32_t>(start > c.offset ? start - c.offset : 0);
    const auto hi = static_cast<std::uint32_t>(std::min(chunk_end, end) - c.offset);
    // lo and hi count from the chunk's start. For a 4 MiB chunk at 4 MiB and a read of 5 to 5.5
    // MiB they are 1 MiB and 1.5 MiB; 0.5 MiB is not over half the chunk, so unless reading is
    // sequential only slices are wanted.
    if (o.mode == ReadMode::Sequential || c.len / 2 < hi - lo) {
      waits.push_back(wait_part(reader, c, FlightHold(reader->fetch(c, false)), WholeWait{}));
      continue;
    }
    if (auto cached = reader->cached_slices(c, lo, hi)) {
      for (auto& p : *cached) parts.push_back(std::move(p));
      continue;
    }
    waits.push_back(wait_part(reader, c, FlightHold(reader->fetch(c, true)), SlicesWait{lo, hi}));
  }

  // Placed after the read's own fetches, so they are asked for first, and before the wait, so
  // read-ahead does not have to wait for this read to finish.
  reader->schedule_ahead(o);

  auto waited = co_await all_or_first_error(std::move(waits));
  // One failed chunk fails the whole read; parts already found are dropped.
  if (!waited) co_return std::unexpected(waited.error());
  for (auto& list : *waited) {
    for (auto& p : list) parts.push_back(std::move(p));
  }
  auto out = assemble(std::move(parts), start, end);
  co_return out;
}

}  // namespace ostravane_sync
