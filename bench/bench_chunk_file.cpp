// chunk_file on a 1 GiB random file against b3sum hashing the same file on
// one thread, and how much chunk_file raises the process's peak memory.
//
// The file is made once in the temporary folder (or named by
// OSTRAVANE_BENCH_FILE) and read from the page cache by both.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ostravane_runtime/runtime.hpp"
#include "ostravane_sync/chunk_file.hpp"

namespace {

constexpr std::uint64_t kFileSize = std::uint64_t{1} << 30;

const std::filesystem::path& bench_file() {
  static const std::filesystem::path path = [] {
    if (const char* named = std::getenv("OSTRAVANE_BENCH_FILE"))
      return std::filesystem::path(named);
    auto p = std::filesystem::temp_directory_path() / "ostravane-bench-1g.bin";
    std::error_code ec;
    if (std::filesystem::file_size(p, ec) != kFileSize) {
      std::ofstream out(p, std::ios::binary | std::ios::trunc);
      std::mt19937_64 rng(7);
      std::vector<std::uint64_t> block((1 << 20) / 8);
      for (std::uint64_t done = 0; done < kFileSize; done += 1 << 20) {
        for (auto& w : block) w = rng();
        out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
      }
    }
    return p;
  }();
  return path;
}

// Resident-set figures of this process in KiB, from /proc/self/status.
long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0)
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return -1;
}

// Starts a new peak: the kernel resets VmHWM to the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_ChunkFile(benchmark::State& state) {
  const auto& path = bench_file();
  ostravane_runtime::Runtime rt;
  long growth = 0;
  for (auto _ : state) {
    reset_peak();
    long before = status_kib("VmRSS");
    auto manifest = rt.block_on(ostravane_sync::chunk_file(rt, path));
    growth = std::max(growth, status_kib("VmHWM") - before);
    if (!manifest || manifest->size != kFileSize) state.SkipWithError("chunking failed");
    benchmark::DoNotOptimize(manifest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / 1024.0;
}
BENCHMARK(BM_ChunkFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_B3sumOneThread(benchmark::State& state) {
  const std::string cmd = "b3sum --num-threads 1 '" + bench_file().string() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("b3sum failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_B3sumOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
