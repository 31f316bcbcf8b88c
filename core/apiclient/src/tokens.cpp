#include "ostravane_apiclient/tokens.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

asio::awaitable<Result<void>> revoke_token(ApiClient api, std::string token_id) {
  // One path segment: "/" as %2F, and a space as %20 (a "+" in a path is a
  // plus sign, not a space).
  return api.send_unit(Method::Delete, "/v1/tokens/" + urlencode_path_segment(token_id));
}

}  // namespace ostravane_apiclient
