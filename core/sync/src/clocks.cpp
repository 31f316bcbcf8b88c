// The wall clock of row times, and the engine's pair of clocks.

#include "ostravane_sync/clocks.hpp"

#include <chrono>

namespace ostravane_sync {

namespace {

// Gives the wall clock's time since the epoch in whole units of `Unit`, rounded down: 1999 ms is 1
// in seconds. A clock set before the epoch reads as 0, since a negative count cast to unsigned
// would become a huge time.
template <class Unit>
std::uint64_t since_epoch() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::floor<Unit>(d).count());
}

}  // namespace

std::uint64_t now_secs() { return since_epoch<std::chrono::seconds>(); }

std::uint64_t now_ms() { return since_epoch<std::chrono::milliseconds>(); }

// Fills in the system clocks for a null `monotonic` or an empty `wall_ms`, each on its own, so a
// caller can replace just one.
Clocks Clocks::of(std::shared_ptr<ostravane_runtime::Clock> monotonic, WallClock wall_ms) {
  if (!monotonic) monotonic = std::make_shared<ostravane_runtime::SystemClock>();
  if (!wall_ms) wall_ms = now_ms;
  return Clocks{std::move(monotonic), std::move(wall_ms)};
}

}  // namespace ostravane_sync
