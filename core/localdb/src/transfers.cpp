// The transfer board that every process shows.

#include "internal.hpp"

namespace ostravane_localdb {

using detail::lift;
using detail::lift_done;

namespace {

sql::SqlResult<TransferRow> read_transfer(const sql::Row& r) {
  TransferRow t;
  auto fail = [](const sql::SqlError& e) { return std::unexpected(e); };
  auto id = r.text(0);
  if (!id) return fail(id.error());
  t.id = std::move(*id);
  auto space = r.text(1);
  if (!space) return fail(space.error());
  t.space_id = std::move(*space);
  auto node = r.opt_text(2);
  if (!node) return fail(node.error());
  t.node_id = std::move(*node);
  auto name = r.text(3);
  if (!name) return fail(name.error());
  t.name = std::move(*name);
  auto direction = r.text(4);
  if (!direction) return fail(direction.error());
  t.direction = std::move(*direction);
  std::uint64_t* counts[] = {&t.done, &t.total, &t.rate};
  for (int i = 0; i < 3; ++i) {
    auto v = r.u64(5 + i);
    if (!v) return fail(v.error());
    *counts[i] = *v;
  }
  auto state = r.text(8);
  if (!state) return fail(state.error());
  t.state = std::move(*state);
  auto error = r.opt_text(9);
  if (!error) return fail(error.error());
  t.error = std::move(*error);
  auto started = r.i64(10);
  if (!started) return fail(started.error());
  t.started_ms = *started;
  auto updated = r.i64(11);
  if (!updated) return fail(updated.error());
  t.updated_ms = *updated;
  auto app = r.opt_text(12);
  if (!app) return fail(app.error());
  t.app = std::move(*app);
  return t;
}

}  // namespace

Result<void> LocalDb::put_transfer(const TransferRow& row) {
  // A transfer started again under the same id keeps its space, node,
  // direction and first start time; an absent error clears the stored one,
  // an absent app keeps it.
  return lift_done(conn_.execute(
      "INSERT INTO transfers (id, space_id, node_id, name, direction, done, total, rate, state, "
      "error, started_ms, updated_ms, app) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
      "ON CONFLICT (id) DO UPDATE SET name = excluded.name, done = excluded.done, "
      "total = excluded.total, rate = excluded.rate, state = excluded.state, "
      "error = excluded.error, updated_ms = excluded.updated_ms, "
      "app = coalesce(excluded.app, transfers.app)",
      {row.id, row.space_id, row.node_id, row.name, row.direction, row.done, row.total, row.rate,
       row.state, row.error, row.started_ms, row.updated_ms, row.app}));
}

Result<std::vector<TransferRow>> LocalDb::transfers(std::int64_t finished_since_ms,
                                                    std::int64_t running_since_ms) {
  return lift(conn_.query_map(
      "SELECT id, space_id, node_id, name, direction, done, total, rate, state, error, "
      "started_ms, updated_ms, app FROM transfers "
      "WHERE (state IN ('done', 'failed', 'cancelled') AND updated_ms >= ?1) "
      "OR (state NOT IN ('done', 'failed', 'cancelled') AND updated_ms >= ?2) "
      "ORDER BY started_ms DESC",
      {finished_since_ms, running_since_ms}, read_transfer));
}

Result<void> LocalDb::prune_transfers(std::int64_t before_ms) {
  return lift_done(conn_.execute("DELETE FROM transfers WHERE updated_ms < ?1", {before_ms}));
}

Result<void> LocalDb::cancel_transfer_row(std::string_view id, std::int64_t now_ms) {
  return lift_done(conn_.execute(
      "UPDATE transfers SET state = 'cancelled', rate = 0, updated_ms = ?2 "
      "WHERE id = ?1 AND state NOT IN ('done', 'failed', 'cancelled')",
      {id, now_ms}));
}

}  // namespace ostravane_localdb
