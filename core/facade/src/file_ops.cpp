// Changes to a space's file tree: creating files and folders, saving new
// contents, renaming and moving, deleting. None returns before the service
// has answered, and each leaves the answered node in the mirror at the
// space's journal position, so the host's next listing shows the change
// before the journal brings it back.

#include "ops.hpp"
#include "ostravane_apiclient/nodes.hpp"
#include "ostravane_sync/transactions.hpp"

namespace ostravane_core {

using namespace detail;

namespace {

// The node stored at the space's journal position, then made for the host.
Outcome<FfiNode> stored(SyncEngine& engine, const model::NodeInfo& node) {
  // By now the service has already made the change, so an error from here on means the mirror was
  // not brought up to date, not that the change was refused.
  auto seq = engine.journal_seq(node.space_id);
  if (!seq) return failed(seq.error());
  if (auto r = ostravane_sync::transactions::node_row(engine.db(), node, *seq); !r) {
    return failed(r.error());
  }
  return to_ffi(node);
}

// Works in two ways. With a content path, the file is staged as an upload that makes the node as
// well; without one, a file node is created directly and then stored in the mirror.
asio::awaitable<Outcome<FfiNode>> create_file_body(std::shared_ptr<SyncEngine> engine,
                                                   std::string space_text, std::string parent_text,
                                                   std::string name,
                                                   std::optional<std::string> content_path) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  OSTRAVANE_CO_TRY(parent, nid(parent_text));
  // Tests whether a path was given, not whether it is empty: an empty string still takes the
  // upload way.
  if (content_path) {
    // The upload makes the node itself before it sends the contents.
    ostravane_sync::StageRequest request{.space_id = *space,
                                         .node_id = std::nullopt,
                                         .parent_id = *parent,
                                         .name = std::move(name),
                                         .path = std::filesystem::path(*content_path),
                                         .base_version_id = std::nullopt,
                                         .mime = std::nullopt};
    auto queued = ostravane_sync::stage_upload(engine, std::move(request));
    auto saved = co_await std::move(queued);
    if (!saved) co_return failed(saved.error());
    // stored() is not called on this path; the mirror is left to the upload, and the node is taken
    // from its outcome.
    co_return to_ffi(saved->node);
  }
  // Asks for reuse when the name is taken, so the node that comes back may be one that was already
  // there.
  model::CreateNodeRequest request{*parent, std::move(name), model::NodeKind::file,
                                   model::IfExists::reuse};
  auto made = co_await ostravane_apiclient::create_node(engine->api(), *space, std::move(request));
  if (!made) co_return failed(made.error());
  // This request went straight to the service, past the engine, so the mirror has to be written
  // here.
  co_return stored(*engine, *made);
}

// Goes through the engine's create_node instead of the API client, which is why the answer is
// converted without passing through stored().
asio::awaitable<Outcome<FfiNode>> create_folder_body(std::shared_ptr<SyncEngine> engine,
                                                     std::string space_text,
                                                     std::string parent_text, std::string name) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  OSTRAVANE_CO_TRY(parent, nid(parent_text));
  auto made = co_await engine->create_node(*space, *parent, std::move(name));
  if (!made) co_return failed(made.error());
  co_return to_ffi(*made);
}

asio::awaitable<Outcome<FfiSaveResult>> save_content_body(std::shared_ptr<SyncEngine> engine,
                                                          std::string space_text,
                                                          std::string node_text,
                                                          std::string content_path,
                                                          std::optional<std::string> base_text) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  OSTRAVANE_CO_TRY(node, nid(node_text));
  // The version the edit was based on. It stays empty when the host names none, and the upload
  // request then carries no base.
  std::optional<id::VersionId> base;
  if (base_text) {
    // A base that is given but does not parse ends the call. Treating it as absent would send the
    // save without the version the caller meant to build on.
    OSTRAVANE_CO_TRY(parsed, vid(*base_text));
    base = *parsed;
  }
  // The node is set and the parent and name are empty, which asks for new contents on an existing
  // node; create_file_body fills the request the other way round.
  ostravane_sync::StageRequest request{.space_id = *space,
                                       .node_id = *node,
                                       .parent_id = std::nullopt,
                                       .name = std::nullopt,
                                       .path = std::filesystem::path(content_path),
                                       .base_version_id = base,
                                       .mime = std::nullopt};
  auto queued = ostravane_sync::stage_upload(engine, std::move(request));
  auto saved = co_await std::move(queued);
  if (!saved) co_return failed(saved.error());
  // The whole outcome is converted, not just the node, so the host also learns the new version,
  // the bytes uploaded and whose save was replaced.
  co_return to_ffi(*saved);
}

