// Version downloads and the cache limit, beside the command-line tools. A
// timed command, not a Google Benchmark.
//
//   1. Materialising a 256 MiB version (128 chunks of 2 MiB) that is not on
//      this machine: the download ticket, every chunk through the block
//      client into a fresh cache, and the file assembled in the staging
//      folder; against `curl --parallel --parallel-max 8` fetching the same
//      chunks into files and `cat` joining them. The gateway answers every
//      chunk request after 20 ms. Goal: at least 80% of curl's throughput.
//   2. `enforce_cache_limit` with the cache within its limit (a rescan of
//      20,000 chunk files and the setting read), against `find` printing
//      the files' sizes. Goal: within 2x of find.
//
// The double runs in a forked child. Options: --rounds N (default 3).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_child.hpp"
#include "bench_util.hpp"
#include "ostravane_apiclient/token_store.hpp"
#include "ostravane_blockclient/block_client.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_sync/transactions.hpp"
#include "ostravane_sync_testing/recording_delegate.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace {

using namespace ostravane_sync;
using ostravane_blockclient::BlockTicket;
using ostravane_types::hash::ChunkHash;
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The product with kChunks is computed as std::size_t, so the full size, 128 * 2,097,152 =
// 268,435,456 bytes, is exact.
constexpr std::uint32_t kChunkSize = 2 << 20;
constexpr std::size_t kChunks = 128;  // 256 MiB
// With eight transfers at a time, 128 chunks take at least 16 turns, so the latency alone costs
// curl about 16 * 20 ms = 0.32 s, which caps it near 800 MiB/s.
constexpr auto kLatency = std::chrono::milliseconds(20);
constexpr double kMiB = 1 << 20;
constexpr std::size_t kCacheFiles = 20'000;

// Both processes use these ids: the child registers the version under them, and the parent writes
// the same ids into its local database. They have to agree, or the engine asks for a version the
// double does not have.
const std::string kSpace = "spc_01HZY3J5W6KQ9X8M2N4P7R0ST1";
const std::string kRoot = "nod_01HZY3J5W6KQ9X8M2N4P7R0SN0";
const std::string kNode = "nod_01HZY3J5W6KQ9X8M2N4P7R0SN1";
const std::string kVersion = "ver_01HZY3J5W6KQ9X8M2N4P7R0SV1";

// Passed from child to parent as text: one line for each of the three strings, then one line per
// hash in file order. serve writes that order and read_setup relies on it.
struct Setup {
  std::string base;    // the service's base URL
  std::string url;     // the gateway's
  std::string ticket;  // for curl
  std::vector<std::string> hashes;
};

// Runs in the child and must not return. The chunks are stored, the version registered and the
// latency set before the set-up text is handed over, so the parent cannot start timing against a
// half-filled gateway.
[[noreturn]] void serve(int out, int in) {
  ostravane_testing::ServiceDouble service;
  ostravane_testing::ApiRoutes api(service);
  ostravane_testing::Gateway gateway(service, api);
  // The fixed seed gives the same chunks on each run, and random content keeps them distinct, so
  // no two share a hash.
  std::mt19937_64 rng(7);
  std::ostringstream setup;
  setup << service.base_url() << '\n' << gateway.url() << '\n' << gateway.issue_ticket() << '\n';
  std::string bytes(kChunkSize, '\0');
  std::vector<std::string> hashes;
  for (std::size_t i = 0; i < kChunks; ++i) {
    // Fills the buffer eight bytes at a time, which needs a size divisible by 8; otherwise the
    // last memcpy would run past the end.
    for (std::size_t k = 0; k < bytes.size(); k += 8) {
      auto v = rng();
      std::memcpy(bytes.data() + k, &v, 8);
    }
    hashes.push_back(gateway.store(bytes));
    setup << hashes.back() << '\n';
  }
  gateway.add_version(kSpace, kVersion, gateway.manifest_of(hashes));
  gateway.set_latency(kLatency);
  ostravane_bench::hand_over_and_serve(out, in, setup.str());
}

Setup read_setup(int fd) {
  std::istringstream in(ostravane_bench::read_all(fd));
  Setup s;
  std::getline(in, s.base);
  std::getline(in, s.url);
  std::getline(in, s.ticket);
  // The final newline yields no extra empty hash. A reply cut short gives too few hashes, which
  // main detects by their count.
  for (std::string line; std::getline(in, line);) s.hashes.push_back(line);
  return s;
}

