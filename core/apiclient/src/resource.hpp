#pragma once
// What the sources of every resource's requests share: the names they
// use, the paths of the resources they nest in, and the read of a list
// answer. Internal to the component.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/envelope.hpp"

namespace ostravane_apiclient {

namespace asio = boost::asio;
namespace id = ostravane_types::id;
namespace json = ostravane_types::json;
namespace model = ostravane_types::model;

namespace detail {

// Identifiers go into paths as their plain text; free text through
// urlencode (or urlencode_path_segment for a whole segment).
inline std::string space_path(const id::SpaceId& space) { return "/v1/spaces/" + space.str(); }

inline std::string node_path(const id::SpaceId& space, const id::NodeId& node) {
  return space_path(space) + "/nodes/" + node.str();
}

// GET `path`, answered by {"items": [...]}: the items.
template <class T>
asio::awaitable<Result<std::vector<T>>> get_items(ApiClient api, std::string path) {
  auto page = co_await api.send_json<model::Items<T>>(Method::Get, std::move(path));
  if (!page) co_return std::unexpected(page.error());
  co_return std::move(page->items);
}

}  // namespace detail
}  // namespace ostravane_apiclient
