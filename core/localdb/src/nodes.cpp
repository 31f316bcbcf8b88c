// The node store: every file and folder of every space, deleted ones kept
// as tombstones, and the tree queries and local name search over them.

#include <algorithm>

#include "internal.hpp"
#include "ostravane_types/json.hpp"

namespace ostravane_localdb {

using detail::lift;
using detail::lift_done;
using ostravane_types::DateTime;
using ostravane_types::model::Incoming;
using ostravane_types::model::IncomingProgress;
using ostravane_types::model::NodeInfo;
using ostravane_types::model::NodeKind;

namespace {

// The twelve columns every query returning nodes selects, in this order.
#define OSTRAVANE_NODE_COLUMNS \
  "node_id, space_id, parent_id, name, kind, head_version_id, size, mime, meta_rev, deleted, " \
  "mtime, incoming"

constexpr int kMaxDepth = 256;

sql::SqlResult<NodeInfo> read_node(const sql::Row& r) {
  auto fail = [](const sql::SqlError& e) { return std::unexpected(e); };
  NodeInfo n;
  auto id = r.text(0);
  if (!id) return fail(id.error());
  n.id = id::NodeId::from_stored(std::move(*id));
  auto space = r.text(1);
  if (!space) return fail(space.error());
  n.space_id = id::SpaceId::from_stored(std::move(*space));
  auto parent = r.opt_text(2);
  if (!parent) return fail(parent.error());
  if (*parent) n.parent_id = id::NodeId::from_stored(std::move(**parent));
  auto name = r.text(3);
  if (!name) return fail(name.error());
  n.name = std::move(*name);
  auto kind = r.text(4);
  if (!kind) return fail(kind.error());
  n.kind = *kind == "dir" ? NodeKind::dir : NodeKind::file;
  auto head = r.opt_text(5);
  if (!head) return fail(head.error());
  if (*head) n.head_version_id = id::VersionId::from_stored(std::move(**head));
  auto size = r.u64(6);
  if (!size) return fail(size.error());
  n.size = *size;
  auto mime = r.opt_text(7);
  if (!mime) return fail(mime.error());
  n.mime = std::move(*mime);
  auto rev = r.u64(8);
  if (!rev) return fail(rev.error());
  n.meta_rev = *rev;
  auto deleted = r.flag(9);
  if (!deleted) return fail(deleted.error());
  n.deleted = *deleted;
  // The lenient columns: an unreadable time is the epoch, an unreadable
  // upload in flight is none; only a value that is not TEXT fails.
  auto mtime = r.text(10);
  if (!mtime) return fail(mtime.error());
  auto parsed = DateTime::parse_rfc3339(*mtime);
  n.mtime = parsed ? *parsed : DateTime{};
  auto incoming = r.opt_text(11);
  if (!incoming) return fail(incoming.error());
  if (*incoming) {
    auto parsed_incoming = ostravane_types::json::read<Incoming>(**incoming);
    if (parsed_incoming) n.incoming = std::move(*parsed_incoming);
  }
  return n;
}

std::string select_nodes(std::string_view rest) {
  std::string text = "SELECT " OSTRAVANE_NODE_COLUMNS;
  text += rest;
  return text;
}

}  // namespace

// ---------------------------------------------------------------- node store

Result<void> LocalDb::upsert_node(const NodeInfo& node, std::uint64_t seq) {
  std::optional<std::string> incoming;
  if (node.incoming) incoming = ostravane_types::json::to_text(*node.incoming);
  const std::string mtime = node.mtime.to_rfc3339();
  return lift_done(conn_.execute(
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
       node.kind == NodeKind::dir ? "dir" : "file", node.head_version_id, node.size, node.mime,
       node.meta_rev, node.deleted, mtime, seq, incoming}));
}

Result<std::optional<NodeInfo>> LocalDb::node(const id::NodeId& node) {
  return lift(conn_.query_first(select_nodes(" FROM nodes WHERE node_id = ?1"), {node}, read_node));
}

Result<std::uint64_t> LocalDb::count_live(const id::SpaceId& space) {
  return lift(conn_.query_row("SELECT count(*) FROM nodes WHERE space_id = ?1 AND deleted = 0",
                              {space}, [](const sql::Row& r) { return r.u64(0); }));
}

