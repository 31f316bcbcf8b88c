// Spaces, plans and organisations.

#include "ops.hpp"
#include "ostravane_apiclient/orgs.hpp"
#include "ostravane_apiclient/spaces.hpp"

namespace ostravane_core {

using namespace detail;

namespace {

// The space's local row once the space list is the service's again.
asio::awaitable<Outcome<FfiSpace>> refreshed_row(std::shared_ptr<SyncEngine> engine,
                                                 id::SpaceId space, bool pull) {
  // The refresh has to come before the row is read: a space just made, or a name just changed,
  // reaches the local row through it. A failed refresh ends the call instead of giving the old
  // row.
  auto refreshing = ostravane_sync::refresh_spaces(engine);
  auto refreshed = co_await std::move(refreshing);
  if (!refreshed) co_return failed(refreshed.error());
  // A pull is asked for only after creating a space, whose contents are not held locally yet. A
  // rename changes just the space's own row, so it goes without.
  if (pull) {
    auto pulling = ostravane_sync::pull(engine, space);
    auto pulled = co_await std::move(pulling);
    if (!pulled) co_return failed(pulled.error());
  }
  auto row = engine->space(space);
  if (!row) co_return failed(row.error());
  co_return convert::space(*row);
}

// The service's answer supplies only the new id; the host gets the local row, read after the
// refresh and the pull. An error from those later steps does not mean that the space was not
// created.
asio::awaitable<Outcome<FfiSpace>> create_space_body(std::shared_ptr<SyncEngine> engine,
                                                     std::string name) {
  model::CreateSpaceRequest request{.name = std::move(name)};
  auto made = co_await ostravane_apiclient::create_space(engine->api(), std::move(request));
  if (!made) co_return failed(made.error());
  auto row = co_await refreshed_row(engine, made->id, true);
  co_return row;
}

// As with creation, the new name is returned from the refreshed local row and not from the answer
// to the patch.
asio::awaitable<Outcome<FfiSpace>> rename_space_body(std::shared_ptr<SyncEngine> engine,
                                                     std::string space_text, std::string name) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  model::PatchSpaceRequest request{.name = std::move(name)};
  auto renamed =
      co_await ostravane_apiclient::patch_space(engine->api(), *space, std::move(request));
  if (!renamed) co_return failed(renamed.error());
  auto row = co_await refreshed_row(engine, *space, false);
  co_return row;
}

asio::awaitable<Outcome<FfiPlan>> space_plan_body(ApiClient api, std::string space_text) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  auto plan = co_await ostravane_apiclient::space_plan(std::move(api), *space);
  if (!plan) co_return failed(plan.error());
  co_return convert::plan(*plan);
}

asio::awaitable<Outcome<std::vector<FfiPlan>>> space_plans_body(ApiClient api) {
  // The client is copied here and not moved, since the loop below needs it for each space.
  auto spaces = co_await ostravane_apiclient::spaces(api);
  if (!spaces) co_return failed(spaces.error());
  std::vector<FfiPlan> plans;
  plans.reserve(spaces->size());
  for (const auto& space : *spaces) {
    // Plans are asked for one after the other, so four spaces take five requests with the list.
    // The first failure ends the whole call, and the plans gathered so far are dropped; the host
    // gets all of them or an error. Without spaces the result is an empty list.
    auto plan = co_await ostravane_apiclient::space_plan(api, space.id);
    if (!plan) co_return failed(plan.error());
    plans.push_back(convert::plan(*plan));
  }
  co_return plans;
}

// One request is enough, as the owner is read from each listed space.
asio::awaitable<Outcome<std::vector<FfiSpaceOwner>>> space_owners_body(ApiClient api) {
  auto spaces = co_await ostravane_apiclient::spaces(std::move(api));
  if (!spaces) co_return failed(spaces.error());
  co_return map_list(*spaces, convert::owner);
}

asio::awaitable<Outcome<std::vector<FfiOrg>>> orgs_body(ApiClient api) {
  auto orgs = co_await ostravane_apiclient::orgs(std::move(api));
  if (!orgs) co_return failed(orgs.error());
  co_return map_list(*orgs, convert::org);
}

// Organisations are converted straight from the service's answer, with no refresh of local rows as
// there is for spaces.
asio::awaitable<Outcome<FfiOrg>> create_org_body(ApiClient api, std::string name) {
  auto org = co_await ostravane_apiclient::create_org(std::move(api), std::move(name));
  if (!org) co_return failed(org.error());
  co_return convert::org(*org);
}

// The organisation's id is passed on as text without parsing, so judging a malformed one is left
// to the request.
asio::awaitable<Outcome<FfiOrg>> rename_org_body(ApiClient api, std::string org_id,
                                                 std::string name) {
  auto org =
      co_await ostravane_apiclient::rename_org(std::move(api), std::move(org_id), std::move(name));
  if (!org) co_return failed(org.error());
  co_return convert::org(*org);
}

}  // namespace

// Creating and renaming a space take the engine because they bring the local rows up to date; the
// plan, owner and organisation calls below need only the API client.
Call<FfiSpace> OstravaneCore::create_space(std::string name) {
  return spawn_call<FfiSpace>(*runtime_, create_space_body(engine_, std::move(name)));
}

Call<FfiSpace> OstravaneCore::rename_space(std::string space_id, std::string name) {
  return spawn_call<FfiSpace>(*runtime_,
                              rename_space_body(engine_, std::move(space_id), std::move(name)));
}

Call<FfiPlan> OstravaneCore::space_plan(std::string space_id) {
  return spawn_call<FfiPlan>(*runtime_, space_plan_body(api_, std::move(space_id)));
}

Call<std::vector<FfiPlan>> OstravaneCore::space_plans() {
  return spawn_call<std::vector<FfiPlan>>(*runtime_, space_plans_body(api_));
}

Call<std::vector<FfiSpaceOwner>> OstravaneCore::space_owners() {
  return spawn_call<std::vector<FfiSpaceOwner>>(*runtime_, space_owners_body(api_));
}

Call<std::vector<FfiOrg>> OstravaneCore::orgs() {
  return spawn_call<std::vector<FfiOrg>>(*runtime_, orgs_body(api_));
}

Call<FfiOrg> OstravaneCore::create_org(std::string name) {
  return spawn_call<FfiOrg>(*runtime_, create_org_body(api_, std::move(name)));
}

Call<FfiOrg> OstravaneCore::rename_org(std::string org_id, std::string name) {
  return spawn_call<FfiOrg>(*runtime_, rename_org_body(api_, std::move(org_id), std::move(name)));
}

}  // namespace ostravane_core
