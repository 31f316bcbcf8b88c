#pragma once
// Small helpers the timed benchmarks share: clocks, medians, random files,
// and the form encoding of a ticket in a URL.

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace ostravane_bench {

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The middle of the sorted values (the upper one of an even count); 0 for none.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The value at fraction `p` (0 to 1) of the sorted values, rounded to the
// nearest rank; 0 when there are none.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// The value of `--calls N` (at least 20), or `fallback`.
inline int calls_arg(int argc, char** argv, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--calls") return std::max(20, std::atoi(argv[i + 1]));
  }
  return fallback;
}

// The heap is kept, not handed back to the system between calls: on a
// virtual machine the page faults of growing it again for every call cost
// more than the call itself.
inline void keep_heap() {
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
}

// A new folder of this process under the system's temporary folder.
inline std::filesystem::path bench_dir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("ostravane-bench-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// A figure of this process's memory in KiB from /proc/self/status ("VmRSS",
// "VmHWM", ...), or -1.
inline long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) {
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

// Starts a new peak: the kernel resets VmHWM to the current resident size.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Everything `command` prints; empty when it failed.
inline std::string output_of(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  return ::pclose(p) == 0 ? out : std::string();
}

// Stops the benchmark with `what` unless `ok`.
inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::exit(1);
  }
}

// A 26-character ULID made of a fixed stem, a kind letter and a number.
inline std::string ulid(char kind, int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "01HZY3J5W6KQ9X%c%011d", kind, n);
  return buf;
}

struct CallTiming {
  double mean_ms = 0;
  double p50_ms = 0;
  double p99_ms = 0;
};

// `calls` timed calls of `call`, each after an untimed `before` (when
// given), after a tenth as many to warm up.
inline CallTiming time_calls(int calls, const std::function<void()>& call,
                             const std::function<void()>& before = {}) {
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < calls / 10; ++i) {
    if (before) before();
    call();
  }
  std::vector<double> ms;
  ms.reserve(static_cast<std::size_t>(calls));
  double total = 0;
  for (int i = 0; i < calls; ++i) {
    if (before) before();
    const auto start = Clock::now();
    call();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    total += ms.back();
  }
  return {total / calls, percentile(ms, 0.5), percentile(ms, 0.99)};
}

// The seconds each side of a comparison took over all of a benchmark's
// iterations (`state` is a benchmark::State, or anything iterated alike):
// the two timed apart, the one that goes first swapped every iteration so
// that neither always finds the caches as the other left them. `before`
// runs untimed at the start of each iteration. A side may return what it
// made: that is dropped after its clock stopped.
struct SideBySide {
  double first = 0;
  double second = 0;
};
template <class State, class First, class Second, class Before>
SideBySide time_side_by_side(State& state, First&& first, Second&& second, Before&& before) {
  SideBySide t;
  const auto timed = [](auto& side, double& total) {
    const auto start = std::chrono::steady_clock::now();
    if constexpr (std::is_void_v<decltype(side())>) {
      side();
      total += seconds_since(start);
    } else {
      [[maybe_unused]] const auto made = side();
      total += seconds_since(start);
    }
  };
  bool first_first = true;
  for (auto _ : state) {
    before();
    if (first_first) {
      timed(first, t.first);
      timed(second, t.second);
    } else {
      timed(second, t.second);
      timed(first, t.first);
    }
    first_first = !first_first;
  }
  return t;
}
template <class State, class First, class Second>
SideBySide time_side_by_side(State& state, First&& first, Second&& second) {
  return time_side_by_side(state, first, second, [] {});
}

// Each side's mean per iteration under its name, in `scale` units of a
// second (1e3: milliseconds).
template <class State>
void count_side_by_side(State& state, const SideBySide& t, const char* first, const char* second,
                        double scale = 1e3) {
  const double n = static_cast<double>(state.iterations());
  state.counters[first] = t.first / n * scale;
  state.counters[second] = t.second / n * scale;
}

// `a` over `b`; 0 when `b` is not above 0.
inline double ratio(double a, double b) { return b > 0 ? a / b : 0; }

// `rounds` rounds of two sides that time themselves (each returns its
// seconds), the first side first in odd rounds and last in even ones;
// `each`, when given, sees every round's number and figures.
struct RoundFigures {
  std::vector<double> first;
  std::vector<double> second;
};
inline RoundFigures alternate_rounds(int rounds, const std::function<double()>& first,
                                     const std::function<double()>& second,
                                     const std::function<void(int, double, double)>& each = {}) {
  RoundFigures out;
  for (int round = 1; round <= rounds; ++round) {
    double a = 0, b = 0;
    if (round % 2 == 0) {
      b = second();
      a = first();
    } else {
      a = first();
      b = second();
    }
    out.first.push_back(a);
    out.second.push_back(b);
    if (each) each(round, a, b);
  }
  return out;
}

// Seconds of `gst-launch-1.0 souphttpsrc location=<url> ! decodebin !
// fakesink num-buffers=1` from its start to its end: a stream's first
// decoded buffer, the process's start included. Stops the benchmark when
// it fails.
inline double gst_first_buffer_seconds(const std::string& url) {
  const std::string command = "gst-launch-1.0 -q souphttpsrc location='" + url +
                              "' ! decodebin ! fakesink num-buffers=1 >/dev/null 2>&1";
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double secs = seconds_since(start);
  check(rc == 0, "gst-launch-1.0's reference run");
  return secs;
}

// Every byte but letters, digits and "-_.~" as %XX.
inline std::string form_encode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// `n` pseudo-random bytes from `rng` (a tail short of 8 bytes stays zero).
inline std::string random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t k = 0; k + 8 <= n; k += 8) {
    auto v = rng();
    std::memcpy(bytes.data() + k, &v, 8);
  }
  return bytes;
}

// `bytes` pseudo-random bytes from `seed` into `path`, 1 MiB at a time.
inline void write_random(const std::filesystem::path& path, std::uint64_t bytes, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  for (std::uint64_t done = 0; done < bytes; done += 8 * block.size()) {
    for (auto& v : block) v = rng();
    const auto n = std::min<std::uint64_t>(bytes - done, 8 * block.size());
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
  }
}

}  // namespace ostravane_bench
