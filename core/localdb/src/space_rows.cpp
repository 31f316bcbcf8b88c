// The space list as the service last gave it.

#include "internal.hpp"

namespace ostravane_localdb {

using detail::lift;
using detail::lift_done;
using ostravane_types::model::Role;

namespace {

// The names must match those role_from_text knows, or a stored role would read back as viewer. The
// return after the switch covers a value outside the enum.
std::string_view role_text(Role role) {
  switch (role) {
    case Role::viewer: return "viewer";
    case Role::commenter: return "commenter";
    case Role::editor: return "editor";
    case Role::manager: return "manager";
  }
  return "viewer";
}

// Exactly the four names; anything else reads as the least role.
Role role_from_text(std::string_view text) {
  if (text == "commenter") return Role::commenter;
  if (text == "editor") return Role::editor;
  if (text == "manager") return Role::manager;
  return Role::viewer;
}

}  // namespace

// Columns are read by index, so the numbers must follow the order of the SELECT. The first column
// of a wrong type ends the row with its error.
Result<std::vector<SpaceRow>> LocalDb::spaces() {
  return lift(conn_.query_map(
      "SELECT space_id, name, role, root_node_id, journal_seq FROM spaces ORDER BY name", {},
      [](const sql::Row& r) -> sql::SqlResult<SpaceRow> {
        SpaceRow s;
        auto id = r.text(0);
        if (!id) return std::unexpected(id.error());
        s.id = id::SpaceId::from_stored(std::move(*id));
        auto name = r.text(1);
        if (!name) return std::unexpected(name.error());
        s.name = std::move(*name);
        auto role = r.text(2);
        if (!role) return std::unexpected(role.error());
        // An unknown role name does not fail the row; it reads as viewer.
        s.role = role_from_text(*role);
        auto root = r.text(3);
        if (!root) return std::unexpected(root.error());
        s.root_node_id = id::NodeId::from_stored(std::move(*root));
        auto seq = r.i64(4);
        if (!seq) return std::unexpected(seq.error());
        s.journal_seq = *seq;
        return s;
      }));
}

// Reads the whole list and searches it, so a failure of that listing is a failure here too. A
// space that is not stored gives an empty optional.
Result<std::optional<SpaceRow>> LocalDb::space(const id::SpaceId& space) {
  auto all = spaces();
  if (!all) return std::unexpected(all.error());
  for (auto& s : *all) {
    if (s.id == space) return std::optional<SpaceRow>(std::move(s));
  }
  return std::optional<SpaceRow>{};
}

// The row's journal_seq counts only for a new space: a known space at 500 stays there when the row
// says 0.
Result<void> LocalDb::upsert_space(const SpaceRow& row) {
  // A known space keeps its journal anchor.
  return lift_done(conn_.execute(
      "INSERT INTO spaces (space_id, name, role, root_node_id, journal_seq) VALUES (?1, ?2, ?3, "
      "?4, ?5)\n"
      "ON CONFLICT (space_id) DO UPDATE SET name = excluded.name, role = excluded.role, "
      "root_node_id = excluded.root_node_id",
      {row.id, row.name, role_text(row.role), row.root_node_id, row.journal_seq}));
}

}  // namespace ostravane_localdb
