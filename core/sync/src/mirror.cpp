// The read side of the local mirror: spaces, folders, paths, the whole tree
// of a space, the local name search, journal anchors and the pull locks.
// Everything here reads the engine's own connection, each statement under
// its lock, and never the network.

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "ostravane_sync/engine.hpp"

namespace ostravane_sync {

using ostravane_localdb::LocalDb;
using ostravane_localdb::SpaceRow;
using ostravane_types::model::NodeInfo;

namespace {

// Queries keep at most this many words, which bounds the statement.
constexpr std::size_t kMaxSearchWords = 8;
// Parent links followed from one node before the tree gives up on it.
constexpr int kMaxTreeDepth = 256;

// `text` in lower case by Unicode's full mapping (one letter may become
// several). Bytes that are not UTF-8 stay as they are.
std::string lower_case(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  std::string out(text.size() + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                           text.data(), static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(text);
}

}  // namespace

// The words of a search query: pieces between runs of Unicode white space,
// the first eight, in lower case.
std::vector<std::string> search_words(std::string_view query) {
  std::vector<std::string> words;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(query.data());
  const auto length = static_cast<int32_t>(query.size());
  int32_t i = 0;
  int32_t start = -1;
  auto close_word = [&](int32_t end) {
    if (start >= 0 && words.size() < kMaxSearchWords) {
      words.push_back(lower_case(
          query.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))));
    }
    start = -1;
  };
  while (i < length && words.size() < kMaxSearchWords) {
    const int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      close_word(at);
    } else if (start < 0) {
      start = at;
    }
  }
  close_word(i);
  return words;
}

Result<SpaceRow> SyncEngine::space(const id::SpaceId& space) {
  auto rows = spaces();
  if (!rows) return std::unexpected(rows.error());
  for (auto& row : *rows) {
    if (row.id == space) return std::move(row);
  }
  return std::unexpected(CoreError::not_found("space " + space.str()));
}

Result<std::vector<NodeInfo>> SyncEngine::list_children(const id::SpaceId& space,
                                                        const id::NodeId& folder) {
  return db_.with([&](LocalDb& db) { return db.tree().children(space, folder); });
}

Result<std::vector<std::pair<std::string, NodeInfo>>> SyncEngine::tree(const id::SpaceId& space) {
  auto row = this->space(space);
  if (!row) return std::unexpected(row.error());
  auto nodes = db_.with([&](LocalDb& db) { return db.nodes().live(space); });
  if (!nodes) return std::unexpected(nodes.error());

  std::unordered_map<std::string_view, std::size_t> by_id;
  by_id.reserve(nodes->size());
  for (std::size_t i = 0; i < nodes->size(); ++i) by_id.emplace((*nodes)[i].id.view(), i);
  // Paths found so far in this call; a node is walked through once.
  std::vector<std::optional<std::string>> paths(nodes->size());
  const std::string_view root = row->root_node_id.view();
  static const std::string kEmpty;

  // The path of a node below the root, or nothing when it has none.
  auto walk = [&](auto& self, std::string_view node, int depth) -> const std::string* {
    if (node == root) return &kEmpty;
    auto it = by_id.find(node);
    if (it == by_id.end()) return nullptr;  // deleted, missing or of another space
    auto& known = paths[it->second];
    if (known) return &*known;
    const NodeInfo& n = (*nodes)[it->second];
    if (!n.parent_id || depth > kMaxTreeDepth) return nullptr;
    const std::string* parent = self(self, n.parent_id->view(), depth + 1);
    if (!parent) return nullptr;
    known = parent->empty() ? n.name : *parent + "/" + n.name;
    return &*known;
  };

  std::vector<std::pair<std::string, NodeInfo>> entries;
  entries.reserve(nodes->size());
  for (std::size_t i = 0; i < nodes->size(); ++i) {
    const NodeInfo& n = (*nodes)[i];
    if (n.id.view() == root) continue;
    if (const std::string* path = walk(walk, n.id.view(), 0)) entries.emplace_back(*path, n);
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return entries;
}

Result<std::optional<NodeInfo>> SyncEngine::resolve_path(const id::SpaceId& space,
                                                         std::string_view path) {
  auto row = this->space(space);
  if (!row) return std::unexpected(row.error());
  auto root = node(row->root_node_id);
  if (!root) return std::unexpected(root.error());
  if (!*root) return std::unexpected(CoreError::not_found("space root"));
  NodeInfo current = std::move(**root);
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view piece = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (piece.empty()) continue;
    auto child =
        db_.with([&](LocalDb& db) { return db.tree().child_by_name(space, current.id, piece); });
    if (!child) return std::unexpected(child.error());
    if (!*child) return std::optional<NodeInfo>();
    current = std::move(**child);
  }
  return std::optional<NodeInfo>(std::move(current));
}

Result<std::vector<std::pair<NodeInfo, std::string>>> SyncEngine::search_local(
    std::string_view query, const std::optional<id::SpaceId>& space,
    const std::optional<std::string>& type, std::uint32_t limit) {
  const std::vector<std::string> words = search_words(query);
  using Hits = std::vector<std::pair<NodeInfo, std::string>>;
  return db_.with([&](LocalDb& db) -> Result<Hits> {
    if (words.empty()) return Hits{};
    std::optional<std::string_view> type_word;
    if (type) type_word = *type;
    auto found = db.tree().search_names(space, words, type_word, limit);
    if (!found) return std::unexpected(found.error());
    Hits hits;
    hits.reserve(found->size());
    for (auto& node : *found) {
      auto folder = db.tree().folder_path(node);
      if (!folder) return std::unexpected(folder.error());
      hits.emplace_back(std::move(node), std::move(*folder));
    }
    return hits;
  });
}

Result<std::uint64_t> SyncEngine::journal_seq(const id::SpaceId& space) {
  auto seq = db_.with([&](LocalDb& db) { return db.spaces().journal_seq(space); });
  if (!seq) return std::unexpected(seq.error());
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*seq, 0));
}

std::shared_ptr<ostravane_runtime::AsyncMutex> SyncEngine::pull_lock(const id::SpaceId& space) {
  auto lock = pull_locks_.with([&](auto& map) {
    auto& entry = map[space];
    if (!entry) entry = std::make_shared<ostravane_runtime::AsyncMutex>();
    return entry;
  });
  // A poisoned map still gives a lock, if one of its own.
  if (!lock) return std::make_shared<ostravane_runtime::AsyncMutex>();
  return *lock;
}

}  // namespace ostravane_sync
