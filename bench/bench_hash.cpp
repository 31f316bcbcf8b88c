// Throughput of ChunkHash::of on 1 MiB blocks, the size chunking works in.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "ostravane_types/hash.hpp"

// Measures how fast ChunkHash::of hashes one 1 MiB block, filled once before timing from a fixed
// seed so runs share input; the bytes processed turn the time into throughput.
static void BM_ChunkHashOf1MiB(benchmark::State& state) {
  std::vector<std::uint8_t> block(std::size_t{1} << 20);
  std::mt19937_64 rng(1);
  for (auto& b : block) b = static_cast<std::uint8_t>(rng());
  for (auto _ : state) {
    auto h = ostravane_types::hash::ChunkHash::of(block);
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_ChunkHashOf1MiB);
