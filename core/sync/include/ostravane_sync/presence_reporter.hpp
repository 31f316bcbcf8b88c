#pragma once
// This Mac's presence reporter, as the engine holds it from its creation:
// the share-presence switch that the settings set, and the generation that
// every reset moves on (a ticker or a pending report of an older generation
// does nothing). The reports themselves build on this.

#include <atomic>
#include <cstdint>

namespace ostravane_sync {

class PresenceReporter {
 public:
  // Generation 0, sharing on.
  PresenceReporter() = default;
  PresenceReporter(const PresenceReporter&) = delete;
  PresenceReporter& operator=(const PresenceReporter&) = delete;

  std::uint64_t generation() const { return generation_.load(); }
  // Stores the switch; turning it off takes effect at the next tick.
  void set_enabled(bool on) { enabled_.store(on); }
  bool enabled() const { return enabled_.load(); }

 private:
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> enabled_{true};
};

}  // namespace ostravane_sync
