// The content reader against the service double's gateway with a latency
// of 20 ms per request, beside the curl command line on the same URLs. A
// timed command, not a Google Benchmark.
//
//   1. Random 4 KiB reads of a 1 GiB version (512 chunks of 2 MiB), one
//      after another: p50 and p99 of every read and of the cold ones (no
//      byte of the range on this machine before the read), against one
//      `curl -r` ranged GET of 4 KiB of a chunk. Goal: p50 within 1.5× of
//      curl's.
//   2. Sequential 1 MiB reads of a 256 MiB version (128 chunks of 2 MiB),
//      against `curl --parallel --parallel-max 8` fetching its 128 chunks.
//      Goal: at least 80% of curl's throughput.
//
// The double runs in a forked child. Every round starts with a fresh cache
// and reader. Before curl runs, what the reader still does in the
// background (whole chunks fetched and written to the cache after the last
// read returned) is waited for, untimed, so that it does not slow curl.
// Before the first sequential round curl fetches the 128 chunks once,
// untimed, so that neither side meets a double sending them for the first
// time. Options: --reads N (random reads, default 300; 0 skips the
// random part), --rounds N (sequential rounds, default 3).
//
// Each sequential round also prints the gateway's requests in flight while
// it ran (the most at once and the mean of samples taken every 0.5 ms), and
// the client process's CPU time and minor page faults from the round's
// start until its background work had ended (measures that the machine's
// load does not move).

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_child.hpp"
#include "ostravane_blockclient/block_client.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_sync/reader.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
using namespace ostravane_sync;
using ostravane_blockclient::BlockTicket;
using Steady = std::chrono::steady_clock;

constexpr std::uint32_t kChunkSize = 2 << 20;
constexpr std::size_t kRandomChunks = 512;      // 1 GiB
constexpr std::size_t kSequentialChunks = 128;  // 256 MiB
constexpr auto kLatency = std::chrono::milliseconds(20);
constexpr double kMiB = 1 << 20;

struct Setup {
  std::string url;
  std::string ticket;
  std::vector<std::string> hashes;  // the random version's, then the sequential one's
};

// Requests in flight at the gateway, sampled while a round runs.
struct Gauge {
  std::mutex mu;
  bool on = false;
  double sum = 0;
  std::size_t samples = 0;
};

