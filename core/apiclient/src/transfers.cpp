#include "ostravane_apiclient/transfers.hpp"

namespace ostravane_apiclient {

namespace asio = boost::asio;
namespace model = ostravane_types::model;

asio::awaitable<Result<model::UploadSession>> upload_session(ApiClient api,
                                                             ostravane_types::id::SpaceId space,
                                                             model::UploadSessionRequest request) {
  return api.send_json<model::UploadSession>(Method::Post,
                                             "/v1/spaces/" + space.str() + "/upload-sessions",
                                             ostravane_types::json::to_value(request));
}

asio::awaitable<Result<model::DownloadTicket>> incoming_download_ticket(
    ApiClient api, ostravane_types::id::SpaceId space, ostravane_types::id::NodeId node) {
  return api.send_json<model::DownloadTicket>(
      Method::Post,
      "/v1/spaces/" + space.str() + "/nodes/" + node.str() + "/incoming/download-ticket");
}

}  // namespace ostravane_apiclient
