#pragma once
// The service's requests about a space's team shelf.
//
// Each request is a free function over a copy of the client, as every
// request of the service is (core/apiclient/README.md): it formats its
// path, sends its body and decodes the answer; failures are the request
// path's (ApiClient::send).

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/shelf.hpp"

namespace ostravane_apiclient {

// GET /v1/spaces/{space}/shelf
boost::asio::awaitable<Result<std::vector<ostravane_types::model::ShelfItem>>> shelf(
    ApiClient api, ostravane_types::id::SpaceId space);

// POST /v1/spaces/{space}/shelf
boost::asio::awaitable<Result<ostravane_types::model::ShelfItem>> add_to_shelf(
    ApiClient api, ostravane_types::id::SpaceId space,
    ostravane_types::model::ShelfRequest request);

// DELETE /v1/spaces/{space}/shelf/{item}, the item's id as one encoded
// segment; the answer's body is not read.
boost::asio::awaitable<Result<void>> remove_from_shelf(ApiClient api,
                                                       ostravane_types::id::SpaceId space,
                                                       std::string item_id);

}  // namespace ostravane_apiclient
