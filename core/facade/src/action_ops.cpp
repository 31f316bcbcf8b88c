// Actions, runs and pipelines: the actions that take a file, starting one,
// reading a run, and switching a space's pipelines on or off.

#include <algorithm>

#include "ops.hpp"
#include "ostravane_apiclient/actions.hpp"
#include "ostravane_core/team_texts.hpp"
#include "ostravane_types/model/automation.hpp"

namespace ostravane_core {

using namespace detail;

namespace {

// Fetches the space's whole catalogue and narrows it here, so the media type plays no part in the
// request. The arguments are taken by value because a coroutine may outlive its caller's strings.
asio::awaitable<Outcome<std::vector<FfiAction>>> actions_for_body(ApiClient api,
                                                                  std::string space_text,
                                                                  std::optional<std::string> mime) {
  // A space id that does not parse ends the call here, before any request is sent.
  OSTRAVANE_CO_TRY(space, sid(space_text));
  auto catalogue = co_await ostravane_apiclient::actions(std::move(api), *space);
  if (!catalogue) co_return failed(catalogue.error());
  std::vector<FfiAction> out;
  for (const auto& action : *catalogue) {
    // With "video/mp4", an action listing "video/" stays and one listing only "image/" goes.
    // Without a media type, only actions with an empty list stay.
    if (!accepts(action.accepts, mime)) continue;
    // An action that is not available is still listed, with its `needs` carried along.
    out.push_back(FfiAction{.name = action.name,
                            .title = action.title,
                            .description = action.description,
                            .available = action.available,
                            .needs = action.needs});
  }
  // Available first; each group keeps the service's order.
  std::stable_partition(out.begin(), out.end(), [](const FfiAction& a) { return a.available; });
  // Unavailable A, available B, unavailable C, available D leave here as B, D, A, C. An unstable
  // partition could reorder the actions within a group.
  co_return out;
}

// The host's parameters: none when absent, blank or JSON null.
Outcome<nlohmann::json> run_params(const std::optional<std::string>& text) {
  // A default json value is null, the same value the text "null" parses to, so the caller has one
  // "no parameters" case. Without the blank test, an empty string would reach the parser and fail.
  if (!text || blank(*text)) return nlohmann::json();
  auto value = ostravane_types::json::parse(*text);
  if (!value) {
    // Built directly as the Invalid case, since the fault lies in the host's argument and not in
    // an answer from the service.
    return std::unexpected(
        FfiError(FfiError::Case::Invalid, "params are not JSON: " + value.error().to_string()));
  }
  return std::move(*value);
}

// Starts a run and returns its record as the start answer describes it. It does not poll for the
// end; get_run reads the run again later.
asio::awaitable<Outcome<FfiRun>> run_action_body(ApiClient api, std::string space_text,
                                                 std::string node_text, std::string action,
                                                 std::optional<std::string> params_json) {
  // The parameters are checked before the ids.
  auto params = run_params(params_json);
  // This error is already an FfiError and passes on unchanged, while service errors below go
  // through `failed`.
  if (!params) co_return std::unexpected(params.error());
  OSTRAVANE_CO_TRY(space, sid(space_text));
  OSTRAVANE_CO_TRY(node, nid(node_text));
  model::RunRequest request{.action = std::move(action), .node_id = *node};
  request.params = std::move(*params);  // null is left out of the body
  auto run = co_await ostravane_apiclient::start_run(std::move(api), *space, std::move(request));
  if (!run) co_return failed(run.error());
  co_return run_record(*run);
}

// Only the space id is parsed; the run id goes to the client as the host gave it.
asio::awaitable<Outcome<FfiRun>> get_run_body(ApiClient api, std::string space_text,
                                              std::string run_id) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  auto run = co_await ostravane_apiclient::run(std::move(api), *space, std::move(run_id));
  if (!run) co_return failed(run.error());
  co_return run_record(*run);
}

asio::awaitable<Outcome<std::vector<FfiPipeline>>> pipelines_body(ApiClient api,
                                                                  std::string space_text) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  auto listed = co_await ostravane_apiclient::pipelines(std::move(api), *space);
  if (!listed) co_return failed(listed.error());
  co_return map_list(*listed, [](const model::Pipeline& p) {
    return FfiPipeline{.id = p.id,
                       .name = p.name,
                       .action = p.action,
                       .applies_to = applies_to(p.path_glob, p.mime_prefix),
                       .active = p.active,
                       .disabled_reason = p.disabled_reason};
  });
}

asio::awaitable<Outcome<void>> set_pipeline_active_body(ApiClient api, std::string space_text,
                                                        std::string pipeline_id, bool active) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  // Only `active` is set, so the same request form serves switching on and switching off.
  model::PipelineRequest request{.active = active};
  // The answer must be the pipeline, although nothing of it is used.
  auto changed = co_await ostravane_apiclient::patch_pipeline(std::move(api), *space,
                                                              std::move(pipeline_id), request);
  if (!changed) co_return failed(changed.error());
  co_return Outcome<void>{};
}

}  // namespace

// The body gets its own copy of the client and owns its strings, so it holds no reference to the
// host's arguments while it runs.
Call<std::vector<FfiAction>> OstravaneCore::actions_for(std::string space_id,
                                                        std::optional<std::string> mime) {
  return spawn_call<std::vector<FfiAction>>(
      *runtime_, actions_for_body(api_, std::move(space_id), std::move(mime)));
}

Call<FfiRun> OstravaneCore::run_action(std::string space_id, std::string node_id,
                                       std::string action, std::optional<std::string> params_json) {
  return spawn_call<FfiRun>(
      *runtime_, run_action_body(api_, std::move(space_id), std::move(node_id), std::move(action),
                                 std::move(params_json)));
}

Call<FfiRun> OstravaneCore::get_run(std::string space_id, std::string run_id) {
  return spawn_call<FfiRun>(*runtime_, get_run_body(api_, std::move(space_id), std::move(run_id)));
}

Call<std::vector<FfiPipeline>> OstravaneCore::pipelines(std::string space_id) {
  return spawn_call<std::vector<FfiPipeline>>(*runtime_, pipelines_body(api_, std::move(space_id)));
}

Call<void> OstravaneCore::set_pipeline_active(std::string space_id, std::string pipeline_id,
                                              bool active) {
  return spawn_call<void>(*runtime_, set_pipeline_active_body(api_, std::move(space_id),
                                                              std::move(pipeline_id), active));
}

}  // namespace ostravane_core
