// The typed service requests: each formats its path (identifiers as their
// plain text, free text through urlencode), turns its request record into a
// JSON body and decodes the answer. Like the request path, each runs on its
// own copy of the client.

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

// The root of every path below that belongs to one space; callers append their own part, starting
// with "/".
std::string space_path(const SpaceId& space) { return "/v1/spaces/" + space.str(); }

std::string node_path(const SpaceId& space, const NodeId& node) {
  return space_path(space) + "/nodes/" + node.str();
}

// GETs an answer of the form {"items": [...]} and returns the items alone, or the error of
// send_json unchanged. The client is taken by value because the members that call this return
// before the request starts: the copy in the coroutine frame keeps the request independent of the
// object they were called on.
template <class T>
asio::awaitable<Result<std::vector<T>>> list(ApiClient self, std::string path) {
  auto page = co_await self.send_json<Items<T>>(Method::Get, std::move(path));
  if (!page) co_return std::unexpected(page.error());
  co_return std::move(page->items);
}

// PATCHes a node and decodes the answer, as two awaits with the error of the first returned before
// the second. Client, path and body are all parameters by value, so they live in the frame until
// the answer is decoded.
asio::awaitable<Result<NodeInfo>> update_node_with(ApiClient self, std::string path,
                                                   nlohmann::json body,
                                                   std::optional<std::uint64_t> if_match) {
  // send takes an optional body, so the JSON is moved into one before the call.
  std::optional<nlohmann::json> sent = std::move(body);
  auto response = co_await self.send(Method::Patch, std::move(path), std::move(sent), if_match);
  if (!response) co_return std::unexpected(response.error());
  auto node = co_await ApiClient::decode<NodeInfo>(std::move(*response));
  co_return node;
}

// Starts a desktop sign-in. It goes through execute rather than send, because the request carries
// no bearer: the caller may have no session yet. The answer then passes through check and decode
// in that order.
asio::awaitable<Result<DesktopStart>> desktop_start_with(ApiClient self, nlohmann::json body) {
  std::string path = "/v1/auth/desktop/start";
  // Both optionals stay empty: there is no version to match and no token to present.
  std::optional<std::uint64_t> no_if_match;
  std::optional<std::string> no_bearer;
  // execute gets a pointer to the body, which is valid across the await because body is a
  // parameter held in this coroutine's frame.
  auto response = co_await self.execute(Method::Post, std::move(path), &body, no_if_match, no_bearer);
  if (!response) co_return std::unexpected(response.error());
  // An answer that check turns down is returned as its error and never reaches decode, so an error
  // body is not read as a DesktopStart.
  auto checked = co_await ApiClient::check(std::move(*response));
  if (!checked) co_return std::unexpected(checked.error());
  auto started = co_await ApiClient::decode<DesktopStart>(std::move(*checked));
  co_return started;
}

}  // namespace

asio::awaitable<Result<std::vector<Space>>> ApiClient::spaces() const {
  return list<Space>(*this, "/v1/spaces");
}

asio::awaitable<Result<Account>> ApiClient::space_plan(SpaceId space) const {
  return send_json<Account>(Method::Get, space_path(space) + "/plan");
}

// Returns one page with the page record around it, so this does not go through list. Without a
// cursor the parameter is left out altogether, not sent empty.
asio::awaitable<Result<Page<Notification>>> ApiClient::notifications(
    bool unread, std::optional<std::string> cursor) const {
  std::string path = "/v1/notifications?limit=100&unread=";
  path += unread ? "true" : "false";
  if (cursor) path += "&cursor=" + urlencode(*cursor);
  return send_json<Page<Notification>>(Method::Get, std::move(path));
}

asio::awaitable<Result<NodeInfo>> ApiClient::node(SpaceId space, NodeId node) const {
  return send_json<NodeInfo>(Method::Get, node_path(space, node));
}

// Versions are listed under their node, while download_ticket names a version by its id in the
// body, under the space alone.
asio::awaitable<Result<std::vector<VersionInfo>>> ApiClient::versions(SpaceId space,
                                                                      NodeId node) const {
  return list<VersionInfo>(*this, node_path(space, node) + "/versions");
}

asio::awaitable<Result<NodeInfo>> ApiClient::create_node(SpaceId space,
                                                         CreateNodeRequest request) const {
  return send_json<NodeInfo>(Method::Post, space_path(space) + "/nodes", json::to_value(request));
}

// The path and the JSON are built here, before the request starts; update_node_with then works on
// its own copies, so neither this client nor the request record has to outlive the call.
asio::awaitable<Result<NodeInfo>> ApiClient::update_node(SpaceId space, NodeId node,
                                                         PatchNodeRequest request,
                                                         std::optional<std::uint64_t> if_match) const {
  return update_node_with(*this, node_path(space, node), json::to_value(request), if_match);
}

asio::awaitable<Result<ShelfItem>> ApiClient::add_to_shelf(SpaceId space,
                                                            ShelfRequest request) const {
  return send_json<ShelfItem>(Method::Post, space_path(space) + "/shelf", json::to_value(request));
}

// The path names only the space; the version, the rendition and the stream flag travel in the
// body. A rendition that was not given stays an empty optional in the request record.
asio::awaitable<Result<DownloadTicket>> ApiClient::download_ticket(
    SpaceId space, VersionId version, std::optional<std::string> rendition, bool stream) const {
  DownloadTicketRequest request;
  request.version_id = std::move(version);
  request.rendition = std::move(rendition);
  request.stream = stream;
  return send_json<DownloadTicket>(Method::Post, space_path(space) + "/download-tickets",
                                   json::to_value(request));
}

asio::awaitable<Result<NodeInfo>> ApiClient::end_incoming(SpaceId space, NodeId node,
                                                          ChunkHash manifest_hash) const {
  // The manifest hash goes in the query, since this DELETE sends no body. Its hex digits need no
  // encoding.
  return send_json<NodeInfo>(Method::Delete, node_path(space, node) +
                                                 "/incoming?manifest_hash=" + manifest_hash.to_hex());
}

asio::awaitable<Result<void>> ApiClient::revoke_token(std::string token_id) const {
  // One path segment: "/" as %2F, and a space as %20 (a "+" in a path is a
  // plus sign, not a space).
  return send_unit(Method::Delete, "/v1/tokens/" + urlencode_path_segment(token_id));
}

asio::awaitable<Result<DesktopStart>> ApiClient::desktop_start(std::string device_name,
                                                               std::string platform,
                                                               bool choose_space) const {
  // Keys go out sorted: choose_space, device_name, platform.
  nlohmann::json body = nlohmann::json::object();
  body["device_name"] = std::move(device_name);
  body["platform"] = std::move(platform);
  body["choose_space"] = choose_space;
  // desktop_start_with receives a copy of the client and the finished body, so nothing it awaits
  // on refers back to this object.
  return desktop_start_with(*this, std::move(body));
}

}  // namespace ostravane_apiclient
