// Chunk transfers from the service double's gateway on 127.0.0.1, against
// the curl command line fetching the same chunk URLs. A timed command, not
// a Google Benchmark: each figure is a run of seconds.
//
//   1. 64 MiB in 32 chunks of 2 MiB, no cap: the block client fetching 8
//      at a time into memory (ChunkSource::get) and into a chunk cache
//      (BlockClient::download, synced files), against
//      `curl --parallel --parallel-max 8 -o /dev/null` over the same URLs.
//      Goal: at least 90% of curl's throughput.
//   2. Caps of 1 MiB/s and 10 MiB/s held for 10 s (--seconds N), one stream
//      and four readers sharing the download pacer: the aggregate rate
//      against the cap (goal within ±5%), `curl --limit-rate` as the
//      reference for one stream, and the CPU time this process spent
//      (goal under 5% of one core).
//
// The double runs in a child process on four threads, so the CPU figures
// are the client's alone. Options: --rounds N (uncapped rounds, default 5), --seconds N.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_child.hpp"
#include "ostravane_blockclient/block_client.hpp"
#include "ostravane_blockclient/chunk_source.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
using namespace ostravane_blockclient;
using Steady = std::chrono::steady_clock;

constexpr std::size_t kChunks = 32;
constexpr std::size_t kChunkSize = 2 << 20;
constexpr double kMiB = 1 << 20;

struct Setup {
  std::string url;
  std::string ticket;
  std::vector<std::string> hashes;
};

// The child: the double with 32 random chunks; writes the gateway URL, a
// ticket and the hashes to `out`, then serves until `in` reaches its end
// (the parent is gone).
[[noreturn]] void serve(int out, int in) {
  // Four serving threads, so that eight transfers at once measure the
  // client and not the double.
  ostravane_testing::ServiceDouble service(0, 4);
  ostravane_testing::ApiRoutes api(service);
  ostravane_testing::Gateway gateway(service, api);
  std::mt19937_64 rng(42);
  std::ostringstream setup;
  setup << gateway.url() << '\n' << gateway.issue_ticket() << '\n';
  // The 2 MiB chunks, then one of 10 MiB and one of 100 MiB for curl's
  // capped runs (one long transfer each: over many short ones curl's
  // --limit-rate does not hold).
  std::vector<std::size_t> sizes(kChunks, kChunkSize);
  sizes.push_back(10 << 20);
  sizes.push_back(100 << 20);
  for (std::size_t size : sizes) {
    std::string bytes(size, '\0');
    for (std::size_t k = 0; k < bytes.size(); k += 8) {
      auto v = rng();
      std::memcpy(bytes.data() + k, &v, std::min<std::size_t>(8, bytes.size() - k));
    }
    setup << gateway.store(bytes) << '\n';
  }
  ostravane_bench::hand_over_and_serve(out, in, setup.str());
}

Setup read_setup(int fd) {
  std::istringstream in(ostravane_bench::read_all(fd));
  Setup s;
  std::getline(in, s.url);
  std::getline(in, s.ticket);
  for (std::string line; std::getline(in, line);) s.hashes.push_back(line);
  return s;
}

class NoRenewal final : public TicketProvider {
 public:
  asio::awaitable<Result<BlockTicket>> renew() override {
    co_return std::unexpected(CoreError::unauthorized("no renewal in the benchmark"));
  }
};

std::vector<ChunkRef> refs(const Setup& s) {
  std::vector<ChunkRef> out;
  for (std::size_t i = 0; i < kChunks; ++i) {
    out.push_back({ChunkHash::from_str(s.hashes[i]).value(), i * kChunkSize,
                   static_cast<std::uint32_t>(kChunkSize)});
  }
  return out;
}

double cpu_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  auto sec = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

struct Spread {
  double min, median, max;
};
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

// Runs curl over `count` chunk URLs from index `first`; seconds of wall
// time, or a negative value when curl failed.
double run_curl(const Setup& s, std::size_t first, std::size_t count, const std::string& options) {
  std::string command = "curl -s -f --no-progress-meter " + options;
  for (std::size_t i = first; i < first + count; ++i) {
    auto hash = ChunkHash::from_str(s.hashes[i]).value();
    command += " -o /dev/null '" + chunk_url(BlockTicket{s.url, s.ticket}, hash) + "'";
  }
  auto start = Steady::now();
  int rc = std::system(command.c_str());
  auto took = std::chrono::duration<double>(Steady::now() - start).count();
  return rc == 0 ? took : -1;
}

// Fetches every chunk, `width` tasks each taking the next one, into memory.
asio::awaitable<bool> fetch_all(std::shared_ptr<ChunkSource> source, std::vector<ChunkRef> chunks,
                                std::size_t width, ostravane_runtime::Runtime& rt) {
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  std::vector<ostravane_runtime::Task<bool>> tasks;
  for (std::size_t w = 0; w < width; ++w) {
    tasks.push_back(
        rt.spawn([](std::shared_ptr<ChunkSource> src, std::vector<ChunkRef> list,
                    std::shared_ptr<std::atomic<std::size_t>> n) -> asio::awaitable<bool> {
          for (std::size_t i; (i = n->fetch_add(1)) < list.size();) {
            auto got = co_await src->get(list[i]);
            if (!got) co_return false;
          }
          co_return true;
        }(source, chunks, next)));
  }
  bool ok = true;
  for (auto& t : tasks) {
    auto r = co_await t.join();
    ok = ok && r && *r;
  }
  co_return ok;
}

