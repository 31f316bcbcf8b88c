#include "ostravane_apiclient/shelf.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

asio::awaitable<Result<model::ShelfItem>> add_to_shelf(ApiClient api, id::SpaceId space,
                                                       model::ShelfRequest request) {
  return api.send_json<model::ShelfItem>(Method::Post, detail::space_path(space) + "/shelf",
                                         json::to_value(request));
}

}  // namespace ostravane_apiclient
