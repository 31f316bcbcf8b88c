// Spaces and their journal anchors.

#include "internal.hpp"

namespace ostravane_localdb {

using detail::lift;
using detail::lift_done;

Result<void> LocalDb::remove_space(const id::SpaceId& space) {
  // Local state is found through the space's node rows, so it goes first.
  static constexpr std::string_view kStatements[] = {
      "DELETE FROM local_state WHERE node_id IN (SELECT node_id FROM nodes WHERE space_id = ?1)",
      "DELETE FROM nodes WHERE space_id = ?1",
      "DELETE FROM mirror_files WHERE space_id = ?1",
      "DELETE FROM upload_queue WHERE space_id = ?1",
      "DELETE FROM activity WHERE space_id = ?1",
      "DELETE FROM spaces WHERE space_id = ?1",
  };
  for (auto text : kStatements) {
    if (auto r = conn_.execute(text, {space}); !r) return std::unexpected(db_err(r.error()));
  }
  return {};
}

Result<void> LocalDb::reset_space_tree(const id::SpaceId& space) {
  if (auto r = conn_.execute("DELETE FROM nodes WHERE space_id = ?1", {space}); !r) {
    return std::unexpected(db_err(r.error()));
  }
  return lift_done(conn_.execute("UPDATE spaces SET journal_seq = 0 WHERE space_id = ?1", {space}));
}

Result<std::int64_t> LocalDb::journal_seq(const id::SpaceId& space) {
  auto seq = conn_.query_first("SELECT journal_seq FROM spaces WHERE space_id = ?1", {space},
                               [](const sql::Row& r) { return r.i64(0); });
  if (!seq) return std::unexpected(db_err(seq.error()));
  return seq->value_or(0);
}

Result<void> LocalDb::set_journal_seq(const id::SpaceId& space, std::int64_t seq) {
  return lift_done(
      conn_.execute("UPDATE spaces SET journal_seq = ?2 WHERE space_id = ?1", {space, seq}));
}

}  // namespace ostravane_localdb
