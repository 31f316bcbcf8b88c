// Node rows as the node store and the tree queries select them.

#include "node_rows.hpp"

#include "internal.hpp"

namespace ostravane_localdb::detail {

namespace id = ostravane_types::id;
using ostravane_types::DateTime;
using ostravane_types::model::Incoming;
using ostravane_types::model::NodeInfo;
using ostravane_types::model::NodeKind;

std::string select_nodes(std::string_view rest) {
  std::string text = "SELECT " OSTRAVANE_NODE_COLUMNS;
  text += rest;
  return text;
}

namespace {

DateTime read_mtime(sql::RowReader& r) {
  auto parsed = DateTime::parse_rfc3339(r.text());
  return parsed ? *parsed : DateTime{};
}

std::optional<Incoming> read_incoming(sql::RowReader& r) {
  auto text = r.opt_text();
  if (!text) return std::nullopt;
  auto parsed = ostravane_types::json::read<Incoming>(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

NodeInfo read_node(sql::RowReader& r) {
  // Every member from its column, none default-made first: a default node
  // would draw two fresh identifiers only to overwrite them.
  return NodeInfo{
      .id = r.id<id::NodeId>(),
      .space_id = r.id<id::SpaceId>(),
      .parent_id = r.opt_id<id::NodeId>(),
      .name = r.text(),
      .kind = read_enum(r, NodeKind::file),
      .head_version_id = r.opt_id<id::VersionId>(),
      .size = r.u64(),
      .mime = r.opt_text(),
      .meta_rev = r.u64(),
      .deleted = r.flag(),
      .mtime = read_mtime(r),
      .incoming = read_incoming(r),
  };
}

sql::SqlResult<NodeInfo> read_node_row(const sql::Row& row) {
  sql::RowReader r(row);
  auto node = read_node(r);
  return r.finish(std::move(node));
}

}  // namespace ostravane_localdb::detail
