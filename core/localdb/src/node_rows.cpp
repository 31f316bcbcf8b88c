// Node rows as the node store and the tree queries select them.

#include "node_rows.hpp"

#include "internal.hpp"

namespace ostravane_localdb::detail {

namespace id = ostravane_types::id;
using ostravane_types::DateTime;
using ostravane_types::model::Incoming;
using ostravane_types::model::NodeInfo;
using ostravane_types::model::NodeKind;

// `rest` is appended directly after the column text with nothing put between, so it must bring any
// space it needs.
std::string select_nodes(std::string_view rest) {
  std::string text = "SELECT " OSTRAVANE_NODE_COLUMNS;
  text += rest;
  return text;
}

namespace {

// A time that does not parse becomes a default `DateTime`, so one bad text does not fail the row.
DateTime read_mtime(std::string_view text) {
  auto parsed = DateTime::parse_rfc3339(text);
  return parsed ? *parsed : DateTime{};
}

// NULL and JSON that does not read both give none; the node itself is still returned.
std::optional<Incoming> read_incoming(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto parsed = ostravane_types::json::read<Incoming>(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Only NULL means none here: an empty text still becomes an id.
template <typename Id>
std::optional<Id> opt_id(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return Id::from_stored(std::string(*text));
}

std::optional<std::string> opt_string(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace

// The calls must follow the column order of `select_nodes`, since the reader goes by position.
// Text fields are views into the current row, so they have to be used before the statement steps
// on or is reset.
NodeColumns read_node_columns(sql::RowReader& r) {
  return NodeColumns{
      .id = r.text_view(),
      .space_id = r.text_view(),
      .parent_id = r.opt_text_view(),
      .name = r.text_view(),
      .kind = r.text_view(),
      .head_version_id = r.opt_text_view(),
      .size = r.u64(),
      .mime = r.opt_text_view(),
      .meta_rev = r.u64(),
      .deleted = r.flag(),
      .mtime = r.text_view(),
      .incoming = r.opt_text_view(),
  };
}

// Copies the viewed texts into owned strings, so the node outlives the row. An unknown kind reads
// as `file`.
NodeInfo build_node(const NodeColumns& c) {
  // Every member from its column, none default-made first: a default node
  // would draw two fresh identifiers only to overwrite them.
  return NodeInfo{
      .id = id::NodeId::from_stored(std::string(c.id)),
      .space_id = id::SpaceId::from_stored(std::string(c.space_id)),
      .parent_id = opt_id<id::NodeId>(c.parent_id),
      .name = std::string(c.name),
      .kind = ostravane_types::json::enum_from_text<NodeKind>(c.kind).value_or(NodeKind::file),
      .head_version_id = opt_id<id::VersionId>(c.head_version_id),
      .size = c.size,
      .mime = opt_string(c.mime),
      .meta_rev = c.meta_rev,
      .deleted = c.deleted,
      .mtime = read_mtime(c.mtime),
      .incoming = read_incoming(c.incoming),
  };
}

// Does not report a failed column by itself: the caller must still call `finish` on the reader, as
// `read_node_row` does. Leaving that to the caller lets it read further columns after the node's.
NodeInfo read_node(sql::RowReader& r) { return build_node(read_node_columns(r)); }

// For rows that hold just the node's columns. The node is built first, and `finish` then returns
// either it or the error of a column that failed to read.
sql::SqlResult<NodeInfo> read_node_row(const sql::Row& row) {
  sql::RowReader r(row);
  auto node = read_node(r);
  return r.finish(std::move(node));
}

}  // namespace ostravane_localdb::detail
