/*
 * Posts a diagnostics report, with the caller's JSON as the body unchanged.
 */
#include "ostravane_apiclient/diagnostics.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

asio::awaitable<Result<void>> send_report(ApiClient api, nlohmann::json body) {
  return api.send_unit(Method::Post, "/v1/diagnostics/reports", std::move(body));
}

}  // namespace ostravane_apiclient
