/*
 * Asks the service for a new block ticket each time a provider's renew() is called. Each renew()
 * hands copies of the provider's fields to a free coroutine, so the request does not read the
 * provider again while it runs. The coroutine sends one request, and ticket_of reduces the reply
 * to the gateway URL and the ticket. Nothing is kept between calls: two renewals make two
 * requests.
 */
#include "ostravane_sync/tickets.hpp"

#include "ostravane_apiclient/transfers.hpp"

namespace ostravane_sync {

namespace asio = boost::asio;
namespace model = ostravane_types::model;
using ostravane_apiclient::ApiClient;
using ostravane_types::id::NodeId;
using ostravane_types::id::SpaceId;
using ostravane_types::id::VersionId;

namespace {

// Works for a reply type that has blockgw_url and ticket, so uploads and downloads share it; an
// error passes through unchanged.
template <class Reply>
Result<BlockTicket> ticket_of(Result<Reply> reply) {
  if (!reply) return std::unexpected(reply.error());
  return BlockTicket{std::move(reply->blockgw_url), std::move(reply->ticket)};
}

asio::awaitable<Result<BlockTicket>> renew_for(ApiClient api, SpaceId space,
                                               std::optional<VersionId> version,
                                               std::optional<std::string> rendition) {
  // The version picks the direction: without one the ticket comes from an upload session, and the
  // rendition is ignored.
  if (!version) {
    // An empty list: the reply's list of missing chunks is of no use here.
    ostravane_types::model::UploadSessionRequest nothing;
    auto session =
        co_await ostravane_apiclient::upload_session(api, std::move(space), std::move(nothing));
    co_return ticket_of(std::move(session));
  }
  auto ticket = co_await ostravane_apiclient::download_ticket(
      api, std::move(space), std::move(*version), std::move(rendition), false);
  co_return ticket_of(std::move(ticket));
}

asio::awaitable<Result<BlockTicket>> renew_incoming(ApiClient api, SpaceId space, NodeId node) {
  auto ticket = co_await ostravane_apiclient::incoming_download_ticket(api, std::move(space),
                                                                       std::move(node));
  co_return ticket_of(std::move(ticket));
}

}  // namespace

asio::awaitable<Result<BlockTicket>> ApiTicketProvider::renew() {
  return renew_for(api_, space_, version_, rendition_);
}

asio::awaitable<Result<BlockTicket>> IncomingTicketProvider::renew() {
  return renew_incoming(api_, space_, node_);
}

std::shared_ptr<TicketProvider> provider(ApiClient api, SpaceId space,
                                         std::optional<VersionId> version) {
  return std::make_shared<ApiTicketProvider>(std::move(api), std::move(space), std::move(version),
                                             std::nullopt);
}

// The version is not optional here, so renew() takes the download branch and asks for this kind.
std::shared_ptr<TicketProvider> rendition_provider(ApiClient api, SpaceId space, VersionId version,
                                                   std::string kind) {
  return std::make_shared<ApiTicketProvider>(std::move(api), std::move(space), std::move(version),
                                             std::move(kind));
}

}  // namespace ostravane_sync
