#pragma once
// The service's requests about forks: a space's forks, a fork's changes
// and applying them back.
//
// Each request is a free function over a copy of the client, as every
// request of the service is (core/apiclient/README.md): it formats its
// path, sends its body and decodes the answer; failures are the request
// path's (ApiClient::send).

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/fork.hpp"
#include "ostravane_types/model/space.hpp"

namespace ostravane_apiclient {

// GET /v1/spaces/{space}/forks
boost::asio::awaitable<Result<std::vector<ostravane_types::model::Space>>> forks(
    ApiClient api, ostravane_types::id::SpaceId space);

// POST /v1/spaces/{space}/forks: the new fork.
boost::asio::awaitable<Result<ostravane_types::model::Space>> create_fork(
    ApiClient api, ostravane_types::id::SpaceId space, ostravane_types::model::ForkRequest request);

// GET /v1/spaces/{fork}/fork/changes
boost::asio::awaitable<Result<std::vector<ostravane_types::model::ForkChange>>> fork_changes(
    ApiClient api, ostravane_types::id::SpaceId fork);

// POST /v1/spaces/{fork}/fork/apply: each change with its result.
boost::asio::awaitable<Result<std::vector<ostravane_types::model::ForkApplied>>> apply_fork(
    ApiClient api, ostravane_types::id::SpaceId fork,
    ostravane_types::model::ApplyForkRequest request);

}  // namespace ostravane_apiclient
