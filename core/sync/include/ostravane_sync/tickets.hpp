#pragma once
// The sync engine's block ticket providers: when the gateway refuses a
// ticket, the block client asks one of these for a fresh one, and each asks
// the service anew (nothing is cached; the block client makes sure that one
// refused ticket is renewed once).

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_blockclient/ticket.hpp"
#include "ostravane_types/id.hpp"

namespace ostravane_sync {

using ostravane_blockclient::BlockTicket;
using ostravane_blockclient::TicketProvider;
using ostravane_types::Result;

// Tickets for a version's download (POST …/download-tickets with
// "version_id"), a rendition's ("version_id" and "rendition"), or uploads
// (no version: POST …/upload-sessions with an empty list of hashes, which
// asks for nothing but a ticket). Only the reply's ticket and gateway URL
// are kept.
class ApiTicketProvider final : public TicketProvider {
 public:
  ApiTicketProvider(ostravane_apiclient::ApiClient api, ostravane_types::id::SpaceId space,
                    std::optional<ostravane_types::id::VersionId> version,
                    std::optional<std::string> rendition)
      : api_(std::move(api)),
        space_(std::move(space)),
        version_(std::move(version)),
        rendition_(std::move(rendition)) {}

  boost::asio::awaitable<Result<BlockTicket>> renew() override;

 private:
  ostravane_apiclient::ApiClient api_;
  ostravane_types::id::SpaceId space_;
  std::optional<ostravane_types::id::VersionId> version_;
  std::optional<std::string> rendition_;
};

// Tickets for reading a teammate's upload still in flight (POST
// …/nodes/{node}/incoming/download-ticket); not found once the upload is
// withdrawn or done.
class IncomingTicketProvider final : public TicketProvider {
 public:
  IncomingTicketProvider(ostravane_apiclient::ApiClient api, ostravane_types::id::SpaceId space,
                         ostravane_types::id::NodeId node)
      : api_(std::move(api)), space_(std::move(space)), node_(std::move(node)) {}

  boost::asio::awaitable<Result<BlockTicket>> renew() override;

 private:
  ostravane_apiclient::ApiClient api_;
  ostravane_types::id::SpaceId space_;
  ostravane_types::id::NodeId node_;
};

// The provider of a version's download or reader, or of uploads (no version).
std::shared_ptr<TicketProvider> provider(ostravane_apiclient::ApiClient api,
                                         ostravane_types::id::SpaceId space,
                                         std::optional<ostravane_types::id::VersionId> version);

// The provider of one rendition's download.
std::shared_ptr<TicketProvider> rendition_provider(ostravane_apiclient::ApiClient api,
                                                   ostravane_types::id::SpaceId space,
                                                   ostravane_types::id::VersionId version,
                                                   std::string kind);

}  // namespace ostravane_sync
