// Teammates' presence as every process of this Mac reads it: the records
// the realtime loop hands over, stored in the shared database and expired
// there, the people on a file or in a space, and the presence anchor.

#include "log_target.hpp"
#include "ostravane_log/log.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_sync/presence.hpp"

namespace ostravane_sync {

using ostravane_localdb::LocalDb;
using ostravane_localdb::PresenceRow;

void on_presence(std::shared_ptr<SyncEngine> engine,
                 const ostravane_types::model::Presence& presence) {
  // The user's own presence, from this Mac or another device, is never a
  // teammate's; signed out, nothing is filtered.
  if (auto user = engine->api().current_user(); user && user->id == presence.user_id) return;
  auto changed = engine->db().with([&](LocalDb& db) { return db.presence().set(presence); });
  if (!changed) {
    const std::string error = changed.error().to_string();
    ostravane_log::debug(detail::kEngineTarget, "recording presence failed", {{"error", error}});
    return;
  }
  if (*changed) engine->delegate()->presence_changed(presence.space_id, presence.node_id);
}

void expire_presence(std::shared_ptr<SyncEngine> engine) {
  const auto now = static_cast<std::int64_t>(engine->clocks().wall_ms() / 1000);
  auto expired = engine->db().with([now](LocalDb& db) { return db.presence().expire(now); });
  if (!expired) {
    const std::string error = expired.error().to_string();
    ostravane_log::debug(detail::kEngineTarget, "expiring presence failed", {{"error", error}});
    return;
  }
  for (const auto& [space, node] : *expired) engine->delegate()->presence_changed(space, node);
}

Result<std::vector<PresenceRow>> test_node_presence(std::shared_ptr<SyncEngine> engine,
                                                    const id::NodeId& node) {
  const auto now = static_cast<std::int64_t>(engine->clocks().wall_ms() / 1000);
  return engine->db().with([&](LocalDb& db) { return db.presence().on_node(node, now); });
}

Result<std::vector<PresenceRow>> space_presence(std::shared_ptr<SyncEngine> engine,
                                                const id::SpaceId& space) {
  const auto now = static_cast<std::int64_t>(engine->clocks().wall_ms() / 1000);
  return engine->db().with([&](LocalDb& db) { return db.presence().in_space(space, now); });
}

Result<std::uint64_t> presence_anchor(std::shared_ptr<SyncEngine> engine) {
  auto rev = engine->db().with([](LocalDb& db) { return db.presence().rev(); });
  if (!rev) return std::unexpected(rev.error());
  return static_cast<std::uint64_t>(*rev < 0 ? 0 : *rev);
}

}  // namespace ostravane_sync
