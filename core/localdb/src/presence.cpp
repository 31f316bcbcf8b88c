// Teammates' presence on files and the revision counter of files whose
// shown presence changed.

#include "ostravane_localdb/presence.hpp"

#include <algorithm>
#include <optional>

#include "internal.hpp"

namespace ostravane_localdb {

using detail::to_result;
using ostravane_types::json::enum_text;
using ostravane_types::model::PresenceState;
using sql::to_core_error;

namespace {

// Takes the columns in the order presence_rows selects them. Initializers within braces run from
// left to right, so each read lines up with its field; reordering either side breaks the match. A
// state other than editing reads as viewing.
sql::SqlResult<PresenceRow> read_presence(const sql::Row& row) {
  sql::RowReader r(row);
  PresenceRow p{.space_id = r.id<id::SpaceId>(),
                .node_id = r.id<id::NodeId>(),
                .user_id = r.id<id::UserId>(),
                .user_name = r.text(),
                .state = r.text() == enum_text(PresenceState::editing) ? PresenceState::editing
                                                                       : PresenceState::viewing,
                .expires_at = r.i64()};
  return r.finish(std::move(p));
}

// The listing shown to people: one row per user and file over the user's
// devices that count at `now` (editing wins, the greatest name and the
// latest expiry), editors first, then by name in byte order.
sql::SqlResult<std::vector<PresenceRow>> presence_rows(sql::Connection& conn,
                                                       std::string_view condition,
                                                       std::string_view id, std::int64_t now) {
  // min(state) compares state names as text, so editing wins by sorting before viewing. Take one
  // user with a device viewing until 100 and another editing until 90: at 80 the row says editing
  // until 100, at 95 it says viewing until 100.
  std::string text =
      "SELECT space_id, node_id, user_id, max(user_name), min(state), max(expires_at) "
      "FROM presence WHERE ";
  // The condition becomes part of the SQL, so it has to be fixed text that refers to the id as ?1;
  // ?2 is taken by `now`.
  text += condition;
  text +=
      " AND expires_at > ?2 GROUP BY space_id, node_id, user_id "
      "ORDER BY min(state), max(user_name)";
  return conn.query_map(text, {id, now}, read_presence);
}

// Expiry is left out, so a device that merely renews its report does not count as a change.
// Comparing by position works because both lists come from the same sorted query; lists of
// different length are unequal.
bool shown_alike(const std::vector<PresenceRow>& a, const std::vector<PresenceRow>& b) {
  return std::equal(
      a.begin(), a.end(), b.begin(), b.end(), [](const PresenceRow& x, const PresenceRow& y) {
        return x.user_id == y.user_id && x.user_name == y.user_name && x.state == y.state;
      });
}

// Gives a file the next revision of the whole database.
sql::SqlResult<std::int64_t> bump_revision(sql::Connection& conn, std::string_view node,
                                           std::string_view space) {
  // The counter spans all spaces, and a file has one row that moves to the top. With file A at 4
  // and file B at 5, bumping A puts it at 6. The first bump in an empty table gives 1.
  return conn.execute(
      "INSERT INTO presence_changes (node_id, space_id, rev) "
      "VALUES (?1, ?2, (SELECT coalesce(max(rev), 0) + 1 FROM presence_changes)) "
      "ON CONFLICT (node_id) DO UPDATE SET rev = excluded.rev",
      {node, space});
}

// Stores one device's report (removes its row when `state` is none) and
// gives the file a new revision when what people see of it changed.
Result<bool> store_presence(sql::Connection& conn, std::string_view space, std::string_view node,
                            std::string_view user, std::string_view device,
                            std::string_view user_name, std::optional<std::string_view> state,
                            std::int64_t expires_at) {
  // INT64_MIN as the time makes expired rows that are still stored count as well. Both readings
  // then differ only by the write between them and not by the clock.
  auto before = presence_rows(conn, "node_id = ?1", node, INT64_MIN);
  if (!before) return std::unexpected(to_core_error(before.error()));
  auto write =
      state ? conn.execute(
                  "INSERT INTO presence (space_id, node_id, user_id, device_id, user_name, state, "
                  "expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
                  "ON CONFLICT (node_id, user_id, device_id) DO UPDATE SET "
                  "user_name = excluded.user_name, state = excluded.state, "
                  "expires_at = excluded.expires_at",
                  {space, node, user, device, user_name, *state, expires_at})
            : conn.execute(
                  "DELETE FROM presence WHERE node_id = ?1 AND user_id = ?2 AND device_id = ?3",
                  {node, user, device});
  if (!write) return std::unexpected(to_core_error(write.error()));
  auto after = presence_rows(conn, "node_id = ?1", node, INT64_MIN);
  if (!after) return std::unexpected(to_core_error(after.error()));
  // The row may have been written all the same. When a user edits on one device and starts viewing
  // on a second, the list still shows one editor, so no revision is spent.
  if (shown_alike(*before, *after)) return false;
  if (auto b = bump_revision(conn, node, space); !b) {
    return std::unexpected(to_core_error(b.error()));
  }
  return true;
}

}  // namespace

// A state of none leaves `state` empty, which makes store_presence delete the device's row. The
// result tells whether the shown list changed.
Result<bool> PresenceView::set(const ostravane_types::model::Presence& p) {
  std::optional<std::string_view> state;
  if (p.state != PresenceState::none) state = enum_text(p.state);
  // Whole seconds: the fraction of the record's time is dropped.
  return store_presence(conn_, p.space_id.view(), p.node_id.view(), p.user_id.view(), p.device_id,
                        p.user_name, state, p.expires_at.unix_seconds());
}

// A row whose expiry equals `now` is already left out, which agrees with expire deleting at `<=`.
Result<std::vector<PresenceRow>> PresenceView::on_node(const id::NodeId& node, std::int64_t now) {
  return to_result(presence_rows(conn_, "node_id = ?1", node.view(), now));
}

Result<std::vector<PresenceRow>> PresenceView::in_space(const id::SpaceId& space,
                                                        std::int64_t now) {
  return to_result(presence_rows(conn_, "space_id = ?1", space.view(), now));
}

// Removes the rows that have run out and returns the files they were on, each file once. Each of
// these files gets a new revision without a comparison of the shown lists as in store_presence.
Result<std::vector<std::pair<id::SpaceId, id::NodeId>>> PresenceView::expire(std::int64_t now) {
  auto gone = conn_.query_map(
      "DELETE FROM presence WHERE expires_at <= ?1 RETURNING space_id, node_id", {now},
      [](const sql::Row& row) {
        sql::RowReader r(row);
        std::pair<id::SpaceId, id::NodeId> file{r.id<id::SpaceId>(), r.id<id::NodeId>()};
        return r.finish(std::move(file));
      });
  if (!gone) return std::unexpected(to_core_error(gone.error()));
  // RETURNING yields one pair per deleted device row, so a file with three expired devices comes
  // up three times. std::unique drops only neighbouring duplicates, hence the sort before it.
  std::sort(gone->begin(), gone->end());
  gone->erase(std::unique(gone->begin(), gone->end()), gone->end());
  for (const auto& [space, node] : *gone) {
    if (auto b = bump_revision(conn_, node.view(), space.view()); !b) {
      return std::unexpected(to_core_error(b.error()));
    }
  }
  // The vector sits inside the result object, so without the explicit move it would be copied.
  return std::move(*gone);
}

// The highest revision over all spaces, or 0 while no file has one. It is the value to hand to
// changed_since later.
Result<std::int64_t> PresenceView::rev() {
  return to_result(conn_.query_row("SELECT coalesce(max(rev), 0) FROM presence_changes", {},
                                   [](const sql::Row& r) { return r.i64(0); }));
}

// The given revision itself is excluded: with files at 4, 6 and 7, asking since 4 returns the last
// two. A file changed several times appears once, at its latest revision. Numbers can skip within
// a space because the others draw from the same counter.
Result<std::vector<id::NodeId>> PresenceView::changed_since(const id::SpaceId& space,
                                                            std::int64_t rev) {
  return to_result(conn_.query_map(
      "SELECT node_id FROM presence_changes WHERE space_id = ?1 AND rev > ?2 ORDER BY rev",
      {space, rev}, [](const sql::Row& row) {
        sql::RowReader r(row);
        auto node = r.id<id::NodeId>();
        return r.finish(std::move(node));
      }));
}

}  // namespace ostravane_localdb
