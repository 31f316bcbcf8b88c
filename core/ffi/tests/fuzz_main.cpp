// Feeds random and damaged bytes to the reader of every record.  A reader
// must fail cleanly or read a record whose bytes, written again, are exactly
// the bytes it read; anything else, or a crash or leak under the sanitizers,
// is a fault.
//
//   ostravane_ffi_fuzz [--rounds N | --seconds S] [--seed N]
//
// A round feeds each record once with random bytes and several times with
// its own bytes damaged (a byte changed, bytes cut off or put in, a length
// or count made huge or negative).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "ostravane_ffi/records.hpp"
#include "samples.hpp"

namespace {
using namespace ostravane_ffi;

struct Fuzzer {
  std::mt19937_64 rng;
  std::uint64_t lifted = 0;
  std::uint64_t refused = 0;

  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); }
  std::uint8_t byte() { return static_cast<std::uint8_t>(rng()); }

  Bytes random_bytes() {
    Bytes b(below(96));
    for (auto& x : b) x = byte();
    return b;
  }

  Bytes damaged(Bytes b) {
    const int edits = 1 + static_cast<int>(below(3));
    for (int i = 0; i < edits; ++i) {
      switch (below(6)) {
        case 0:
          if (!b.empty()) b[below(b.size())] = byte();
          break;
        case 1:
          if (!b.empty()) b.resize(below(b.size()));
          break;
        case 2:
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(below(b.size() + 1)), byte());
          break;
        case 3:
          if (!b.empty()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(below(b.size())));
          break;
        default: {  // a huge, negative or off-by-a-little 32-bit length or count
          if (b.size() < 4) break;
          static constexpr std::uint32_t kCounts[] = {0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, 0,
                                                      1,          2,          3};
          std::uint32_t v = kCounts[below(std::size(kCounts))];
          const std::size_t at = below(b.size() - 3);
          for (int k = 0; k < 4; ++k)
            b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
          break;
        }
      }
    }
    return b;
  }

  template <class T>
  bool feed(const Bytes& input, const char* name) {
    const auto value = wire::lift<T>(input);
    if (!value) {
      ++refused;
      return true;
    }
    ++lifted;
    const auto again = wire::lower(*value);
    if (again && *again == input) return true;
    std::fprintf(stderr, "%s: %zu bytes read, but written again they differ\n", name, input.size());
    return false;
  }

  template <class T>
  bool round(const char* name) {
    static const Bytes seeds[] = {*wire::lower(testing::full<T>()),
                                  *wire::lower(testing::thinned<T>()), *wire::lower(T{})};
    if (!feed<T>(random_bytes(), name)) return false;
    for (const Bytes& seed : seeds) {
      if (!feed<T>(seed, name) || !feed<T>(damaged(seed), name)) return false;
    }
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t rounds = 1000;
  double seconds = 0;
  std::uint64_t seed = std::random_device{}();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--rounds") {
      rounds = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (opt == "--seconds") {
      seconds = std::strtod(argv[i + 1], nullptr);
    } else if (opt == "--seed") {
      seed = std::strtoull(argv[i + 1], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N | --seconds S] [--seed N]\n", argv[0]);
      return 2;
    }
  }
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  Fuzzer f{std::mt19937_64(seed)};
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::uint64_t done = 0;
  for (;; ++done) {
    if (seconds > 0 ? std::chrono::steady_clock::now() >= until : done >= rounds) break;
    bool ok = true;
#define OSTRAVANE_FUZZ_ROUND(T) ok = ok && f.round<T>(#T);
    OSTRAVANE_FFI_RECORDS(OSTRAVANE_FUZZ_ROUND)
#undef OSTRAVANE_FUZZ_ROUND
    if (!ok) {
      std::fprintf(stderr, "failed in round %llu\n", static_cast<unsigned long long>(done));
      return 1;
    }
  }
  std::printf("%llu rounds: %llu inputs read, %llu refused\n",
              static_cast<unsigned long long>(done), static_cast<unsigned long long>(f.lifted),
              static_cast<unsigned long long>(f.refused));
  return 0;
}
