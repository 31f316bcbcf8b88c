#pragma once
// The two clocks of the engine. Row times that other processes read (the
// transfer board's, the realtime link's) are wall-clock milliseconds; rates,
// throttles and windows measured within this process run on the runtime's
// monotonic clock, so tests move a ManualClock instead of sleeping.

#include <cstdint>
#include <functional>
#include <memory>

#include "ostravane_runtime/clock.hpp"

namespace ostravane_sync {

// Whole seconds since 1970-01-01T00:00:00Z by the system clock, rounded
// down; 0 when the clock reads earlier.
std::uint64_t now_secs();
// Whole milliseconds since 1970-01-01T00:00:00Z by the system clock,
// rounded down; 0 when the clock reads earlier.
std::uint64_t now_ms();

// A wall clock in whole milliseconds since 1970; now_ms unless a test sets
// its own.
using WallClock = std::function<std::uint64_t()>;

struct Clocks {
  std::shared_ptr<ostravane_runtime::Clock> monotonic;
  WallClock wall_ms;

  // `monotonic` as given (the real clock when null), `wall_ms` as given
  // (now_ms when empty).
  static Clocks of(std::shared_ptr<ostravane_runtime::Clock> monotonic, WallClock wall_ms = {});
};

}  // namespace ostravane_sync
