/*
 * Reduces sign-in, network, core status and running transfers to the single state shown to the
 * user. The factory tests the conditions in order of priority and the first match wins, so moving
 * a check changes what is shown when several hold. Title, subtitle and tone are then read from the
 * stored kind, and the title also uses the stored count.
 */
#include "ostravane_kit/sync_state.hpp"

#include <algorithm>

#include "ostravane_platform/text.hpp"

namespace ostravane_kit {
namespace {

using ostravane_platform::localized;

// Preparing and retrying count as activity, so a transfer between two attempts still shows; a
// paused or failed one does not.
bool moving(const ostravane_ffi::FfiTransfer& t) {
  return t.state == "preparing" || t.state == "active" || t.state == "retrying";
}

}  // namespace

SyncState SyncState::of(bool signed_in, bool network_up,
                        const std::optional<ostravane_ffi::FfiSyncStatus>& status,
                        std::span<const ostravane_ffi::FfiTransfer> transfers,
                        std::int64_t now_ms) {
  if (!signed_in) return signed_out();
  if (!network_up) return offline();
  if (!status) return connecting();
  // Subtracting in unsigned arithmetic keeps a clock far from the stored
  // moment from overflowing; the difference is then read as signed.
  const auto since = static_cast<std::int64_t>(
      static_cast<std::uint64_t>(now_ms) - static_cast<std::uint64_t>(status->realtime_since_ms));
  // A disconnect shorter than the grace period falls through to the checks below. A stored moment
  // in the future gives a negative age: now 1000 and since 4000 make -3000.
  if (status->realtime == "disconnected" && since >= kGraceMs) {
    return server_unreachable(status->realtime_detail);
  }
  const auto failed_uploads = static_cast<std::int64_t>(status->failed_uploads);
  const auto pending = static_cast<std::int64_t>(status->pending_uploads);
  // Failures outrank waiting work: 2 failed and 5 pending uploads show as 2 failed.
  if (failed_uploads > 0) return failed(failed_uploads);
  // A pause with nothing waiting is not shown; the checks go on as if uploads were running.
  if (pending > 0 && status->uploads_paused) return paused(pending);
  std::int64_t ups = 0;
  std::int64_t downs = 0;
  for (const auto& t : transfers) {
    if (!moving(t)) continue;
    if (t.direction == "up") {
      ++ups;
    } else if (t.direction == "down") {
      ++downs;
    }
  }
  // Takes the larger number, not the sum, so an upload found in both is not counted twice: 3
  // pending and 2 moving show 3, none pending and 2 moving show 2.
  if (pending > 0 || ups > 0) return uploading(std::max(pending, ups));
  if (downs > 0) return downloading(downs);
  // Any other realtime value, including a disconnect still within its grace period, reads as
  // connecting.
  return status->realtime == "connected" ? up_to_date() : connecting();
}

std::string SyncState::title() const {
  switch (kind_) {
    case Kind::server_unreachable:
      return localized("Can't reach the server");
    case Kind::failed:
      return count_ == 1 ? localized("1 file couldn't upload")
                         : localized("%lld files couldn't upload", {count_});
    case Kind::paused:
      return localized("Uploads paused (%lld waiting)", {count_});
    case Kind::uploading:
      return count_ == 1 ? localized("Uploading 1 file…")
                         : localized("Uploading %lld files…", {count_});
    case Kind::downloading:
      return count_ == 1 ? localized("Downloading 1 file…")
                         : localized("Downloading %lld files…", {count_});
    case Kind::signed_out:
      return localized("Signed out");
    case Kind::offline:
      return localized("Offline");
    case Kind::connecting:
      return localized("Connecting…");
    case Kind::up_to_date:
      return localized("Up to date");
  }
  // The switch has no default, so a compiler that checks enum switches can point out a kind
  // without a title.
  return {};
}

std::optional<std::string> SyncState::subtitle() const {
  switch (kind_) {
    case Kind::server_unreachable:
      return localized(
          "Your network is fine; the Ostravane server isn't answering. Changes upload when it's "
          "back.");
    case Kind::failed:
      return localized("Your other files are syncing normally.");
    case Kind::paused:
      return localized("Nothing uploads until you resume.");
    case Kind::offline:
      return localized("Changes are kept on this Mac and upload when you're back online.");
    // A kind added later lands here and gets no subtitle unless it has a case of its own.
    default:
      return std::nullopt;
  }
}

SyncState::Tone SyncState::tone() const {
  switch (kind_) {
    case Kind::up_to_date:
      return Tone::ok;
    case Kind::connecting:
    case Kind::uploading:
    case Kind::downloading:
      return Tone::busy;
    case Kind::server_unreachable:
    case Kind::paused:
    case Kind::offline:
      return Tone::warning;
    case Kind::failed:
      return Tone::error;
    case Kind::signed_out:
      return Tone::idle;
  }
  return Tone::idle;
}

}  // namespace ostravane_kit