// `readers` tasks fetching chunks one after the other until `seconds` have
// passed; bytes per second over the time to the last completed chunk.
asio::awaitable<double> paced_run(std::shared_ptr<ChunkSource> source, std::vector<ChunkRef> chunks,
                                  std::size_t readers, double seconds,
                                  ostravane_runtime::Runtime& rt) {
  auto start = Steady::now();
  auto deadline =
      start + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
  struct Tally {
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::int64_t> last{0};
  };
  auto tally = std::make_shared<Tally>();
  std::vector<ostravane_runtime::Task<void>> tasks;
  for (std::size_t r = 0; r < readers; ++r) {
    tasks.push_back(
        rt.spawn([](std::shared_ptr<ChunkSource> src, std::vector<ChunkRef> list, std::size_t first,
                    Steady::time_point start, Steady::time_point until,
                    std::shared_ptr<Tally> t) -> asio::awaitable<void> {
          for (std::size_t i = first; Steady::now() < until; ++i) {
            auto got = co_await src->get(list[i % list.size()]);
            if (!got) co_return;
            t->bytes += got->size();
            auto at = (Steady::now() - start).count();
            auto prev = t->last.load();
            while (at > prev && !t->last.compare_exchange_weak(prev, at)) {
            }
          }
        }(source, chunks, r * 7, start, deadline, tally)));
  }
  for (auto& t : tasks) co_await t.join();
  auto elapsed = std::chrono::duration<double>(Steady::duration(tally->last.load())).count();
  co_return elapsed > 0 ? static_cast<double>(tally->bytes.load()) / elapsed : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  double seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (a == "--seconds") seconds = std::atof(argv[i + 1]);
  }
  const auto served = ostravane_bench::fork_serving(serve);
  if (!served) return 1;
  Setup setup = read_setup(served->from);
  bool have_curl = std::system("curl --version >/dev/null 2>&1") == 0;

  ostravane_runtime::Runtime rt;
  BlockClient client(rt);
  client.limits()->download.set_rate(0);
  auto provider = std::make_shared<NoRenewal>();
  BlockTicket ticket{setup.url, setup.ticket};
  auto chunks = refs(setup);
  const double total_mib = static_cast<double>(kChunks * kChunkSize) / kMiB;

  std::vector<double> memory, cached, curl;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Steady::now();
    if (!rt.block_on(fetch_all(client.chunk_source(ticket, provider), chunks, 8, rt)).value()) {
      std::cerr << "fetch failed\n";
      return 1;
    }
    memory.push_back(total_mib / std::chrono::duration<double>(Steady::now() - t0).count());

    ostravane_testing::TempDir dir("ostravane-bench-cache");
    auto cache = ostravane_cache::Cache::open(dir.path()).value();
    t0 = Steady::now();
    auto done = rt.block_on(client.download(cache, chunks, ticket, provider));
    if (!done) {
      std::cerr << "download failed: " << done.error() << "\n";
      return 1;
    }
    cached.push_back(total_mib / std::chrono::duration<double>(Steady::now() - t0).count());

    if (have_curl) {
      auto took = run_curl(setup, 0, kChunks, "--parallel --parallel-max 8");
      if (took > 0) curl.push_back(total_mib / took);
    }
  }
  auto show = [](const char* name, const std::vector<double>& v) {
    if (v.empty()) return;
    auto s = spread(v);
    std::printf("  %-44s %8.0f %8.0f %8.0f MiB/s\n", name, s.min, s.median, s.max);
  };
  std::printf("64 MiB in 32 chunks of 2 MiB, no cap, %d rounds (min median max):\n", rounds);
  show("block client, 8 at a time, into memory", memory);
  show("block client download into a chunk cache", cached);
  show("curl --parallel --parallel-max 8 > /dev/null", curl);

  std::printf(
      "\nCaps held for %.0f s (rate in MiB/s, deviation from the cap, CPU %% of one core):\n",
      seconds);
  for (double cap_mib : {1.0, 10.0}) {
    auto cap = static_cast<std::uint64_t>(cap_mib * kMiB);
    client.limits()->download.set_rate(cap);
    for (std::size_t readers : {std::size_t{1}, std::size_t{4}}) {
      auto cpu0 = cpu_seconds(RUSAGE_SELF);
      auto wall0 = Steady::now();
      auto rate = rt.block_on(paced_run(client.chunk_source(ticket, provider), chunks, readers,
                                        seconds, rt))
                      .value();
      auto wall = std::chrono::duration<double>(Steady::now() - wall0).count();
      auto cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
      std::printf("  cap %4.0f MiB/s, %zu reader%s  %8.3f  %+6.2f%%  CPU %5.2f%%\n", cap_mib,
                  readers, readers == 1 ? " " : "s", rate / kMiB,
                  (rate / static_cast<double>(cap) - 1) * 100, cpu / wall * 100);
      client.limits()->download.set_rate(0);  // a fresh window for the next run
      client.limits()->download.set_rate(cap);
    }
    if (have_curl) {
      // One transfer of cap × 10 s (10 or 100 MiB).
      const std::size_t which = cap_mib < 5 ? kChunks : kChunks + 1;
      const double bytes = cap_mib < 5 ? 10 * kMiB : 100 * kMiB;
      auto cpu0 = cpu_seconds(RUSAGE_CHILDREN);
      auto took = run_curl(setup, which, 1, "--limit-rate " + std::to_string(cap));
      auto cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu0;
      if (took > 0) {
        auto rate = bytes / took;
        std::printf("  cap %4.0f MiB/s, curl --limit-rate  %8.3f  %+6.2f%%  CPU %5.2f%%\n", cap_mib,
                    rate / kMiB, (rate / static_cast<double>(cap) - 1) * 100, cpu / took * 100);
      }
    }
    client.limits()->download.set_rate(0);
  }
  ::close(served->to);
  ::waitpid(served->pid, nullptr, 0);
  return 0;
}
