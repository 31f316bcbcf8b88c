// Keep downloaded: the pinned mark over a node's subtree, and the head
// versions of pinned files fetched into the chunk cache.

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ostravane_sync/engine.hpp"
#include "ostravane_sync/transactions.hpp"
#include "subtree.hpp"

namespace ostravane_sync {

using ostravane_types::model::NodeInfo;
using ostravane_types::model::NodeKind;

// Collects the whole subtree first, then goes through it node by node: set or clear the pinned
// mark, and when pinning a file, fetch its head version before moving on. The coroutine holds the
// engine through a shared pointer, so it stays alive across the fetches. The first error ends the
// walk, and marks already made are not undone here.
boost::asio::awaitable<Result<void>> SyncEngine::offline_walk(id::NodeId start, bool pin) {
  return offline_walk_with(shared_from_this(), std::move(start), std::move(pin));
}

boost::asio::awaitable<Result<void>> SyncEngine::offline_walk_with(std::shared_ptr<SyncEngine> self,
                                                                   id::NodeId start, bool pin) {
  auto nodes = detail::subtree(*self, start);
  if (!nodes) co_return std::unexpected(nodes.error());
  for (const auto& current : *nodes) {
    if (auto marked = transactions::pin(self->db_, current.id, pin); !marked) {
      co_return std::unexpected(marked.error());
    }
    if (current.kind == NodeKind::dir) continue;
    // Unpinning changes marks alone; a file without a head version has nothing to fetch.
    if (!pin || !current.head_version_id) continue;
    auto fetch =
        self->fetch_version(current.space_id, current.id, *current.head_version_id, current.name);
    auto fetched = co_await std::move(fetch);
    if (!fetched) co_return std::unexpected(fetched.error());
  }
  co_return Result<void>{};
}

}  // namespace ostravane_sync
