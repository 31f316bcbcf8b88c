#pragma once
// The service's search of names, metadata, comments and meaning.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/search_hit.hpp"

namespace ostravane_apiclient {

// The target of a search: "/v1/search?q={query}&limit={limit}", then
// "&space={space}" and "&type={kind}" when given; the query and the kind
// form-encoded, the space id as its text.
std::string search_target(std::string_view query,
                          const std::optional<ostravane_types::id::SpaceId>& space,
                          const std::optional<std::string>& kind, std::uint32_t limit);

// GET search_target(...): the hits in the service's order.
boost::asio::awaitable<Result<std::vector<ostravane_types::model::SearchHit>>> search(
    ApiClient api, std::string query, std::optional<ostravane_types::id::SpaceId> space,
    std::optional<std::string> kind, std::uint32_t limit);

}  // namespace ostravane_apiclient
