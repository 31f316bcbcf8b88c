#include "ostravane_apiclient/shelf.hpp"

#include "paths.hpp"

namespace ostravane_apiclient {

namespace asio = boost::asio;
namespace json = ostravane_types::json;
using ostravane_types::id::SpaceId;
using ostravane_types::model::ShelfItem;
using ostravane_types::model::ShelfRequest;

asio::awaitable<Result<ShelfItem>> add_to_shelf(ApiClient api, SpaceId space,
                                                ShelfRequest request) {
  return api.send_json<ShelfItem>(Method::Post, detail::space_path(space) + "/shelf",
                                  json::to_value(request));
}

}  // namespace ostravane_apiclient