// Renames, moves or does both in one patch; a name or parent that is not given stays empty in it.
// The patch is conditioned on a revision so that a change made elsewhere is noticed, and is tried
// a second time if that condition fails.
asio::awaitable<Outcome<FfiNode>> update_metadata_body(std::shared_ptr<SyncEngine> engine,
                                                       std::string space_text,
                                                       std::string node_text,
                                                       std::optional<std::string> new_name,
                                                       std::optional<std::string> parent_text) {
  std::optional<id::NodeId> new_parent;
  if (parent_text) {
    OSTRAVANE_CO_TRY(parsed, nid(*parent_text));
    new_parent = *parsed;
  }
  OSTRAVANE_CO_TRY(space, sid(space_text));
  OSTRAVANE_CO_TRY(node, nid(node_text));

  // Conditioned on the revision this Mac knows; a node it does not know
  // goes unconditioned.
  auto local = engine->node(*node);
  if (!local) co_return failed(local.error());
  std::optional<std::uint64_t> if_match;
  // The lookup can succeed and still find no node, so the optional inside the result is tested
  // separately from the error above.
  if (*local) if_match = (*local)->meta_rev;

  // Kept as a variable and not moved into the first request, because the second attempt sends the
  // same patch again.
  model::PatchNodeRequest patch{.name = std::move(new_name), .parent_id = new_parent};
  auto first =
      co_await ostravane_apiclient::update_node(engine->api(), *space, *node, patch, if_match);
  // A failed precondition is the one error that leads to another try, and there is just one. If
  // the mirror knows revision 4 and the service is at 6, the first request fails on 4, the node is
  // fetched, and the patch goes out again on 6. Should the node change once more in between, that
  // second failure is returned.
  if (!first && first.error().kind() == ostravane_types::CoreError::Kind::PreconditionFailed) {
    // Changed meanwhile: once more, on the revision the service reports now.
    auto fresh = co_await ostravane_apiclient::node(engine->api(), *space, *node);
    if (!fresh) co_return failed(fresh.error());
    first = co_await ostravane_apiclient::update_node(engine->api(), *space, *node, patch,
                                                      fresh->meta_rev);
  }
  if (!first) co_return failed(first.error());
  // Stores the service's answer, so the mirror takes on the new revision and the next patch is
  // conditioned on it.
  co_return stored(*engine, *first);
}

// There is no node to hand back after a deletion, so success is an empty outcome. The engine's
// delete_node does the work, and stored() has no part in it.
asio::awaitable<Outcome<void>> delete_body(std::shared_ptr<SyncEngine> engine,
                                           std::string space_text, std::string node_text) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  OSTRAVANE_CO_TRY(node, nid(node_text));
  auto gone = co_await engine->delete_node(*space, *node);
  if (!gone) co_return failed(gone.error());
  co_return Outcome<void>{};
}

}  // namespace

// Leaving content_path out creates the file without contents. As in the other calls below, the
// arguments are taken by value and moved into the coroutine, which also shares the engine, so the
// work does not depend on the caller's strings.
Call<FfiNode> OstravaneCore::create_file(std::string space_id, std::string parent_id,
                                         std::string name,
                                         std::optional<std::string> content_path) {
  return spawn_call<FfiNode>(*runtime_,
                             create_file_body(engine_, std::move(space_id), std::move(parent_id),
                                              std::move(name), std::move(content_path)));
}

Call<FfiNode> OstravaneCore::create_folder(std::string space_id, std::string parent_id,
                                           std::string name) {
  return spawn_call<FfiNode>(*runtime_, create_folder_body(engine_, std::move(space_id),
                                                           std::move(parent_id), std::move(name)));
}

// The returned node and version are those the service answered with, since the body waits for the
// upload to finish.
Call<FfiSaveResult> OstravaneCore::save_content(std::string space_id, std::string node_id,
                                                std::string content_path,
                                                std::optional<std::string> base_version_id) {
  return spawn_call<FfiSaveResult>(
      *runtime_, save_content_body(engine_, std::move(space_id), std::move(node_id),
                                   std::move(content_path), std::move(base_version_id)));
}

// Either option may be left out: a name alone renames, a parent alone moves.
Call<FfiNode> OstravaneCore::update_metadata(std::string space_id, std::string node_id,
                                             std::optional<std::string> new_name,
                                             std::optional<std::string> new_parent_id) {
  return spawn_call<FfiNode>(*runtime_,
                             update_metadata_body(engine_, std::move(space_id), std::move(node_id),
                                                  std::move(new_name), std::move(new_parent_id)));
}

Call<void> OstravaneCore::delete_node(std::string space_id, std::string node_id) {
  return spawn_call<void>(*runtime_, delete_body(engine_, std::move(space_id), std::move(node_id)));
}

}  // namespace ostravane_core
