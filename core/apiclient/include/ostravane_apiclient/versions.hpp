#pragma once
// The service's requests about a node's versions.
//
// Each request is a free function over a copy of the client, as every
// request of the service is (core/apiclient/README.md): it formats its
// path, sends its body and decodes the answer; failures are the request
// path's (ApiClient::send).

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/version.hpp"

namespace ostravane_apiclient {

// GET /v1/spaces/{space}/nodes/{node}/versions
boost::asio::awaitable<Result<std::vector<ostravane_types::model::VersionInfo>>> versions(
    ApiClient api, ostravane_types::id::SpaceId space, ostravane_types::id::NodeId node_id);

// POST /v1/spaces/{space}/nodes/{node}/versions: commits a new version of
// the file; `superseded` in the reply names the save it replaced.
boost::asio::awaitable<Result<ostravane_types::model::CommitVersionResponse>> commit_version(
    ApiClient api, ostravane_types::id::SpaceId space, ostravane_types::id::NodeId node_id,
    ostravane_types::model::CommitVersionRequest request);

}  // namespace ostravane_apiclient
