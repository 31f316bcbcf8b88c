// Tree queries and the local name search over the node store.

#include "ostravane_localdb/tree.hpp"

#include "internal.hpp"
#include "node_rows.hpp"
#include "ostravane_localdb/nodes.hpp"

namespace ostravane_localdb {

using detail::read_node;
using detail::read_node_row;
using detail::select_nodes;
using detail::to_result;
using ostravane_types::CoreError;
using ostravane_types::model::NodeInfo;

namespace {

// Answers questions about the folder tree from the nodes table: a folder's children, everything
// below it, a node's path, changes by seq and matches by name. The SQL text is built from fixed
// pieces with bound values, and read_node_row or read_node turns the rows into NodeInfo. Parent
// links are followed downwards in SQL by descendants and upwards in a loop by folder_path, and
// both stop at a depth bound so that a cycle of links cannot run on. The listing and search calls
// leave deleted rows out, while descendants, nodes_after and changed_since return them too.
constexpr int kMaxDepth = 256;

}  // namespace

// NOCASE folds only ASCII letters, so "b" sorts between "A" and "C", but accented letters keep
// their byte order.
Result<std::vector<NodeInfo>> TreeView::children(const id::SpaceId& space,
                                                 const id::NodeId& parent) {
  // Through the statement cache: folders are listed again and again.
  static const std::string kText = select_nodes(
      " FROM nodes WHERE space_id = ?1 AND parent_id = ?2 AND deleted = 0 ORDER BY name COLLATE "
      "NOCASE");
  return to_result(conn_.query_map_cached(kText, {space, parent}, read_node_row));
}

// The name matches without regard to ASCII case: "readme" finds "README". No match is an empty
// optional, not an error.
Result<std::optional<NodeInfo>> TreeView::child_by_name(const id::SpaceId& space,
                                                        const id::NodeId& parent,
                                                        std::string_view name) {
  return to_result(conn_.query_first(
      select_nodes(" FROM nodes WHERE space_id = ?1 AND parent_id = ?2 AND deleted = 0 AND name "
                   "= ?3 COLLATE NOCASE"),
      {space, parent, name}, read_node_row));
}

// Children start at depth 1, and a row is expanded only while its depth is below 256. UNION ALL
// keeps repeats, so that bound is what ends a cycle; the outer IN then yields each node once. The
// 256 in the text repeats kMaxDepth and has to change with it. Rows come in no set order, so a
// limit cuts off an arbitrary part.
Result<std::vector<NodeInfo>> TreeView::descendants(const id::NodeId& folder, std::int64_t limit) {
  return to_result(conn_.query_map(
      "WITH RECURSIVE sub(id, depth) AS (\n"
      "SELECT node_id, 1 FROM nodes WHERE parent_id = ?1\n"
      "UNION ALL\n"
      "SELECT n.node_id, sub.depth + 1 FROM nodes n JOIN sub ON n.parent_id = sub.id WHERE "
      "sub.depth < 256)\n"
      "SELECT " OSTRAVANE_NODE_COLUMNS " FROM nodes WHERE node_id IN (SELECT id FROM sub) LIMIT ?2",
      {folder, limit}, read_node_row));
}

// Gives the folders above the node, without the node's own name and without the root's. A node in
// b, inside a, under the root collects "b", "a" and yields "a/b"; a node directly under the root
// yields an empty string.
Result<std::string> TreeView::folder_path(const NodeInfo& node) {
  NodesView nodes(conn_);
  std::vector<std::string> names;
  std::optional<id::NodeId> current = node.parent_id;
  while (current) {
    auto row = nodes.get(*current);
    if (!row) return std::unexpected(row.error());
    if (!*row || !(*row)->parent_id) break;  // a missing ancestor, or the root
    names.push_back(std::move((*row)->name));
    // Bounded: parent links that form a cycle end here too.
    if (names.size() > kMaxDepth) break;
    // Taken last, because the checks above still need the row's parent_id.
    current = std::move((*row)->parent_id);
  }
  std::string path;
  // Names were collected from the innermost folder outwards, so they are joined in reverse.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!path.empty()) path += '/';
    path += *it;
  }
  return path;
}

