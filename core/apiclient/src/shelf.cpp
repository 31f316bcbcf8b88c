/*
 * Lists, adds and removes the shelf items of a space. Item ids are plain strings here, not typed
 * ids, so removal has to encode them.
 */
#include "ostravane_apiclient/shelf.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

asio::awaitable<Result<std::vector<model::ShelfItem>>> shelf(ApiClient api, id::SpaceId space) {
  return detail::get_items<model::ShelfItem>(std::move(api), detail::space_path(space) + "/shelf");
}

asio::awaitable<Result<model::ShelfItem>> add_to_shelf(ApiClient api, id::SpaceId space,
                                                       model::ShelfRequest request) {
  return api.send_json<model::ShelfItem>(Method::Post, detail::space_path(space) + "/shelf",
                                         json::to_value(request));
}

asio::awaitable<Result<void>> remove_from_shelf(ApiClient api, id::SpaceId space,
                                                std::string item_id) {
  // Without segment, an id of ".." could resolve to the space's own path and aim the DELETE there;
  // it goes out as "%2E%2E" instead.
  return api.send_unit(Method::Delete,
                       detail::space_path(space) + "/shelf/" + detail::segment(item_id));
}

}  // namespace ostravane_apiclient
