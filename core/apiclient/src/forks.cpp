/*
 * Lists and creates forks of a space, shows what a fork has changed, and applies such changes. A
 * fork is itself addressed as a space, with an id of its own: the first two functions take the id
 * of the space that is forked, the last two the id of the fork.
 */
#include "ostravane_apiclient/forks.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

asio::awaitable<Result<std::vector<model::Space>>> forks(ApiClient api, id::SpaceId space) {
  return detail::get_items<model::Space>(std::move(api), detail::space_path(space) + "/forks");
}

asio::awaitable<Result<model::Space>> create_fork(ApiClient api, id::SpaceId space,
                                                  model::ForkRequest request) {
  return api.send_json<model::Space>(Method::Post, detail::space_path(space) + "/forks",
                                     json::to_value(request));
}

asio::awaitable<Result<std::vector<model::ForkChange>>> fork_changes(ApiClient api,
                                                                     id::SpaceId fork) {
  return detail::get_items<model::ForkChange>(std::move(api),
                                              detail::space_path(fork) + "/fork/changes");
}

asio::awaitable<Result<std::vector<model::ForkApplied>>> apply_fork(
    ApiClient api, id::SpaceId fork, model::ApplyForkRequest request) {
  // Applying answers with a list, one of ForkApplied items, so this POST goes through send_items
  // where create_fork reads a single object.
  return detail::send_items<model::ForkApplied>(std::move(api), Method::Post,
                                                detail::space_path(fork) + "/fork/apply",
                                                json::to_value(request));
}

}  // namespace ostravane_apiclient
