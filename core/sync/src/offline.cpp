// Offline planning: the files a folder made available offline downloads,
// and the download speed an estimate assumes.

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ostravane_sync/engine.hpp"
#include "subtree.hpp"

namespace ostravane_sync {

using ostravane_types::model::NodeInfo;
using ostravane_types::model::NodeKind;

namespace {

// Folder levels the walk goes down at most, as the tree does.
constexpr int kMaxWalkDepth = 256;

}  // namespace

namespace detail {

// Depth-first over an explicit stack, so a deep tree costs no call stack. A folder comes out
// before its descendants. The first failed listing fails the whole call, so callers get the full
// set or an error.
Result<std::vector<NodeInfo>> subtree(SyncEngine& engine, const id::NodeId& start) {
  auto first = engine.node(start);
  if (!first) return std::unexpected(first.error());
  if (!*first) return std::unexpected(CoreError::not_found("node " + start.str()));

  std::unordered_set<std::string> visited;
  std::vector<std::pair<NodeInfo, int>> stack;
  stack.emplace_back(std::move(**first), 0);
  std::vector<NodeInfo> out;
  while (!stack.empty()) {
    auto [current, depth] = std::move(stack.back());
    stack.pop_back();
    // A node reached twice is listed once, and a cycle of parents ends here.
    if (!visited.insert(current.id.str()).second) continue;
    // The start has depth 0; a folder at depth 256 is listed but not opened.
    if (current.kind == NodeKind::dir && depth < kMaxWalkDepth) {
      auto children = engine.list_children(current.space_id, current.id);
      if (!children) return std::unexpected(children.error());
      for (auto& child : *children) stack.emplace_back(std::move(child), depth + 1);
    }
    out.push_back(std::move(current));
  }
  return out;
}

}  // namespace detail

// Started on a file, this gives that one file.
Result<std::vector<NodeInfo>> SyncEngine::files_under(const id::NodeId& start) {
  auto nodes = detail::subtree(*this, start);
  if (!nodes) return std::unexpected(nodes.error());
  std::vector<NodeInfo> files;
  for (auto& n : *nodes) {
    if (n.kind != NodeKind::dir) files.push_back(std::move(n));
  }
  return files;
}

// The flag tells a measured speed (true) from the assumed one. The board is asked when the pool
// has no figure; a pool figure of 0 goes straight to the assumed speed.
std::pair<std::uint64_t, bool> SyncEngine::planning_speed() {
  if (auto pooled = read_pool_->throughput()) {
    if (*pooled > 0) return {*pooled, true};
    return {kAssumedBytesPerSec, false};
  }
  if (auto recent = board_->recent_download_rate(); recent && *recent > 0) return {*recent, true};
  return {kAssumedBytesPerSec, false};
}

}  // namespace ostravane_sync
