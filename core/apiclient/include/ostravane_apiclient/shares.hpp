#pragma once
// The service's requests about a space's share links.

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/share.hpp"

namespace ostravane_apiclient {

// GET /v1/spaces/{space}/shares: every share, revoked ones included.
boost::asio::awaitable<Result<std::vector<ostravane_types::model::Share>>> shares(
    ApiClient api, ostravane_types::id::SpaceId space);

// POST /v1/spaces/{space}/shares: the link's URL comes only in this answer.
boost::asio::awaitable<Result<ostravane_types::model::CreateShareResponse>> create_share(
    ApiClient api, ostravane_types::id::SpaceId space,
    ostravane_types::model::CreateShareRequest request);

// DELETE /v1/spaces/{space}/shares/{share}; the answer's body is not read.
boost::asio::awaitable<Result<void>> revoke_share(ApiClient api, ostravane_types::id::SpaceId space,
                                                  ostravane_types::id::ShareId share);

}  // namespace ostravane_apiclient
