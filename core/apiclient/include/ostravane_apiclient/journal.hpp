#pragma once
// The service's requests for a space's tree: its snapshot in pages and
// the journal of changes after a position.
//
// Each request is a free function over a copy of the client, as every
// request of the service is (core/apiclient/README.md): it formats its
// path, sends its body and decodes the answer; failures are the request
// path's (ApiClient::send).

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/journal.hpp"

namespace ostravane_apiclient {

// GET /v1/spaces/{space}/snapshot?limit={limit}[&cursor={cursor}]
boost::asio::awaitable<Result<ostravane_types::model::SnapshotPage>> snapshot_page(
    ApiClient api, ostravane_types::id::SpaceId space, int limit,
    std::optional<std::string> cursor);

// GET /v1/spaces/{space}/journal?after={after}&limit={limit}
boost::asio::awaitable<Result<ostravane_types::model::JournalPage>> journal_page(
    ApiClient api, ostravane_types::id::SpaceId space, std::uint64_t after, int limit);

}  // namespace ostravane_apiclient
