#pragma once
// Notifications the service keeps for the signed-in user, and the moment
// suffix used when one is worded for the host.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ostravane_types/datetime.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/json/describe.hpp"

namespace ostravane_types::model {

// What a notification is about.  Open: every text this system does not know
// (the text "other" and other letter cases included) reads as `other`, and
// `other` is written as "other"; the text sent is not kept.
enum class NotificationKind {
  version_superseded,  // a save of the user's was replaced; the payload is a supersede record
  space_invited,
  share_uploaded,
  space_role_changed,
  space_removed,
  comment_created,
  share_opened,
  share_saved,
  other,
};

constexpr auto json_enum(const NotificationKind*) {
  using K = NotificationKind;
  return json::enumeration<K>("NotificationKind", {{K::version_superseded, "version.superseded"},
                                                   {K::space_invited, "space.invited"},
                                                   {K::share_uploaded, "share.uploaded"},
                                                   {K::space_role_changed, "space.role_changed"},
                                                   {K::space_removed, "space.removed"},
                                                   {K::comment_created, "comment.created"},
                                                   {K::share_opened, "share.opened"},
                                                   {K::share_saved, "share.saved"}})
      .open_with(K::other, "other");
}

// One notification.  The payload is held as the service sent it (null
// included), object keys in ascending order; it is data to show, never
// anything to run or open.  The array form has all five elements.
struct Notification {
  id::NotificationId id;
  NotificationKind kind = NotificationKind::other;
  nlohmann::json payload;
  std::optional<DateTime> read_at;  // none while unread
  DateTime created_at;
  bool operator==(const Notification&) const = default;
};

constexpr auto json_record(const Notification*) {
  using namespace json;
  return record<Notification>(
      "Notification", field<&Notification::id>("id"), field<&Notification::kind>("kind"),
      field<&Notification::payload>("payload"), field<&Notification::read_at>("read_at", optional),
      field<&Notification::created_at>("created_at"));
}

// " at {minutes}:{seconds}" for a moment `ms` milliseconds into the media:
// whole minutes (no hours part, no upper bound) and the remaining whole
// seconds as two digits, both rounded down.  " at 1:05" for 65000.
inline std::string at_moment_suffix(std::uint64_t ms) {
  const std::uint64_t seconds = (ms / 1000) % 60;
  std::string out = " at " + std::to_string(ms / 60000) + ":";
  if (seconds < 10) out += '0';
  out += std::to_string(seconds);
  return out;
}

}  // namespace ostravane_types::model
