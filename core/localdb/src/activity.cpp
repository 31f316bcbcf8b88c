// The recent-activity feed: the newest 500 changes of the whole machine.

#include "ostravane_localdb/activity.hpp"

#include <algorithm>
#include <cstddef>

#include "internal.hpp"

namespace ostravane_localdb {

using detail::to_result;
using ostravane_types::model::ActivityRow;

namespace {

constexpr std::int64_t kKeep = 500;

// The oldest `surplus` rows, by time and then seq: their rowids. The walk
// follows the time index and reads no further than the time of the last
// row it needs, so it sorts nothing but the rows that share that time.
sql::SqlResult<std::vector<std::int64_t>> oldest(sql::Connection& conn, std::int64_t surplus) {
  struct Old {
    std::int64_t rowid;
    std::int64_t at_ms;
    std::int64_t seq;
  };
  auto st = conn.prepare_cached("SELECT rowid, at_ms, seq FROM activity ORDER BY at_ms");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind({}); !b) return std::unexpected(b.error());
  std::vector<Old> rows;
  const auto want = static_cast<std::size_t>(surplus);
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    sql::RowReader r(st->row());
    Old row{.rowid = r.i64(), .at_ms = r.i64(), .seq = r.i64()};
    auto read = r.finish(row);
    if (!read) return std::unexpected(read.error());
    // Rows of a later time than the last one needed cannot be among the
    // oldest.
    if (rows.size() >= want && read->at_ms != rows.back().at_ms) break;
    rows.push_back(*read);
  }
  // Among rows of one time the lower seq is the older.
  std::stable_sort(rows.begin(), rows.end(), [](const Old& a, const Old& b) {
    return a.at_ms != b.at_ms ? a.at_ms < b.at_ms : a.seq < b.seq;
  });
  std::vector<std::int64_t> out;
  out.reserve(std::min(want, rows.size()));
  for (std::size_t i = 0; i < rows.size() && i < want; ++i) out.push_back(rows[i].rowid);
  return out;
}

}  // namespace

Result<void> ActivityView::add(const std::vector<ActivityRow>& rows) {
  if (rows.empty()) return {};
  // Every journal page runs these: through the statement cache.
  for (const auto& a : rows) {
    auto r = conn_.execute_cached(
        "INSERT OR IGNORE INTO activity (space_id, seq, op, node_id, name, is_dir, "
        "actor_id, at_ms, actor_kind)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        {a.space_id, a.seq, a.op, a.node_id, a.name, a.is_dir, a.actor_id, a.at_ms, a.actor_kind});
    if (!r) return std::unexpected(sql::to_core_error(r.error()));
  }
  // The newest 500 stay: the rows beyond them are the oldest ones, as many as
  // the table holds above 500. Counting them and taking them from the old end
  // of the time index needs no temporary table; a statement that ranks the
  // table to find what is not among the newest builds two on every page.
  auto st = conn_.prepare_cached("SELECT count(*) FROM activity");
  if (!st) return std::unexpected(sql::to_core_error(st.error()));
  auto count = st->first({}, [](const sql::Row& r) { return r.i64(0); });
  if (!count) return std::unexpected(sql::to_core_error(count.error()));
  st = sql::Statement();
  const std::int64_t surplus = count->value_or(0) - kKeep;
  if (surplus <= 0) return {};
  auto old = oldest(conn_, surplus);
  if (!old) return std::unexpected(sql::to_core_error(old.error()));
  for (std::int64_t rowid : *old) {
    auto r = conn_.execute_cached("DELETE FROM activity WHERE rowid = ?1", {rowid});
    if (!r) return std::unexpected(sql::to_core_error(r.error()));
  }
  return {};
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
