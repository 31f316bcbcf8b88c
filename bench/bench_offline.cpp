// Keeping a folder offline, beside curl. A timed command, not a Google
// Benchmark.
//
// `make_offline` (keeping full files) of a folder of 100 files, 256 MiB in
// all (two chunks of 1.28 MiB each), into a fresh data directory: the pull
// of the space, the pins, and every file's download ticket and chunks
// through the block client into the chunk cache; against one `curl` command
// fetching the same 100 versions in sequence (`-o` each) from the gateway's
// streaming route, with the URLs `preview_stream` hands out. Goal: at least
// 0.7x curl's throughput.
// Each round also times make_offline again, everything cached.
//
// The double runs in a forked child. Options: --rounds N (default 3).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_child.hpp"
#include "bench_host.hpp"
#include "bench_util.hpp"
#include "ostravane_core/core.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_types/json.hpp"

namespace {

using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;
using ostravane_testing::ApiRoutes;

constexpr std::size_t kFiles = 100;
constexpr std::size_t kChunkSize = 1'342'177;  // two per file: 256 MiB in all
constexpr double kMiB = 1 << 20;
constexpr double kTotal = 2.0 * kFiles * kChunkSize;

struct Setup {
  std::string base;
  std::string space;
  std::string folder;
  std::vector<std::string> files;
};

[[noreturn]] void serve(int out, int in) {
  ostravane_testing::ServiceDouble service(0, 4);
  ApiRoutes api(service);
  ostravane_testing::SpaceModel model(service, api);
  ostravane_testing::Gateway gateway(service, api);
  const std::string space = model.add_space("Bench");
  const std::string folder = model.create(space, model.root(space), "Offline", "dir");
  std::ostringstream setup;
  setup << service.base_url() << '\n' << space << '\n' << folder << '\n';
  std::mt19937_64 rng(11);
  std::string bytes(kChunkSize, '\0');
  for (std::size_t f = 0; f < kFiles; ++f) {
    std::vector<std::string> hashes;
    for (int c = 0; c < 2; ++c) {
      for (std::size_t k = 0; k + 8 <= bytes.size(); k += 8) {
        auto v = rng();
        std::memcpy(bytes.data() + k, &v, 8);
      }
      hashes.push_back(gateway.store(bytes));
    }
    const std::string node =
        model.create(space, folder, "take-" + std::to_string(f) + ".mov", "file");
    const std::string version = ostravane_types::id::VersionId::make().str();
    gateway.add_version(space, version, gateway.manifest_of(hashes));
    model.set_head(space, node, version, 2 * kChunkSize);
    setup << node << '\n';
  }
  ostravane_bench::hand_over_and_serve(out, in, setup.str());
}

Setup read_setup(int fd) {
  std::istringstream in(ostravane_bench::read_all(fd));
  Setup s;
  std::getline(in, s.base);
  std::getline(in, s.space);
  std::getline(in, s.folder);
  for (std::string line; std::getline(in, line);) s.files.push_back(line);
  return s;
}

using ostravane_bench::Quiet;
using ostravane_bench::Store;

std::shared_ptr<ostravane_core::OstravaneCore> core_at(const std::string& base,
                                                       const fs::path& dir) {
  auto store = ostravane_bench::signed_in_store();
  auto core =
      ostravane_core::OstravaneCore::make(base, dir.string(), store, std::make_shared<Quiet>());
  if (!core) {
    std::cerr << "core: " << core.error().to_string() << '\n';
    std::exit(1);
  }
  return *core;
}

using ostravane_bench::median;

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds") rounds = std::stoi(argv[i + 1]);
  }
  const auto served = ostravane_bench::fork_serving(serve);
  if (!served) return 1;
  const Setup s = read_setup(served->from);
  if (s.files.size() != kFiles) return 1;
  ostravane_testing::TempDir dir("ostravane-bench-offline");

  std::vector<double> mine, theirs;
  for (int round = 1; round <= rounds; ++round) {
    auto core = core_at(s.base, dir / ("data" + std::to_string(round)));
    auto start = Steady::now();
    auto kept = core->make_offline(s.space, s.folder, false, true).wait();
    const double secs = std::chrono::duration<double>(Steady::now() - start).count();
    if (!kept || kept->files != kFiles) {
      std::cerr << "make_offline failed: " << (kept ? "short count" : kept.error().to_string())
                << '\n';
      return 1;
    }
    mine.push_back(kTotal / kMiB / secs);
    // What is left without downloads: the pull, the pins, a stored
    // manifest and a cache lookup per file.
    auto again_start = Steady::now();
    auto again = core->make_offline(s.space, s.folder, false, true).wait();
    const double again_secs = std::chrono::duration<double>(Steady::now() - again_start).count();
    if (!again) return 1;

    // The same versions through curl, one after another on one command.
    const fs::path parts = dir / ("curl" + std::to_string(round));
    fs::create_directories(parts);
    std::string command = "curl -s -f --no-progress-meter";
    for (std::size_t i = 0; i < kFiles; ++i) {
      auto preview = core->preview_stream(s.space, s.files[i], std::nullopt).wait();
      if (!preview || !*preview) {
        std::cerr << "preview_stream failed\n";
        return 1;
      }
      command += " -o '" + (parts / std::to_string(i)).string() + "' '" + (*preview)->url + "'";
    }
    auto curl_start = Steady::now();
    const int rc = std::system(command.c_str());
    const double curl_secs = std::chrono::duration<double>(Steady::now() - curl_start).count();
    std::uintmax_t fetched = 0;
    for (std::size_t i = 0; i < kFiles; ++i) {
      std::error_code ec;
      fetched += fs::file_size(parts / std::to_string(i), ec);
    }
    if (rc != 0 || fetched != static_cast<std::uintmax_t>(kTotal)) {
      std::cerr << "curl failed (" << rc << "), " << fetched << " bytes\n";
      return 1;
    }
    theirs.push_back(kTotal / kMiB / curl_secs);
    std::printf("  round %d: make_offline %.2f s (again, all cached: %.2f s), curl %.2f s\n", round,
                secs, again_secs, curl_secs);
    fs::remove_all(parts);
  }
  const double m = median(mine), t = median(theirs);
  std::printf(
      "make_offline of %zu files, %.0f MiB: %.0f MiB/s; curl -o in sequence: %.0f MiB/s; "
      "ratio %.2f (goal >= 0.70)\n",
      kFiles, kTotal / kMiB, m, t, m / t);
  ::close(served->to);
  return 0;
}
