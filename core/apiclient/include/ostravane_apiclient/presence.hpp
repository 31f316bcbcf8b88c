#pragma once
// The service's requests about who is at work in a space.
//
// Each request is a free function over a copy of the client, as every
// request of the service is (core/apiclient/README.md): it formats its
// path, sends its body and decodes the answer; failures are the request
// path's (ApiClient::send).

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/presence.hpp"

namespace ostravane_apiclient {

// GET /v1/spaces/{space}/presence
boost::asio::awaitable<Result<std::vector<ostravane_types::model::Presence>>> presence(
    ApiClient api, ostravane_types::id::SpaceId space);

// POST /v1/spaces/{space}/presence with {"node_id", "state"}: this person's
// state on the node, as the service now records it.
boost::asio::awaitable<Result<ostravane_types::model::Presence>> report_presence(
    ApiClient api, ostravane_types::id::SpaceId space, ostravane_types::id::NodeId node,
    ostravane_types::model::PresenceState state);

}  // namespace ostravane_apiclient
