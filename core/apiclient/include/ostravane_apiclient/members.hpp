#pragma once
// The service's requests about a space's members. (The sync engine's
// refresh_members asks for the list and stores the people it lists.)

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/space.hpp"

namespace ostravane_apiclient {

// GET /v1/spaces/{space}/members
boost::asio::awaitable<Result<std::vector<ostravane_types::model::Member>>> members(
    ApiClient api, ostravane_types::id::SpaceId space);

// POST /v1/spaces/{space}/members with {"email", "role"}
boost::asio::awaitable<Result<ostravane_types::model::Member>> add_member(
    ApiClient api, ostravane_types::id::SpaceId space,
    ostravane_types::model::AddMemberRequest request);

// PATCH /v1/spaces/{space}/members/{user} with {"role"}
boost::asio::awaitable<Result<ostravane_types::model::Member>> set_member_role(
    ApiClient api, ostravane_types::id::SpaceId space, ostravane_types::id::UserId user,
    ostravane_types::model::PatchMemberRequest request);

// DELETE /v1/spaces/{space}/members/{user}; the answer's body is not read.
boost::asio::awaitable<Result<void>> remove_member(ApiClient api,
                                                   ostravane_types::id::SpaceId space,
                                                   ostravane_types::id::UserId user);

}  // namespace ostravane_apiclient