Result<std::vector<NodeInfo>> LocalDb::live_nodes(const id::SpaceId& space) {
  return lift(conn_.query_map(select_nodes(" FROM nodes WHERE space_id = ?1 AND deleted = 0"),
                              {space}, read_node));
}

Result<std::vector<id::NodeId>> LocalDb::delete_subtree(const id::NodeId& node, std::uint64_t seq) {
  // UNION, not UNION ALL: a node met a second time is not walked again, so
  // parent links that form a cycle end the walk instead of running it on.
  auto ids = conn_.query_map(
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION SELECT n.node_id FROM nodes n JOIN sub ON "
      "n.parent_id = sub.id WHERE n.deleted = 0)\n"
      "SELECT id FROM sub",
      {node}, [](const sql::Row& r) { return r.text(0); });
  if (!ids) return std::unexpected(db_err(ids.error()));
  std::vector<id::NodeId> marked;
  marked.reserve(ids->size());
  for (auto& text : *ids) {
    if (auto u = conn_.execute("UPDATE nodes SET deleted = 1, seq = ?2 WHERE node_id = ?1",
                               {text, seq});
        !u) {
      return std::unexpected(db_err(u.error()));
    }
    marked.push_back(id::NodeId::from_stored(std::move(text)));
  }
  return marked;
}

Result<std::uint64_t> LocalDb::purge_tombstones(const id::SpaceId& space, std::uint64_t seq) {
  auto r = conn_.execute("DELETE FROM nodes WHERE space_id = ?1 AND deleted = 1 AND seq < ?2",
                         {space, seq});
  if (!r) return std::unexpected(db_err(r.error()));
  return static_cast<std::uint64_t>(*r);
}

Result<bool> LocalDb::set_incoming_progress(const IncomingProgress& progress, DateTime now) {
  auto found = node(progress.node_id);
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
  if (auto u = conn_.execute("UPDATE nodes SET incoming = ?2 WHERE node_id = ?1",
                             {progress.node_id, text});
      !u) {
    return std::unexpected(db_err(u.error()));
  }
  return true;
}

// ---------------------------------------------------------------- tree queries

Result<std::vector<NodeInfo>> LocalDb::children(const id::SpaceId& space,
                                                const id::NodeId& parent) {
  // The one query prepared through the statement cache: folders are listed
  // again and again.
  static const std::string kText = select_nodes(
      " FROM nodes WHERE space_id = ?1 AND parent_id = ?2 AND deleted = 0 ORDER BY name COLLATE "
      "NOCASE");
  auto st = conn_.prepare_cached(kText);
  if (!st) return std::unexpected(db_err(st.error()));
  const sql::Param params[] = {space, parent};
  if (auto b = st->bind(params); !b) return std::unexpected(db_err(b.error()));
  std::vector<NodeInfo> out;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(db_err(more.error()));
    if (!*more) break;
    auto n = read_node(st->row());
    if (!n) return std::unexpected(db_err(n.error()));
    out.push_back(std::move(*n));
  }
  return out;
}

Result<std::optional<NodeInfo>> LocalDb::child_by_name(const id::SpaceId& space,
                                                       const id::NodeId& parent,
                                                       std::string_view name) {
  return lift(conn_.query_first(
      select_nodes(" FROM nodes WHERE space_id = ?1 AND parent_id = ?2 AND deleted = 0 AND name "
                   "= ?3 COLLATE NOCASE"),
      {space, parent, name}, read_node));
}

Result<std::vector<NodeInfo>> LocalDb::descendants(const id::NodeId& folder, std::int64_t limit) {
  return lift(conn_.query_map(
      "WITH RECURSIVE sub(id, depth) AS (\n"
      "SELECT node_id, 1 FROM nodes WHERE parent_id = ?1\n"
      "UNION ALL\n"
      "SELECT n.node_id, sub.depth + 1 FROM nodes n JOIN sub ON n.parent_id = sub.id WHERE "
      "sub.depth < 256)\n"
      "SELECT " OSTRAVANE_NODE_COLUMNS " FROM nodes WHERE node_id IN (SELECT id FROM sub) LIMIT ?2",
      {folder, limit}, read_node));
}

Result<std::string> LocalDb::folder_path(const NodeInfo& node) {
  std::vector<std::string> names;
  std::optional<id::NodeId> current = node.parent_id;
  while (current) {
    auto row = this->node(*current);
    if (!row) return std::unexpected(row.error());
    if (!*row || !(*row)->parent_id) break;  // a missing ancestor, or the root
    names.push_back(std::move((*row)->name));
    // Bounded: parent links that form a cycle end here too.
    if (names.size() > kMaxDepth) break;
    current = std::move((*row)->parent_id);
  }
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!path.empty()) path += '/';
    path += *it;
  }
  return path;
}