// Serves until the parent closes `in`. On "b" the gauge starts over; on
// "e" the child writes "{most at once} {mean}\n" to `stats`.
[[noreturn]] void serve(int out, int in, int stats) {
  ostravane_testing::ServiceDouble service;
  ostravane_testing::ApiRoutes api(service);
  ostravane_testing::Gateway gateway(service, api);
  std::mt19937_64 rng(7);
  std::ostringstream setup;
  setup << gateway.url() << '\n' << gateway.issue_ticket() << '\n';
  std::string bytes(kChunkSize, '\0');
  for (std::size_t i = 0; i < kRandomChunks + kSequentialChunks; ++i) {
    for (std::size_t k = 0; k < bytes.size(); k += 8) {
      auto v = rng();
      std::memcpy(bytes.data() + k, &v, 8);
    }
    setup << gateway.store(bytes) << '\n';
  }
  gateway.set_latency(kLatency);
  auto text = setup.str();
  if (::write(out, text.data(), text.size()) < 0) std::_Exit(1);
  ::close(out);
  Gauge gauge;
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      {
        std::lock_guard lock(gauge.mu);
        if (gauge.on) {
          gauge.sum += static_cast<double>(gateway.in_flight());
          ++gauge.samples;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  char c;
  while (::read(in, &c, 1) > 0) {
    std::lock_guard lock(gauge.mu);
    if (c == 'b') {
      gateway.reset_max_in_flight();
      gauge.sum = 0;
      gauge.samples = 0;
      gauge.on = true;
    } else if (c == 'e') {
      gauge.on = false;
      char line[64];
      const int n =
          std::snprintf(line, sizeof line, "%zu %.2f\n", gateway.max_in_flight(),
                        gauge.samples ? gauge.sum / static_cast<double>(gauge.samples) : 0.0);
      if (::write(stats, line, static_cast<std::size_t>(n)) < 0) std::_Exit(1);
    }
  }
  done = true;
  sampler.join();
  std::_Exit(0);
}

Setup read_setup(int fd) {
  std::istringstream in(ostravane_bench::read_all(fd));
  Setup s;
  std::getline(in, s.url);
  std::getline(in, s.ticket);
  for (std::string line; std::getline(in, line);) s.hashes.push_back(line);
  return s;
}

class NoRenewal final : public ostravane_blockclient::TicketProvider {
 public:
  asio::awaitable<Result<BlockTicket>> renew() override {
    co_return std::unexpected(CoreError::unauthorized("no renewal in the benchmark"));
  }
};

std::shared_ptr<const Manifest> manifest_of(const Setup& s, std::size_t first, std::size_t count) {
  auto m = std::make_shared<Manifest>(Manifest::empty());
  for (std::size_t i = first; i < first + count; ++i) {
    m->chunks.push_back({ChunkHash::from_str(s.hashes[i]).value(), m->size, kChunkSize});
    m->size += kChunkSize;
  }
  return m;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// CPU time (ms) and minor page faults of this process (the client) so far.
struct Usage {
  double cpu_ms = 0;
  long faults = 0;
};
Usage usage() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return {ms(u.ru_utime) + ms(u.ru_stime), u.ru_minflt};
}

double run(const std::string& command) {
  auto start = Steady::now();
  int rc = std::system(command.c_str());
  auto took = std::chrono::duration<double>(Steady::now() - start).count();
  return rc == 0 ? took : -1;
}

// Workers of the client's runtime (--workers N, default the runtime's own).
std::size_t g_workers = ostravane_runtime::RuntimeOptions{}.worker_threads;

struct Client {
  ostravane_runtime::Runtime rt{ostravane_runtime::RuntimeOptions{.worker_threads = g_workers}};
  ostravane_blockclient::BlockClient blocks{rt};
  Client() { blocks.limits()->download.set_rate(0); }
};

// The gateway's fetcher, noting when each whole-chunk fetch started and
// ended (--trace).
class TimedFetcher final : public ChunkFetcher {
 public:
  explicit TimedFetcher(std::shared_ptr<ChunkFetcher> inner) : inner_(std::move(inner)) {}
  asio::awaitable<Result<ostravane_cache::Bytes>> get(ChunkRef chunk) override {
    const auto start = Steady::now();
    auto got = co_await inner_->get(chunk);
    std::lock_guard lock(mu_);
    spans_.push_back({chunk.offset, start, Steady::now()});
    co_return got;
  }
  asio::awaitable<Result<ostravane_cache::Bytes>> get_slice(ChunkRef chunk, std::uint32_t start,
                                                            std::uint32_t end) override {
    auto got = co_await inner_->get_slice(chunk, start, end);
    co_return got;
  }
  struct Span {
    std::uint64_t offset;
    Steady::time_point start, end;
  };
  std::vector<Span> spans() {
    std::lock_guard lock(mu_);
    return spans_;
  }

 private:
  std::shared_ptr<ChunkFetcher> inner_;
  std::mutex mu_;
  std::vector<Span> spans_;
};

// Waits (at most a minute) until the reader's flights have ended: whole
// chunks fetched in the background, and the cache writes that follow every
// fetch. What the reader leaves running must not weigh on curl's timing.
void drain(const ContentReader& reader) {
  const auto until = Steady::now() + std::chrono::minutes(1);
  while (reader.test_flight_count() > 0 && Steady::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::shared_ptr<ContentReader> fresh_reader(Client& c, const Setup& s,
                                            std::shared_ptr<const Manifest> m,
                                            const ostravane_testing::TempDir& dir, int round,
                                            std::shared_ptr<TimedFetcher>* timed = nullptr) {
  auto cache = ostravane_cache::Cache::open(dir / ("cache" + std::to_string(round))).value();
  auto pool = ReadPool::make(12, 4, c.rt.clock_ptr());
  if (timed) {
    *timed = std::make_shared<TimedFetcher>(source_fetcher(
        c.blocks.chunk_source(BlockTicket{s.url, s.ticket}, std::make_shared<NoRenewal>())));
    return ContentReader::with_fetcher(std::move(m), std::move(cache), std::move(pool), *timed,
                                       &c.rt);
  }
  return ContentReader::make(std::move(m), std::move(cache), std::move(pool), c.blocks,
                             BlockTicket{s.url, s.ticket}, std::make_shared<NoRenewal>());
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t reads = 300;
  int rounds = 3;
  bool trace = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--trace") trace = true;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--reads") reads = std::stoul(argv[i + 1]);
    if (std::string(argv[i]) == "--rounds") rounds = std::stoi(argv[i + 1]);
    if (std::string(argv[i]) == "--workers") g_workers = std::stoul(argv[i + 1]);
  }
  int to_parent[2], to_child[2], stats[2];
  if (::pipe(to_parent) != 0 || ::pipe(to_child) != 0 || ::pipe(stats) != 0) return 1;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(to_parent[0]);
    ::close(to_child[1]);
    ::close(stats[0]);
    serve(to_parent[1], to_child[0], stats[1]);
  }
  ::close(to_parent[1]);
  ::close(to_child[0]);
  ::close(stats[1]);
  auto gauge = [&](char command) {
    if (::write(to_child[1], &command, 1) != 1) return std::string();
    if (command != 'e') return std::string();
    std::string line;
    char ch;
    while (::read(stats[0], &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
  };
  const Setup s = read_setup(to_parent[0]);
  if (s.hashes.size() != kRandomChunks + kSequentialChunks) return 1;
  ostravane_testing::TempDir dir("ostravane-bench-reader");
  Client c;

  // ---- 1. Random 4 KiB reads --------------------------------------------------
  if (reads > 0) {
    auto reader = fresh_reader(c, s, manifest_of(s, 0, kRandomChunks), dir, 0);
    std::mt19937_64 rng(11);
    const std::uint64_t size = reader->manifest().size;
    std::vector<double> all, cold;
    for (std::size_t i = 0; i < reads; ++i) {
      const std::uint64_t off = (rng() % (size / 4096)) * 4096;
      const bool was_cold = reader->local_end(off, off + 4096) == off;
      auto start = Steady::now();
      auto got = c.rt.block_on(SyncEngine::read_range(reader, off, 4096));
      auto ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
      if (!got || got->size() != 4096) {
        std::cerr << "read failed\n";
        return 1;
      }
      all.push_back(ms);
      if (was_cold) cold.push_back(ms);
    }
    drain(*reader);
    // curl's own time for the request (-w time_total), without the
    // start of its process.
    std::vector<double> curl, curl_process;
    for (int i = 0; i < 30; ++i) {
      auto hash =
          ChunkHash::from_str(s.hashes[static_cast<std::size_t>(i) * 7 % kRandomChunks]).value();
      auto command = "curl -s -f -o /dev/null -w '%{time_total}' -r 4096-8191 '" +
                     ostravane_blockclient::chunk_url(BlockTicket{s.url, s.ticket}, hash) + "'";
      auto start = Steady::now();
      FILE* p = ::popen(command.c_str(), "r");
      if (!p) return 1;
      double t = -1;
      if (std::fscanf(p, "%lf", &t) != 1) t = -1;
      if (::pclose(p) != 0 || t < 0) return 1;
      curl_process.push_back(
          std::chrono::duration<double, std::milli>(Steady::now() - start).count());
      curl.push_back(t * 1000);
    }
    std::printf("random 4 KiB reads of 1 GiB, gateway latency 20 ms (%zu reads)\n", reads);
    std::printf("  reader, every read: p50 %.1f ms  p99 %.1f ms\n", percentile(all, 0.5),
                percentile(all, 0.99));
    std::printf("  reader, cold reads (%zu): p50 %.1f ms  p99 %.1f ms\n", cold.size(),
                percentile(cold, 0.5), percentile(cold, 0.99));
    std::printf("  curl -r, 4 KiB ranged GET (30), its time_total: p50 %.1f ms  p99 %.1f ms\n",
                percentile(curl, 0.5), percentile(curl, 0.99));
    std::printf("  the same with curl's process start: p50 %.1f ms  p99 %.1f ms\n",
                percentile(curl_process, 0.5), percentile(curl_process, 0.99));
    std::printf("  cold p50 / curl p50: %.2f (goal <= 1.5)\n",
                percentile(cold, 0.5) / percentile(curl, 0.5));
  }

  // ---- 2. Sequential 1 MiB reads -------------------------------------------------
  {
    const double total = static_cast<double>(kSequentialChunks) * kChunkSize;
    std::vector<double> mine, theirs;
    std::string curl_all = "curl -s -f --no-progress-meter --parallel --parallel-max 8";
    for (std::size_t i = kRandomChunks; i < kRandomChunks + kSequentialChunks; ++i) {
      auto hash = ChunkHash::from_str(s.hashes[i]).value();
      curl_all += " -o /dev/null '" +
                  ostravane_blockclient::chunk_url(BlockTicket{s.url, s.ticket}, hash) + "'";
    }
    // The double answers each chunk slower the first time it sends it
    // (curl's first pass over these chunks ran at 137 MiB/s, the next ones
    // at 300-345, load 11-14): without this untimed pass the reader's first
    // round alone would meet that, since curl always comes after it.
    {
      auto t = run(curl_all);
      if (t < 0) return 1;
      std::printf("  untimed first pass of curl over the chunks: %.0f MiB/s\n", total / kMiB / t);
    }
    for (int round = 1; round <= rounds; ++round) {
      std::shared_ptr<TimedFetcher> timed;
      auto reader = fresh_reader(c, s, manifest_of(s, kRandomChunks, kSequentialChunks), dir, round,
                                 trace ? &timed : nullptr);
      gauge('b');
      const Usage used_before = usage();
      auto start = Steady::now();
      std::vector<std::pair<double, double>> waits;  // per read: start, time (ms)
      auto ms = [&](Steady::time_point t) {
        return std::chrono::duration<double, std::milli>(t - start).count();
      };
      for (std::uint64_t off = 0; off < reader->manifest().size; off += 1 << 20) {
        const auto read_start = Steady::now();
        auto got = c.rt.block_on(SyncEngine::read_range(reader, off, 1 << 20));
        waits.emplace_back(ms(read_start), ms(Steady::now()) - ms(read_start));
        if (trace) {
          std::fprintf(stderr, "read %llu MiB at %.1f (+%.1f ms) window %llu MiB flights %zu\n",
                       static_cast<unsigned long long>(off >> 20), waits.back().first,
                       waits.back().second,
                       static_cast<unsigned long long>(reader->pattern().window >> 20),
                       reader->test_flight_count());
        }
        if (!got || got->size() != (1u << 20)) {
          std::cerr << "read failed\n";
          return 1;
        }
      }
      const auto ended = Steady::now();
      auto secs = std::chrono::duration<double>(ended - start).count();
      const std::string in_flight = gauge('e');
      const auto drain_start = Steady::now();
      drain(*reader);
      const double drained =
          std::chrono::duration<double, std::milli>(Steady::now() - drain_start).count();
      const Usage used_after = usage();
      if (timed) {
        auto spans = timed->spans();
        std::sort(spans.begin(), spans.end(),
                  [](const auto& a, const auto& b) { return a.offset < b.offset; });
        double busy = 0, waited = 0;
        for (const auto& sp : spans) busy += ms(sp.end) - ms(sp.start);
        for (const auto& w : waits) waited += w.second;
        std::printf(
            "    fetches: %zu, mean %.1f ms, mean at once %.2f; reads waited %.0f of %.0f ms\n",
            spans.size(), busy / static_cast<double>(spans.size()), busy / ms(ended), waited,
            ms(ended));
        for (const auto& sp : spans) {
          const auto i = static_cast<std::size_t>(sp.offset >> 20);
          std::fprintf(stderr, "chunk %3llu fetch %7.1f..%7.1f  read %7.1f (+%.1f)\n",
                       static_cast<unsigned long long>(sp.offset / kChunkSize), ms(sp.start),
                       ms(sp.end), i < waits.size() ? waits[i].first : -1.0,
                       i < waits.size() ? waits[i].second : -1.0);
        }
      }
      mine.push_back(total / kMiB / secs);
      auto st = reader->stats();
      std::printf(
          "  round %d: reader %.0f MiB/s, %llu chunks fetched, %llu slices, in flight (most, "
          "mean) %s, cache writes done %.0f ms after the last read; client CPU %.0f ms, %ld "
          "minor faults\n",
          round, total / kMiB / secs, static_cast<unsigned long long>(st.chunks),
          static_cast<unsigned long long>(st.slices), in_flight.c_str(), drained,
          used_after.cpu_ms - used_before.cpu_ms, used_after.faults - used_before.faults);
      gauge('b');
      auto t = run(curl_all);
      if (t < 0) return 1;
      theirs.push_back(total / kMiB / t);
      std::printf("  round %d: curl %.0f MiB/s, in flight (most, mean) %s\n", round,
                  total / kMiB / t, gauge('e').c_str());
    }
    const double a = percentile(mine, 0.5), b = percentile(theirs, 0.5);
    std::printf("sequential 1 MiB reads of 256 MiB, gateway latency 20 ms (%d rounds, median)\n",
                rounds);
    std::printf(
        "  reader: %.0f MiB/s   curl --parallel-max 8: %.0f MiB/s   ratio %.2f (goal >= 0.80)\n", a,
        b, a / b);
  }
  ::close(to_child[1]);
  return 0;
}
