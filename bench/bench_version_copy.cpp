// The versions tab's Save a Copy… (app/files) of a 1 GiB version already in
// the cache, the whole path: the core's `materialize` of the version (its
// file staged by an earlier, untimed materialize), then write_copy over an
// existing file in another folder (a new file beside the target, synced,
// renamed over it).
// - BM_SaveCopy: that path against `cp` of the same cached file into the
//   same folder followed by `sync -f` of the copy, in the same run; `ratio`
//   ours over cp's wall time (goal at most 1.2); `materialize_ms` and
//   `write_ms` are the two parts of ours.
// The double runs in a forked child with four threads; the version is 512
// chunks of 2 MiB.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

// The core's headers before Qt's, whose `emit` macro they would meet.
// clang-format off
#include "ostravane_core/core.hpp"
#include "ostravane_app_files/versions_model.hpp"
// clang-format on
#include "bench_child.hpp"
#include "bench_host.hpp"
#include "bench_util.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::uint64_t kChunk = 2u << 20;
constexpr std::size_t kChunks = 512;  // 1 GiB
const std::string kVersion = "ver_01HZY3J5W6KQ9X8M2N4P7R0SV1";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

[[noreturn]] void serve(int out, int in) {
  ostravane_testing::ServiceDouble service(0, 4);
  ostravane_testing::ApiRoutes api(service);
  ostravane_testing::SpaceModel model(service, api);
  ostravane_testing::Gateway gateway(service, api);
  std::mt19937_64 rng(17);
  const std::string space = model.add_space("Bench");
  std::vector<std::string> chunks;
  for (std::size_t i = 0; i < kChunks; ++i) {
    chunks.push_back(gateway.store(ostravane_bench::random_bytes(rng, kChunk)));
  }
  gateway.add_version(space, kVersion, gateway.manifest_of(chunks));
  const std::string node = model.create(space, model.root(space), "Cut.mov");
  model.set_head(space, node, kVersion, kChunks * kChunk);
  std::ostringstream setup;
  setup << service.base_url() << '\n' << space << '\n' << node << '\n';
  ostravane_bench::hand_over_and_serve(out, in, setup.str());
}

void BM_SaveCopy(benchmark::State& state) {
  const auto served = ostravane_bench::fork_serving(serve);
  if (!served) {
    state.SkipWithError("the double did not start");
    return;
  }
  std::istringstream setup(ostravane_bench::read_all(served->from));
  std::string base, space, node;
  std::getline(setup, base);
  std::getline(setup, space);
  std::getline(setup, node);
  ostravane_testing::TempDir dir("ostravane-bench-copy");
  {
    auto made = ostravane_core::OstravaneCore::make(base, (dir / "core").string(),
                                                    ostravane_bench::signed_in_store(),
                                                    std::make_shared<ostravane_bench::Quiet>());
    if (!made) {
      state.SkipWithError(("core: " + made.error().to_string()).c_str());
      ::close(served->to);
      return;
    }
    auto core = *made;
    if (const auto pulled = core->pull(space).wait(); !pulled) {
      state.SkipWithError(("pull: " + pulled.error().to_string()).c_str());
      ::close(served->to);
      return;
    }
    // Into the cache first, untimed.
    const auto cached = core->materialize(node, kVersion).wait();
    if (!cached || fs::file_size(*cached) != kChunks * kChunk) {
      state.SkipWithError("the version could not be cached");
      ::close(served->to);
      return;
    }
    fs::create_directories(dir / "out");
    const auto ours_target = dir / "out" / "Cut v1.mov";
    const auto cp_target = dir / "out" / "cp copy.mov";
    std::ofstream(ours_target) << "an older copy";
    const std::string command =
        "cp '" + *cached + "' '" + cp_target.string() + "' && sync -f '" + cp_target.string() + "'";
    double materialized = 0, written = 0, theirs = 0;
    for (auto _ : state) {
      const auto a = Clock::now();
      auto local = core->materialize(node, kVersion).wait();
      const auto b = Clock::now();
      if (!local) {
        state.SkipWithError(local.error().to_string().c_str());
        break;
      }
      auto copied = ostravane_app::write_copy(*local, ours_target);
      const auto c = Clock::now();
      if (!copied) {
        state.SkipWithError(copied.error().c_str());
        break;
      }
      if (std::system(command.c_str()) != 0) {
        state.SkipWithError("cp failed");
        break;
      }
      const auto d = Clock::now();
      materialized += seconds(b - a);
      written += seconds(c - b);
      theirs += seconds(d - c);
      if (fs::file_size(ours_target) != kChunks * kChunk) state.SkipWithError("short copy");
    }
    const double n =
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const double ours = materialized + written;
    state.counters["ms"] = ours / n * 1e3;
    state.counters["materialize_ms"] = materialized / n * 1e3;
    state.counters["write_ms"] = written / n * 1e3;
    state.counters["cp_ms"] = theirs / n * 1e3;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
  }
  ::close(served->to);
  ::waitpid(served->pid, nullptr, 0);
}
BENCHMARK(BM_SaveCopy)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
