// chunk_file on a 1 GiB random file against b3sum hashing the same file on
// one thread without mapping it, in interleaved rounds, and how much
// chunk_file raises the process's peak memory.
//
// The file is made once in the temporary folder (or named by
// OSTRAVANE_BENCH_FILE) and read from the page cache by every side.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_util.hpp"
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
    if (std::filesystem::file_size(p, ec) != kFileSize)
      ostravane_bench::write_random(p, kFileSize, 7);
    return p;
  }();
  return path;
}

using ostravane_bench::reset_peak;
using ostravane_bench::status_kib;

// User and system time of every thread of this process so far.
double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Each round times the three sides one after another, starting with a
// different one each round, so that the machine's drifting load falls on
// all of them alike. `speed` is b3sum's time over chunk_file's (1 is as fast
// as b3sum), `speed_alone` the same for the single-thread path; both are
// medians over the rounds, and so are the times. `chunk_file_cpu_ms` is the
// processor time of all of chunk_file's threads together.
void BM_ChunkFileAgainstB3sum(benchmark::State& state) {
  const auto& path = bench_file();
  const std::string b3sum = "b3sum --no-mmap --num-threads 1 '" + path.string() + "' > /dev/null";
  ostravane_runtime::Runtime rt;
  std::vector<double> overlapped, overlapped_cpu, alone, reference, speed, speed_alone;
  long growth = 0;
  int round = 0;
  for (auto _ : state) {
    double t[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      const int side = (round + k) % 3;
      const auto start = std::chrono::steady_clock::now();
      if (side == 0) {
        reset_peak();
        const long before = status_kib("VmRSS");
        const double cpu = process_cpu_seconds();
        auto m = rt.block_on(ostravane_sync::chunk_file(rt, path));
        t[0] = ostravane_bench::seconds_since(start);
        overlapped_cpu.push_back(process_cpu_seconds() - cpu);
        growth = std::max(growth, status_kib("VmHWM") - before);
        if (!m || m->size != kFileSize) state.SkipWithError("chunking failed");
      } else if (side == 1) {
        auto m = ostravane_sync::chunk_file_blocking(path);
        t[1] = ostravane_bench::seconds_since(start);
        if (!m || m->size != kFileSize) state.SkipWithError("chunking failed");
      } else {
        if (std::system(b3sum.c_str()) != 0) state.SkipWithError("b3sum failed");
        t[2] = ostravane_bench::seconds_since(start);
      }
    }
    ++round;
    overlapped.push_back(t[0]);
    alone.push_back(t[1]);
    reference.push_back(t[2]);
    speed.push_back(t[2] / t[0]);
    speed_alone.push_back(t[2] / t[1]);
    state.SetIterationTime(t[0]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
  state.counters["chunk_file_ms"] = 1e3 * ostravane_bench::median(overlapped);
  state.counters["chunk_file_cpu_ms"] = 1e3 * ostravane_bench::median(overlapped_cpu);
  state.counters["alone_ms"] = 1e3 * ostravane_bench::median(alone);
  state.counters["b3sum_ms"] = 1e3 * ostravane_bench::median(reference);
  state.counters["speed"] = ostravane_bench::median(speed);
  state.counters["speed_alone"] = ostravane_bench::median(speed_alone);
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / 1024.0;
}
BENCHMARK(BM_ChunkFileAgainstB3sum)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

}  // namespace
