// The synchronous reads of the local mirror: spaces, nodes with presence,
// changes, the name search, who is at work now and the outside index feed.

#include <unordered_set>
#include <utility>

#include "mapped.hpp"
#include "ostravane_core/convert.hpp"
#include "ostravane_core/core.hpp"
#include "ostravane_core/node_records.hpp"

namespace ostravane_core {

namespace model = ostravane_types::model;
using ostravane_ffi::FfiError;
using ostravane_ffi::FfiNode;

using detail::mapped;

// Answers the host directly, with no coroutine or Call in between. Ids arrive as text and are
// parsed before the engine is asked; engine results pass through mapped, which turns a core error
// into an FfiError, and the rows then become Ffi records. Nodes meant for display go through
// node_records, which adds teammates' presence to files, while index batches skip that step. The
// anchor methods give starting points for changes_since, and index_done takes the space and cursor
// that index_changes handed out.
Outcome<std::vector<ostravane_ffi::FfiSpace>> OstravaneCore::spaces() {
  auto rows = mapped(engine_->spaces());
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<ostravane_ffi::FfiSpace> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) out.push_back(space_record(row));
  return out;
}

// Read from the client's tokens, not from the mirror. Without tokens there is no user, which is an
// empty answer and not an error.
std::optional<ostravane_ffi::FfiUser> OstravaneCore::current_user() {
  auto tokens = api_.tokens();
  if (!tokens) return std::nullopt;
  return to_ffi(tokens->user);
}

// The space's current journal number. An id that does not parse is an error before the journal is
// read.
Outcome<std::uint64_t> OstravaneCore::anchor(std::string_view space_id) {
  auto space = sid(space_id, IdForm::plain);
  if (!space) return std::unexpected(std::move(space.error()));
  return mapped(engine_->journal_seq(*space));
}

Outcome<std::uint64_t> OstravaneCore::presence_anchor() {
  return mapped(ostravane_sync::presence_anchor(engine_));
}

// Three outcomes: an error for a bad id or a failed read, an empty optional for a node the mirror
// lacks, and otherwise the record.
Outcome<std::optional<FfiNode>> OstravaneCore::item(std::string_view node_id) {
  auto node = nid(node_id, IdForm::plain);
  if (!node) return std::unexpected(std::move(node.error()));
  auto found = mapped(engine_->node(*node));
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::optional<FfiNode>();
  // node_records works on lists, so the single node is wrapped in one. It returns one record per
  // node given, which is what makes front() valid here.
  std::vector<model::NodeInfo> one;
  one.push_back(std::move(**found));
  return std::optional<FfiNode>(
      std::move(node_records(std::move(one), engine_presence(engine_)).front()));
}

// Both ids must parse before the engine is asked; the space is checked first, so its error wins
// when both are bad.
Outcome<std::vector<FfiNode>> OstravaneCore::list_children(std::string_view space_id,
                                                           std::string_view parent_id) {
  auto space = sid(space_id, IdForm::plain);
  if (!space) return std::unexpected(std::move(space.error()));
  auto parent = nid(parent_id, IdForm::plain);
  if (!parent) return std::unexpected(std::move(parent.error()));
  auto children = mapped(engine_->list_children(*space, *parent));
  if (!children) return std::unexpected(std::move(children.error()));
  return node_records(std::move(*children), engine_presence(engine_));
}

// The path goes to the engine as written and is looked up within the given space. A path that
// leads nowhere is an empty optional, as in item, not an error.
Outcome<std::optional<FfiNode>> OstravaneCore::resolve_path(std::string_view space_id,
                                                            std::string_view path) {
  auto space = sid(space_id, IdForm::plain);
  if (!space) return std::unexpected(std::move(space.error()));
  auto found = mapped(engine_->resolve_path(*space, path));
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::optional<FfiNode>();
  std::vector<model::NodeInfo> one;
  one.push_back(std::move(**found));
  return std::optional<FfiNode>(
      std::move(node_records(std::move(one), engine_presence(engine_)).front()));
}

