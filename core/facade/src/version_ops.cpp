// Versions and sidecars.

#include "ops.hpp"
#include "ostravane_apiclient/versions.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/envelope.hpp"
#include "ostravane_types/model/sidecar.hpp"

namespace ostravane_core {

using namespace detail;

namespace {

// The texts are taken by value because the coroutine goes on after the method that made it has
// returned; references to that method's arguments would dangle.
asio::awaitable<Outcome<std::vector<FfiVersion>>> versions_body(ApiClient api,
                                                                std::string space_text,
                                                                std::string node_text) {
  // Ids are read before anything is sent, the space first, so when both are bad the error names
  // the space.
  OSTRAVANE_CO_TRY(space, sid(space_text));
  OSTRAVANE_CO_TRY(node, nid(node_text));
  auto list = co_await ostravane_apiclient::versions(std::move(api), *space, *node);
  if (!list) co_return failed(list.error());
  co_return map_list(*list, convert::version);
}

// The label is not examined here. An empty one is sent like any other, and that is how a label is
// cleared.
asio::awaitable<Outcome<FfiVersion>> label_body(ApiClient api, std::string space_text,
                                                std::string version_text, std::string label) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  OSTRAVANE_CO_TRY(version, vid(version_text));
  auto labelled = co_await ostravane_apiclient::label_version(std::move(api), *space, *version,
                                                              std::move(label));
  if (!labelled) co_return failed(labelled.error());
  co_return convert::version(*labelled);
}

// Takes the engine where the other bodies take the client, because it needs both the service and
// the mirror. The shared pointer keeps the engine alive across the two waits.
asio::awaitable<Outcome<FfiVersion>> restore_body(std::shared_ptr<SyncEngine> engine,
                                                  std::string space_text,
                                                  std::string version_text) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  OSTRAVANE_CO_TRY(version, vid(version_text));
  auto restored = co_await ostravane_apiclient::restore_version(engine->api(), *space, *version);
  // Nothing is pulled when the service refuses, so the mirror stays as it was.
  if (!restored) co_return failed(restored.error());
  // The new head is in the mirror before the call answers.
  auto pulling = ostravane_sync::pull(engine, *space);
  auto pulled = co_await std::move(pulling);
  // By now the service has restored the version, so an error here does not mean that nothing
  // happened. A later pull brings the new head in, whereas calling restore again would ask for a
  // second one.
  if (!pulled) co_return failed(pulled.error());
  // The answer is built from the service's reply to the restore, not read back from the mirror.
  co_return convert::version(restored->version);
}

asio::awaitable<Outcome<FfiVersionCompare>> compare_body(ApiClient api, std::string space_text,
                                                         std::string a_text, std::string b_text) {
  // Read in the order space, a, b; the first bad id is the one reported, and nothing is sent.
  OSTRAVANE_CO_TRY(space, sid(space_text));
  OSTRAVANE_CO_TRY(a, vid(a_text));
  OSTRAVANE_CO_TRY(b, vid(b_text));
  auto compared = co_await ostravane_apiclient::compare_versions(std::move(api), *space, *a, *b);
  if (!compared) co_return failed(compared.error());
  co_return convert::compare(*compared);
}

// Sidecars belong to a version, not to a node, hence the version id.
asio::awaitable<Outcome<std::vector<FfiSidecar>>> sidecars_body(ApiClient api,
                                                                std::string space_text,
                                                                std::string version_text) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  OSTRAVANE_CO_TRY(version, vid(version_text));
  auto list = co_await ostravane_apiclient::sidecars(std::move(api), *space, *version);
  if (!list) co_return failed(list.error());
  co_return map_list(*list, convert::sidecar);
}

}  // namespace

// This method and those below only start the work: the body runs on the runtime, and the result or
// error comes through the returned Call.
Call<std::vector<FfiVersion>> OstravaneCore::versions(std::string space_id, std::string node_id) {
  return spawn_call<std::vector<FfiVersion>>(
      *runtime_, versions_body(api_, std::move(space_id), std::move(node_id)));
}

Call<FfiVersion> OstravaneCore::label_version(std::string space_id, std::string version_id,
                                              std::string label) {
  return spawn_call<FfiVersion>(
      *runtime_, label_body(api_, std::move(space_id), std::move(version_id), std::move(label)));
}

// Hands over `engine_`, not `api_`, for the pull that follows the restore.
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
