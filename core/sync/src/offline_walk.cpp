// Keep downloaded: the pinned mark over a node's subtree, and the head
// versions of pinned files fetched into the chunk cache.

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ostravane_sync/db_jobs.hpp"
#include "ostravane_sync/engine.hpp"

namespace ostravane_sync {

using ostravane_types::model::NodeInfo;
using ostravane_types::model::NodeKind;

namespace {
// Folder levels the walk goes down at most, as the other walks do.
constexpr int kMaxPinDepth = 256;
}  // namespace

boost::asio::awaitable<Result<void>> SyncEngine::offline_walk(id::NodeId start, bool pin) {
  auto self = shared_from_this();
  auto first = node(start);
  if (!first) co_return std::unexpected(first.error());
  if (!*first) co_return std::unexpected(CoreError::not_found("node " + start.str()));

  // Parent links come from the service: a cycle in them must not keep the
  // walk going, so each node is taken once and the depth is bounded.
  std::unordered_set<std::string> visited;
  std::vector<std::pair<NodeInfo, int>> work;
  work.emplace_back(std::move(**first), 0);
  while (!work.empty()) {
    auto [current, depth] = std::move(work.back());
    work.pop_back();
    if (!visited.insert(current.id.str()).second) continue;
    if (auto marked = jobs::pin(*this, current.id, pin); !marked) {
      co_return std::unexpected(marked.error());
    }
    if (current.kind == NodeKind::dir) {
      if (depth >= kMaxPinDepth) continue;
      auto children = list_children(current.space_id, current.id);
      if (!children) co_return std::unexpected(children.error());
      for (auto& child : *children) work.emplace_back(std::move(child), depth + 1);
      continue;
    }
    if (!pin || !current.head_version_id) continue;
    auto fetch =
        fetch_version(current.space_id, current.id, *current.head_version_id, current.name);
    auto fetched = co_await std::move(fetch);
    if (!fetched) co_return std::unexpected(fetched.error());
  }
  co_return Result<void>{};
}

}  // namespace ostravane_sync
