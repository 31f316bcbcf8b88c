#pragma once
// The service's requests that hand out block gateway tickets: the upload
// session and the download ticket of an upload still in flight.
//
// Each request is a free function over a copy of the client: it formats
// its path, sends its body and decodes the answer; failures are the
// request path's (ApiClient::send).

#include "ostravane_apiclient/api_client.hpp"

#include "ostravane_types/id.hpp"
#include "ostravane_types/model/transfer.hpp"

#include <boost/asio/awaitable.hpp>

namespace ostravane_apiclient {

// POST /v1/spaces/{space}/upload-sessions with {"hashes": [...]}: the
// chunks the service lacks, a ticket and the gateway's URL.
boost::asio::awaitable<Result<ostravane_types::model::UploadSession>> upload_session(
    ApiClient api, ostravane_types::id::SpaceId space,
    ostravane_types::model::UploadSessionRequest request);

// POST /v1/spaces/{space}/nodes/{node}/incoming/download-ticket, no body:
// the ticket and manifest of a teammate's upload in flight; not found when
// none is.
boost::asio::awaitable<Result<ostravane_types::model::DownloadTicket>> incoming_download_ticket(
    ApiClient api, ostravane_types::id::SpaceId space, ostravane_types::id::NodeId node);

}  // namespace ostravane_apiclient
