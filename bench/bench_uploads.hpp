#pragma once
// What the Uploads benchmarks share: the 1,000 transfers they publish.

#include <cstdint>
#include <string>
#include <vector>

#include "ostravane_ffi/records.hpp"

namespace ostravane_bench {

inline constexpr int kUploadsTransfers = 1000;

// 700 running (every tenth paused), 300 finished; `step` moves the ones
// whose index is 1 modulo 67 on by 4 MB a step.
inline std::vector<ostravane_ffi::FfiTransfer> uploads_transfers(std::uint64_t step = 0) {
  static const char* const finished[] = {"done", "failed", "cancelled"};
  std::vector<ostravane_ffi::FfiTransfer> out;
  for (int i = 0; i < kUploadsTransfers; ++i) {
    ostravane_ffi::FfiTransfer t;
    t.id = "up-" + std::to_string(i);
    t.space_id = "spc_1";
    t.name = "Interview take " + std::to_string(i) + ".mov";
    t.direction = i % 4 == 0 ? "down" : "up";
    t.total = 1'000'000'000;
    t.done = static_cast<std::uint64_t>(i) * 100'000 + (i % 67 == 1 ? step * 4'000'000 : 0);
    t.bytes_per_sec = 2'000'000;
    t.eta_secs = 300;
    t.state = i < 700 ? (i % 10 == 0 ? "paused" : "active") : finished[i % 3];
    t.started_at_ms = 1'700'000'000'000 + i;
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace ostravane_bench
