/*
 * Lets concurrent tasks share one ticket: reads and renewals both take the holder's mutex, which
 * stays locked during the provider call.
 */
#include "ostravane_blockclient/ticket.hpp"

namespace ostravane_blockclient {

std::ostream& operator<<(std::ostream& os, const BlockTicket& t) {
  return os << "BlockTicket{url: " << t.url << ", ticket: <redacted>}";
}

boost::asio::awaitable<BlockTicket> current_ticket(std::shared_ptr<TicketHolder> holder) {
  auto guard = co_await holder->mutex_.lock();
  co_return holder->ticket_;
}

boost::asio::awaitable<Result<BlockTicket>> renew_ticket(std::shared_ptr<TicketHolder> holder,
                                                         std::string refused) {
  auto guard = co_await holder->mutex_.lock();
  // If ten tasks were refused the same ticket, the first success replaces it and the rest return
  // that one. A failed renewal leaves the old ticket in place.
  if (holder->ticket_.ticket != refused) co_return holder->ticket_;
  auto fresh = co_await holder->provider_->renew();
  if (!fresh) co_return std::unexpected(fresh.error());
  holder->ticket_ = std::move(*fresh);
  co_return holder->ticket_;
}

}  // namespace ostravane_blockclient
