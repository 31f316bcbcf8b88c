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
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/envelope.hpp"
#include "ostravane_types/model/shelf.hpp"
#include "ostravane_types/text.hpp"
#include "teamwork.hpp"

namespace ostravane_core {

using namespace detail;

namespace {

namespace fs = std::filesystem;
using ostravane_apiclient::Method;
using ostravane_types::CoreError;

// Whether a live child of the folder has the name, ASCII case ignored.
ostravane_types::Result<bool> taken(SyncEngine& engine, const id::SpaceId& space,
                                    const id::NodeId& folder, const std::string& name) {
  auto found = engine.db().with(
      [&](ostravane_localdb::LocalDb& db) { return db.tree().child_by_name(space, folder, name); });
  if (!found) return std::unexpected(found.error());
  return found->has_value();
}

asio::awaitable<Outcome<std::vector<FfiShelfItem>>> shelf_body(ApiClient api,
                                                               std::string space_text) {
  auto space = sid(space_text);
  if (!space) co_return std::unexpected(space.error());
  std::string path = space_path(*space) + "/shelf";
  auto listed =
      co_await api.send_json<model::Items<model::ShelfItem>>(Method::Get, std::move(path));
  if (!listed) co_return failed<std::vector<FfiShelfItem>>(listed.error());
  co_return map_list(listed->items, [](const model::ShelfItem& item) { return to_ffi(item); });
}

asio::awaitable<Outcome<FfiShelfItem>> shelf_add_text_body(ApiClient api, std::string space_text,
                                                           std::string text) {
  auto space = sid(space_text);
  if (!space) co_return std::unexpected(space.error());
  model::ShelfRequest request{.text = std::move(text)};
  auto item =
      co_await ostravane_apiclient::add_to_shelf(std::move(api), *space, std::move(request));
  if (!item) co_return failed<FfiShelfItem>(item.error());
  co_return to_ffi(*item);
}

asio::awaitable<Outcome<FfiShelfItem>> shelf_add_node_body(ApiClient api, std::string space_text,
                                                           std::string node_text) {
  auto space = sid(space_text);
  if (!space) co_return std::unexpected(space.error());
  auto node = nid(node_text);
  if (!node) co_return std::unexpected(node.error());
  model::ShelfRequest request{.node_id = *node};
  auto item =
      co_await ostravane_apiclient::add_to_shelf(std::move(api), *space, std::move(request));
  if (!item) co_return failed<FfiShelfItem>(item.error());
  co_return to_ffi(*item);
}

asio::awaitable<Outcome<FfiShelfItem>> shelf_add_file_body(std::shared_ptr<SyncEngine> engine,
                                                           std::string space_text,
                                                           std::string path) {
  auto space = sid(space_text);
  if (!space) co_return std::unexpected(space.error());
  const fs::path file(path);
  const fs::path last = file.filename();
  const CoreError not_a_file = CoreError::invalid_request(path + " is not a file");
  if (last.empty() || last == "." || last == "..") co_return failed<FfiShelfItem>(not_a_file);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    co_return failed<FfiShelfItem>(not_a_file);
  }
  const std::string name = ostravane_types::utf8_lossy(last.native());

  // The mirror must know the space's folders as they are now.
  auto pulled = co_await engine->pull(*space);
  if (!pulled) co_return failed<FfiShelfItem>(pulled.error());
  auto root = engine->resolve_path(*space, "");
  if (!root) co_return failed<FfiShelfItem>(root.error());
  if (!*root) co_return failed<FfiShelfItem>(CoreError::not_found("space root"));
  const id::NodeId root_id = (*root)->id;

  auto shelf = engine->db().with([&](ostravane_localdb::LocalDb& db) {
    return db.tree().child_by_name(*space, root_id, "Shelf");
  });
  if (!shelf) co_return failed<FfiShelfItem>(shelf.error());
  std::optional<id::NodeId> folder;
  if (*shelf) {
    folder = (*shelf)->id;
  } else {
    // Reuses a folder of that name the service has already.
    std::string shelf_name = "Shelf";
    auto made = co_await engine->create_node(*space, root_id, std::move(shelf_name));
    if (!made) co_return failed<FfiShelfItem>(made.error());
    folder = made->id;
  }

  auto chosen = free_name(name, [&](const std::string& candidate) {
    return taken(*engine, *space, *folder, candidate);
  });
  if (!chosen) co_return failed<FfiShelfItem>(chosen.error());

  // The user's file is read where it is: the upload path removes only
  // copies staged in the data directory's own staging folder.
  ostravane_sync::StageRequest request{.space_id = *space,
                                       .node_id = std::nullopt,
                                       .parent_id = *folder,
                                       .name = std::move(*chosen),
                                       .path = file,
                                       .base_version_id = std::nullopt,
                                       .mime = std::nullopt};
  auto uploaded = co_await engine->stage_upload(std::move(request));
  if (!uploaded) co_return failed<FfiShelfItem>(uploaded.error());

  model::ShelfRequest shelved{.node_id = uploaded->node.id};
  ApiClient api = engine->api();
  auto item =
      co_await ostravane_apiclient::add_to_shelf(std::move(api), *space, std::move(shelved));
  if (!item) co_return failed<FfiShelfItem>(item.error());
  co_return to_ffi(*item);
}

asio::awaitable<Outcome<void>> shelf_remove_body(ApiClient api, std::string space_text,
                                                 std::string item_id) {
  auto space = sid(space_text);
  if (!space) co_return std::unexpected(space.error());
  std::string path = space_path(*space) + "/shelf/" + segment(item_id);
  auto removed = co_await api.send_unit(Method::Delete, std::move(path));
  if (!removed) co_return failed<void>(removed.error());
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

Call<FfiShelfItem> OstravaneCore::shelf_add_file(std::string space_id, std::string path) {
  return spawn_call<FfiShelfItem>(
      *runtime_, shelf_add_file_body(engine_, std::move(space_id), std::move(path)));
}

Call<void> OstravaneCore::shelf_remove(std::string space_id, std::string item_id) {
  return spawn_call<void>(*runtime_,
                          shelf_remove_body(api_, std::move(space_id), std::move(item_id)));
}

}  // namespace ostravane_core
