/*
 * Reads and changes the nodes of a space. A new node is posted to the space's node collection, and
 * the other calls address an existing node through detail::node_path. Creating, updating and
 * deleting all answer with a NodeInfo, so a caller can take the node's state from the answer.
 */
#include "ostravane_apiclient/nodes.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

asio::awaitable<Result<model::NodeInfo>> node(ApiClient api, id::SpaceId space,
                                              id::NodeId node_id) {
  return api.send_json<model::NodeInfo>(Method::Get, detail::node_path(space, node_id));
}

asio::awaitable<Result<model::NodeInfo>> create_node(ApiClient api, id::SpaceId space,
                                                     model::CreateNodeRequest request) {
  return api.send_json<model::NodeInfo>(Method::Post, detail::space_path(space) + "/nodes",
                                        json::to_value(request));
}

asio::awaitable<Result<model::NodeInfo>> delete_node(ApiClient api, id::SpaceId space,
                                                     id::NodeId node_id) {
  // The answer to this DELETE is decoded as a NodeInfo, so an answer without a readable node is an
  // error here, unlike the deletes that go through send_unit.
  return api.send_json<model::NodeInfo>(Method::Delete, detail::node_path(space, node_id));
}

asio::awaitable<Result<model::NodeInfo>> update_node(ApiClient api, id::SpaceId space,
                                                     id::NodeId node_id,
                                                     model::PatchNodeRequest request,
                                                     std::optional<std::uint64_t> if_match) {
  // if_match travels beside the body as an argument of its own and is not part of the JSON.
  return api.send_json<model::NodeInfo>(Method::Patch, detail::node_path(space, node_id),
                                        json::to_value(request), if_match);
}

asio::awaitable<Result<model::FolderSize>> folder_size(ApiClient api, id::SpaceId space,
                                                       id::NodeId node_id) {
  return api.send_json<model::FolderSize>(Method::Get, detail::node_path(space, node_id) + "/size");
}

}  // namespace ostravane_apiclient
