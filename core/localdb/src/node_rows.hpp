#pragma once
// Node rows as the node store and the tree queries select them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostravane_localdb/sqlite.hpp"
#include "ostravane_types/model/node.hpp"

namespace ostravane_localdb::detail {

// The twelve columns every query returning nodes selects, in this order.
#define OSTRAVANE_NODE_COLUMNS                                                                 \
  "node_id, space_id, parent_id, name, kind, head_version_id, size, mime, meta_rev, deleted, " \
  "mtime, incoming"

// "SELECT " and the twelve columns, then `rest`.
std::string select_nodes(std::string_view rest);

// The twelve columns of one node row as read, texts as views of bytes kept
// elsewhere (the row itself, or a copy of it).
struct NodeColumns {
  std::string_view id;
  std::string_view space_id;
  std::optional<std::string_view> parent_id;
  std::string_view name;
  std::string_view kind;
  std::optional<std::string_view> head_version_id;
  std::uint64_t size = 0;
  std::optional<std::string_view> mime;
  std::uint64_t meta_rev = 0;
  bool deleted = false;
  std::string_view mtime;
  std::optional<std::string_view> incoming;
};

// The columns in order, each checked for its stored type as read_node does.
NodeColumns read_node_columns(sql::RowReader& r);
// The record from its columns, with read_node's lenient reading of kind,
// time and upload in flight.
ostravane_types::model::NodeInfo build_node(const NodeColumns& c);

// Reads the twelve columns straight into the record.  The lenient columns:
// a kind other than "dir" is a file, an unreadable time is the epoch and an
// unreadable upload in flight is none; only a value of the wrong type fails.
ostravane_types::model::NodeInfo read_node(sql::RowReader& r);
sql::SqlResult<ostravane_types::model::NodeInfo> read_node_row(const sql::Row& row);

}  // namespace ostravane_localdb::detail
