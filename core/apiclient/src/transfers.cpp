/*
 * Covers the requests around moving file content: upload sessions, download tickets, and the
 * record of content still on its way to a node. That record has one path, the node's "/incoming":
 * it is announced with POST, its progress is reported with PATCH and it is ended with DELETE.
 * Progress and end name the manifest by its hash, so both need the hash of the manifest that was
 * announced.
 */
#include "ostravane_apiclient/transfers.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

asio::awaitable<Result<model::DownloadTicket>> download_ticket(ApiClient api, id::SpaceId space,
                                                               id::VersionId version,
                                                               std::optional<std::string> rendition,
                                                               bool stream) {
  model::DownloadTicketRequest request;
  request.version_id = std::move(version);
  request.rendition = std::move(rendition);
  request.stream = stream;
  return api.send_json<model::DownloadTicket>(
      Method::Post, detail::space_path(space) + "/download-tickets", json::to_value(request));
}

asio::awaitable<Result<model::NodeInfo>> end_incoming(
    ApiClient api, id::SpaceId space, id::NodeId node_id,
    ostravane_types::hash::ChunkHash manifest_hash) {
  // This DELETE has no body, so the hash goes in the query, as hex that needs no encoding.
  return api.send_json<model::NodeInfo>(
      Method::Delete,
      detail::node_path(space, node_id) + "/incoming?manifest_hash=" + manifest_hash.to_hex());
}

asio::awaitable<Result<model::UploadSession>> upload_session(ApiClient api, id::SpaceId space,
                                                             model::UploadSessionRequest request) {
  return api.send_json<model::UploadSession>(
      Method::Post, detail::space_path(space) + "/upload-sessions", json::to_value(request));
}

// The node alone identifies the content, so the POST carries no body; download_ticket, by
// contrast, sends a version id.
asio::awaitable<Result<model::DownloadTicket>> incoming_download_ticket(ApiClient api,
                                                                        id::SpaceId space,
                                                                        id::NodeId node_id) {
  return api.send_json<model::DownloadTicket>(
      Method::Post, detail::node_path(space, node_id) + "/incoming/download-ticket");
}

asio::awaitable<Result<void>> announce_incoming(ApiClient api, id::SpaceId space,
                                                id::NodeId node_id,
                                                ostravane_types::manifest::Manifest manifest,
                                                std::optional<std::string> mime) {
  // The body has both keys in every case: a missing mime is sent as null, not left out. Both
  // branches are spelled as JSON values because the conditional needs one common type.
  nlohmann::json body = {{"manifest", json::to_value(manifest)},
                         {"mime", mime ? nlohmann::json(*mime) : nlohmann::json(nullptr)}};
  return api.send_unit(Method::Post, detail::node_path(space, node_id) + "/incoming",
                       std::move(body));
}

asio::awaitable<Result<void>> report_incoming(ApiClient api, id::SpaceId space, id::NodeId node_id,
                                              ostravane_types::hash::ChunkHash manifest_hash,
                                              std::uint64_t done_bytes) {
  // done_bytes is sent as given; it is not compared with the size of the manifest or with an
  // earlier report.
  nlohmann::json body = {{"done_bytes", done_bytes}, {"manifest_hash", manifest_hash.to_hex()}};
  return api.send_unit(Method::Patch, detail::node_path(space, node_id) + "/incoming",
                       std::move(body));
}

}  // namespace ostravane_apiclient
