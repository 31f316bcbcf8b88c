#pragma once
// The node store: every file and folder of every space, deleted ones kept as
// tombstones (table `nodes`).  The tree queries over it are in tree.hpp.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ostravane_localdb/table_view.hpp"
#include "ostravane_types/datetime.hpp"
#include "ostravane_types/model/node.hpp"
#include "ostravane_types/model/shelf.hpp"

namespace ostravane_localdb {

class NodesView : public TableView {
 public:
  using TableView::TableView;

  // Stores the node exactly as given (tombstone flag and upload in flight
  // included); a known node keeps the space it was first stored with.
  Result<void> upsert(const ostravane_types::model::NodeInfo& node, std::uint64_t seq);
  Result<std::optional<ostravane_types::model::NodeInfo>> get(const id::NodeId& node);
  Result<std::uint64_t> count_live(const id::SpaceId& space);
  Result<std::vector<ostravane_types::model::NodeInfo>> live(const id::SpaceId& space);
  // The same rows by the same statement, each handed to `take` as it is
  // read instead of gathered into one list; the first failure ends the
  // read.
  Result<void> each_live(const id::SpaceId& space,
                         const std::function<void(ostravane_types::model::NodeInfo&&)>& take);
  // Marks the node and its live descendants deleted at `seq`; every id it
  // marked, the given one first.
  Result<std::vector<id::NodeId>> delete_subtree(const id::NodeId& node, std::uint64_t seq);
  Result<std::uint64_t> purge_tombstones(const id::SpaceId& space, std::uint64_t seq);
  // Moves a teammate's upload in flight forward; true when the row changed.
  Result<bool> set_incoming_progress(const ostravane_types::model::IncomingProgress& progress,
                                     ostravane_types::DateTime now);
};

}  // namespace ostravane_localdb
