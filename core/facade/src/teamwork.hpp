#pragma once
// What the teamwork operations (comments, actions, forks, the shelf) share:
// their ids in request paths, and answers read as text.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_types/id.hpp"

namespace ostravane_core::detail {

// The service's plain-text ids (runs, pipelines, comments, shelf items) as
// one path segment: form-encoded (a space as "+", "/" as "%2F"), and a lone
// "." or ".." written "%2E" or "%2E%2E", so that the request can only reach
// the record it names.
inline std::string segment(std::string_view id) {
  if (id == ".") return "%2E";
  if (id == "..") return "%2E%2E";
  return ostravane_apiclient::urlencode(id);
}

inline std::string space_path(const ostravane_types::id::SpaceId& space) {
  return "/v1/spaces/" + space.str();
}

// The authorised request's whole answer body as text.
boost::asio::awaitable<ostravane_types::Result<std::string>> send_for_text(
    ostravane_apiclient::ApiClient api, ostravane_apiclient::Method method, std::string path,
    std::optional<nlohmann::json> body = std::nullopt);

}  // namespace ostravane_core::detail
