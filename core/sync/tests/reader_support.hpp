#pragma once
// What the reader's tests share: versions of random content cut into
// chunks of chosen lengths, a scriptable in-process ChunkFetcher (gates,
// counters, errors) for tests that must force the order of events, and a
// fixture with a runtime on a hand-moved clock, a real chunk cache in a
// temporary folder and a read pool.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_runtime/runtime.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_sync/reader.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace ostravane_sync::testing {

using namespace std::chrono_literals;
using ostravane_cache::Bytes;
using ostravane_runtime::CancellationToken;
using ostravane_runtime::ManualClock;
using ostravane_runtime::Runtime;
using ostravane_runtime::RuntimeOptions;
using Kind = ostravane_types::CoreError::Kind;

inline constexpr std::uint32_t KiB = 1024;
inline constexpr std::uint32_t MiB = 1024 * 1024;

// A version: its manifest and every chunk's bytes.
struct Version {
  std::shared_ptr<const Manifest> manifest;
  std::map<ChunkHash, Bytes> chunks;
  std::string content;

  // Chunks of the given lengths, random bytes from `seed`.
  static Version of(const std::vector<std::uint32_t>& lens, std::uint32_t seed = 1) {
    Version v;
    auto m = std::make_shared<Manifest>(Manifest::empty());
    std::mt19937_64 gen(seed);
    for (auto len : lens) {
      Bytes b(len);
      for (std::size_t i = 0; i < b.size(); i += 8) {
        const std::uint64_t x = gen();
        std::memcpy(b.data() + i, &x, std::min<std::size_t>(8, b.size() - i));
      }
      auto h = ChunkHash::of(std::span<const std::uint8_t>(b));
      m->chunks.push_back({h, m->size, len});
      m->size += len;
      v.content.append(reinterpret_cast<const char*>(b.data()), b.size());
      v.chunks[h] = std::move(b);
    }
    v.manifest = std::move(m);
    return v;
  }
  // Only the manifest: chunks of those lengths named by their index, for
  // tests that never read bytes.
  static Version shape(const std::vector<std::uint32_t>& lens) {
    Version v;
    auto m = std::make_shared<Manifest>(Manifest::empty());
    for (std::size_t i = 0; i < lens.size(); ++i) {
      m->chunks.push_back({ChunkHash::of(std::to_string(i)), m->size, lens[i]});
      m->size += lens[i];
    }
    v.manifest = std::move(m);
    return v;
  }
  const ChunkRef& chunk(std::size_t i) const { return manifest->chunks.at(i); }
  std::string range(std::uint64_t start, std::uint64_t end) const {
    return content.substr(start, end - start);
  }
};

// Waits on the test thread, up to 10 s of real time, until `pred` holds.
// For events of other threads; never a stand-in for time passing.
class Waiter {
 public:
  template <typename Pred>
  bool until(Pred pred, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return pred(); });
  }
  void poke() {
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
  }
  // Polls `pred` (for state the fetcher cannot signal), yielding between tries.
  template <typename Pred>
  static bool poll(Pred pred, std::chrono::milliseconds limit = 10s) {
    return ostravane_testing::eventually(pred, limit);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

// A ChunkFetcher of a Version whose calls can be held at gates, counted and
// made to fail.
class ScriptedFetcher final : public ChunkFetcher {
 public:
  explicit ScriptedFetcher(const Version& v) : chunks_(v.chunks) {}

  // Gets (whole chunks) of `hash` wait until open(hash).
  void hold(const ChunkHash& hash) {
    std::lock_guard lock(mu_);
    gates_[hash] = CancellationToken();
  }
  void open(const ChunkHash& hash) {
    std::lock_guard lock(mu_);
    auto it = gates_.find(hash);
    if (it != gates_.end()) it->second.cancel();
  }
  void fail_gets(const ChunkHash& hash, CoreError e) {
    std::lock_guard lock(mu_);
    get_errors_.insert_or_assign(hash, std::move(e));
  }
  void fail_slices(CoreError e) {
    std::lock_guard lock(mu_);
    slice_error_ = std::move(e);
  }

  std::size_t gets(const ChunkHash& hash) const {
    std::lock_guard lock(mu_);
    auto it = get_count_.find(hash);
    return it == get_count_.end() ? 0 : it->second;
  }
  std::size_t all_gets() const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (auto& [h, c] : get_count_) n += c;
    return n;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> slice_calls() const {
    std::lock_guard lock(mu_);
    return slice_calls_;
  }
  // Gets waiting at a gate right now.
  std::size_t waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
  }
  Waiter& events() { return events_; }

  boost::asio::awaitable<Result<Bytes>> get(ChunkRef chunk) override {
    std::optional<CancellationToken> gate;
    std::optional<CoreError> error;
    {
      std::lock_guard lock(mu_);
      ++get_count_[chunk.hash];
      if (auto it = gates_.find(chunk.hash); it != gates_.end()) gate = it->second;
      if (auto it = get_errors_.find(chunk.hash); it != get_errors_.end()) error = it->second;
      if (gate) ++waiting_;
    }
    events_.poke();
    if (gate) {
      struct Leave {
        ScriptedFetcher* f;
        ~Leave() {
          std::lock_guard lock(f->mu_);
          --f->waiting_;
        }
      } leave{this};
      co_await gate->cancelled();
    }
    if (error) co_return std::unexpected(*error);
    co_return chunks_.at(chunk.hash);
  }

  boost::asio::awaitable<Result<Bytes>> get_slice(ChunkRef chunk, std::uint32_t start,
                                                  std::uint32_t end) override {
    std::optional<CoreError> error;
    {
      std::lock_guard lock(mu_);
      slice_calls_.emplace_back(start, end);
      error = slice_error_;
    }
    events_.poke();
    if (error) co_return std::unexpected(*error);
    const auto& b = chunks_.at(chunk.hash);
    co_return Bytes(b.begin() + start, b.begin() + end);
  }

 private:
  std::map<ChunkHash, Bytes> chunks_;
  mutable std::mutex mu_;
  std::map<ChunkHash, CancellationToken> gates_;
  std::map<ChunkHash, CoreError> get_errors_;
  std::optional<CoreError> slice_error_;
  std::map<ChunkHash, std::size_t> get_count_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> slice_calls_;
  std::size_t waiting_ = 0;
  Waiter events_;
};

inline std::string text_of(const SharedBytes& b) { return std::string(b.view()); }

class ReaderTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Runtime rt{RuntimeOptions{.worker_threads = 2, .clock = clock}};
  ostravane_testing::TempDir tmp{"ostravane-reader"};
  std::shared_ptr<ostravane_cache::Cache> cache = *ostravane_cache::Cache::open(tmp / "cache");
  std::shared_ptr<ReadPool> pool = ReadPool::make(12, 4, clock);

  std::shared_ptr<ContentReader> reader_of(const Version& v, std::shared_ptr<ChunkFetcher> f) {
    return ContentReader::with_fetcher(v.manifest, cache, pool, std::move(f), &rt);
  }
  Result<SharedBytes> read(std::shared_ptr<ContentReader> r, std::uint64_t off, std::uint64_t len) {
    return rt.block_on(SyncEngine::read_range(std::move(r), off, len));
  }
  ostravane_runtime::Task<Result<SharedBytes>> spawn_read(std::shared_ptr<ContentReader> r,
                                                          std::uint64_t off, std::uint64_t len) {
    return rt.spawn(SyncEngine::read_range(std::move(r), off, len));
  }
  FlightResult wait_flight(std::shared_ptr<Flight> f) { return *rt.block_on(Flight::wait(f)); }
};

}  // namespace ostravane_sync::testing
