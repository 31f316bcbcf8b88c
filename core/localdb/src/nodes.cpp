// The node store: every file and folder of every space, deleted ones kept
// as tombstones.

#include "ostravane_localdb/nodes.hpp"

#include <algorithm>

#include "internal.hpp"
#include "node_rows.hpp"

namespace ostravane_localdb {

using detail::read_node;
using detail::read_node_row;
using detail::run;
using detail::select_nodes;
using detail::to_result;
using ostravane_types::DateTime;
using ostravane_types::model::Incoming;
using ostravane_types::model::IncomingProgress;
using ostravane_types::model::NodeInfo;
using sql::to_core_error;

Result<void> NodesView::upsert(const NodeInfo& node, std::uint64_t seq) {
  std::optional<std::string> incoming;
  if (node.incoming) incoming = ostravane_types::json::to_text(*node.incoming);
  const std::string mtime = node.mtime.to_rfc3339();
  // Through the statement cache: a page of the journal or of a snapshot
  // stores its nodes one after another.
  auto r = conn_.execute_cached(
      "INSERT INTO nodes (node_id, space_id, parent_id, name, kind, head_version_id, size, mime, "
      "meta_rev, deleted, mtime, seq, incoming)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)\n"
      "ON CONFLICT (node_id) DO UPDATE SET parent_id = excluded.parent_id, name = excluded.name, "
      "kind = excluded.kind,\n"
      "head_version_id = excluded.head_version_id, size = excluded.size, mime = excluded.mime, "
      "meta_rev = excluded.meta_rev,\n"
      "deleted = excluded.deleted, mtime = excluded.mtime, seq = excluded.seq, "
      "incoming = excluded.incoming",
      {node.id, node.space_id, node.parent_id, node.name,
       ostravane_types::json::enum_text(node.kind), node.head_version_id, node.size, node.mime,
       node.meta_rev, node.deleted, mtime, seq, incoming});
  if (!r) return std::unexpected(to_core_error(r.error()));
  return {};
}

Result<std::optional<NodeInfo>> NodesView::get(const id::NodeId& node) {
  return to_result(
      conn_.query_first(select_nodes(" FROM nodes WHERE node_id = ?1"), {node}, read_node_row));
}

Result<std::uint64_t> NodesView::count_live(const id::SpaceId& space) {
  return to_result(conn_.query_row("SELECT count(*) FROM nodes WHERE space_id = ?1 AND deleted = 0",
                                   {space}, [](const sql::Row& r) { return r.u64(0); }));
}

Result<std::vector<NodeInfo>> NodesView::live(const id::SpaceId& space) {
  return to_result(conn_.query_map(select_nodes(" FROM nodes WHERE space_id = ?1 AND deleted = 0"),
                                   {space}, read_node_row));
}

Result<void> NodesView::each_live(const id::SpaceId& space,
                                  const std::function<void(NodeInfo&&)>& take) {
  auto st = conn_.prepare(select_nodes(" FROM nodes WHERE space_id = ?1 AND deleted = 0"));
  if (!st) return std::unexpected(to_core_error(st.error()));
  const sql::Param params[] = {space};
  if (auto b = st->bind(params); !b) return std::unexpected(to_core_error(b.error()));
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(to_core_error(more.error()));
    if (!*more) return {};
    // Straight from the columns to the receiver: a row this size is not
    // worth moving through a result first.
    sql::RowReader r(st->row());
    NodeInfo node = read_node(r);
    if (r.failed()) return std::unexpected(to_core_error(r.finish(0).error()));
    take(std::move(node));
  }
}

Result<std::vector<id::NodeId>> NodesView::delete_subtree(const id::NodeId& node,
                                                          std::uint64_t seq) {
  // UNION, not UNION ALL: a node met a second time is not walked again, so
  // parent links that form a cycle end the walk instead of running it on.
  auto ids = conn_.query_map(
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION SELECT n.node_id FROM nodes n JOIN sub ON "
      "n.parent_id = sub.id WHERE n.deleted = 0)\n"
      "SELECT id FROM sub",
      {node}, [](const sql::Row& r) { return r.text(0); });
  if (!ids) return std::unexpected(to_core_error(ids.error()));
  std::vector<id::NodeId> marked;
  marked.reserve(ids->size());
  for (auto& text : *ids) {
    if (auto u =
            run(conn_, "UPDATE nodes SET deleted = 1, seq = ?2 WHERE node_id = ?1", {text, seq});
        !u) {
      return std::unexpected(u.error());
    }
    marked.push_back(id::NodeId::from_stored(std::move(text)));
  }
  return marked;
}

Result<std::uint64_t> NodesView::purge_tombstones(const id::SpaceId& space, std::uint64_t seq) {
  auto r = conn_.execute("DELETE FROM nodes WHERE space_id = ?1 AND deleted = 1 AND seq < ?2",
                         {space, seq});
  if (!r) return std::unexpected(to_core_error(r.error()));
  return static_cast<std::uint64_t>(*r);
}

Result<bool> NodesView::set_incoming_progress(const IncomingProgress& progress, DateTime now) {
  auto found = get(progress.node_id);
  if (!found) return std::unexpected(found.error());
  if (!*found || !(*found)->incoming) return false;
  Incoming incoming = *(*found)->incoming;
  if (incoming.manifest_hash != progress.manifest_hash ||
      progress.done_bytes <= incoming.done_bytes) {
    return false;
  }
  incoming.done_bytes = std::min(progress.done_bytes, incoming.size);
  incoming.updated_at = now;
  const std::string text = ostravane_types::json::to_text(incoming);
  if (auto u =
          run(conn_, "UPDATE nodes SET incoming = ?2 WHERE node_id = ?1", {progress.node_id, text});
      !u) {
    return std::unexpected(u.error());
  }
  return true;
}

}  // namespace ostravane_localdb
