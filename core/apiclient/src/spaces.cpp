#include "ostravane_apiclient/spaces.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

asio::awaitable<Result<std::vector<model::Space>>> spaces(ApiClient api) {
  return detail::get_items<model::Space>(std::move(api), "/v1/spaces");
}

asio::awaitable<Result<model::Account>> space_plan(ApiClient api, id::SpaceId space) {
  return api.send_json<model::Account>(Method::Get, detail::space_path(space) + "/plan");
}

}  // namespace ostravane_apiclient
