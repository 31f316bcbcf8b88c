// The team shelf: reading it, putting notes, nodes and files on it, and
// taking items off. Only shelf_add_file does more than one request: it makes
// the dropped file a file of the space's "Shelf" folder through the upload
// queue, then puts that file on the shelf.

#include <sys/stat.h>

#include <filesystem>

#include "ops.hpp"
#include "ostravane_apiclient/shelf.hpp"
#include "ostravane_core/team_texts.hpp"
#include "ostravane_localdb/local_db.hpp"
#include "ostravane_sync/transactions.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/shelf.hpp"
#include "ostravane_types/text.hpp"

namespace ostravane_core {

using namespace detail;

namespace {

namespace fs = std::filesystem;
using ostravane_types::CoreError;

// Whether a live child of the folder has the name, ASCII case ignored.
ostravane_types::Result<bool> taken(SyncEngine& engine, const id::SpaceId& space,
                                    const id::NodeId& folder, const std::string& name) {
  // The lookup is in the local database, not at the service, so the answer is as fresh as the last
  // pull. A failed lookup is passed on as an error and must not be read as a free name.
  auto found = ostravane_sync::transactions::name_in_folder(engine.db(), space, folder, name);
  if (!found) return std::unexpected(found.error());
  return found->has_value();
}

// The list is read from the service on each call and not from the local database.
asio::awaitable<Outcome<std::vector<FfiShelfItem>>> shelf_body(ApiClient api,
                                                               std::string space_text) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  auto listed = co_await ostravane_apiclient::shelf(std::move(api), *space);
  if (!listed) co_return failed(listed.error());
  // to_ffi also converts other types (signin_ops.cpp gives it a user), so the lambda fixes the
  // argument type to a shelf item.
  co_return map_list(*listed, [](const model::ShelfItem& item) { return to_ffi(item); });
}

asio::awaitable<Outcome<FfiShelfItem>> shelf_add_text_body(ApiClient api, std::string space_text,
                                                           std::string text) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  // A shelf request carries either a text or a node id. Here only the text is set, and it is not
  // checked for being empty.
  model::ShelfRequest request{.text = std::move(text)};
  auto item =
      co_await ostravane_apiclient::add_to_shelf(std::move(api), *space, std::move(request));
  if (!item) co_return failed(item.error());
  co_return to_ffi(*item);
}

asio::awaitable<Outcome<FfiShelfItem>> shelf_add_node_body(ApiClient api, std::string space_text,
                                                           std::string node_text) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  OSTRAVANE_CO_TRY(node, nid(node_text));
  model::ShelfRequest request{.node_id = *node};
  auto item =
      co_await ostravane_apiclient::add_to_shelf(std::move(api), *space, std::move(request));
  if (!item) co_return failed(item.error());
  co_return to_ffi(*item);
}

