#include "ostravane_apiclient/versions.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

asio::awaitable<Result<std::vector<model::VersionInfo>>> versions(ApiClient api, id::SpaceId space,
                                                                  id::NodeId node_id) {
  return detail::get_items<model::VersionInfo>(std::move(api),
                                               detail::node_path(space, node_id) + "/versions");
}

}  // namespace ostravane_apiclient
