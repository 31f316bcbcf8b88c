// The transfer panel's work each second: SyncState::of over the status and
// 1,000 transfers, and the detail line of each, against a loop that counts
// the same transfers and snprintfs the same parts by hand. Both sides run in
// every iteration, timed apart, in alternating order; `speed` is the
// reference's time over the kit's (1 is as fast as the reference).
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ostravane_kit/sync_state.hpp"
#include "ostravane_kit/transfer_format.hpp"
#include "ostravane_platform/text.hpp"

namespace {

using ostravane_ffi::FfiSyncStatus;
using ostravane_ffi::FfiTransfer;

// Times two ways of making the panel's texts from one generated list. `transfers` builds the list,
// and `kit` and `reference` each make a title, write one line per transfer into the same `lines`
// vector and return a byte count that keeps the work from being optimized away. `BM_TransferPanel`
// runs both in each iteration and adds up their times separately.
std::vector<FfiTransfer> transfers(std::size_t n) {
  // The fixed seed gives the same list on each run. Some draws below happen only under a
  // condition, so changing one alters all the transfers after it.
  std::mt19937_64 random(7);
  static const char* kStates[] = {"active", "active",    "active", "active",   "active",
                                  "active", "preparing", "paused", "retrying", "done"};
  std::vector<FfiTransfer> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    FfiTransfer& t = out[i];
    t.id = "trf_" + std::to_string(i);
    t.direction = i % 3 == 0 ? "up" : "down";
    t.state = kStates[random() % std::size(kStates)];
    t.total = 1'000'000 + random() % 5'000'000'000ull;
    // The divisor runs from 1 to 9, so `done` lies between a ninth of the total and all of it.
    t.done = t.total / (1 + random() % 9);
    t.bytes_per_sec = random() % 4 == 0 ? 0 : random() % 50'000'000;
    // A speed of 0 leaves the estimate unset, which also avoids dividing by zero.
    if (t.bytes_per_sec != 0) t.eta_secs = (t.total - t.done) / t.bytes_per_sec;
    if (t.state == "retrying" && random() % 2 == 0) t.error = "connection reset";
    if (t.direction == "down" && random() % 4 == 0) t.app = "Preview";
  }
  return out;
}

// The reference: the same counting and the same parts through snprintf.
std::size_t reference(const FfiSyncStatus& status, const std::vector<FfiTransfer>& list,
                      std::vector<std::string>& lines) {
  long long ups = 0;
  long long downs = 0;
  for (const auto& t : list) {
    // Paused and finished transfers are not counted as under way.
    if (t.state == "preparing" || t.state == "active" || t.state == "retrying") {
      (t.direction == "up" ? ups : downs) += 1;
    }
  }
  char title[64];
  const long long pending = static_cast<long long>(status.pending_uploads);
  std::snprintf(title, sizeof title, "Uploading %lld files…", pending > ups ? pending : ups);
  // Adding `downs` gives that count a use, so the compiler cannot drop the counting.
  std::size_t bytes = std::char_traits<char>::length(title) + static_cast<std::size_t>(downs);
  char line[256];
  for (std::size_t i = 0; i < list.size(); ++i) {
    const FfiTransfer& t = list[i];
    int n = 0;
    if (t.state == "preparing") {
      n = std::snprintf(line, sizeof line, "%s", t.direction == "up" ? "Preparing…" : "Starting…");
    } else if (t.state == "paused") {
      n = std::snprintf(line, sizeof line, "Paused");
    } else if (t.state == "retrying") {
      n = t.error ? std::snprintf(line, sizeof line, "Retrying: %s", t.error->c_str())
                  : std::snprintf(line, sizeof line, "Retrying…");
    } else if (t.state == "done") {
      n = std::snprintf(line, sizeof line, "%s · %.2f GB",
                        t.direction == "up" ? "Uploaded" : "Downloaded", t.total / 1e9);
    } else {
      n = std::snprintf(line, sizeof line, "%s%s%s%.1f MB of %.2f GB", t.app ? "In full for " : "",
                        t.app ? t.app->c_str() : "", t.app ? " · " : "", t.done / 1e6,
                        t.total / 1e9);
      if (t.bytes_per_sec != 0) {
        // `n` is the length so far, so this overwrites the terminator and continues the line in
        // the space that is left.
        n += std::snprintf(line + n, sizeof line - n, " · %.1f MB/s", t.bytes_per_sec / 1e6);
      }
      if (t.eta_secs) {
        // Rounds up to whole minutes: 60 seconds give 1 and 61 give 2.
        n += std::snprintf(line + n, sizeof line - n, " · %llu min left",
                           static_cast<unsigned long long>((*t.eta_secs + 59) / 60));
      }
    }
    // `assign` reuses the string's storage from earlier iterations where it is large enough.
    lines[i].assign(line, static_cast<std::size_t>(n));
    bytes += lines[i].size();
  }
  return bytes;
}

std::size_t kit(const FfiSyncStatus& status, const std::vector<FfiTransfer>& list,
                std::vector<std::string>& lines, std::int64_t now) {
  const auto state = ostravane_kit::SyncState::of(true, true, status, list, now);
  std::size_t bytes = state.title().size();
  for (std::size_t i = 0; i < list.size(); ++i) {
    lines[i] = ostravane_kit::TransferFormat::detail(list[i]);
    bytes += lines[i].size();
  }
  return bytes;
}

void BM_TransferPanel(benchmark::State& state) {
  // Set before anything is timed. It matters only to the kit, as the reference's texts are fixed
  // in English.
  ostravane_platform::set_text_locale(state.range(0) == 0 ? "en" : "zh-Hans");
  const auto list = transfers(1000);
  FfiSyncStatus status;
  status.realtime = "connected";
  status.pending_uploads = 12;
  // Sized to the list up front, because both sides write by index and never grow it.
  std::vector<std::string> lines(list.size());
  double kit_s = 0;
  double ref_s = 0;
  bool kit_first = true;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      // With `kit_first` true, side 0 runs the kit and side 1 the reference; with false, the other
      // way round.
      const bool run_kit = (side == 0) == kit_first;
      const auto start = std::chrono::steady_clock::now();
      const std::size_t bytes =
          run_kit ? kit(status, list, lines, 1'700'000'000'000) : reference(status, list, lines);
      benchmark::DoNotOptimize(bytes);
      const double s =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      (run_kit ? kit_s : ref_s) += s;
    }
    // Swapping the order each time shares out evenly the gain of running second, with the list
    // already in the cache.
    kit_first = !kit_first;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["kit_us"] = kit_s / n * 1e6;
  state.counters["ref_us"] = ref_s / n * 1e6;
  // For example, 300 microseconds for the reference and 200 for the kit give 1.5.
  state.counters["speed"] = ref_s / kit_s;
}
// The time the framework prints covers both sides together; only the counters tell them apart.
BENCHMARK(BM_TransferPanel)->Arg(0)->Arg(1)->ArgName("zh")->Unit(benchmark::kMicrosecond);

}  // namespace
