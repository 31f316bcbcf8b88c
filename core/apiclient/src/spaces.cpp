#include "ostravane_apiclient/spaces.hpp"

#include "paths.hpp"

namespace ostravane_apiclient {

namespace asio = boost::asio;
using namespace ostravane_types::model;
using ostravane_types::id::SpaceId;

asio::awaitable<Result<std::vector<Space>>> spaces(ApiClient api) {
  return detail::get_items<Space>(std::move(api), "/v1/spaces");
}

asio::awaitable<Result<Account>> space_plan(ApiClient api, SpaceId space) {
  return api.send_json<Account>(Method::Get, detail::space_path(space) + "/plan");
}

}  // namespace ostravane_apiclient
