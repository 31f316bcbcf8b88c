// The feeds that tell consumers what changed in the local mirror: the change
// feed the File Provider extension enumerates from, and the cursor feed that
// keeps an outside index (the application's search index) complete. Both
// read the engine's connection only.

#include <algorithm>
#include <charconv>
#include <string>
#include <unordered_set>
#include <utility>

#include "ostravane_localdb/settings.hpp"
#include "ostravane_sync/engine.hpp"

namespace ostravane_sync {

using ostravane_localdb::LocalDb;
using ostravane_types::model::NodeInfo;
using ostravane_types::model::NodeKind;

namespace {

// Rows one index batch reads at most, and descendants a changed folder
// brings along at most.
constexpr std::uint32_t kMaxIndexLimit = 10'000;
constexpr std::int64_t kMaxExpansion = 5'000;

std::uint64_t non_negative(std::int64_t v) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(v, 0));
}

struct Cursor {
  std::uint64_t seq = 0;
  std::string node;
  std::uint64_t mark = 0;
};

// A stored cursor: "{seq}:{node id}:{mark}", the mark taking the rest of the
// text. Anything that does not read starts the pass over at `current_mark`.
Cursor read_cursor(const std::optional<std::string>& stored, std::uint64_t current_mark) {
  const Cursor start{0, {}, current_mark};
  if (!stored) return start;
  const std::string_view text = *stored;
  const auto first = text.find(':');
  if (first == std::string_view::npos) return start;
  const auto second = text.find(':', first + 1);
  if (second == std::string_view::npos) return start;
  auto seq = ostravane_localdb::settings::parse_u64(text.substr(0, first));
  auto mark = ostravane_localdb::settings::parse_u64(text.substr(second + 1));
  if (!seq || !mark) return start;
  return Cursor{*seq, std::string(text.substr(first + 1, second - first - 1)), *mark};
}

}  // namespace

Result<LocalChanges> SyncEngine::local_changes_with_presence(
    const id::SpaceId& space, std::uint64_t after, std::optional<std::uint64_t> presence_after) {
  return db_.with([&](LocalDb& db) -> Result<LocalChanges> {
    LocalChanges out;
    // The anchors first: whatever commits after these reads is reported
    // again next time instead of slipping between anchor and list.
    auto seq = db.spaces().journal_seq(space);
    if (!seq) return std::unexpected(seq.error());
    out.anchor = non_negative(*seq);
    auto rev = db.presence().rev();
    if (!rev) return std::unexpected(rev.error());
    out.presence_anchor = non_negative(*rev);

    auto rows = db.tree().changed_since(space, after);
    if (!rows) return std::unexpected(rows.error());
    // The rows come by seq, so a node changed twice is listed once; keep
    // the ids to skip presence changes already reported.
    std::unordered_set<std::string> seen;
    for (auto& node : *rows) {
      seen.insert(node.id.str());
      if (node.deleted) {
        out.deleted.push_back(std::move(node.id));
      } else {
        out.updated.push_back(std::move(node));
      }
    }
    if (!presence_after) return out;

    const auto since = static_cast<std::int64_t>(
        std::min<std::uint64_t>(*presence_after, static_cast<std::uint64_t>(INT64_MAX)));
    auto changed = db.presence().changed_since(space, since);
    if (!changed) return std::unexpected(changed.error());
    for (const auto& id : *changed) {
      if (!seen.insert(id.str()).second) continue;
      auto node = db.nodes().get(id);
      if (!node) return std::unexpected(node.error());
      if (!*node || (*node)->deleted) continue;
      out.updated.push_back(std::move(**node));
    }
    return out;
  });
}

Result<LocalChanges> SyncEngine::test_local_changes_since(const id::SpaceId& space,
                                                          std::uint64_t after) {
  return local_changes_with_presence(space, after, std::nullopt);
}

Result<std::optional<IndexBatch>> SyncEngine::index_changes(std::string_view index_name,
                                                            std::uint32_t limit) {
  const std::uint32_t effective = std::clamp<std::uint32_t>(limit, 1, kMaxIndexLimit);
  return db_.with([&](LocalDb& db) -> Result<std::optional<IndexBatch>> {
    auto spaces = db.spaces().list();
    if (!spaces) return std::unexpected(spaces.error());
    for (const auto& space : *spaces) {
      auto stored = db.settings().get(
          ostravane_localdb::settings::index_cursor_key(index_name, space.id.view()));
      if (!stored) return std::unexpected(stored.error());
      const Cursor cursor = read_cursor(*stored, non_negative(space.journal_seq));
      auto page = db.tree().nodes_after(space.id, cursor.seq, cursor.node, effective);
      if (!page) return std::unexpected(page.error());
      if (page->empty()) continue;

      IndexBatch batch;
      batch.space_id = space.id;
      std::unordered_set<std::string> handed_out;
      auto add = [&](NodeInfo node) -> Result<void> {
        if (!handed_out.insert(node.id.str()).second) return {};
        auto folder = db.tree().folder_path(node);
        if (!folder) return std::unexpected(folder.error());
        batch.upserts.push_back(IndexItem{std::move(node), space.name, std::move(*folder)});
        return {};
      };
      for (const auto& [node, seq] : *page) {
        if (!node.parent_id) continue;  // the space's root is no item
        if (node.deleted) {
          batch.removes.push_back(node.id);
          continue;
        }
        // A folder written after the pass began may have moved or been
        // renamed: its descendants' folder paths are written again.
        const bool expand = node.kind == NodeKind::dir && seq > cursor.mark;
        if (auto r = add(node); !r) return std::unexpected(r.error());
        if (!expand) continue;
        auto below = db.tree().descendants(node.id, kMaxExpansion);
        if (!below) return std::unexpected(below.error());
        for (auto& d : *below) {
          if (d.deleted) continue;
          if (auto r = add(std::move(d)); !r) return std::unexpected(r.error());
        }
      }
      const auto& [last, last_seq] = page->back();
      batch.cursor =
          std::to_string(last_seq) + ":" + last.id.str() + ":" + std::to_string(cursor.mark);
      batch.more = page->size() == effective;
      return std::optional<IndexBatch>(std::move(batch));
    }
    return std::optional<IndexBatch>();
  });
}

Result<void> SyncEngine::index_done(std::string_view index_name, const id::SpaceId& space,
                                    std::string_view cursor) {
  return db_.with([&](LocalDb& db) {
    return db.settings().set(
        ostravane_localdb::settings::index_cursor_key(index_name, space.view()), cursor);
  });
}

Result<void> SyncEngine::index_reset(std::string_view index_name) {
  return db_.with([&](LocalDb& db) -> Result<void> {
    auto spaces = db.spaces().list();
    if (!spaces) return std::unexpected(spaces.error());
    for (const auto& space : *spaces) {
      auto r = db.settings().set(
          ostravane_localdb::settings::index_cursor_key(index_name, space.id.view()), std::nullopt);
      if (!r) return r;
    }
    return {};
  });
}

}  // namespace ostravane_sync
