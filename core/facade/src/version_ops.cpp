// Versions and sidecars.

#include "ops.hpp"
#include "ostravane_apiclient/versions.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/envelope.hpp"
#include "ostravane_types/model/sidecar.hpp"

namespace ostravane_core {

using namespace detail;

namespace {

asio::awaitable<Outcome<std::vector<FfiVersion>>> versions_body(ApiClient api,
                                                                std::string space_text,
                                                                std::string node_text) {
  auto space = sid(space_text);
  if (!space) co_return std::unexpected(space.error());
  auto node = nid(node_text);
  if (!node) co_return std::unexpected(node.error());
  auto list = co_await ostravane_apiclient::versions(std::move(api), *space, *node);
  if (!list) co_return failed<std::vector<FfiVersion>>(list.error());
  co_return map_list(*list, convert::version);
}

asio::awaitable<Outcome<FfiVersion>> label_body(ApiClient api, std::string space_text,
                                                std::string version_text, std::string label) {
  auto space = sid(space_text);
  if (!space) co_return std::unexpected(space.error());
  auto version = vid(version_text);
  if (!version) co_return std::unexpected(version.error());
  auto labelled = co_await ostravane_apiclient::label_version(std::move(api), *space, *version,
                                                              std::move(label));
  if (!labelled) co_return failed<FfiVersion>(labelled.error());
  co_return convert::version(*labelled);
}

asio::awaitable<Outcome<FfiVersion>> restore_body(std::shared_ptr<SyncEngine> engine,
                                                  std::string space_text,
                                                  std::string version_text) {
  auto space = sid(space_text);
  if (!space) co_return std::unexpected(space.error());
  auto version = vid(version_text);
  if (!version) co_return std::unexpected(version.error());
  auto restored = co_await ostravane_apiclient::restore_version(engine->api(), *space, *version);
  if (!restored) co_return failed<FfiVersion>(restored.error());
  // The new head is in the mirror before the call answers.
  auto pulled = co_await engine->pull(*space);
  if (!pulled) co_return failed<FfiVersion>(pulled.error());
  co_return convert::version(restored->version);
}

asio::awaitable<Outcome<FfiVersionCompare>> compare_body(ApiClient api, std::string space_text,
                                                         std::string a_text, std::string b_text) {
  auto space = sid(space_text);
  if (!space) co_return std::unexpected(space.error());
  auto a = vid(a_text);
  if (!a) co_return std::unexpected(a.error());
  auto b = vid(b_text);
  if (!b) co_return std::unexpected(b.error());
  auto compared = co_await ostravane_apiclient::compare_versions(std::move(api), *space, *a, *b);
  if (!compared) co_return failed<FfiVersionCompare>(compared.error());
  co_return convert::compare(*compared);
}

asio::awaitable<Outcome<std::vector<FfiSidecar>>> sidecars_body(ApiClient api,
                                                                std::string space_text,
                                                                std::string version_text) {
  auto space = sid(space_text);
  if (!space) co_return std::unexpected(space.error());
  auto version = vid(version_text);
  if (!version) co_return std::unexpected(version.error());
  // Each item is read as the record says, except that a document or a
  // schema version the service left out reads as null and 0.
  std::string path = "/v1/spaces/" + space->str() + "/versions/" + version->str() + "/sidecars";
  auto page = co_await api.send_json<model::Items<nlohmann::json>>(ostravane_apiclient::Method::Get,
                                                                   std::move(path));
  if (!page) co_return failed<std::vector<FfiSidecar>>(page.error());
  std::vector<model::Sidecar> list;
  list.reserve(page->items.size());
  for (auto& item : page->items) {
    if (item.is_object()) {
      if (!item.contains("doc")) item["doc"] = nullptr;
      if (!item.contains("schema_version")) item["schema_version"] = 0;
    }
    auto sidecar = ostravane_types::json::read_value<model::Sidecar>(item);
    if (!sidecar) {
      co_return failed<std::vector<FfiSidecar>>(
          ostravane_types::CoreError::network(std::string(ostravane_apiclient::kDecodeError)));
    }
    list.push_back(std::move(*sidecar));
  }
  co_return map_list(list, convert::sidecar);
}

}  // namespace

Call<std::vector<FfiVersion>> OstravaneCore::versions(std::string space_id, std::string node_id) {
  return spawn_call<std::vector<FfiVersion>>(
      *runtime_, versions_body(api_, std::move(space_id), std::move(node_id)));
}

Call<FfiVersion> OstravaneCore::label_version(std::string space_id, std::string version_id,
                                              std::string label) {
  return spawn_call<FfiVersion>(
      *runtime_, label_body(api_, std::move(space_id), std::move(version_id), std::move(label)));
}

Call<FfiVersion> OstravaneCore::restore_version(std::string space_id, std::string version_id) {
  return spawn_call<FfiVersion>(*runtime_,
                                restore_body(engine_, std::move(space_id), std::move(version_id)));
}

Call<FfiVersionCompare> OstravaneCore::compare_versions(std::string space_id, std::string a,
                                                        std::string b) {
  return spawn_call<FfiVersionCompare>(
      *runtime_, compare_body(api_, std::move(space_id), std::move(a), std::move(b)));
}

Call<std::vector<FfiSidecar>> OstravaneCore::sidecars(std::string space_id,
                                                      std::string version_id) {
  return spawn_call<std::vector<FfiSidecar>>(
      *runtime_, sidecars_body(api_, std::move(space_id), std::move(version_id)));
}

}  // namespace ostravane_core
