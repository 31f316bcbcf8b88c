#pragma once
// The service's requests about a space's nodes (files and folders).
//
// Each request is a free function over a copy of the client, as every
// request of the service is (core/apiclient/README.md): it formats its
// path, sends its body and decodes the answer; failures are the request
// path's (ApiClient::send).

#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/node.hpp"

namespace ostravane_apiclient {

// GET /v1/spaces/{space}/nodes/{node}
boost::asio::awaitable<Result<ostravane_types::model::NodeInfo>> node(
    ApiClient api, ostravane_types::id::SpaceId space, ostravane_types::id::NodeId node_id);

// POST /v1/spaces/{space}/nodes
boost::asio::awaitable<Result<ostravane_types::model::NodeInfo>> create_node(
    ApiClient api, ostravane_types::id::SpaceId space,
    ostravane_types::model::CreateNodeRequest request);

// DELETE /v1/spaces/{space}/nodes/{node}: the node as it was removed.
boost::asio::awaitable<Result<ostravane_types::model::NodeInfo>> delete_node(
    ApiClient api, ostravane_types::id::SpaceId space, ostravane_types::id::NodeId node_id);

// PATCH /v1/spaces/{space}/nodes/{node}; `if_match` (the node's meta_rev)
// goes out as If-Match, the only request that sends one.
boost::asio::awaitable<Result<ostravane_types::model::NodeInfo>> update_node(
    ApiClient api, ostravane_types::id::SpaceId space, ostravane_types::id::NodeId node_id,
    ostravane_types::model::PatchNodeRequest request, std::optional<std::uint64_t> if_match);

// GET /v1/spaces/{space}/nodes/{node}/size: what lies under the node.
boost::asio::awaitable<Result<ostravane_types::model::FolderSize>> folder_size(
    ApiClient api, ostravane_types::id::SpaceId space, ostravane_types::id::NodeId node_id);

}  // namespace ostravane_apiclient
