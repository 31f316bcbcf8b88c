/*
 * Searches by text, optionally narrowed to one space and one kind. search_target builds the path
 * and query as a plain string, and search sends it and returns the hits.
 */
#include "ostravane_apiclient/search.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

// With query "a b", no space, kind "x/y" and limit 20 the target is
// "/v1/search?q=a+b&limit=20&type=x%2Fy". Note that kind is sent under the name type.
std::string search_target(std::string_view query, const std::optional<id::SpaceId>& space,
                          const std::optional<std::string>& kind, std::uint32_t limit) {
  std::string target = "/v1/search?q=" + urlencode(query) + "&limit=" + std::to_string(limit);
  if (space) target += "&space=" + space->str();
  if (kind) target += "&type=" + urlencode(*kind);
  return target;
}

asio::awaitable<Result<std::vector<model::SearchHit>>> search(ApiClient api, std::string query,
                                                              std::optional<id::SpaceId> space,
                                                              std::optional<std::string> kind,
                                                              std::uint32_t limit) {
  return detail::get_items<model::SearchHit>(std::move(api),
                                             search_target(query, space, kind, limit));
}

}  // namespace ostravane_apiclient