Result<std::vector<std::pair<NodeInfo, std::uint64_t>>> LocalDb::nodes_after(
    const id::SpaceId& space, std::uint64_t after_seq, std::string_view after_node,
    std::int64_t page_size) {
  return lift(conn_.query_map(
      "SELECT " OSTRAVANE_NODE_COLUMNS ", seq FROM nodes\n"
      "WHERE space_id = ?1 AND (seq > ?2 OR (seq = ?2 AND node_id > ?3))\n"
      "ORDER BY seq, node_id LIMIT ?4",
      {space, after_seq, after_node, page_size},
      [](const sql::Row& r) -> sql::SqlResult<std::pair<NodeInfo, std::uint64_t>> {
        auto n = read_node(r);
        if (!n) return std::unexpected(n.error());
        auto seq = r.u64(12);
        if (!seq) return std::unexpected(seq.error());
        return std::pair{std::move(*n), *seq};
      }));
}

Result<std::vector<NodeInfo>> LocalDb::changed_since(const id::SpaceId& space, std::uint64_t seq) {
  return lift(conn_.query_map(
      select_nodes(" FROM nodes WHERE space_id = ?1 AND seq > ?2 ORDER BY seq"), {space, seq},
      read_node));
}

namespace {

// A term matched as plain text by LIKE ... ESCAPE '\'.
std::string escape_like(std::string_view term) {
  std::string out;
  out.reserve(term.size());
  for (char c : term) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

std::optional<std::string_view> type_condition(std::string_view word) {
  if (word.empty()) return "";
  if (word == "video") return " AND kind = 'file' AND mime LIKE 'video/%'";
  if (word == "image") return " AND kind = 'file' AND mime LIKE 'image/%'";
  if (word == "audio") return " AND kind = 'file' AND mime LIKE 'audio/%'";
  if (word == "other") {
    return " AND kind = 'file' AND (mime IS NULL OR (mime NOT LIKE 'video/%' AND mime NOT LIKE "
           "'image/%' AND mime NOT LIKE 'audio/%'))";
  }
  if (word == "folder") return " AND kind = 'dir'";
  return std::nullopt;
}

}  // namespace

Result<std::vector<NodeInfo>> LocalDb::search_names(const std::optional<id::SpaceId>& space,
                                                    const std::vector<std::string>& terms,
                                                    std::optional<std::string_view> type_word,
                                                    std::int64_t limit) {
  if (terms.empty()) return std::vector<NodeInfo>{};
  auto condition = type_condition(type_word.value_or(""));
  if (!condition) {
    return std::unexpected(CoreError::invalid_request(
        "type must be video, image, audio, folder or other, not " +
        id::escape_debug(*type_word)));
  }
  // Only fixed pieces go into the text; every value is a numbered parameter.
  std::string text = select_nodes(" FROM nodes WHERE deleted = 0 AND parent_id IS NOT NULL");
  text += *condition;
  std::vector<std::string> texts;  // the pattern values, kept alive for binding
  texts.reserve(terms.size() + 1);
  std::vector<sql::Param> params;
  params.reserve(terms.size() + 3);
  // Each clause adds its value first, then its text with that value's number.
  auto clause = [&](std::string_view before, std::string_view after) {
    text += before;
    text += std::to_string(params.size());
    text += after;
  };
  if (space) {
    params.emplace_back(*space);
    clause(" AND space_id = ?", "");
  }
  for (const auto& term : terms) {
    std::string contains = "%";
    contains += escape_like(term);
    contains += '%';
    texts.push_back(std::move(contains));
    params.emplace_back(texts.back());
    clause(" AND name LIKE ?", " ESCAPE '\\'");
  }
  std::string begins = escape_like(terms.front());
  begins += '%';
  texts.push_back(std::move(begins));
  params.emplace_back(texts.back());
  clause(" ORDER BY (name LIKE ?", " ESCAPE '\\') DESC, mtime DESC");
  params.emplace_back(limit);
  clause(" LIMIT ?", "");
  return lift(conn_.query_map(text, params, read_node));
}

}  // namespace ostravane_localdb
