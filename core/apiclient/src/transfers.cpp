#include "ostravane_apiclient/transfers.hpp"

#include "paths.hpp"

namespace ostravane_apiclient {

namespace asio = boost::asio;
namespace json = ostravane_types::json;
using namespace ostravane_types::model;
using ostravane_types::hash::ChunkHash;
using ostravane_types::id::NodeId;
using ostravane_types::id::SpaceId;
using ostravane_types::id::VersionId;

asio::awaitable<Result<DownloadTicket>> download_ticket(ApiClient api, SpaceId space,
                                                        VersionId version,
                                                        std::optional<std::string> rendition,
                                                        bool stream) {
  DownloadTicketRequest request;
  request.version_id = std::move(version);
  request.rendition = std::move(rendition);
  request.stream = stream;
  return api.send_json<DownloadTicket>(Method::Post, detail::space_path(space) + "/download-tickets",
                                       json::to_value(request));
}

asio::awaitable<Result<NodeInfo>> end_incoming(ApiClient api, SpaceId space, NodeId node_id,
                                               ChunkHash manifest_hash) {
  return api.send_json<NodeInfo>(Method::Delete, detail::node_path(space, node_id) +
                                                     "/incoming?manifest_hash=" +
                                                     manifest_hash.to_hex());
}

}  // namespace ostravane_apiclient
