#pragma once
// Node rows as the node store and the tree queries select them.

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

// Reads the twelve columns straight into the record.  The lenient columns:
// a kind other than "dir" is a file, an unreadable time is the epoch and an
// unreadable upload in flight is none; only a value of the wrong type fails.
ostravane_types::model::NodeInfo read_node(sql::RowReader& r);
sql::SqlResult<ostravane_types::model::NodeInfo> read_node_row(const sql::Row& row);

}  // namespace ostravane_localdb::detail
