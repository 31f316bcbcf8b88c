// Forks: listing and creating a space's forks, a fork's changes, and
// applying them back to the space it came from.

#include "ops.hpp"
#include "ostravane_core/team_texts.hpp"
#include "ostravane_types/model/envelope.hpp"
#include "ostravane_types/model/fork.hpp"
#include "ostravane_types/model/space.hpp"
#include "teamwork.hpp"

namespace ostravane_core {

using namespace detail;

namespace {

using ostravane_apiclient::Method;

asio::awaitable<Outcome<std::vector<FfiFork>>> forks_body(ApiClient api, std::string space_text) {
  auto space = sid(space_text);
  if (!space) co_return std::unexpected(space.error());
  std::string path = space_path(*space) + "/forks";
  auto listed = co_await api.send_json<model::Items<model::Space>>(Method::Get, std::move(path));
  if (!listed) co_return failed<std::vector<FfiFork>>(listed.error());
  co_return map_list(listed->items, [](const model::Space& s) { return fork(s); });
}

asio::awaitable<Outcome<FfiFork>> create_fork_body(std::shared_ptr<SyncEngine> engine,
                                                   std::string space_text, std::string name,
                                                   std::optional<std::string> path) {
  auto space = sid(space_text);
  if (!space) co_return std::unexpected(space.error());
  // An empty path is not sent: it forks the whole space, as no path does.
  model::ForkRequest request{.name = std::move(name), .path = path.value_or("")};
  std::string target = space_path(*space) + "/forks";
  nlohmann::json sent = ostravane_types::json::to_value(request);
  ApiClient api = engine->api();
  auto made =
      co_await api.send_json<model::Space>(Method::Post, std::move(target), std::move(sent));
  if (!made) co_return failed<FfiFork>(made.error());
  // The fork is among the local spaces from now on. A failed refresh is
  // the call's error although the fork exists on the service.
  auto refreshed = co_await engine->refresh_spaces();
  if (!refreshed) co_return failed<FfiFork>(refreshed.error());
  co_return fork(*made);
}

asio::awaitable<Outcome<std::vector<FfiForkChange>>> fork_changes_body(ApiClient api,
                                                                       std::string space_text) {
  auto space = sid(space_text);
  if (!space) co_return std::unexpected(space.error());
  std::string path = space_path(*space) + "/fork/changes";
  auto listed =
      co_await api.send_json<model::Items<model::ForkChange>>(Method::Get, std::move(path));
  if (!listed) co_return failed<std::vector<FfiForkChange>>(listed.error());
  co_return map_list(listed->items, [](const model::ForkChange& c) { return change(c); });
}

asio::awaitable<Outcome<std::vector<FfiForkChange>>> apply_fork_body(
    ApiClient api, std::string space_text, std::vector<std::string> paths, bool force,
    bool dry_run) {
  auto space = sid(space_text);
  if (!space) co_return std::unexpected(space.error());
  model::ApplyForkRequest request{.paths = std::move(paths), .force = force, .dry_run = dry_run};
  std::string path = space_path(*space) + "/fork/apply";
  nlohmann::json sent = ostravane_types::json::to_value(request);
  auto applied = co_await api.send_json<model::Items<model::ForkApplied>>(
      Method::Post, std::move(path), std::move(sent));
  if (!applied) co_return failed<std::vector<FfiForkChange>>(applied.error());
  co_return map_list(applied->items, [](const model::ForkApplied& a) {
    return change(a.change, a.result, a.error);
  });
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