// Returns seconds, or -1 when the shell reports a non-zero status. The time includes starting the
// shell and its tools.
double run(const std::string& command) {
  auto start = Steady::now();
  int rc = std::system(command.c_str());
  auto took = std::chrono::duration<double>(Steady::now() - start).count();
  return rc == 0 ? took : -1;
}

using ostravane_bench::median;

// Gives a signed-in engine on its own data folder, so a new folder means an empty cache. A failure
// ends the process here, which is why callers use the result unchecked.
std::shared_ptr<SyncEngine> engine_at(ostravane_runtime::Runtime& rt, const std::string& base,
                                      const fs::path& dir) {
  auto tokens = std::make_shared<ostravane_apiclient::MemoryTokenStore>();
  ostravane_apiclient::StoredTokens t;
  t.access_token = ostravane_testing::ApiRoutes::kAccessToken;
  t.refresh_token = ostravane_testing::ApiRoutes::kRefreshToken;
  t.access_expires_at = ostravane_apiclient::now() + 3600;
  t.user.id = id::UserId::from_stored("usr_01HZY3J5W6KQ9X8M2N4P7R0SU1");
  t.device_id = id::DeviceId::from_stored("dev_01HZY3J5W6KQ9X8M2N4P7R0SD1");
  tokens->save(t);
  auto engine = SyncEngine::make(EngineConfig{.data_dir = dir},
                                 ostravane_apiclient::ApiClient(rt, base, tokens),
                                 std::make_shared<RecordingDelegate>());
  if (!engine) {
    std::cerr << "engine: " << engine.error() << '\n';
    std::exit(1);
  }
  return *engine;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  // Options are read in pairs: an unknown name is skipped with its value, and a last option
  // without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds") rounds = std::stoi(argv[i + 1]);
  }
  // Forking comes before the runtime exists, because fork carries only the calling thread into the
  // child.
  const auto served = ostravane_bench::fork_serving(serve);
  if (!served) return 1;
  const Setup s = read_setup(served->from);
  // The curl loop below indexes the hashes up to kChunks, so the count must match exactly.
  if (s.hashes.size() != kChunks) return 1;
  // Declared before the runtime, so the folder outlives it and the engines on destruction.
  ostravane_testing::TempDir dir("ostravane-bench-download");
  ostravane_runtime::Runtime rt;

  // ---- 1. Materialising a 256 MiB version ---------------------------------------
  {
    const double total = static_cast<double>(kChunks) * kChunkSize;
    std::vector<double> mine, theirs;
    for (int round = 1; round <= rounds; ++round) {
      // A new folder per round keeps chunks of the previous round out of the cache; reusing it
      // would time local reads instead of downloads.
      const fs::path data = dir / ("data" + std::to_string(round));
      auto engine = engine_at(rt, s.base, data);
      const auto space = id::SpaceId::from_stored(kSpace);
      const auto node = id::NodeId::from_stored(kNode);
      const auto version = id::VersionId::from_stored(kVersion);
      (void)engine->db().with([&](ostravane_localdb::LocalDb& db) {
        // The space and node rows are written directly, in place of a sync. The engine then knows
        // the file and its head version but holds none of its content.
        return db.spaces().upsert(ostravane_localdb::SpaceRow{
            .id = space, .name = "Bench", .root_node_id = id::NodeId::from_stored(kRoot)});
      });
      ostravane_types::model::NodeInfo n{.id = node,
                                         .space_id = space,
                                         .parent_id = id::NodeId::from_stored(kRoot),
                                         .name = "take.mov"};
      n.head_version_id = version;
      if (!transactions::node_row(engine->db(), n, 1)) return 1;

      auto start = Steady::now();
      auto path = rt.block_on(engine->materialize(node, std::nullopt, std::nullopt));
      auto secs = std::chrono::duration<double>(Steady::now() - start).count();
      // The size is checked after the clock stops. A short file would otherwise count as an
      // unusually fast round.
      if (!path || fs::file_size(*path) != kChunks * kChunkSize) {
        std::cerr << "materialize failed: " << (path ? "short file" : path.error().to_string())
                  << '\n';
        return 1;
      }
      mine.push_back(total / kMiB / secs);
      // Where the time goes: the same assembly again, from the warm cache.
      auto manifest = transactions::manifest_of(engine->db(), version);
      // Two failures are told apart by type: the lookup itself failing, and a lookup that finds no
      // manifest.
      if (!manifest || !*manifest) return 1;
      auto again = Steady::now();
      // Writes a second copy under another name. Its time is only printed and does not enter the
      // median.
      if (!engine->cache()->assemble(**manifest, data / "again")) return 1;
      const double assembly = std::chrono::duration<double>(Steady::now() - again).count();
      std::printf("  round %d: materialize %.2f s, of which assembling about %.2f s\n", round, secs,
                  assembly);

      const fs::path parts = dir / ("curl" + std::to_string(round));
      fs::create_directories(parts);
      // With -f an HTTP error fails the transfer instead of saving the error body as a chunk.
      std::string command = "curl -s -f --no-progress-meter --parallel --parallel-max 8";
      std::string cat = "cat";
      for (std::size_t i = 0; i < kChunks; ++i) {
        auto hash = ChunkHash::from_str(s.hashes[i]).value();
        const auto part = (parts / std::to_string(i)).string();
        // The quotes stop the shell from interpreting characters such as & in a URL.
        command += " -o '" + part + "' '" +
                   ostravane_blockclient::chunk_url(BlockTicket{s.url, s.ticket}, hash) + "'";
        // Parts are joined by index, not by arrival, so parallel transfers finishing out of order
        // still give the right file.
        cat += " '" + part + "'";
      }
      command += " && " + cat + " > '" + (parts / "joined").string() + "'";
      // One command covers fetching and joining, to match materialize, which also does both.
      auto t = run(command);
      if (t < 0) return 1;
      theirs.push_back(total / kMiB / t);
      std::printf("  round %d: materialize %.0f MiB/s   curl + cat %.0f MiB/s\n", round,
                  mine.back(), theirs.back());
      // The parts and the joined file alone take 512 MiB per round, so they are removed before the
      // next one.
      fs::remove_all(parts);
      fs::remove_all(data);
    }
    const double a = median(mine), b = median(theirs);
    std::printf(
        "materialising 256 MiB (128 chunks of 2 MiB), gateway latency 20 ms, median of %d\n",
        rounds);
    // These are throughputs, so higher is better: 400 against 500 MiB/s gives a ratio of 0.80.
    std::printf(
        "  materialize: %.0f MiB/s   curl --parallel-max 8 + cat: %.0f MiB/s   ratio %.2f "
        "(goal >= 0.80)\n",
        a, b, a / b);
  }

  // ---- 2. The cache limit over 20,000 chunk files -----------------------------------
  {
    const fs::path data = dir / "limit";
    auto engine = engine_at(rt, s.base, data);
    // Random content again matters: equal blocks would hash alike and leave fewer than 20,000
    // files. Together they hold 81,920,000 bytes, about 78 MiB.
    std::mt19937_64 rng(3);
    std::string bytes(4096, '\0');
    for (std::size_t i = 0; i < kCacheFiles; ++i) {
      for (std::size_t k = 0; k < bytes.size(); k += 8) {
        auto v = rng();
        std::memcpy(bytes.data() + k, &v, 8);
      }
      auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      if (!engine->cache()->put(ChunkHash::of(span), span)) return 1;
    }
    std::vector<double> mine, theirs;
    // At least three rounds run here, so --rounds 1 shortens only the first part.
    for (int round = 0; round < std::max(rounds, 3); ++round) {
      auto start = Steady::now();
      auto freed = engine->enforce_cache_limit();
      mine.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
      // Anything freed means the cache was over its limit; the call would have timed deletions
      // too, and find would see fewer files.
      if (!freed || *freed != 0) return 1;
      // The doubled backslash leaves \n for find itself to expand into a line break.
      auto t = run("find '" + engine->cache()->chunk_tree().string() +
                   "' -type f -printf '%s\\n' > /dev/null");
      if (t < 0) return 1;
      // run returns seconds, while the engine's times are kept in milliseconds.
      theirs.push_back(t * 1000);
    }
    const double a = median(mine), b = median(theirs);
    std::printf("enforce_cache_limit within the limit over %zu chunk files, median of %zu\n",
                kCacheFiles, mine.size());
    // These are times, so lower is better, the reverse of the ratio in the first part.
    std::printf(
        "  enforce_cache_limit: %.1f ms   find -printf %%s: %.1f ms   ratio %.2f (goal <= 2)\n", a,
        b, a / b);
  }
  ::close(served->to);
  return 0;
}
