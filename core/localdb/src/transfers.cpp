// The transfer board that every process shows.

#include "ostravane_localdb/transfers.hpp"

#include "internal.hpp"

namespace ostravane_localdb {

using detail::read_enum;
using detail::run;
using detail::to_result;
using ostravane_types::json::enum_text;

namespace {

sql::SqlResult<TransferRow> read_transfer(const sql::Row& row) {
  sql::RowReader r(row);
  TransferRow t{.id = r.text(),
                .space_id = r.id<id::SpaceId>(),
                .node_id = r.opt_id<id::NodeId>(),
                .name = r.text(),
                .direction = read_enum<TransferDirection>(r),
                .done = r.u64(),
                .total = r.u64(),
                .rate = r.u64(),
                .state = read_enum<TransferState>(r),
                .error = r.opt_text(),
                .started_ms = r.i64(),
                .updated_ms = r.i64(),
                .app = r.opt_text()};
  return r.finish(std::move(t));
}

}  // namespace

Result<void> TransfersView::put(const TransferRow& row) {
  // A transfer started again under the same id keeps its space, node,
  // direction and first start time; an absent error clears the stored one,
  // an absent app keeps it.
  return run(
      conn_,
      "INSERT INTO transfers (id, space_id, node_id, name, direction, done, total, rate, "
      "state, error, started_ms, updated_ms, app) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
      "ON CONFLICT (id) DO UPDATE SET name = excluded.name, done = excluded.done, "
      "total = excluded.total, rate = excluded.rate, state = excluded.state, "
      "error = excluded.error, updated_ms = excluded.updated_ms, "
      "app = coalesce(excluded.app, transfers.app)",
      {row.id, row.space_id, row.node_id, row.name, enum_text(row.direction), row.done, row.total,
       row.rate, enum_text(row.state), row.error, row.started_ms, row.updated_ms, row.app});
}

Result<std::vector<TransferRow>> TransfersView::list(std::int64_t finished_since_ms,
                                                     std::int64_t running_since_ms) {
  return to_result(conn_.query_map(
      "SELECT id, space_id, node_id, name, direction, done, total, rate, state, error, "
      "started_ms, updated_ms, app FROM transfers "
      "WHERE (state IN ('done', 'failed', 'cancelled') AND updated_ms >= ?1) "
      "OR (state NOT IN ('done', 'failed', 'cancelled') AND updated_ms >= ?2) "
      "ORDER BY started_ms DESC",
      {finished_since_ms, running_since_ms}, read_transfer));
}

Result<void> TransfersView::prune(std::int64_t before_ms) {
  return run(conn_, "DELETE FROM transfers WHERE updated_ms < ?1", {before_ms});
}

Result<void> TransfersView::cancel(std::string_view id, std::int64_t now_ms) {
  return run(conn_,
             "UPDATE transfers SET state = 'cancelled', rate = 0, updated_ms = ?2 "
             "WHERE id = ?1 AND state NOT IN ('done', 'failed', 'cancelled')",
             {id, now_ms});
}

}  // namespace ostravane_localdb
