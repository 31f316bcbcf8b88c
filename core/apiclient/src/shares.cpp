/*
 * Lists, creates and revokes the shares of a space, all under the space's "/shares" path.
 */
#include "ostravane_apiclient/shares.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

asio::awaitable<Result<std::vector<model::Share>>> shares(ApiClient api, id::SpaceId space) {
  return detail::get_items<model::Share>(std::move(api), detail::space_path(space) + "/shares");
}

// The answer is a CreateShareResponse, a different record from the Share that the listing returns,
// so the two cannot be used interchangeably.
asio::awaitable<Result<model::CreateShareResponse>> create_share(
    ApiClient api, id::SpaceId space, model::CreateShareRequest request) {
  return api.send_json<model::CreateShareResponse>(
      Method::Post, detail::space_path(space) + "/shares", json::to_value(request));
}

asio::awaitable<Result<void>> revoke_share(ApiClient api, id::SpaceId space, id::ShareId share) {
  return api.send_unit(Method::Delete, detail::space_path(space) + "/shares/" + share.str());
}

}  // namespace ostravane_apiclient
