#pragma once
// The service's assistant requests.
//
// Each request is a free function over a copy of the client, as every
// request of the service is (core/apiclient/README.md): it formats its
// path, sends its body and decodes the answer; failures are the request
// path's (ApiClient::send).

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_types/id.hpp"

namespace ostravane_apiclient {

// POST /v1/ai/chat with the conversation as `body`: the reply's head, its
// events left to read as they stream (ApiClient::send_streamed; the caller
// bounds the waits).
boost::asio::awaitable<Result<Response>> ai_chat(ApiClient api, nlohmann::json body);

// GET /v1/ai/models: the answer as it came, for the caller's loose read.
boost::asio::awaitable<Result<nlohmann::json>> ai_models(ApiClient api);

}  // namespace ostravane_apiclient
