// The node store: every file and folder of every space, deleted ones kept
// as tombstones.

#include "ostravane_localdb/nodes.hpp"

#include <algorithm>
#include <cstring>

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

// Writes the whole record under its id. On a conflict every column but node_id and space_id is
// replaced, so a known node stays in the space it was first stored under. The deleted flag is
// replaced too, so one call can turn a live node into a tombstone or bring a tombstone back.
Result<void> NodesView::upsert(const NodeInfo& node, std::uint64_t seq) {
  std::optional<std::string> incoming;
  // With no upload in flight this stays empty, and the update then clears the text an earlier call
  // stored.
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

// Finds tombstones as well as live nodes, since the query does not filter on deleted. An empty
// optional means the id has no row at all.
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

// Appends one row by copying its texts back to back into the current block, without separators;
// the row keeps only the start and each size. Texts of 3 bytes, null and 5 bytes take 8 bytes and
// leave the sizes 3, kNull and 5.
void LiveNodeRows::add(const std::optional<std::string_view> (&texts)[kTexts],
                       const Numbers& numbers) {
  // The sum is taken before anything is copied, so that a row lies within one block and can be
  // read from a single start pointer.
  std::size_t total = 0;
  for (const auto& t : texts) total += t ? t->size() : 0;
  // What remains of the old block is left unused. Earlier blocks are neither moved nor resized, so
  // the pointers held by earlier rows stay good.
  if (total > left_) {
    // Each block twice the last up to the largest; a row larger than that
    // gets a block of its own.
    const std::size_t last = bytes_.empty() ? 0 : bytes_.back().get_deleter().size;
    // Before the first block `last` is 0 and the clamp yields kFirstBlock. After an oversized
    // block the clamp brings the next size back to kLargestBlock.
    const std::size_t size = std::max(total, std::clamp(last * 2, kFirstBlock, kLargestBlock));
    // The deleter carries the block's size, which is where the next growth step reads `last` from.
    bytes_.emplace_back(ostravane_types::memory::LargeBufferAllocator<char>().allocate(size),
                        FreeBlock{size});
    free_ = bytes_.back().get();
    left_ = size;
  }
  Row& r = rows_.emplace_back();
  r.at = free_;
  for (int k = 0; k < kTexts; ++k) {
    if (!texts[k]) {
      // The marker keeps null apart from an empty text, whose size is 0. Neither of them moves
      // free_.
      r.sizes[k] = kNull;
      continue;
    }
    r.sizes[k] = static_cast<std::uint32_t>(texts[k]->size());
    // The view of an empty text may hold a null pointer, which memcpy must not be given even for
    // zero bytes.
    if (!texts[k]->empty()) std::memcpy(free_, texts[k]->data(), texts[k]->size());
    free_ += texts[k]->size();
  }
  left_ -= total;
  r.numbers = numbers;
}

// Builds the record anew on each call from the stored bytes. The text indices must agree with the
// order in which live_rows passes the texts to add.
NodeInfo LiveNodeRows::node(std::size_t i) const {
  const Row& r = row(i);
  return detail::build_node(detail::NodeColumns{
      .id = text(r, kId),
      .space_id = text(r, kSpace),
      .parent_id = opt_text(r, kParent),
      .name = text(r, kName),
      .kind = text(r, kKind),
      .head_version_id = opt_text(r, kVersion),
      .size = r.numbers.size,
      .mime = opt_text(r, kMime),
      .meta_rev = r.numbers.meta_rev,
      .deleted = r.numbers.deleted,
      .mtime = text(r, kMtime),
      .incoming = opt_text(r, kIncoming),
  });
}

// Selects the same rows as live, but steps the statement itself so that only raw column bytes are
// gathered. An error at any row discards what was read so far.
Result<LiveNodeRows> NodesView::live_rows(const id::SpaceId& space) {
  auto st = conn_.prepare(select_nodes(" FROM nodes WHERE space_id = ?1 AND deleted = 0"));
  if (!st) return std::unexpected(to_core_error(st.error()));
  const sql::Param params[] = {space};
  if (auto b = st->bind(params); !b) return std::unexpected(to_core_error(b.error()));
  LiveNodeRows rows;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(to_core_error(more.error()));
    if (!*more) return rows;
    // Only the column bytes are copied here; the records are built by
    // whoever reads the rows, after the lock.
    sql::RowReader r(st->row());
    // These views point into memory SQLite owns and end with the next step, so add has to copy
    // them within this pass of the loop.
    const detail::NodeColumns c = detail::read_node_columns(r);
    // Checked before add, so a row with a wrongly typed column is not stored half read. The 0
    // given to finish is a dummy; only the error is wanted.
    if (r.failed()) return std::unexpected(to_core_error(r.finish(0).error()));
    rows.add({c.id, c.space_id, c.parent_id, c.name, c.kind, c.head_version_id, c.mime, c.mtime,
              c.incoming},
             {c.size, c.meta_rev, c.deleted});
  }
}

// Collects the ids first and marks them afterwards, because the walk follows live children only.
// It does not pass through a child that is already a tombstone. The starting id is part of the
// result without being looked up. No transaction is opened here, so a caller that needs all or
// nothing must hold one.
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
    // Moved only now, because the UPDATE above still binds the same text.
    marked.push_back(id::NodeId::from_stored(std::move(text)));
  }
  return marked;
}

// The bound is exclusive: with seq 10 a tombstone marked at 9 goes and one marked at 10 stays.
// Returns how many rows were removed.
Result<std::uint64_t> NodesView::purge_tombstones(const id::SpaceId& space, std::uint64_t seq) {
  auto r = conn_.execute("DELETE FROM nodes WHERE space_id = ?1 AND deleted = 1 AND seq < ?2",
                         {space, seq});
  if (!r) return std::unexpected(to_core_error(r.error()));
  return static_cast<std::uint64_t>(*r);
}

// Returns true only when new progress was written. An unknown node, a node without an upload and a
// report that does not apply all give false rather than an error.
Result<bool> NodesView::set_incoming_progress(const IncomingProgress& progress, DateTime now) {
  auto found = get(progress.node_id);
  if (!found) return std::unexpected(found.error());
  if (!*found || !(*found)->incoming) return false;
  Incoming incoming = *(*found)->incoming;
  // A report must be for the same manifest and go beyond what is stored, so late or repeated
  // reports cannot move progress back. With 40 stored, a report of 40 is dropped.
  if (incoming.manifest_hash != progress.manifest_hash ||
      progress.done_bytes <= incoming.done_bytes) {
    return false;
  }
  // Capped at the upload's size: with size 100 and 80 stored, a report of 120 stores 100.
  incoming.done_bytes = std::min(progress.done_bytes, incoming.size);
  incoming.updated_at = now;
  const std::string text = ostravane_types::json::to_text(incoming);
  // Only the incoming column changes; the row's seq stays as upsert or delete_subtree left it.
  if (auto u =
          run(conn_, "UPDATE nodes SET incoming = ?2 WHERE node_id = ?1", {progress.node_id, text});
      !u) {
    return std::unexpected(u.error());
  }
  return true;
}

}  // namespace ostravane_localdb
