// The typed service requests: each formats its path (identifiers as their
// plain text, free text through urlencode), turns its request record into a
// JSON body and decodes the answer.

#include "ostravane_apiclient/api_client.hpp"

namespace ostravane_apiclient {

namespace asio = boost::asio;
namespace json = ostravane_types::json;
using namespace ostravane_types::model;
using ostravane_types::hash::ChunkHash;
using ostravane_types::id::NodeId;
using ostravane_types::id::SpaceId;
using ostravane_types::id::VersionId;

namespace {

std::string node_path(const SpaceId& space, const NodeId& node) {
  return "/v1/spaces/" + space.str() + "/nodes/" + node.str();
}

}  // namespace

asio::awaitable<Result<std::vector<Space>>> ApiClient::spaces() const {
  std::string path = "/v1/spaces";
  auto list = co_await send_json<Items<Space>>(Method::Get, std::move(path));
  if (!list) co_return std::unexpected(list.error());
  co_return std::move(list->items);
}

asio::awaitable<Result<Account>> ApiClient::space_plan(SpaceId space) const {
  auto path = "/v1/spaces/" + space.str() + "/plan";
  auto result = co_await send_json<Account>(Method::Get, std::move(path));
  co_return result;
}

asio::awaitable<Result<Page<Notification>>> ApiClient::notifications(
    bool unread, std::optional<std::string> cursor) const {
  std::string path = "/v1/notifications?limit=100&unread=";
  path += unread ? "true" : "false";
  if (cursor) path += "&cursor=" + urlencode(*cursor);
  auto result = co_await send_json<Page<Notification>>(Method::Get, std::move(path));
  co_return result;
}

asio::awaitable<Result<NodeInfo>> ApiClient::node(SpaceId space, NodeId node) const {
  auto path = node_path(space, node);
  auto result = co_await send_json<NodeInfo>(Method::Get, std::move(path));
  co_return result;
}

asio::awaitable<Result<std::vector<VersionInfo>>> ApiClient::versions(SpaceId space,
                                                                      NodeId node) const {
  auto path = node_path(space, node) + "/versions";
  auto list = co_await send_json<Items<VersionInfo>>(Method::Get, std::move(path));
  if (!list) co_return std::unexpected(list.error());
  co_return std::move(list->items);
}

asio::awaitable<Result<NodeInfo>> ApiClient::create_node(SpaceId space,
                                                         CreateNodeRequest request) const {
  std::optional<nlohmann::json> body = json::to_value(request);
  auto path = "/v1/spaces/" + space.str() + "/nodes";
  auto result = co_await send_json<NodeInfo>(Method::Post, std::move(path), std::move(body));
  co_return result;
}

asio::awaitable<Result<NodeInfo>> ApiClient::update_node(SpaceId space, NodeId node,
                                                         PatchNodeRequest request,
                                                         std::optional<std::uint64_t> if_match) const {
  std::optional<nlohmann::json> body = json::to_value(request);
  auto path = node_path(space, node);
  auto response = co_await send(Method::Patch, std::move(path), std::move(body), if_match);
  if (!response) co_return std::unexpected(response.error());
  auto result = co_await decode<NodeInfo>(std::move(*response));
  co_return result;
}

asio::awaitable<Result<ShelfItem>> ApiClient::add_to_shelf(SpaceId space,
                                                            ShelfRequest request) const {
  std::optional<nlohmann::json> body = json::to_value(request);
  auto path = "/v1/spaces/" + space.str() + "/shelf";
  auto result = co_await send_json<ShelfItem>(Method::Post, std::move(path), std::move(body));
  co_return result;
}

asio::awaitable<Result<DownloadTicket>> ApiClient::download_ticket(
    SpaceId space, VersionId version, std::optional<std::string> rendition, bool stream) const {
  DownloadTicketRequest request;
  request.version_id = std::move(version);
  request.rendition = std::move(rendition);
  request.stream = stream;
  std::optional<nlohmann::json> body = json::to_value(request);
  auto path = "/v1/spaces/" + space.str() + "/download-tickets";
  auto result = co_await send_json<DownloadTicket>(Method::Post, std::move(path), std::move(body));
  co_return result;
}

asio::awaitable<Result<NodeInfo>> ApiClient::end_incoming(SpaceId space, NodeId node,
                                                          ChunkHash manifest_hash) const {
  auto path = node_path(space, node) + "/incoming?manifest_hash=" + manifest_hash.to_hex();
  auto result = co_await send_json<NodeInfo>(Method::Delete, std::move(path));
  co_return result;
}

asio::awaitable<Result<void>> ApiClient::revoke_token(std::string token_id) const {
  auto path = "/v1/tokens/" + urlencode(token_id);
  auto result = co_await send_unit(Method::Delete, std::move(path));
  co_return result;
}

asio::awaitable<Result<DesktopStart>> ApiClient::desktop_start(std::string device_name,
                                                               std::string platform,
                                                               bool choose_space) const {
  nlohmann::json body = nlohmann::json::object();
  body["device_name"] = std::move(device_name);
  body["platform"] = std::move(platform);
  body["choose_space"] = choose_space;
  std::string path = "/v1/auth/desktop/start";
  std::optional<std::uint64_t> no_if_match;
  std::optional<std::string> no_bearer;
  auto response = co_await execute(Method::Post, std::move(path), &body, no_if_match, no_bearer);
  if (!response) co_return std::unexpected(response.error());
  auto checked = co_await check(std::move(*response));
  if (!checked) co_return std::unexpected(checked.error());
  auto result = co_await decode<DesktopStart>(std::move(*checked));
  co_return result;
}

}  // namespace ostravane_apiclient
