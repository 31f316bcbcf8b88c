#pragma once
// The bounded walk over a node's subtree in the local mirror, shared by the
// offline planning and the keep-downloaded walk.

#include <vector>

#include "ostravane_sync/engine.hpp"

namespace ostravane_sync::detail {

// The node and every node under it, folders too, each once, a folder
// before what it holds. Parent links come from the service: a cycle in them
// must not keep the walk going, so each node is taken once and the walk
// goes at most 256 folder levels down. A node not stored is not found.
Result<std::vector<ostravane_types::model::NodeInfo>> subtree(SyncEngine& engine,
                                                              const id::NodeId& start);

}  // namespace ostravane_sync::detail
