// Files the directory mirror placed on disk.

#include "internal.hpp"

namespace ostravane_localdb {

using detail::lift;
using detail::lift_done;
using ostravane_types::model::NodeKind;

// ---------------------------------------------------------------- mirror files

Result<void> LocalDb::put_mirror(const id::SpaceId& space, const MirrorRow& row) {
  return lift_done(conn_.execute(
      "INSERT OR REPLACE INTO mirror_files (space_id, rel_path, node_id, kind, version_id, "
      "mtime_ns, size) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      {space, row.rel_path, row.node_id, row.kind == NodeKind::dir ? "dir" : "file",
       row.version_id, row.mtime_ns, row.size}));
}

Result<std::vector<MirrorRow>> LocalDb::mirror_files(const id::SpaceId& space) {
  return lift(conn_.query_map(
      "SELECT rel_path, node_id, kind, version_id, mtime_ns, size FROM mirror_files "
      "WHERE space_id = ?1",
      {space}, [](const sql::Row& r) -> sql::SqlResult<MirrorRow> {
        MirrorRow m;
        auto path = r.text(0);
        if (!path) return std::unexpected(path.error());
        m.rel_path = std::move(*path);
        auto node = r.text(1);
        if (!node) return std::unexpected(node.error());
        m.node_id = id::NodeId::from_stored(std::move(*node));
        auto kind = r.text(2);
        if (!kind) return std::unexpected(kind.error());
        m.kind = *kind == "dir" ? NodeKind::dir : NodeKind::file;
        auto version = r.opt_text(3);
        if (!version) return std::unexpected(version.error());
        if (*version) m.version_id = id::VersionId::from_stored(std::move(**version));
        auto mtime = r.i64(4);
        if (!mtime) return std::unexpected(mtime.error());
        m.mtime_ns = *mtime;
        auto size = r.i64(5);
        if (!size) return std::unexpected(size.error());
        m.size = *size;
        return m;
      }));
}

Result<void> LocalDb::remove_mirror(const id::SpaceId& space, std::string_view rel_path) {
  return lift_done(conn_.execute("DELETE FROM mirror_files WHERE space_id = ?1 AND rel_path = ?2",
                                 {space, rel_path}));
}

Result<void> LocalDb::remove_mirror_tree(const id::SpaceId& space, std::string_view rel_path) {
  // A plain prefix test: "%" and "_" in names mean nothing here, and a
  // sibling that merely shares the prefix (a/bc for a/b) stays.
  return lift_done(conn_.execute(
      "DELETE FROM mirror_files WHERE space_id = ?1 AND (rel_path = ?2 OR "
      "substr(rel_path, 1, length(?2) + 1) = ?2 || '/')",
      {space, rel_path}));
}

}  // namespace ostravane_localdb
