#pragma once
// What the request functions of every resource share: the paths of the
// resources they nest in, and the read of a list answer.

#include "ostravane_apiclient/api_client.hpp"

#include "ostravane_types/id.hpp"
#include "ostravane_types/model/envelope.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace ostravane_apiclient::detail {

// Identifiers go into paths as their plain text; free text through
// urlencode (or urlencode_path_segment for a whole segment).
inline std::string space_path(const ostravane_types::id::SpaceId& space) {
  return "/v1/spaces/" + space.str();
}

inline std::string node_path(const ostravane_types::id::SpaceId& space,
                             const ostravane_types::id::NodeId& node) {
  return space_path(space) + "/nodes/" + node.str();
}

// GET `path`, answered by {"items": [...]}: the items.
template <class T>
boost::asio::awaitable<Result<std::vector<T>>> get_items(ApiClient api, std::string path) {
  auto page = co_await api.send_json<ostravane_types::model::Items<T>>(Method::Get, std::move(path));
  if (!page) co_return std::unexpected(page.error());
  co_return std::move(page->items);
}

}  // namespace ostravane_apiclient::detail
