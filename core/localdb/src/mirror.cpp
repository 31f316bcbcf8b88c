// Files the directory mirror placed on disk.

#include "ostravane_localdb/mirror.hpp"

#include "internal.hpp"

namespace ostravane_localdb {

using detail::read_enum;
using detail::run;
using detail::to_result;
using ostravane_types::model::NodeKind;

// A conflicting row is deleted and inserted anew, not updated: a column missing from this list
// would fall back to its default instead of keeping its old value.
Result<void> MirrorView::put(const id::SpaceId& space, const MirrorRow& row) {
  return run(conn_,
             "INSERT OR REPLACE INTO mirror_files (space_id, rel_path, node_id, kind, version_id, "
             "mtime_ns, size) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
             {space, row.rel_path, row.node_id, ostravane_types::json::enum_text(row.kind),
              row.version_id, row.mtime_ns, row.size});
}

// The query sets no order, so callers must not rely on one. A space without rows gives an empty
// list.
Result<std::vector<MirrorRow>> MirrorView::files(const id::SpaceId& space) {
  return to_result(conn_.query_map(
      "SELECT rel_path, node_id, kind, version_id, mtime_ns, size FROM mirror_files "
      "WHERE space_id = ?1",
      {space}, [](const sql::Row& row) {
        sql::RowReader r(row);
        // Read in SELECT order. A `kind` text that names no value becomes `file` instead of
        // failing the whole listing.
        MirrorRow m{.rel_path = r.text(),
                    .node_id = r.id<id::NodeId>(),
                    .kind = read_enum(r, NodeKind::file),
                    .version_id = r.opt_id<id::VersionId>(),
                    .mtime_ns = r.i64(),
                    .size = r.i64()};
        return r.finish(std::move(m));
      }));
}

// Removes the exact path only; rows below it stay, which is what `remove_tree` is for. A path with
// no row still succeeds, as `run` drops the count.
Result<void> MirrorView::remove(const id::SpaceId& space, std::string_view rel_path) {
  return run(conn_, "DELETE FROM mirror_files WHERE space_id = ?1 AND rel_path = ?2",
             {space, rel_path});
}

// For "a/b" the first four characters of each path are compared with "a/b/", so "a/b/c" goes along
// with "a/b" itself. An empty `rel_path` does not clear the space: it matches only an empty path
// or one starting with "/".
Result<void> MirrorView::remove_tree(const id::SpaceId& space, std::string_view rel_path) {
  // A plain prefix test: "%" and "_" in names mean nothing here, and a
  // sibling that merely shares the prefix (a/bc for a/b) stays.
  return run(conn_,
             "DELETE FROM mirror_files WHERE space_id = ?1 AND (rel_path = ?2 OR "
             "substr(rel_path, 1, length(?2) + 1) = ?2 || '/')",
             {space, rel_path});
}

}  // namespace ostravane_localdb
