// The space list as the service last gave it, with each space's journal
// anchor.

#include "ostravane_localdb/spaces.hpp"

#include "internal.hpp"

namespace ostravane_localdb {

using detail::read_enum;
using detail::run;
using detail::to_result;
using ostravane_types::model::Role;

namespace {

sql::SqlResult<SpaceRow> read_space(const sql::Row& row) {
  sql::RowReader r(row);
  SpaceRow s{.id = r.id<id::SpaceId>(),
             .name = r.text(),
             .role = read_enum(r, Role::viewer),
             .root_node_id = r.id<id::NodeId>(),
             .journal_seq = r.i64()};
  return r.finish(std::move(s));
}

}  // namespace

// The transfer list filters its rows by these on every status tick.
Result<std::vector<SpaceRow>> SpacesView::list() {
  return to_result(conn_.query_map_cached(
      "SELECT space_id, name, role, root_node_id, journal_seq FROM spaces ORDER BY name", {},
      read_space));
}

// Every pull and every journal signal looks its space up: one row by its
// key, through the statement cache.
Result<std::optional<SpaceRow>> SpacesView::find(const id::SpaceId& space) {
  auto st = conn_.prepare_cached(
      "SELECT space_id, name, role, root_node_id, journal_seq FROM spaces WHERE space_id = ?1");
  if (!st) return std::unexpected(sql::to_core_error(st.error()));
  const sql::Param key[] = {space};
  return to_result(st->first(key, read_space));
}

Result<void> SpacesView::upsert(const SpaceRow& row) {
  // A known space keeps its journal anchor.
  return run(conn_,
             "INSERT INTO spaces (space_id, name, role, root_node_id, journal_seq) VALUES (?1, ?2, "
             "?3, ?4, ?5)\n"
             "ON CONFLICT (space_id) DO UPDATE SET name = excluded.name, role = excluded.role, "
             "root_node_id = excluded.root_node_id",
             {row.id, row.name, ostravane_types::json::enum_text(row.role), row.root_node_id,
              row.journal_seq});
}

Result<std::int64_t> SpacesView::journal_seq(const id::SpaceId& space) {
  auto st = conn_.prepare_cached("SELECT journal_seq FROM spaces WHERE space_id = ?1");
  if (!st) return std::unexpected(sql::to_core_error(st.error()));
  const sql::Param key[] = {space};
  auto seq = st->first(key, [](const sql::Row& r) { return r.i64(0); });
  if (!seq) return std::unexpected(sql::to_core_error(seq.error()));
  return seq->value_or(0);
}

Result<void> SpacesView::set_journal_seq(const id::SpaceId& space, std::int64_t seq) {
  auto r =
      conn_.execute_cached("UPDATE spaces SET journal_seq = ?2 WHERE space_id = ?1", {space, seq});
  if (!r) return std::unexpected(sql::to_core_error(r.error()));
  return {};
}

}  // namespace ostravane_localdb
