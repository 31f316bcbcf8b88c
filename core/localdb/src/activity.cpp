// The recent-activity feed: the newest 500 changes of the whole machine.

#include "ostravane_localdb/activity.hpp"

#include "internal.hpp"

namespace ostravane_localdb {

using detail::run;
using detail::to_result;
using ostravane_types::model::ActivityRow;

Result<void> ActivityView::add(const std::vector<ActivityRow>& rows) {
  if (rows.empty()) return {};
  for (const auto& a : rows) {
    auto r = run(
        conn_,
        "INSERT OR IGNORE INTO activity (space_id, seq, op, node_id, name, is_dir, "
        "actor_id, at_ms, actor_kind)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        {a.space_id, a.seq, a.op, a.node_id, a.name, a.is_dir, a.actor_id, a.at_ms, a.actor_kind});
    if (!r) return r;
  }
  constexpr std::int64_t kKeep = 500;
  return run(conn_,
             "DELETE FROM activity WHERE rowid NOT IN\n"
             "(SELECT rowid FROM activity ORDER BY at_ms DESC, seq DESC LIMIT ?1)",
             {kKeep});
}

Result<std::vector<ActivityRow>> ActivityView::recent(std::uint32_t limit) {
  return to_result(conn_.query_map(
      "SELECT space_id, seq, op, node_id, name, is_dir, actor_id, at_ms, actor_kind FROM activity\n"
      "WHERE space_id IN (SELECT space_id FROM spaces)\n"
      "ORDER BY at_ms DESC, seq DESC LIMIT ?1",
      {limit}, [](const sql::Row& row) {
        sql::RowReader r(row);
        ActivityRow a{.space_id = r.text(),
                      .seq = r.u64(),
                      .op = r.text(),
                      .node_id = r.text(),
                      .name = r.text(),
                      .is_dir = r.flag(),
                      .actor_id = r.text(),
                      .at_ms = r.i64(),
                      .actor_kind = r.text()};
        return r.finish(std::move(a));
      }));
}

}  // namespace ostravane_localdb
