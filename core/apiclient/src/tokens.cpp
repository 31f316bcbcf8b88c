#include "ostravane_apiclient/tokens.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

asio::awaitable<Result<model::CreatedToken>> derive_token(ApiClient api,
                                                          model::DeriveTokenRequest request) {
  return api.send_json<model::CreatedToken>(Method::Post, "/v1/token/derive",
                                            json::to_value(request));
}

asio::awaitable<Result<std::vector<model::TokenInfo>>> tokens(ApiClient api) {
  return detail::get_items<model::TokenInfo>(std::move(api), "/v1/tokens");
}

asio::awaitable<Result<void>> revoke_token(ApiClient api, std::string token_id) {
  // One path segment: "/" as %2F, and a space as %20 (a "+" in a path is a
  // plus sign, not a space).
  return api.send_unit(Method::Delete, "/v1/tokens/" + urlencode_path_segment(token_id));
}

}  // namespace ostravane_apiclient
