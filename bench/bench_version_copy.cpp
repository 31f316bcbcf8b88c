// The versions tab's Save a Copy… (app/files) of a large version already
// in the cache.
// - BM_SaveCopy: write_copy of a 1 GiB file over an existing file in another
//   folder (a new file beside the target, synced, renamed over it), against
//   `cp` of the same file to the same folder in the same run; `ratio` ours
//   over cp's wall time (goal at most 1.2). The core's materialize of a
//   version whose chunks are all cached is not part of it.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ostravane_app_files/versions_model.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_SaveCopy(benchmark::State& state) {
  const auto dir =
      fs::temp_directory_path() / ("ostravane-bench-copy-" + std::to_string(::getpid()));
  fs::create_directories(dir / "cache");
  fs::create_directories(dir / "out");
  const auto source = dir / "cache" / "version.bin";
  {
    std::ofstream out(source, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (int i = 0; i < 1024; ++i)
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  const auto ours_target = dir / "out" / "Cut v1.mov";
  const auto cp_target = dir / "out" / "cp copy.mov";
  std::ofstream(ours_target) << "an older copy";
  const std::string command = "cp '" + source.string() + "' '" + cp_target.string() +
                              "' && sync -f '" + cp_target.string() + "'";
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    auto written = ostravane_app::write_copy(source, ours_target);
    const auto b = Clock::now();
    if (!written) state.SkipWithError(written.error().c_str());
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
    const auto c = Clock::now();
    ours += seconds(b - a);
    theirs += seconds(c - b);
  }
  fs::remove_all(dir);
  state.counters["ms"] = ours / static_cast<double>(state.iterations()) * 1e3;
  state.counters["cp_ms"] = theirs / static_cast<double>(state.iterations()) * 1e3;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_SaveCopy)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
