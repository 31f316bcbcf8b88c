#include "ostravane_apiclient/versions.hpp"

#include "paths.hpp"

namespace ostravane_apiclient {

namespace asio = boost::asio;
using ostravane_types::id::NodeId;
using ostravane_types::id::SpaceId;
using ostravane_types::model::VersionInfo;

asio::awaitable<Result<std::vector<VersionInfo>>> versions(ApiClient api, SpaceId space,
                                                           NodeId node_id) {
  return detail::get_items<VersionInfo>(std::move(api),
                                        detail::node_path(space, node_id) + "/versions");
}

}  // namespace ostravane_apiclient