// Pages by the pair (seq, node_id), since several nodes may share one seq. After a page ending at
// (7, "b"), the next call passes 7 and "b" and goes on with (7, "c"), then (8, "a"). The
// comparison and the ORDER BY must use the same pair, or rows would be skipped or repeated.
Result<std::vector<std::pair<NodeInfo, std::uint64_t>>> TreeView::nodes_after(
    const id::SpaceId& space, std::uint64_t after_seq, std::string_view after_node,
    std::int64_t page_size) {
  return to_result(conn_.query_map(
      "SELECT " OSTRAVANE_NODE_COLUMNS
      ", seq FROM nodes\n"
      "WHERE space_id = ?1 AND (seq > ?2 OR (seq = ?2 AND node_id > ?3))\n"
      "ORDER BY seq, node_id LIMIT ?4",
      {space, after_seq, after_node, page_size},
      [](const sql::Row& row) -> sql::SqlResult<std::pair<NodeInfo, std::uint64_t>> {
        sql::RowReader r(row);
        auto node = read_node(r);
        // The reader moves through the columns in order, so seq is read after the node columns, as
        // it is selected.
        auto seq = r.u64();
        return r.finish(std::pair{std::move(node), seq});
      }));
}

// Strictly greater: other rows that share the given seq are not returned. Unlike nodes_after this
// has no page limit.
Result<std::vector<NodeInfo>> TreeView::changed_since(const id::SpaceId& space, std::uint64_t seq) {
  return to_result(
      conn_.query_map(select_nodes(" FROM nodes WHERE space_id = ?1 AND seq > ?2 ORDER BY seq"),
                      {space, seq}, read_node_row));
}

namespace {

// A term matched as plain text by LIKE ... ESCAPE '\'.
std::string escape_like(std::string_view term) {
  std::string out;
  out.reserve(term.size());
  for (char c : term) {
    // The backslash is escaped as well, since it is the escape character itself: 50%_a becomes
    // 50\%\_a, which matches those characters and no wildcard.
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

// Returns a fixed piece of SQL to append: empty text for no filter, nullopt for an unknown word.
// The caller pastes it into the statement, so the word itself must never be part of it.
std::optional<std::string_view> type_condition(std::string_view word) {
  if (word.empty()) return "";
  if (word == "video") return " AND kind = 'file' AND mime LIKE 'video/%'";
  if (word == "image") return " AND kind = 'file' AND mime LIKE 'image/%'";
  if (word == "audio") return " AND kind = 'file' AND mime LIKE 'audio/%'";
  if (word == "other") {
    // The NULL test is needed because NULL NOT LIKE gives NULL, which would drop files without a
    // mime type.
    return " AND kind = 'file' AND (mime IS NULL OR (mime NOT LIKE 'video/%' AND mime NOT LIKE "
           "'image/%' AND mime NOT LIKE 'audio/%'))";
  }
  if (word == "folder") return " AND kind = 'dir'";
  return std::nullopt;
}

}  // namespace

// A name must contain every term, in any order. Names that begin with the first term come first,
// then the newest mtime: for "re" and "port", "report" precedes a newer "my report".
Result<std::vector<NodeInfo>> TreeView::search_names(const std::optional<id::SpaceId>& space,
                                                     const std::vector<std::string>& terms,
                                                     std::optional<std::string_view> type_word,
                                                     std::int64_t limit) {
  if (terms.empty()) return std::vector<NodeInfo>{};
  auto condition = type_condition(type_word.value_or(""));
  if (!condition) {
    return std::unexpected(CoreError::invalid_request(
        "type must be video, image, audio, folder or other, not " + id::escape_debug(*type_word)));
  }
  // Only fixed pieces go into the text; every value is a numbered parameter.
  std::string text = select_nodes(" FROM nodes WHERE deleted = 0 AND parent_id IS NOT NULL");
  text += *condition;
  std::vector<std::string> texts;  // the pattern values, kept alive for binding
  // One pattern per term plus the prefix pattern: the vector never grows past this, so strings
  // already handed to the parameters do not move.
  texts.reserve(terms.size() + 1);
  std::vector<sql::Param> params;
  params.reserve(terms.size() + 3);
  // Each clause adds its value first, then its text with that value's number.
  auto clause = [&](std::string_view before, std::string_view after) {
    text += before;
    // The number is the count of parameters so far. With a space and two terms, the space is ?1,
    // the terms ?2 and ?3, the prefix ?4 and the limit ?5.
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
  return to_result(conn_.query_map(text, params, read_node_row));
}

}  // namespace ostravane_localdb
