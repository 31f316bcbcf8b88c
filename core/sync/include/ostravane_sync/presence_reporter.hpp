#pragma once
// This Mac's presence reporter, as the engine holds it from its creation:
// the share-presence switch that the settings set, the generation that
// every reset moves on (a ticker or a pending report of an older generation
// does nothing), the account it reports for, and the files it has shown as
// viewed or edited, which sign-out ends. The windows, re-sends and the
// ticker build on this.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostravane_runtime/clock.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/presence.hpp"

namespace ostravane_sync {

namespace id = ostravane_types::id;
using ostravane_types::model::PresenceState;

// A file this Mac reports on.
struct PresenceKey {
  id::SpaceId space;
  id::NodeId node;
  bool operator==(const PresenceKey&) const = default;
};

class PresenceReporter {
 public:
  using Instant = ostravane_runtime::Clock::time_point;

  // Generation 0, sharing on, nobody bound, no files.
  PresenceReporter() = default;
  PresenceReporter(const PresenceReporter&) = delete;
  PresenceReporter& operator=(const PresenceReporter&) = delete;

  std::uint64_t generation() const { return generation_.load(); }
  // Stores the switch; turning it off takes effect at the next tick.
  void set_enabled(bool on) { enabled_.store(on); }
  bool enabled() const { return enabled_.load(); }

  // Binds the reporter to the signed-in account; true when one is bound
  // afterwards. Another account, or none, given while one is bound resets
  // the reporter first (the old account's files get no "none").
  bool bind_account(std::optional<std::string> account) {
    std::lock_guard lock(mutex_);
    if (account_ && account != account_) reset_locked();
    account_ = std::move(account);
    return account_.has_value();
  }

  // Records a viewing or editing note; the state to report when the file
  // was not shown in it yet. A note of none, or any note while sharing is
  // off, records nothing.
  std::optional<PresenceState> note(const id::SpaceId& space, const id::NodeId& node,
                                    PresenceState kind, Instant /*now*/) {
    if (kind == PresenceState::none || !enabled()) return std::nullopt;
    std::lock_guard lock(mutex_);
    for (auto& [key, state] : shown_) {
      if (key.space == space && key.node == node) {
        if (state == kind) return std::nullopt;
        state = kind;
        return kind;
      }
    }
    shown_.emplace_back(PresenceKey{space, node}, kind);
    return kind;
  }

  // A new generation: nobody bound, no files. Gives the files that were
  // shown as viewed or edited, in the order they were first noted.
  std::vector<PresenceKey> reset() {
    std::lock_guard lock(mutex_);
    return reset_locked();
  }

 private:
  std::vector<PresenceKey> reset_locked() {
    std::vector<PresenceKey> keys;
    keys.reserve(shown_.size());
    for (auto& [key, state] : shown_) keys.push_back(std::move(key));
    shown_.clear();
    account_.reset();
    generation_.fetch_add(1);
    return keys;
  }

  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> enabled_{true};
  std::mutex mutex_;
  std::optional<std::string> account_;
  std::vector<std::pair<PresenceKey, PresenceState>> shown_;
};

}  // namespace ostravane_sync
