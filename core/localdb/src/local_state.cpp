// What this machine holds of each file.

#include "internal.hpp"

namespace ostravane_localdb {

using detail::lift;
using detail::lift_done;

Result<LocalState> LocalDb::local_state(const id::NodeId& node) {
  auto r = conn_.query_first(
      "SELECT materialized_version_id, pinned, dirty, last_access FROM local_state "
      "WHERE node_id = ?1",
      {node}, [](const sql::Row& row) -> sql::SqlResult<LocalState> {
        LocalState s;
        auto version = row.opt_text(0);
        if (!version) return std::unexpected(version.error());
        if (*version) s.materialized_version_id = id::VersionId::from_stored(std::move(**version));
        auto pinned = row.flag(1);
        if (!pinned) return std::unexpected(pinned.error());
        s.pinned = *pinned;
        auto dirty = row.flag(2);
        if (!dirty) return std::unexpected(dirty.error());
        s.dirty = *dirty;
        auto access = row.opt_i64(3);
        if (!access) return std::unexpected(access.error());
        s.last_access = *access;
        return s;
      });
  if (!r) return std::unexpected(db_err(r.error()));
  return r->value_or(LocalState{});
}

Result<void> LocalDb::set_pinned(const id::NodeId& node, bool pinned) {
  return lift_done(conn_.execute(
      "INSERT INTO local_state (node_id, pinned) VALUES (?1, ?2) "
      "ON CONFLICT (node_id) DO UPDATE SET pinned = excluded.pinned",
      {node, pinned}));
}

Result<void> LocalDb::set_materialized(const id::NodeId& node,
                                       const std::optional<id::VersionId>& version,
                                       std::int64_t last_access) {
  return lift_done(conn_.execute(
      "INSERT INTO local_state (node_id, materialized_version_id, last_access) VALUES (?1, ?2, ?3)\n"
      "ON CONFLICT (node_id) DO UPDATE SET materialized_version_id = "
      "excluded.materialized_version_id, last_access = excluded.last_access",
      {node, version, last_access}));
}

Result<std::vector<id::VersionId>> LocalDb::pinned_versions() {
  return lift(conn_.query_map(
      "SELECT n.head_version_id FROM local_state l JOIN nodes n ON n.node_id = l.node_id "
      "WHERE l.pinned = 1 AND n.head_version_id IS NOT NULL AND n.deleted = 0",
      {}, [](const sql::Row& r) -> sql::SqlResult<id::VersionId> {
        auto t = r.text(0);
        if (!t) return std::unexpected(t.error());
        return id::VersionId::from_stored(std::move(*t));
      }));
}

}  // namespace ostravane_localdb
