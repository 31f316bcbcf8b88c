// Teammates' presence on files and the revision counter of files whose
// shown presence changed.

#include <algorithm>

#include "internal.hpp"

namespace ostravane_localdb {

using detail::lift;
using detail::lift_done;

namespace {

sql::SqlResult<PresenceRow> read_presence(const sql::Row& r) {
  PresenceRow p;
  std::string* texts[] = {&p.space_id, &p.node_id, &p.user_id, &p.user_name, &p.state};
  for (int i = 0; i < 5; ++i) {
    auto t = r.text(i);
    if (!t) return std::unexpected(t.error());
    *texts[i] = std::move(*t);
  }
  auto expires = r.i64(5);
  if (!expires) return std::unexpected(expires.error());
  p.expires_at = *expires;
  return p;
}

// The listing shown to people: one row per user and file over the user's
// devices that count at `now` (editing wins, the greatest name and the
// latest expiry), editors first, then by name in byte order.
sql::SqlResult<std::vector<PresenceRow>> presence_rows(sql::Connection& conn,
                                                       std::string_view condition,
                                                       std::string_view id, std::int64_t now) {
  std::string text =
      "SELECT space_id, node_id, user_id, max(user_name), min(state), max(expires_at) "
      "FROM presence WHERE ";
  text += condition;
  text +=
      " AND expires_at > ?2 GROUP BY space_id, node_id, user_id "
      "ORDER BY min(state), max(user_name)";
  return conn.query_map(text, {id, now}, read_presence);
}

bool shown_alike(const std::vector<PresenceRow>& a, const std::vector<PresenceRow>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const PresenceRow& x, const PresenceRow& y) {
                      return x.user_id == y.user_id && x.user_name == y.user_name &&
                             x.state == y.state;
                    });
}

// Gives a file the next revision of the whole database.
sql::SqlResult<std::int64_t> bump_revision(sql::Connection& conn, std::string_view node,
                                           std::string_view space) {
  return conn.execute(
      "INSERT INTO presence_changes (node_id, space_id, rev) "
      "VALUES (?1, ?2, (SELECT coalesce(max(rev), 0) + 1 FROM presence_changes)) "
      "ON CONFLICT (node_id) DO UPDATE SET rev = excluded.rev",
      {node, space});
}

}  // namespace

Result<bool> LocalDb::store_presence(std::string_view space, std::string_view node,
                                     std::string_view user, std::string_view device,
                                     std::string_view user_name,
                                     std::optional<std::string_view> state,
                                     std::int64_t expires_at) {
  auto before = presence_rows(conn_, "node_id = ?1", node, INT64_MIN);
  if (!before) return std::unexpected(db_err(before.error()));
  auto write =
      state ? conn_.execute(
                  "INSERT INTO presence (space_id, node_id, user_id, device_id, user_name, state, "
                  "expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
                  "ON CONFLICT (node_id, user_id, device_id) DO UPDATE SET "
                  "user_name = excluded.user_name, state = excluded.state, "
                  "expires_at = excluded.expires_at",
                  {space, node, user, device, user_name, *state, expires_at})
            : conn_.execute(
                  "DELETE FROM presence WHERE node_id = ?1 AND user_id = ?2 AND device_id = ?3",
                  {node, user, device});
  if (!write) return std::unexpected(db_err(write.error()));
  auto after = presence_rows(conn_, "node_id = ?1", node, INT64_MIN);
  if (!after) return std::unexpected(db_err(after.error()));
  if (shown_alike(*before, *after)) return false;
  if (auto b = bump_revision(conn_, node, space); !b) return std::unexpected(db_err(b.error()));
  return true;
}

Result<bool> LocalDb::set_presence(const ostravane_types::model::Presence& p) {
  using ostravane_types::model::PresenceState;
  std::optional<std::string_view> state;
  if (p.state == PresenceState::viewing) state = "viewing";
  if (p.state == PresenceState::editing) state = "editing";
  // Whole seconds: the fraction of the record's time is dropped.
  return store_presence(p.space_id.view(), p.node_id.view(), p.user_id.view(), p.device_id,
                        p.user_name, state, p.expires_at.unix_seconds());
}

Result<std::vector<PresenceRow>> LocalDb::node_presence(const id::NodeId& node,
                                                        std::int64_t now) {
  return lift(presence_rows(conn_, "node_id = ?1", node.view(), now));
}

Result<std::vector<PresenceRow>> LocalDb::space_presence(const id::SpaceId& space,
                                                         std::int64_t now) {
  return lift(presence_rows(conn_, "space_id = ?1", space.view(), now));
}

Result<std::vector<std::pair<id::SpaceId, id::NodeId>>> LocalDb::expire_presence(
    std::int64_t now) {
  auto gone = conn_.query_map(
      "DELETE FROM presence WHERE expires_at <= ?1 RETURNING space_id, node_id", {now},
      [](const sql::Row& r) -> sql::SqlResult<std::pair<std::string, std::string>> {
        auto s = r.text(0);
        if (!s) return std::unexpected(s.error());
        auto n = r.text(1);
        if (!n) return std::unexpected(n.error());
        return std::pair{std::move(*s), std::move(*n)};
      });
  if (!gone) return std::unexpected(db_err(gone.error()));
  std::sort(gone->begin(), gone->end());
  gone->erase(std::unique(gone->begin(), gone->end()), gone->end());
  std::vector<std::pair<id::SpaceId, id::NodeId>> out;
  out.reserve(gone->size());
  for (auto& [space, node] : *gone) {
    if (auto b = bump_revision(conn_, node, space); !b) return std::unexpected(db_err(b.error()));
    out.emplace_back(id::SpaceId::from_stored(std::move(space)),
                     id::NodeId::from_stored(std::move(node)));
  }
  return out;
}

Result<std::int64_t> LocalDb::presence_rev() {
  return lift(conn_.query_row("SELECT coalesce(max(rev), 0) FROM presence_changes", {},
                              [](const sql::Row& r) { return r.i64(0); }));
}

Result<std::vector<id::NodeId>> LocalDb::presence_changed_since(const id::SpaceId& space,
                                                                std::int64_t rev) {
  return lift(conn_.query_map(
      "SELECT node_id FROM presence_changes WHERE space_id = ?1 AND rev > ?2 ORDER BY rev",
      {space, rev}, [](const sql::Row& r) -> sql::SqlResult<id::NodeId> {
        auto t = r.text(0);
        if (!t) return std::unexpected(t.error());
        return id::NodeId::from_stored(std::move(*t));
      }));
}

}  // namespace ostravane_localdb
