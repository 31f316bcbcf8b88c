#pragma once
// What the sources of every resource's requests share: the names they
// use, the paths of the resources they nest in, and the read of a list
// answer. Internal to the component.

#include <optional>
#include <string>
#include <string_view>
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

// The service's plain-text ids (runs, pipelines, comments, shelf items) as
// one path segment: form-encoded (a space as "+", "/" as "%2F"), and a lone
// "." or ".." written "%2E" or "%2E%2E", so that the request can only reach
// the record it names.
inline std::string segment(std::string_view id) {
  if (id == ".") return "%2E";
  if (id == "..") return "%2E%2E";
  return urlencode(id);
}

// The whole answer body of an authorised request, as text.
inline asio::awaitable<Result<std::string>> send_for_text(
    ApiClient api, Method method, std::string path,
    std::optional<nlohmann::json> body = std::nullopt) {
  auto response = co_await api.send(method, std::move(path), std::move(body));
  if (!response) co_return std::unexpected(response.error());
  auto text = co_await response->bytes();
  co_return text;
}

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

// `method` with `body`, answered by {"items": [...]}: the items.
template <class T>
asio::awaitable<Result<std::vector<T>>> send_items(ApiClient api, Method method, std::string path,
                                                   nlohmann::json body) {
  auto page = co_await api.send_json<model::Items<T>>(method, std::move(path), std::move(body));
  if (!page) co_return std::unexpected(page.error());
  co_return std::move(page->items);
}

}  // namespace detail
}  // namespace ostravane_apiclient
