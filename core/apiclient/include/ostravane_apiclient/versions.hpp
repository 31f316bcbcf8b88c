#pragma once
// The service's requests about a node's versions.
//
// Each request is a free function over a copy of the client, as every
// request of the service is (core/apiclient/README.md): it formats its
// path, sends its body and decodes the answer; failures are the request
// path's (ApiClient::send).

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/sidecar.hpp"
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

// PUT /v1/spaces/{space}/versions/{version}/label with {"label": text};
// an empty text clears the name.
boost::asio::awaitable<Result<ostravane_types::model::VersionInfo>> label_version(
    ApiClient api, ostravane_types::id::SpaceId space, ostravane_types::id::VersionId version,
    std::string label);

// POST /v1/spaces/{space}/versions/{version}/restore, no body: the old
// version becomes a new head version.
boost::asio::awaitable<Result<ostravane_types::model::CommitVersionResponse>> restore_version(
    ApiClient api, ostravane_types::id::SpaceId space, ostravane_types::id::VersionId version);

// GET /v1/spaces/{space}/versions/{a}/compare/{b}
boost::asio::awaitable<Result<ostravane_types::model::VersionCompare>> compare_versions(
    ApiClient api, ostravane_types::id::SpaceId space, ostravane_types::id::VersionId a,
    ostravane_types::id::VersionId b);

// GET /v1/spaces/{space}/versions/{version}/sidecars
boost::asio::awaitable<Result<std::vector<ostravane_types::model::Sidecar>>> sidecars(
    ApiClient api, ostravane_types::id::SpaceId space, ostravane_types::id::VersionId version);

}  // namespace ostravane_apiclient
