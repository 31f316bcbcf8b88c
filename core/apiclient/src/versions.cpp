#include "ostravane_apiclient/versions.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

asio::awaitable<Result<std::vector<model::VersionInfo>>> versions(ApiClient api, id::SpaceId space,
                                                                  id::NodeId node_id) {
  return detail::get_items<model::VersionInfo>(std::move(api),
                                               detail::node_path(space, node_id) + "/versions");
}

asio::awaitable<Result<model::CommitVersionResponse>> commit_version(
    ApiClient api, id::SpaceId space, id::NodeId node_id, model::CommitVersionRequest request) {
  return api.send_json<model::CommitVersionResponse>(
      Method::Post, detail::node_path(space, node_id) + "/versions", json::to_value(request));
}

}  // namespace ostravane_apiclient
