// Superseded saves: each unread "version.superseded" notice reaches the
// host once, whether the realtime channel or the notification list brings
// it, and however often. The handled set keeps the once within this
// engine; the delivered record in the shared database keeps it across
// restarts and across the processes on the data directory.

#include "log_target.hpp"
#include "ostravane_log/log.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_types/json.hpp"

namespace ostravane_sync {

using ostravane_localdb::LocalDb;
using ostravane_types::model::NotificationKind;
using ostravane_types::model::SupersedeInfo;

namespace {}  // namespace

void SyncEngine::on_notification(const ostravane_types::model::Notification& notification) {
  if (notification.kind != NotificationKind::version_superseded || notification.read_at) return;

  // Once per engine, whatever happens below.
  const bool first = handled_notifications_
                         .with([&](std::unordered_set<id::NotificationId>& handled) {
                           return handled.insert(notification.id).second;
                         })
                         .value_or(false);
  if (!first) return;

  // Once per database: only the engine whose record made the row delivers.
  // A record that cannot be made does not stop the delivery.
  const auto at = static_cast<std::int64_t>(clocks_.wall_ms() / 1000);
  auto recorded = db_.with([&](LocalDb& db) {
    return db.account().mark_notification_delivered(notification.id.str(), at);
  });
  if (recorded && !*recorded) return;
  if (!recorded) {
    const std::string error = recorded.error().to_string();
    ostravane_log::warn(detail::kEngineTarget, "recording delivered notification failed",
                        {{"error", error}});
  }

  // Read from a copy of the payload, by the record's strict rules.
  auto info = ostravane_types::json::read_value<SupersedeInfo>(notification.payload);
  if (!info) {
    const std::string error = info.error().to_string();
    ostravane_log::warn(detail::kEngineTarget, "bad version.superseded payload",
                        {{"error", error}});
    return;
  }
  delegate_->content_superseded(*info);
}

}  // namespace ostravane_sync
