// The update download's digest: a 500 MB file read in the download's chunk
// size and fed to UpdateDigest (BM_UpdateDigest), against `sha256sum` of the
// same file (BM_Sha256sum), in the same run. Goal: at most 1.2 times the
// reference's time.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ostravane_app/update_digest.hpp"

namespace {

// Times hashing one large file in two ways: in this process, chunk by chunk, and by a command
// started through the shell. Both benchmarks fetch the path from sample() before their timed loop,
// so writing the file is not counted, and whichever runs first creates it. Each then reports bytes
// per second from the same file size, which makes the two rates directly comparable.
constexpr std::size_t kFileBytes = 500'000'000;

// The file both sides read, made once per run.
const std::filesystem::path& sample() {
  static const std::filesystem::path path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "ostravane-digest-XXXXXX").string();
    // mkdtemp replaces the X characters in place, which is why dir is a mutable string; the path
    // below must be built after this call.
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    std::filesystem::path file = std::filesystem::path(dir) / "release.dmg";
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::mt19937_64 rng(7);
    for (auto& b : block) b = static_cast<char>(rng());
    // The size is not a multiple of the 1 MiB block: 477 writes are needed, and the min cuts the
    // last one to 877,824 bytes.
    for (std::size_t written = 0; written < kFileBytes; written += block.size()) {
      out.write(block.data(),
                static_cast<std::streamsize>(std::min(block.size(), kFileBytes - written)));
      block[written % block.size()] ^= 1;  // no two blocks alike
    }
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(sample().parent_path(), ec);
    });
    return file;
  }();
  return path;
}

void BM_UpdateDigest(benchmark::State& state) {
  const auto& file = sample();
  // Allocated once outside the loop, so the iterations measure reading and hashing, not
  // allocation.
  std::vector<char> chunk(ostravane_app::kDownloadChunk);
  for (auto _ : state) {
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (in == nullptr) {
      state.SkipWithError("cannot read the sample");
      return;
    }
    // A new digest for each pass, since the hash state accumulates over add calls and must not
    // carry over from the previous iteration.
    ostravane_app::UpdateDigest digest;
    std::size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) digest.add(chunk.data(), n);
    std::fclose(in);
    benchmark::DoNotOptimize(digest.hex());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_UpdateDigest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sum(benchmark::State& state) {
  const std::string command = "sha256sum '" + sample().string() + "'";
  for (auto _ : state) {
    std::FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) {
      state.SkipWithError("sha256sum did not start");
      return;
    }
    char line[256];
    // Reads to the end of the output, so the command can finish writing before pclose waits for
    // it.
    while (std::fgets(line, sizeof line, out) != nullptr) {
    }
    // pclose returns the shell's exit status, so a missing sha256sum shows up here and not at
    // popen.
    if (::pclose(out) != 0) {
      state.SkipWithError("sha256sum failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
// Wall-clock time matters here because the hashing happens in a child process, whose CPU time is
// not this thread's.
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