Outcome<ostravane_ffi::FfiChangeBatch> OstravaneCore::changes_since(
    std::string_view space_id, std::uint64_t anchor, std::optional<std::uint64_t> presence_anchor) {
  auto space = sid(space_id, IdForm::plain);
  if (!space) return std::unexpected(std::move(space.error()));
  // Both starting points go in together: anchor for the journal and presence_anchor for presence,
  // which the caller may leave out.
  auto changes = mapped(engine_->local_changes_with_presence(*space, anchor, presence_anchor));
  if (!changes) return std::unexpected(std::move(changes.error()));
  ostravane_ffi::FfiChangeBatch batch;
  // Presence is read anew for the updated nodes, after the changes themselves were collected.
  batch.updated = node_records(std::move(changes->updated), engine_presence(engine_));
  batch.deleted.reserve(changes->deleted.size());
  for (const auto& gone : changes->deleted) batch.deleted.push_back(gone.str());
  // Both anchors are the engine's answer, not the caller's arguments echoed back. The next call
  // should start from them, since they belong to the updates and deletions in this batch.
  batch.anchor = changes->anchor;
  batch.presence_anchor = changes->presence_anchor;
  return batch;
}

Outcome<std::vector<ostravane_ffi::FfiSearchHit>> OstravaneCore::search_local(
    std::string_view query, std::optional<std::string> space_id, std::optional<std::string> kind,
    std::uint32_t limit) {
  return search_hits(*engine_, engine_presence(engine_), query, space_id, kind, limit);
}

// Joins presence rows with the mirror's nodes to give each row a file name. Rows are not merged as
// in node records: two teammates on one file give two entries.
Outcome<std::vector<ostravane_ffi::FfiActiveFile>> OstravaneCore::active_now(
    std::string_view space_id) {
  auto space = sid(space_id, IdForm::plain);
  if (!space) return std::unexpected(std::move(space.error()));
  auto rows = mapped(ostravane_sync::space_presence(engine_, *space));
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<ostravane_ffi::FfiActiveFile> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    auto node = mapped(engine_->node(row.node_id));
    // One failed lookup fails the whole call, so the host does not get a list cut short by an
    // error.
    if (!node) return std::unexpected(std::move(node.error()));
    // Presence can name a node that the mirror lacks or has marked deleted. Such rows are left
    // out, so five rows with one deleted file give four entries.
    if (!*node || (*node)->deleted) continue;
    out.push_back(
        ostravane_ffi::FfiActiveFile{.space_id = space->str(),
                                     .node_id = row.node_id.str(),
                                     .name = std::move((*node)->name),
                                     .user_name = std::move(row.user_name),
                                     .editing = row.state == model::PresenceState::editing});
  }
  return out;
}

// Hands out one batch for the named index, all of it for a single space. An empty optional means
// the engine had no batch to give, which differs from a batch with empty lists.
Outcome<std::optional<ostravane_ffi::FfiIndexBatch>> OstravaneCore::index_changes(
    std::string_view index, std::uint32_t limit) {
  auto batch = mapped(engine_->index_changes(index, limit));
  if (!batch) return std::unexpected(std::move(batch.error()));
  if (!*batch) return std::optional<ostravane_ffi::FfiIndexBatch>();
  // A reference into the local result, so the moves below take its strings without copying the
  // batch first.
  ostravane_sync::IndexBatch& in = **batch;
  ostravane_ffi::FfiIndexBatch out{.space_id = in.space_id.str(),
                                   .upserts = {},
                                   .removes = {},
                                   .cursor = std::move(in.cursor),
                                   .more = in.more};
  out.upserts.reserve(in.upserts.size());
  // Outside indexes hold no teammates: `active` stays empty.
  for (auto& item : in.upserts) {
    out.upserts.push_back(ostravane_ffi::FfiIndexItem{.node = to_ffi(item.node),
                                                      .space_name = std::move(item.space_name),
                                                      .folder = std::move(item.folder)});
  }
  out.removes.reserve(in.removes.size());
  for (const auto& gone : in.removes) out.removes.push_back(gone.str());
  return std::optional<ostravane_ffi::FfiIndexBatch>(std::move(out));
}

// Takes the index name together with the space_id and cursor of a batch. The cursor is passed on
// as text and not interpreted here.
Outcome<void> OstravaneCore::index_done(std::string_view index, std::string_view space_id,
                                        std::string_view cursor) {
  auto space = sid(space_id, IdForm::plain);
  if (!space) return std::unexpected(std::move(space.error()));
  return mapped(engine_->index_done(index, *space, cursor));
}

Outcome<void> OstravaneCore::index_reset(std::string_view index) {
  return mapped(engine_->index_reset(index));
}

}  // namespace ostravane_core
