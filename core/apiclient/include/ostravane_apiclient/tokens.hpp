#pragma once
// The service's requests about the signed-in person's access tokens.
//
// Each request is a free function over a copy of the client, as every
// request of the service is (core/apiclient/README.md): it formats its
// path, sends its body and decodes the answer; failures are the request
// path's (ApiClient::send).

#include <string>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"

namespace ostravane_apiclient {

// DELETE /v1/tokens/{id} with the id as one encoded path segment; any 2xx
// succeeds, the body is not read.
boost::asio::awaitable<Result<void>> revoke_token(ApiClient api, std::string token_id);

}  // namespace ostravane_apiclient
