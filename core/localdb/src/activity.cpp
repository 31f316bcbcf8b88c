// The recent-activity feed: the newest 500 changes of the whole machine.

#include "internal.hpp"

namespace ostravane_localdb {

using detail::lift;
using detail::lift_done;
using ostravane_types::model::ActivityRow;

Result<void> LocalDb::add_activity(const std::vector<ActivityRow>& rows) {
  if (rows.empty()) return {};
  for (const auto& a : rows) {
    auto r = conn_.execute(
        "INSERT OR IGNORE INTO activity (space_id, seq, op, node_id, name, is_dir, actor_id, "
        "at_ms, actor_kind)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        {a.space_id, a.seq, a.op, a.node_id, a.name, a.is_dir, a.actor_id, a.at_ms,
         a.actor_kind});
    if (!r) return std::unexpected(db_err(r.error()));
  }
  constexpr std::int64_t kKeep = 500;
  return lift_done(conn_.execute(
      "DELETE FROM activity WHERE rowid NOT IN\n"
      "(SELECT rowid FROM activity ORDER BY at_ms DESC, seq DESC LIMIT ?1)",
      {kKeep}));
}

Result<std::vector<ActivityRow>> LocalDb::recent_activity(std::uint32_t limit) {
  return lift(conn_.query_map(
      "SELECT space_id, seq, op, node_id, name, is_dir, actor_id, at_ms, actor_kind FROM activity\n"
      "WHERE space_id IN (SELECT space_id FROM spaces)\n"
      "ORDER BY at_ms DESC, seq DESC LIMIT ?1",
      {limit}, [](const sql::Row& r) -> sql::SqlResult<ActivityRow> {
        ActivityRow a;
        std::string* texts[] = {&a.space_id, nullptr, &a.op, &a.node_id, &a.name,
                                nullptr,     &a.actor_id, nullptr, &a.actor_kind};
        for (int i = 0; i < 9; ++i) {
          if (!texts[i]) continue;
          auto t = r.text(i);
          if (!t) return std::unexpected(t.error());
          *texts[i] = std::move(*t);
        }
        auto seq = r.u64(1);
        if (!seq) return std::unexpected(seq.error());
        a.seq = *seq;
        auto dir = r.flag(5);
        if (!dir) return std::unexpected(dir.error());
        a.is_dir = *dir;
        auto at = r.i64(7);
        if (!at) return std::unexpected(at.error());
        a.at_ms = *at;
        return a;
      }));
}

}  // namespace ostravane_localdb