// The steps depend on each other: the pull makes the folder lookup current, the folder is needed
// to pick a free name, and the upload gives the node id that the shelf request names. The path is
// checked before any request, and the first step that fails ends the call with its error.
asio::awaitable<Outcome<FfiShelfItem>> shelf_add_file_body(std::shared_ptr<SyncEngine> engine,
                                                           std::string space_text,
                                                           std::string path) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  const fs::path file(path);
  const fs::path last = file.filename();
  const CoreError not_a_file = CoreError::invalid_request(path + " is not a file");
  // A path ending in a slash, such as "/a/b/", has an empty last part, and "/a/.." has "..".
  // Neither gives a name to upload under, so both are refused before the disk is asked.
  if (last.empty() || last == "." || last == "..") co_return failed(not_a_file);
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is accepted. A folder, a device or a
  // missing path gets the same error.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    co_return failed(not_a_file);
  }
  // A file name on disk is plain bytes, so it is made valid UTF-8 for the service. The file itself
  // is still opened by its unchanged path.
  const std::string name = ostravane_types::utf8_lossy(last.native());

  // The mirror must know the space's folders as they are now.
  auto pulling = ostravane_sync::pull(engine, *space);
  auto pulled = co_await std::move(pulling);
  if (!pulled) co_return failed(pulled.error());
  // The empty path stands for the space's root. The result has two layers: an outer error when the
  // lookup fails, and an empty inner value when there is no root, which is reported as not found.
  auto root = engine->resolve_path(*space, "");
  if (!root) co_return failed(root.error());
  if (!*root) co_return failed(CoreError::not_found("space root"));
  const id::NodeId root_id = (*root)->id;

  // This is the same lookup that taken uses, so ASCII case is ignored and an existing "shelf"
  // serves as well as "Shelf".
  auto shelf = ostravane_sync::transactions::name_in_folder(engine->db(), *space, root_id, "Shelf");
  if (!shelf) co_return failed(shelf.error());
  std::optional<id::NodeId> folder;
  if (*shelf) {
    folder = (*shelf)->id;
  } else {
    // Reuses a folder of that name the service has already.
    std::string shelf_name = "Shelf";
    auto made = co_await engine->create_node(*space, root_id, std::move(shelf_name));
    if (!made) co_return failed(made.error());
    folder = made->id;
  }

  // The lambda borrows this coroutine's locals, which is sound because free_name runs to its end
  // here without being awaited. With "a.png" already in the folder, a dropped "A.PNG" counts as
  // taken too and gets another name.
  auto chosen = free_name(name, [&](const std::string& candidate) {
    return taken(*engine, *space, *folder, candidate);
  });
  if (!chosen) co_return failed(chosen.error());

  // The user's file is read where it is: the upload path removes only
  // copies staged in the data directory's own staging folder.
  ostravane_sync::StageRequest request{.space_id = *space,
                                       .node_id = std::nullopt,
                                       .parent_id = *folder,
                                       .name = std::move(*chosen),
                                       .path = file,
                                       .base_version_id = std::nullopt,
                                       .mime = std::nullopt};
  // The request has no node id and no base version because this is a new file in the folder, not a
  // new version of an existing one.
  auto queued = ostravane_sync::stage_upload(engine, std::move(request));
  auto uploaded = co_await std::move(queued);
  if (!uploaded) co_return failed(uploaded.error());

  // The node id is known only from the finished upload, so the shelf request cannot be sent any
  // earlier.
  model::ShelfRequest shelved{.node_id = uploaded->node.id};
  ApiClient api = engine->api();
  auto item =
      co_await ostravane_apiclient::add_to_shelf(std::move(api), *space, std::move(shelved));
  if (!item) co_return failed(item.error());
  co_return to_ffi(*item);
}

// Only the space id is parsed. The item id goes to the service as the host gave it.
asio::awaitable<Outcome<void>> shelf_remove_body(ApiClient api, std::string space_text,
                                                 std::string item_id) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  auto removed =
      co_await ostravane_apiclient::remove_from_shelf(std::move(api), *space, std::move(item_id));
  if (!removed) co_return failed(removed.error());
  co_return Outcome<void>{};
}

}  // namespace

Call<std::vector<FfiShelfItem>> OstravaneCore::shelf(std::string space_id) {
  return spawn_call<std::vector<FfiShelfItem>>(*runtime_, shelf_body(api_, std::move(space_id)));
}

Call<FfiShelfItem> OstravaneCore::shelf_add_text(std::string space_id, std::string text) {
  return spawn_call<FfiShelfItem>(*runtime_,
                                  shelf_add_text_body(api_, std::move(space_id), std::move(text)));
}

Call<FfiShelfItem> OstravaneCore::shelf_add_node(std::string space_id, std::string node_id) {
  return spawn_call<FfiShelfItem>(
      *runtime_, shelf_add_node_body(api_, std::move(space_id), std::move(node_id)));
}

// Unlike the other shelf calls, this one needs the local database and the upload queue, so it
// takes the engine instead of the API client alone. The coroutine's shared pointer keeps the
// engine alive while it runs.
Call<FfiShelfItem> OstravaneCore::shelf_add_file(std::string space_id, std::string path) {
  return spawn_call<FfiShelfItem>(
      *runtime_, shelf_add_file_body(engine_, std::move(space_id), std::move(path)));
}

Call<void> OstravaneCore::shelf_remove(std::string space_id, std::string item_id) {
  return spawn_call<void>(*runtime_,
                          shelf_remove_body(api_, std::move(space_id), std::move(item_id)));
}

}  // namespace ostravane_core
