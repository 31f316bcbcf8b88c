#pragma once
// The service's requests about the signed-in person's access tokens.
//
// Each request is a free function over a copy of the client, as every
// request of the service is (core/apiclient/README.md): it formats its
// path, sends its body and decodes the answer; failures are the request
// path's (ApiClient::send).

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_types/model/token.hpp"

namespace ostravane_apiclient {

// POST /v1/token/derive: a new token of this person's, its secret shown
// once.
boost::asio::awaitable<Result<ostravane_types::model::CreatedToken>> derive_token(
    ApiClient api, ostravane_types::model::DeriveTokenRequest request);

// GET /v1/tokens: this person's tokens, the secrets left out.
boost::asio::awaitable<Result<std::vector<ostravane_types::model::TokenInfo>>> tokens(
    ApiClient api);

// DELETE /v1/tokens/{id} with the id as one encoded path segment; any 2xx
// succeeds, the body is not read.
boost::asio::awaitable<Result<void>> revoke_token(ApiClient api, std::string token_id);

}  // namespace ostravane_apiclient
