// Flights and slice reads: one shared fetch per chunk (or per slice), with
// its fetch permit, read-ahead slot, promotion and cancellation.

#include <random>
#include <string>

#include "ostravane_log/log.hpp"
#include "ostravane_runtime/select.hpp"
#include "ostravane_sync/reader.hpp"

namespace ostravane_sync {

using ostravane_runtime::CancellationToken;
using ostravane_runtime::Semaphore;

// Lets readers that want the same chunk or slice share one fetch. `ContentReader::fetch` and
// `fetch_slice` look in a map under its lock and either join the pending entry or add one and
// spawn its task. The task waits for permits, gets the bytes and publishes them once to its
// waiters; a flight tries the cache first and stores fetched chunks afterwards. `FlightEnd` and
// `SliceEnd` take the entry out of the map and publish a cancelled result if the task ended
// without one. `Once::wait` returns the published value, or nothing if the channel ends without
// one.
template <typename T>
boost::asio::awaitable<std::optional<T>> Once<T>::wait(std::shared_ptr<Once> self) {
  auto rx = self->tx_.subscribe();
  for (;;) {
    std::optional<T> value = rx.get_and_update();
    if (value) co_return value;
    if (!co_await rx.changed()) {
      // A value may have been published between the look above and the end of the channel, so it
      // looks once more.
      std::optional<T> last = rx.get();
      co_return last;
    }
  }
}

// The body of `wait` is visible only here, so another result type used elsewhere needs its own
// line.
template class Once<FlightResult>;
template class Once<SliceResult>;

// Waiters can't tell a channel that ended without a value from a cancelled flight: both give an
// empty `FlightError`.
boost::asio::awaitable<FlightResult> Flight::wait(std::shared_ptr<Flight> self) {
  auto once = self->tx_;
  std::optional<FlightResult> value = co_await Once<FlightResult>::wait(std::move(once));
  if (!value) co_return std::unexpected(FlightError{});
  FlightResult out = std::move(*value);
  co_return out;
}

// The exchange lets only the first of several promoting reads fire the signal. `notify_` is a
// cancellation token used as a one-time wake-up; it does not cancel the flight.
void Flight::promote() {
  if (!promoted_.exchange(true)) notify_.cancel();
}

namespace {

// Which arm a race starts first: random, so that no event starves another.
std::size_t pick() {
  // One generator per thread, so no lock is needed.
  thread_local std::minstd_rand gen{std::random_device{}()};
  return gen();
}

// The events a flight or slice read waits for.
struct GotPermit {
  Semaphore::Permit permit;
};
struct Promoted {};
struct Cancelled {};
// Holds a `Result`, so a failed fetch also ends the race and is told apart from a cancellation.
struct Fetched {
  Result<ostravane_cache::Bytes> bytes;
};
using Wake = std::variant<GotPermit, Promoted, Cancelled, Fetched>;

// `owner` keeps the semaphore's holder alive while the arm runs.
boost::asio::awaitable<Wake> permit_arm(std::shared_ptr<void> owner, Semaphore* sem) {
  Semaphore::Permit p = co_await sem->acquire();
  (void)owner;
  co_return Wake{GotPermit{std::move(p)}};
}

boost::asio::awaitable<Wake> promoted_arm(CancellationToken notify) {
  co_await notify.cancelled();
  co_return Wake{Promoted{}};
}

boost::asio::awaitable<Wake> cancel_arm(CancellationToken token) {
  co_await token.cancelled();
  co_return Wake{Cancelled{}};
}

// The coroutine's own pointer keeps the fetcher alive while `get` runs. `WaitingFetcher`, for one,
// reads its members again after each wait.
boost::asio::awaitable<Wake> get_arm(std::shared_ptr<ChunkFetcher> fetcher, ChunkRef chunk) {
  auto bytes = co_await fetcher->get(chunk);
  co_return Wake{Fetched{std::move(bytes)}};
}

// The first permit of either class of the pool.
boost::asio::awaitable<Semaphore::Permit> demand_permit(std::shared_ptr<ReadPool> pool) {
  // Arms named first (house rule 2, core/runtime/README.md).
  auto reserved = permit_arm(pool, &pool->reserved());
  auto shared = permit_arm(pool, &pool->shared());
  auto wakes =
      co_await ostravane_runtime::select<Wake>(pick(), std::move(reserved), std::move(shared));
  // Both arms yield only `GotPermit`, so the `get` can't meet another kind of wake.
  Semaphore::Permit out = std::move(std::get<GotPermit>(wakes.front()).permit);
  co_return out;
}

// Runs at the end of a flight's task however it ends: an unpublished flight
// is published cancelled (its task was stopped with the runtime), and the
// flight leaves the map when the entry is still this one.
struct FlightEnd {
  // Keeps the reader alive, because `mu` and `map` point into it.
  std::shared_ptr<ContentReader> reader;
  std::shared_ptr<Flight> flight;
  ChunkRef chunk;
  std::mutex* mu;
  std::unordered_map<ChunkHash, std::shared_ptr<Flight>>* map;
  ~FlightEnd() {
    if (!flight->result()->peek()) flight->result()->publish(std::unexpected(FlightError{}));
    std::lock_guard lock(*mu);
    auto it = map->find(chunk.hash);
    // `fetch` may have put a new flight under the same hash after this one was cancelled. Erasing
    // by hash alone would drop the new one.
    if (it != map->end() && it->second == flight) map->erase(it);
  }
};

}  // namespace

// With `ahead`, the flight first takes a read-ahead slot and then a shared permit, and a
// cancellation ends either wait. Promotion by a read ends these waits too and sends the flight on
// to the demand permits. The bytes come from the cache or the fetcher, are published, and only
// then are written to the cache.
boost::asio::awaitable<void> run_flight(std::shared_ptr<ContentReader> r, ChunkRef chunk,
                                        std::shared_ptr<Flight> f, bool ahead) {
  using ostravane_runtime::select;
  // Declared first so that it is destroyed last, after the permits and the cache write have ended.
  FlightEnd end{r, f, chunk, &r->flights_mu_, &r->flights_};
  auto publish_cancelled = [&] {
    r->cancelled();
    f->result()->publish(std::unexpected(FlightError{}));
  };

  // A read-ahead slot, until the flight has its pool permit.
  Semaphore::Permit slot;
  if (ahead) {
    auto slot_arm = permit_arm(r, &r->ahead_slots());
    auto promotion = promoted_arm(f->notify());
    auto cancel = cancel_arm(f->token());
    auto wakes =
        co_await select<Wake>(pick(), std::move(slot_arm), std::move(promotion), std::move(cancel));
    Wake& w = wakes.front();
    if (std::holds_alternative<Cancelled>(w)) {
      publish_cancelled();
      co_return;
    }
    // A promotion leaves `slot` empty: the flight goes on without one.
    if (auto* got = std::get_if<GotPermit>(&w)) slot = std::move(got->permit);
  }

  // A pool permit: demand classes once needed by a read, else shared only.
  Semaphore::Permit permit;
  while (!permit.held()) {
    // When a promotion wakes the race below, no permit is held, so the loop comes back here and
    // can also use the reserved class.
    if (!ahead || f->promoted()) {
      permit = co_await demand_permit(r->pool());
      break;
    }
    auto shared_arm = permit_arm(r->pool(), &r->pool()->shared());
    auto promotion = promoted_arm(f->notify());
    auto cancel = cancel_arm(f->token());
    auto wakes = co_await select<Wake>(pick(), std::move(shared_arm), std::move(promotion),
                                       std::move(cancel));
    Wake& w = wakes.front();
    if (std::holds_alternative<Cancelled>(w)) {
      publish_cancelled();
      co_return;
    }
    if (auto* got = std::get_if<GotPermit>(&w)) permit = std::move(got->permit);
  }
  // The slot only limits how many read-ahead flights queue for the pool, so the next one may queue
  // while this one fetches.
  slot.release();

  std::optional<FlightResult> result;
  auto& rt = r->runtime();

  // The cache first: a chunk that fails its check, or a read that fails,
  // is fetched.
  if (r->cache()->has(chunk.hash)) {
    try {
      auto cache = r->cache();
      auto job = [cache, chunk] { return read_checked(*cache, chunk); };
      std::optional<ostravane_cache::Bytes> got = co_await rt.run_blocking(std::move(job));
      // An empty answer leaves `result` unset, which sends the flight on to the fetcher.
      if (got) result.emplace(SharedBytes(std::move(*got)));
    } catch (const boost::system::system_error& e) {
      // An aborted operation means the task is being stopped, so it must not fall through to a
      // fetch. `FlightEnd` then publishes the cancellation.
      if (e.code() == boost::asio::error::operation_aborted) throw;
    } catch (const std::exception&) {
    }
  }

  // Stays false for bytes read from the cache, so they are not written back to it.
  bool fetched = false;
  if (!result) {
    auto fetcher = co_await ContentReader::fetcher(r);
    if (!fetcher) {
      result.emplace(
          std::unexpected(FlightError{std::make_shared<const CoreError>(fetcher.error())}));
    } else {
      auto get = get_arm(*fetcher, chunk);
      auto cancel = cancel_arm(f->token());
      auto wakes = co_await select<Wake>(pick(), std::move(get), std::move(cancel));
      Wake& w = wakes.front();
      if (std::holds_alternative<Cancelled>(w)) {
        // Given back before the waiters are told, so the pool is free again by the time they
        // react.
        permit.release();
        publish_cancelled();
        co_return;
      }
      auto& got = std::get<Fetched>(w).bytes;
      if (got) {
        r->pool()->fetched(got->size());
        r->count_chunk(got->size());
        result.emplace(SharedBytes(std::move(*got)));
        fetched = true;
      } else {
        ostravane_log::debug(kReaderLogTarget, "chunk fetch failed: " + got.error().to_string(),
                             {{"chunk", chunk.hash.to_hex()}});
        result.emplace(
            std::unexpected(FlightError{std::make_shared<const CoreError>(got.error())}));
      }
    }
  }

  // The permit covers the cache read and the fetch, not the cache write, so a slow disk write does
  // not hold up other fetches.
  permit.release();
  const bool ok = result->has_value();
  // Taken before `result` is moved into the publication, since the cache write below still needs
  // the bytes.
  SharedBytes bytes = ok ? **result : SharedBytes{};
  if (ok) r->hot_put(chunk.hash, bytes);
  // Published before the cache write, so waiters don't wait for the disk.
  f->result()->publish(std::move(*result));

  if (ok && fetched) {
    auto cache = r->cache();
    std::string failure;
    try {
      // The flight stays in the map until its chunk is stored, so a read
      // meanwhile joins it rather than fetching again.
      WriteTurns::Turn writing =
          co_await r->cache_writes().acquire(chunk.offset, chunk.offset + chunk.len);
      auto job = [cache, chunk, bytes] { return cache->put(chunk.hash, bytes.span()); };
      Result<void> put = co_await rt.run_blocking(std::move(job));
      if (!put) failure = put.error().to_string();
    } catch (const boost::system::system_error& e) {
      if (e.code() == boost::asio::error::operation_aborted) throw;
      failure = e.what();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // A failed write is only logged: the waiters already have their bytes, and a later read can
    // fetch the chunk again.
    if (!failure.empty()) {
      ostravane_log::warn(kReaderLogTarget, "caching chunk failed: " + failure,
                          {{"chunk", chunk.hash.to_hex()}});
    }
  }
}

// Joins a live flight for the chunk or starts a new one. A read that joins a read-ahead flight
// promotes it; a read-ahead that joins leaves its priority as it is.
std::shared_ptr<Flight> ContentReader::fetch(const ChunkRef& chunk, bool ahead) {
  std::shared_ptr<Flight> flight;
  {
    std::lock_guard lock(flights_mu_);
    auto it = flights_.find(chunk.hash);
    // A cancelled flight may still be in the map while its task winds down. Joining it would hand
    // the new caller a cancellation.
    if (it != flights_.end() && !it->second->token().is_cancelled()) {
      it->second->add_waiter();
      if (!ahead) it->second->promote();
      return it->second;
    }
    flight = std::make_shared<Flight>(!ahead);
    // Assignment replaces a cancelled entry with the same hash, where `emplace` would keep the old
    // one.
    flights_[chunk.hash] = flight;
  }
  (void)rt_->spawn(run_flight(shared_from_this(), chunk, flight, ahead));
  return flight;
}

std::shared_ptr<Flight> ContentReader::test_flight_of(const ChunkHash& hash) const {
  std::lock_guard lock(flights_mu_);
  auto it = flights_.find(hash);
  return it == flights_.end() ? nullptr : it->second;
}

std::size_t ContentReader::test_flight_count() const {
  std::lock_guard lock(flights_mu_);
  return flights_.size();
}

// ---- Slice reads ------------------------------------------------------------

namespace {

// Finishes a slice read however it ends. The entry leaves the map before the result is published,
// so a waiter that retries after a failure starts a new read instead of finding the failed one.
struct SliceEnd {
  std::shared_ptr<PendingSlice> pending;
  SliceKey key;
  std::mutex* mu;
  std::unordered_map<SliceKey, std::shared_ptr<PendingSlice>, SliceKeyHash>* map;
  std::optional<SliceResult> result;
  ~SliceEnd() {
    {
      std::lock_guard lock(*mu);
      auto it = map->find(key);
      if (it != map->end() && it->second == pending) map->erase(it);
    }
    // No result means that the task was stopped before it could set one.
    pending->publish(result ? std::move(*result)
                            : SliceResult(std::unexpected(
                                  std::make_shared<const CoreError>(CoreError::cancelled()))));
  }
};

}  // namespace

boost::asio::awaitable<void> run_slice(std::shared_ptr<ContentReader> r, ChunkRef chunk,
                                       std::uint32_t index, std::shared_ptr<PendingSlice> pending) {
  SliceEnd end{pending, {chunk.hash, index}, &r->slice_flights_mu_, &r->slice_flights_, {}};
  const std::uint32_t start = index * kSliceSize;
  // The last slice ends with the chunk. With slices of 100 bytes and a chunk of 250, index 2
  // covers 200 to 250.
  const std::uint32_t stop = std::min(start + kSliceSize, chunk.len);
  Semaphore::Permit permit = co_await demand_permit(r->pool());
  auto fetcher = co_await ContentReader::fetcher(r);
  if (!fetcher) {
    end.result.emplace(std::unexpected(std::make_shared<const CoreError>(fetcher.error())));
    co_return;
  }
  auto got = co_await (*fetcher)->get_slice(chunk, start, stop);
  if (!got) {
    end.result.emplace(std::unexpected(std::make_shared<const CoreError>(got.error())));
    co_return;
  }
  r->count_slice(got->size());
  SharedBytes bytes(std::move(*got));
  // Stored before `end` removes the pending entry, so a read that comes after the removal can find
  // the slice in the cache.
  r->slice_put(end.key, bytes);
  end.result.emplace(std::move(bytes));
}

std::shared_ptr<PendingSlice> ContentReader::fetch_slice(const ChunkRef& chunk,
                                                         std::uint32_t index) {
  const SliceKey key{chunk.hash, index};
  {
    std::lock_guard lock(slices_mu_);
    if (auto bytes = slices_.lookup(key)) {
      // A cached slice is returned as an entry that is already published, so callers handle hits
      // and fetches alike.
      auto done = std::make_shared<PendingSlice>();
      done->publish(SliceResult(std::move(*bytes)));
      return done;
    }
  }
  std::lock_guard lock(slice_flights_mu_);
  auto it = slice_flights_.find(key);
  if (it != slice_flights_.end()) return it->second;
  auto pending = std::make_shared<PendingSlice>();
  // The entry is added before the task is spawned and under the lock that `SliceEnd` takes, so the
  // task can't try to remove it too early.
  slice_flights_.emplace(key, pending);
  (void)rt_->spawn(run_slice(shared_from_this(), chunk, index, pending));
  return pending;
}

}  // namespace ostravane_sync
