// Removing what is stored of a space: all of it, or its tree alone.

#include "ostravane_localdb/space_removal.hpp"

#include "internal.hpp"

namespace ostravane_localdb {

using detail::run;

Result<void> SpaceRemovalView::remove(const id::SpaceId& space) {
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
    if (auto r = run(conn_, text, {space}); !r) return r;
  }
  return {};
}

Result<void> SpaceRemovalView::reset_tree(const id::SpaceId& space) {
  if (auto r = run(conn_, "DELETE FROM nodes WHERE space_id = ?1", {space}); !r) return r;
  return run(conn_, "UPDATE spaces SET journal_seq = 0 WHERE space_id = ?1", {space});
}

}  // namespace ostravane_localdb
