// The read side of the local mirror: spaces, folders, paths, the whole tree
// of a space, the local name search, journal anchors and the pull locks.
// Everything here reads the engine's own connection, each statement under
// its lock, and never the network.

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "journal_position.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_types/large_buffer.hpp"

namespace ostravane_sync {

using ostravane_localdb::LiveNodeRows;
using ostravane_localdb::LocalDb;
using ostravane_localdb::SpaceRow;
using ostravane_types::memory::LargeBufferAllocator;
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

// Marks in a node index: the space's root, and an id that is no live node
// of the space.
constexpr std::uint32_t kNoNode = UINT32_MAX;
constexpr std::uint32_t kRootNode = UINT32_MAX - 1;

// The positions of a space's nodes by id: open addressing over a power of
// two of slots, each slot the position and the upper half of the id's hash,
// so that most probes settle without reading a node.
class NodeIndex {
 public:
  explicit NodeIndex(const LiveNodeRows& nodes)
      : nodes_(nodes),
        mask_(std::bit_ceil(std::max<std::size_t>(16, nodes.size() * 2)) - 1),
        slots_(mask_ + 1, kEmpty) {
    for (std::uint32_t i = 0; i < nodes.size(); ++i) {
      const std::size_t h = hash(nodes.id(i));
      std::size_t at = h & mask_;
      while (slots_[at] != kEmpty) at = (at + 1) & mask_;
      slots_[at] = tag(h) | i;
    }
  }

  // The position of the node with this id; kNoNode when there is none.
  std::uint32_t find(std::string_view id) const {
    const std::size_t h = hash(id);
    for (std::size_t at = h & mask_;; at = (at + 1) & mask_) {
      const std::uint64_t slot = slots_[at];
      if (slot == kEmpty) return kNoNode;
      const auto i = static_cast<std::uint32_t>(slot);
      if ((slot & ~std::uint64_t{UINT32_MAX}) == tag(h) && nodes_.id(i) == id) return i;
    }
  }

 private:
  static constexpr std::uint64_t kEmpty = UINT64_MAX;
  static std::size_t hash(std::string_view id) { return std::hash<std::string_view>{}(id); }
  static std::uint64_t tag(std::size_t h) { return static_cast<std::uint64_t>(h) >> 32 << 32; }

  const LiveNodeRows& nodes_;
  std::size_t mask_;
  std::vector<std::uint64_t, LargeBufferAllocator<std::uint64_t>> slots_;
};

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
  // Under the lock only the rows' bytes are copied; the records are built
  // once the lock is free again, each straight into its place in the result.
  auto read = db_.with([&](LocalDb& db) { return db.nodes().live_rows(space); });
  if (!read) return std::unexpected(read.error());
  const LiveNodeRows& nodes = *read;
  if (nodes.size() >= kRootNode)
    return std::unexpected(CoreError::local_database("too many nodes"));
  const auto count = static_cast<std::uint32_t>(nodes.size());
  const std::string_view root = row->root_node_id.view();
  const NodeIndex index(nodes);

  // The paths found so far lie end to end in one buffer.  A node's path is
  // open until a walk gives it one, or shows that it has none at whatever
  // depth it is met.
  struct Path {
    std::size_t at = 0;
    std::size_t size = 0;
    enum : std::uint8_t { open, known, none } state = open;
  };
  // These and the keys below are large for a large space: see
  // LargeBufferAllocator.
  std::vector<Path, LargeBufferAllocator<Path>> paths(count);
  std::basic_string<char, std::char_traits<char>, LargeBufferAllocator<char>> text;
  text.reserve(static_cast<std::size_t>(count) * 32);
  auto path_of = [&](std::uint32_t i) {
    return std::string_view(text).substr(paths[i].at, paths[i].size);
  };

  // The path walk: up the parent links to the root or to a node whose path
  // is known, then down again, remembering each path on the way.  Meeting a
  // node that is not live in this space, or one without a parent, leaves
  // every node passed without a path for good.  Going deeper than the bound
  // remembers nothing: the same nodes may yet be reached from nearer a
  // known ancestor.
  std::vector<std::uint32_t> chain;
  std::optional<std::string_view> last_parent;
  std::uint32_t last_found = kNoNode;
  auto walk = [&](std::uint32_t start) {
    chain.clear();
    std::uint32_t at = start;
    Path base;  // the root's: empty
    for (int depth = 0;; ++depth) {
      if (at == kRootNode) break;
      const std::optional<std::string_view> parent =
          at == kNoNode ? std::nullopt : nodes.parent_id(at);
      if (!parent || paths[at].state == Path::none) {
        if (at != kNoNode) paths[at].state = Path::none;
        for (const std::uint32_t i : chain) paths[i].state = Path::none;
        return;
      }
      if (paths[at].state == Path::known) {
        base = paths[at];
        break;
      }
      if (depth > kMaxTreeDepth) return;
      chain.push_back(at);
      // Siblings tend to be read one after another: their parent is looked
      // up once.
      if (*parent == root) {
        at = kRootNode;
      } else if (*parent != last_parent) {
        last_parent = *parent;
        at = last_found = index.find(*parent);
      } else {
        at = last_found;
      }
    }
    for (auto k = chain.size(); k-- > 0;) {
      const std::string_view name = nodes.name(chain[k]);
      const std::size_t from = text.size();
      if (base.size == 0) {
        text.append(name);
      } else {
        // The parent's path is in the same buffer: copy it by position once
        // the buffer has grown.
        text.resize(from + base.size + 1 + name.size());
        char* out = text.data() + from;
        std::memcpy(out, text.data() + base.at, base.size);
        out[base.size] = '/';
        std::memcpy(out + base.size + 1, name.data(), name.size());
      }
      base = Path{from, text.size() - from, Path::known};
      paths[chain[k]] = base;
    }
  };

  // By path in plain byte order; equal paths keep the order of the read.
  // Each key carries the path's first eight bytes as a number, so that most
  // comparisons settle without reading the paths.
  struct Key {
    std::uint64_t head;
    std::uint32_t node;
  };
  std::vector<Key, LargeBufferAllocator<Key>> keys;
  keys.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (nodes.id(i) == root) continue;
    if (paths[i].state == Path::open) walk(i);
    if (paths[i].state != Path::known) continue;
    const std::string_view p = path_of(i);
    unsigned char head[8] = {};
    std::memcpy(head, p.data(), std::min<std::size_t>(p.size(), sizeof head));
    std::uint64_t value = 0;
    for (const unsigned char c : head) value = value << 8 | c;
    keys.push_back(Key{value, i});
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.head != b.head) return a.head < b.head;
    const int c = path_of(a.node).compare(path_of(b.node));
    return c < 0 || (c == 0 && a.node < b.node);
  });
  // Each record is made in its slot of the result: the node comes back from
  // a conversion, which the pair's member takes without a move.
  struct Made {
    const LiveNodeRows& nodes;
    std::uint32_t i;
    operator NodeInfo() const { return nodes.node(i); }
  };
  std::vector<std::pair<std::string, NodeInfo>> entries;
  entries.reserve(keys.size());
  // The result is the largest buffer of all (about 47 MB for 100,000
  // nodes), filled once from start to end.
  ostravane_types::memory::prefer_huge_pages(entries.data(),
                                             entries.capacity() * sizeof(*entries.data()));
  for (const Key& k : keys) {
    entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(path_of(k.node)),
                         std::forward_as_tuple(Made{nodes, k.node}));
  }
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
  return detail::read_seq(*seq);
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
