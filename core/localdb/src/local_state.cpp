// What this machine holds of each file.

#include "ostravane_localdb/local_state.hpp"

#include "internal.hpp"

namespace ostravane_localdb {

using detail::run;
using detail::to_result;

// A node without a row is not an error: it reads as a default `LocalState`, so callers can't tell
// it from a row holding just those values.
Result<LocalState> LocalStateView::get(const id::NodeId& node) {
  auto r = conn_.query_first(
      "SELECT materialized_version_id, pinned, dirty, last_access FROM local_state "
      "WHERE node_id = ?1",
      {node}, [](const sql::Row& row) {
        sql::RowReader r(row);
        LocalState s{.materialized_version_id = r.opt_id<id::VersionId>(),
                     .pinned = r.flag(),
                     .dirty = r.flag(),
                     .last_access = r.opt_i64()};
        return r.finish(std::move(s));
      });
  if (!r) return std::unexpected(sql::to_core_error(r.error()));
  return r->value_or(LocalState{});
}

// Creates the row if needed. On an existing row only `pinned` changes, so the materialized
// version, the dirty flag and the last access survive.
Result<void> LocalStateView::set_pinned(const id::NodeId& node, bool pinned) {
  return run(conn_,
             "INSERT INTO local_state (node_id, pinned) VALUES (?1, ?2) "
             "ON CONFLICT (node_id) DO UPDATE SET pinned = excluded.pinned",
             {node, pinned});
}

// The counterpart of `set_pinned`: it leaves `pinned` and `dirty` of an existing row alone. A
// `version` of none stores NULL and keeps the row, so a pin outlives the loss of the content.
// `last_access` is overwritten even by an earlier time.
Result<void> LocalStateView::set_materialized(const id::NodeId& node,
                                              const std::optional<id::VersionId>& version,
                                              std::int64_t last_access) {
  return run(conn_,
             "INSERT INTO local_state (node_id, materialized_version_id, last_access) VALUES (?1, "
             "?2, ?3)\n"
             "ON CONFLICT (node_id) DO UPDATE SET materialized_version_id = "
             "excluded.materialized_version_id, last_access = excluded.last_access",
             {node, version, last_access});
}

// Gives the head version of each pinned node, which may differ from the version materialized here.
// The join drops pins whose node has no row in `nodes`; deleted nodes and those without a head are
// left out too.
Result<std::vector<id::VersionId>> LocalStateView::pinned_versions() {
  return to_result(conn_.query_map(
      "SELECT n.head_version_id FROM local_state l JOIN nodes n ON n.node_id = l.node_id "
      "WHERE l.pinned = 1 AND n.head_version_id IS NOT NULL AND n.deleted = 0",
      {}, [](const sql::Row& row) {
        sql::RowReader r(row);
        auto version = r.id<id::VersionId>();
        return r.finish(std::move(version));
      }));
}

}  // namespace ostravane_localdb
