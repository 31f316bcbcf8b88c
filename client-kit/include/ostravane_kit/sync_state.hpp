#pragma once
// The one-line account of how syncing is going, as the menu bar and the
// panel show it: derived from sign-in, the network, the core's status and
// its transfers, with a title, an optional second line and a tone.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "ostravane_ffi/records.hpp"

namespace ostravane_kit {

class SyncState {
 public:
  enum class Kind {
    server_unreachable,  // detail: the core's realtime detail
    failed,              // count: uploads that gave up
    paused,              // count: uploads waiting while paused
    uploading,           // count: files uploading or waiting to
    downloading,         // count: files downloading
    signed_out,
    offline,
    connecting,
    up_to_date,
  };
  enum class Tone { ok, busy, warning, error, idle };

  // How long a "disconnected" realtime connection is given before it shows.
  static constexpr std::int64_t kGraceMs = 5000;

  static SyncState of(bool signed_in, bool network_up,
                      const std::optional<ostravane_ffi::FfiSyncStatus>& status,
                      std::span<const ostravane_ffi::FfiTransfer> transfers, std::int64_t now_ms);

  static SyncState server_unreachable(std::string detail) {
    return SyncState(Kind::server_unreachable, 0, std::move(detail));
  }
  static SyncState failed(std::int64_t count) { return SyncState(Kind::failed, count); }
  static SyncState paused(std::int64_t pending) { return SyncState(Kind::paused, pending); }
  static SyncState uploading(std::int64_t count) { return SyncState(Kind::uploading, count); }
  static SyncState downloading(std::int64_t count) { return SyncState(Kind::downloading, count); }
  static SyncState signed_out() { return SyncState(Kind::signed_out); }
  static SyncState offline() { return SyncState(Kind::offline); }
  static SyncState connecting() { return SyncState(Kind::connecting); }
  static SyncState up_to_date() { return SyncState(Kind::up_to_date); }

  Kind kind() const { return kind_; }
  // The payload of failed, paused, uploading and downloading (0 otherwise).
  std::int64_t count() const { return count_; }
  // The payload of server_unreachable (empty otherwise).
  const std::string& detail() const { return detail_; }

  std::string title() const;
  std::optional<std::string> subtitle() const;
  Tone tone() const;
  bool is_transferring() const { return kind_ == Kind::uploading || kind_ == Kind::downloading; }

  bool operator==(const SyncState&) const = default;

 private:
  explicit SyncState(Kind kind, std::int64_t count = 0, std::string detail = {})
      : kind_(kind), count_(count), detail_(std::move(detail)) {}

  Kind kind_;
  std::int64_t count_;
  std::string detail_;
};

}  // namespace ostravane_kit
