// Forks: listing and creating a space's forks, a fork's changes, and
// applying them back to the space it came from.

#include "ops.hpp"
#include "ostravane_apiclient/forks.hpp"
#include "ostravane_core/team_texts.hpp"
#include "ostravane_types/model/fork.hpp"
#include "ostravane_types/model/space.hpp"

namespace ostravane_core {

using namespace detail;

namespace {

// Carries fork requests to the service in two layers. The public methods at the bottom hand a
// coroutine body to spawn_call on the runtime; the body parses the space id, awaits one client
// call, and either returns its error through failed or converts the reply to Ffi records. Creating
// a fork also refreshes the local spaces through the engine. The bodies take their arguments by
// value, because an awaitable may run after the public method and its parameters are gone.
asio::awaitable<Outcome<std::vector<FfiFork>>> forks_body(ApiClient api, std::string space_text) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  auto listed = co_await ostravane_apiclient::forks(std::move(api), *space);
  if (!listed) co_return failed(listed.error());
  co_return map_list(*listed, [](const model::Space& s) { return fork(s); });
}

// Takes the engine rather than a client because it needs both: the client for the request and the
// engine for the refresh after it. The shared pointer held by the coroutine keeps the engine alive
// across both waits.
asio::awaitable<Outcome<FfiFork>> create_fork_body(std::shared_ptr<SyncEngine> engine,
                                                   std::string space_text, std::string name,
                                                   std::optional<std::string> path) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  // An empty path is not sent: it forks the whole space, as no path does.
  model::ForkRequest request{.name = std::move(name), .path = path.value_or("")};
  // A copy of the client, given away by the next call; the engine itself stays whole for the
  // refresh below.
  ApiClient api = engine->api();
  auto made = co_await ostravane_apiclient::create_fork(std::move(api), *space, std::move(request));
  if (!made) co_return failed(made.error());
  // The fork is among the local spaces from now on. A failed refresh is
  // the call's error although the fork exists on the service.
  auto refreshing = ostravane_sync::refresh_spaces(engine);
  auto refreshed = co_await std::move(refreshing);
  if (!refreshed) co_return failed(refreshed.error());
  // Built from the service's reply to the create call, not read back from the refreshed spaces.
  co_return fork(*made);
}

// The id is the fork's own, not that of the space it came from.
asio::awaitable<Outcome<std::vector<FfiForkChange>>> fork_changes_body(ApiClient api,
                                                                       std::string space_text) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  auto listed = co_await ostravane_apiclient::fork_changes(std::move(api), *space);
  if (!listed) co_return failed(listed.error());
  co_return map_list(*listed, [](const model::ForkChange& c) { return change(c); });
}

// The paths, force and dry_run go to the service as given, an empty list included; nothing is
// decided here. No refresh of the local spaces follows, unlike after a create.
asio::awaitable<Outcome<std::vector<FfiForkChange>>> apply_fork_body(ApiClient api,
                                                                     std::string space_text,
                                                                     std::vector<std::string> paths,
                                                                     bool force, bool dry_run) {
  OSTRAVANE_CO_TRY(space, sid(space_text));
  model::ApplyForkRequest request{.paths = std::move(paths), .force = force, .dry_run = dry_run};
  auto applied =
      co_await ostravane_apiclient::apply_fork(std::move(api), *space, std::move(request));
  // This covers a failure of the call as a whole. An entry's own error travels inside the list
  // below, so a successful call still has to be read entry by entry.
  if (!applied) co_return failed(applied.error());
  co_return map_list(
      *applied, [](const model::ForkApplied& a) { return change(a.change, a.result, a.error); });
}

}  // namespace

Call<std::vector<FfiFork>> OstravaneCore::forks(std::string space_id) {
  return spawn_call<std::vector<FfiFork>>(*runtime_, forks_body(api_, std::move(space_id)));
}

Call<FfiFork> OstravaneCore::create_fork(std::string space_id, std::string name,
                                         std::optional<std::string> path) {
  return spawn_call<FfiFork>(
      *runtime_, create_fork_body(engine_, std::move(space_id), std::move(name), std::move(path)));
}

Call<std::vector<FfiForkChange>> OstravaneCore::fork_changes(std::string fork_space_id) {
  return spawn_call<std::vector<FfiForkChange>>(*runtime_,
                                                fork_changes_body(api_, std::move(fork_space_id)));
}

Call<std::vector<FfiForkChange>> OstravaneCore::apply_fork(std::string fork_space_id,
                                                           std::vector<std::string> paths,
                                                           bool force, bool dry_run) {
  return spawn_call<std::vector<FfiForkChange>>(
      *runtime_, apply_fork_body(api_, std::move(fork_space_id), std::move(paths), force, dry_run));
}

}  // namespace ostravane_core
