// The transfer board that every process shows.

#include "ostravane_localdb/transfers.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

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
  // Every status tick of every process lists the board: the statement is
  // kept, and each row's window is picked by one CASE, where an IN list of
  // three texts would be probed as a temporary index, twice a row.
  auto rows = to_result(conn_.query_map_cached(
      "SELECT id, space_id, node_id, name, direction, done, total, rate, state, error, "
      "started_ms, updated_ms, app FROM transfers "
      "WHERE updated_ms >= CASE state WHEN 'done' THEN ?1 WHEN 'failed' THEN ?1 "
      "WHEN 'cancelled' THEN ?1 ELSE ?2 END",
      {finished_since_ms, running_since_ms}, read_transfer));
  if (!rows) return rows;
  // Newest start first, rows started at the same time in the table's order
  // (as ORDER BY started_ms DESC gives them), sorted here by their keys
  // alone: SQLite's sorter would copy every row's columns twice more.
  std::vector<std::pair<std::int64_t, std::size_t>> order;
  order.reserve(rows->size());
  for (std::size_t i = 0; i < rows->size(); ++i) {
    order.emplace_back((*rows)[i].started_ms, i);
  }
  std::ranges::stable_sort(order, std::ranges::greater{},
                           [](const auto& key) { return key.first; });
  std::vector<TransferRow> sorted;
  sorted.reserve(rows->size());
  for (const auto& key : order) sorted.push_back(std::move((*rows)[key.second]));
  return sorted;
}

Result<void> TransfersView::prune(std::int64_t before_ms) {
  auto r = conn_.execute_cached("DELETE FROM transfers WHERE updated_ms < ?1", {before_ms});
  if (!r) return std::unexpected(sql::to_core_error(r.error()));
  return {};
}

Result<void> TransfersView::cancel(std::string_view id, std::int64_t now_ms) {
  return run(conn_,
             "UPDATE transfers SET state = 'cancelled', rate = 0, updated_ms = ?2 "
             "WHERE id = ?1 AND state NOT IN ('done', 'failed', 'cancelled')",
             {id, now_ms});
}

}  // namespace ostravane_localdb
