#pragma once
// Block tickets: the gateway's base URL and the short-lived ticket every
// gateway request carries, with the provider that issues a fresh one.
//
// SECRETS. A ticket is a credential: it goes into the query of gateway
// requests and nowhere else. It never appears in a log line or an error
// text; the stream operator leaves it out.

#include <memory>
#include <ostream>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ostravane_runtime/sync.hpp"
#include "ostravane_types/error.hpp"

namespace ostravane_blockclient {

using ostravane_types::CoreError;
using ostravane_types::Result;

struct BlockTicket {
  std::string url;     // the gateway's base URL, used as given
  std::string ticket;  // secret
  bool operator==(const BlockTicket&) const = default;
};

// "BlockTicket{url: …, ticket: <redacted>}"
std::ostream& operator<<(std::ostream& os, const BlockTicket& t);

// Issues a fresh ticket when the gateway refused the current one.
class TicketProvider {
 public:
  virtual ~TicketProvider() = default;
  // The provider must outlive the operation.
  virtual boost::asio::awaitable<Result<BlockTicket>> renew() = 0;
};

// The ticket in force for one download, upload or chunk source, and its
// provider. Every attempt reads the ticket afresh; a renewal replaces it.
class TicketHolder {
 public:
  TicketHolder(BlockTicket ticket, std::shared_ptr<TicketProvider> provider)
      : ticket_(std::move(ticket)), provider_(std::move(provider)) {}

 private:
  friend boost::asio::awaitable<BlockTicket> current_ticket(std::shared_ptr<TicketHolder>);
  friend boost::asio::awaitable<Result<BlockTicket>> renew_ticket(std::shared_ptr<TicketHolder>,
                                                                  std::string);
  // Held to copy the ticket, and across a renewal: transfers that want the
  // ticket meanwhile wait for the fresh one.
  ostravane_runtime::AsyncMutex mutex_;
  BlockTicket ticket_;
  std::shared_ptr<TicketProvider> provider_;
};

// A copy of the ticket in force (waiting behind a renewal in progress).
boost::asio::awaitable<BlockTicket> current_ticket(std::shared_ptr<TicketHolder> holder);

// Replaces the ticket the gateway refused. When the holder's ticket is no
// longer `refused`, someone renewed it already: that one is returned and
// the provider is not asked, so refusals of one ticket cause one renewal.
// A failed renewal keeps the old ticket and returns the provider's error.
boost::asio::awaitable<Result<BlockTicket>> renew_ticket(std::shared_ptr<TicketHolder> holder,
                                                         std::string refused);

}  // namespace ostravane_blockclient
