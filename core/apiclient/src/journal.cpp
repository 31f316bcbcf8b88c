/*
 * Fetches a space's snapshot and its journal one page per call; the caller drives the paging, by
 * cursor for the snapshot and by sequence number for the journal.
 */
#include "ostravane_apiclient/journal.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

asio::awaitable<Result<model::SnapshotPage>> snapshot_page(ApiClient api, id::SpaceId space,
                                                           int limit,
                                                           std::optional<std::string> cursor) {
  std::string path = detail::space_path(space) + "/snapshot?limit=" + std::to_string(limit);
  // Encoded because a cursor may hold characters with a meaning in a query: "a+b&c" is sent as
  // "a%2Bb%26c".
  if (cursor) path += "&cursor=" + urlencode(*cursor);
  return api.send_json<model::SnapshotPage>(Method::Get, std::move(path));
}

asio::awaitable<Result<model::JournalPage>> journal_page(ApiClient api, id::SpaceId space,
                                                         std::uint64_t after, int limit) {
  std::string path = detail::space_path(space) + "/journal?after=" + std::to_string(after) +
                     "&limit=" + std::to_string(limit);
  return api.send_json<model::JournalPage>(Method::Get, std::move(path));
}

}  // namespace ostravane_apiclient
