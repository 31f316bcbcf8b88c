#include "ostravane_apiclient/nodes.hpp"

#include "paths.hpp"

namespace ostravane_apiclient {

namespace asio = boost::asio;
namespace json = ostravane_types::json;
using namespace ostravane_types::model;
using ostravane_types::id::NodeId;
using ostravane_types::id::SpaceId;

asio::awaitable<Result<NodeInfo>> node(ApiClient api, SpaceId space, NodeId node_id) {
  return api.send_json<NodeInfo>(Method::Get, detail::node_path(space, node_id));
}

asio::awaitable<Result<NodeInfo>> create_node(ApiClient api, SpaceId space,
                                              CreateNodeRequest request) {
  return api.send_json<NodeInfo>(Method::Post, detail::space_path(space) + "/nodes",
                                 json::to_value(request));
}

asio::awaitable<Result<NodeInfo>> update_node(ApiClient api, SpaceId space, NodeId node_id,
                                              PatchNodeRequest request,
                                              std::optional<std::uint64_t> if_match) {
  return api.send_json<NodeInfo>(Method::Patch, detail::node_path(space, node_id),
                                 json::to_value(request), if_match);
}

}  // namespace ostravane_apiclient
