#pragma once
// The service's requests about moving file contents: download tickets,
// upload sessions, and uploads in flight (their tickets, the withdrawal of
// their announcement).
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
#include "ostravane_types/hash.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/manifest.hpp"
#include "ostravane_types/model/node.hpp"
#include "ostravane_types/model/transfer.hpp"

namespace ostravane_apiclient {

// POST /v1/spaces/{space}/download-tickets
boost::asio::awaitable<Result<ostravane_types::model::DownloadTicket>> download_ticket(
    ApiClient api, ostravane_types::id::SpaceId space, ostravane_types::id::VersionId version,
    std::optional<std::string> rendition, bool stream);

// POST /v1/spaces/{space}/upload-sessions with {"hashes": [...]}: the
// chunks the service lacks, a ticket and the gateway's URL.
boost::asio::awaitable<Result<ostravane_types::model::UploadSession>> upload_session(
    ApiClient api, ostravane_types::id::SpaceId space,
    ostravane_types::model::UploadSessionRequest request);

// POST /v1/spaces/{space}/nodes/{node}/incoming/download-ticket, no body:
// the ticket and manifest of a teammate's upload in flight; not found when
// none is.
boost::asio::awaitable<Result<ostravane_types::model::DownloadTicket>> incoming_download_ticket(
    ApiClient api, ostravane_types::id::SpaceId space, ostravane_types::id::NodeId node_id);

// DELETE /v1/spaces/{space}/nodes/{node}/incoming?manifest_hash={hash}:
// withdraws the announcement of an upload that stops without a new version.
boost::asio::awaitable<Result<ostravane_types::model::NodeInfo>> end_incoming(
    ApiClient api, ostravane_types::id::SpaceId space, ostravane_types::id::NodeId node_id,
    ostravane_types::hash::ChunkHash manifest_hash);

// POST /v1/spaces/{space}/nodes/{node}/incoming with {"manifest", "mime"}:
// tells teammates that this content is on its way.
boost::asio::awaitable<Result<void>> announce_incoming(ApiClient api,
                                                       ostravane_types::id::SpaceId space,
                                                       ostravane_types::id::NodeId node_id,
                                                       ostravane_types::manifest::Manifest manifest,
                                                       std::optional<std::string> mime);

// PATCH /v1/spaces/{space}/nodes/{node}/incoming with {"done_bytes",
// "manifest_hash"}: how much of an announced upload has been sent; the
// reply is dropped unread.
boost::asio::awaitable<Result<void>> report_incoming(ApiClient api,
                                                     ostravane_types::id::SpaceId space,
                                                     ostravane_types::id::NodeId node_id,
                                                     ostravane_types::hash::ChunkHash manifest_hash,
                                                     std::uint64_t done_bytes);

}  // namespace ostravane_apiclient
