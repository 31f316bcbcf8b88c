// The chunk cache against plain tools doing the same file-system work:
// - opening a cache over 20,000 chunk files against `find` printing their
//   sizes (both list every folder and read every file's metadata);
// - assembling a 256 MiB version from 128 cached chunks against `cat` of
//   the chunk files into one file followed by `sync`.
// The data is made once per run in the temporary folder and removed at exit.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ostravane_cache/cache.hpp"

namespace {

namespace fs = std::filesystem;
using ostravane_cache::Bytes;
using ostravane_cache::Cache;
using ostravane_cache::ChunkHash;
using ostravane_cache::Manifest;

constexpr int kChunkFiles = 20'000;
constexpr std::size_t kVersionChunk = 2 << 20;
constexpr int kVersionChunks = 128;  // 256 MiB

Bytes random_bytes(std::size_t n, std::mt19937_64& rng) {
  Bytes out(n);
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const std::uint64_t w = rng();
    std::memcpy(out.data() + i, &w, 8);
  }
  return out;
}

class Data {
 public:
  static Data& get() {
    static Data data;
    return data;
  }
  ~Data() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  const fs::path& many_root() const { return many_; }
  Cache& version_cache() const { return *version_cache_; }
  const Manifest& version() const { return version_; }
  const std::vector<fs::path>& version_files() const { return version_files_; }
  fs::path out(const char* name) const { return dir_ / name; }

 private:
  Data()
      : dir_(fs::temp_directory_path() / ("ostravane-bench-cache-" + std::to_string(::getpid()))) {
    std::mt19937_64 rng(11);
    // Many small chunk files, written as the cache names them (without the
    // cache's sync per file, which would only slow the set-up down).
    many_ = dir_ / "many";
    for (int i = 0; i < kChunkFiles; ++i) {
      Bytes bytes = random_bytes(1024 + i % 4096, rng);
      const auto hex = ChunkHash::of(bytes).to_hex();
      const auto path = many_ / "chunks" / hex.substr(0, 2) / hex;
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    }
    // One version, stored through the cache.
    version_cache_ = *Cache::open(dir_ / "version");
    version_ = Manifest::empty();
    for (int i = 0; i < kVersionChunks; ++i) {
      Bytes bytes = random_bytes(kVersionChunk, rng);
      const auto hash = ChunkHash::of(bytes);
      if (auto put = version_cache_->put(hash, bytes); !put) {
        std::fprintf(stderr, "set-up: storing a chunk failed: %s\n",
                     put.error().to_string().c_str());
        std::exit(1);
      }
      version_.chunks.push_back({hash, version_.size, static_cast<std::uint32_t>(bytes.size())});
      version_.size += bytes.size();
      version_files_.push_back(version_cache_->chunk_path(hash));
    }
  }

  fs::path dir_;
  fs::path many_;
  std::shared_ptr<Cache> version_cache_;
  Manifest version_;
  std::vector<fs::path> version_files_;
};

void BM_CacheOpen20kChunks(benchmark::State& state) {
  const auto& root = Data::get().many_root();
  for (auto _ : state) {
    auto cache = Cache::open(root);
    if (!cache || (*cache)->len() != kChunkFiles) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(cache);
  }
}
BENCHMARK(BM_CacheOpen20kChunks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindSizes20kChunks(benchmark::State& state) {
  const std::string cmd = "find '" + (Data::get().many_root() / "chunks").string() +
                          "' -type f -printf '%s\\n' > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("find failed");
  }
}
BENCHMARK(BM_FindSizes20kChunks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Assemble256MiB(benchmark::State& state) {
  auto& data = Data::get();
  const auto dest = data.out("assembled.bin");
  for (auto _ : state) {
    if (!data.version_cache().assemble(data.version(), dest))
      state.SkipWithError("assembly failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.version().size));
}
BENCHMARK(BM_Assemble256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CatAndSync256MiB(benchmark::State& state) {
  auto& data = Data::get();
  std::string cmd = "cat";
  for (const auto& f : data.version_files()) cmd += " '" + f.string() + "'";
  cmd += " > '" + data.out("cat.bin").string() + "' && sync";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cat failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.version().size));
}
BENCHMARK(BM_CatAndSync256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
