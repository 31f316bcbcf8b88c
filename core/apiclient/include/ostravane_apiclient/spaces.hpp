#pragma once
// The service's requests about spaces as wholes.
//
// Each request is a free function over a copy of the client, as every
// request of the service is (core/apiclient/README.md): it formats its
// path, sends its body and decodes the answer; failures are the request
// path's (ApiClient::send).

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/account.hpp"
#include "ostravane_types/model/space.hpp"

namespace ostravane_apiclient {

// GET /v1/spaces
boost::asio::awaitable<Result<std::vector<ostravane_types::model::Space>>> spaces(ApiClient api);

// GET /v1/spaces/{space}/plan
boost::asio::awaitable<Result<ostravane_types::model::Account>> space_plan(
    ApiClient api, ostravane_types::id::SpaceId space);

// POST /v1/spaces: the space made.
boost::asio::awaitable<Result<ostravane_types::model::Space>> create_space(
    ApiClient api, ostravane_types::model::CreateSpaceRequest request);

// PATCH /v1/spaces/{space}: the space as it is now.
boost::asio::awaitable<Result<ostravane_types::model::Space>> patch_space(
    ApiClient api, ostravane_types::id::SpaceId space,
    ostravane_types::model::PatchSpaceRequest request);

}  // namespace ostravane_apiclient
