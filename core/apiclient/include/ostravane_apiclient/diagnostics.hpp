#pragma once
// The service's requests for its operators: failure reports.
//
// Each request is a free function over a copy of the client, as every
// request of the service is (core/apiclient/README.md): it formats its
// path, sends its body and decodes the answer; failures are the request
// path's (ApiClient::send).

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_types/id.hpp"

namespace ostravane_apiclient {

// POST /v1/diagnostics/reports with the report as `body`; the answer's body
// is not read.
boost::asio::awaitable<Result<void>> send_report(ApiClient api, nlohmann::json body);

}  // namespace ostravane_apiclient
