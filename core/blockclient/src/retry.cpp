// The policy every chunk transfer runs under: which refusals are retried,
// renewed or final, and the loop that applies it.

#include "ostravane_blockclient/block_client.hpp"
#include "ostravane_log/log.hpp"

namespace ostravane_blockclient {

namespace asio = boost::asio;

namespace {

// Statuses without an entry, such as 509, yield nullptr, which status_text turns into the bare
// number.
const char* reason_phrase(std::uint16_t status) {
  switch (status) {
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return nullptr;
  }
}

// Takes its arguments by value so the coroutine frame owns them across every suspension. It ends
// on a value, a Fail, an exhausted retry budget, a failed renewal or a second Renew.
template <class T>
asio::awaitable<Result<T>> retry_loop(BlockClient self, std::shared_ptr<TicketHolder> holder,
                                      AttemptFn<T> attempt) {
  std::uint32_t attempts = 0;
  bool renewed = false;
  for (;;) {
    // Read afresh each round, so a ticket renewed by another task on the same holder is picked up
    // here.
    BlockTicket ticket = co_await current_ticket(holder);
    Attempt<T> outcome = co_await attempt(ticket);
    if (auto* value = std::get_if<T>(&outcome)) co_return std::move(*value);
    Setback& setback = std::get<Setback>(outcome);
    switch (setback.kind) {
      case Setback::Kind::Retry: {
        ++attempts;
        // Only Retry setbacks count: with max_attempts at 3, the third one returns its error after
        // two sleeps. A renewal uses up none of them.
        if (attempts >= self.max_attempts) co_return std::unexpected(std::move(setback.error));
        // Doubles per retry: a base of 100 ms gives 100, 200, 400. The exponent stops at 30, which
        // keeps the shift within 64 bits however many attempts are allowed.
        auto delay =
            self.retry_base * (std::uint64_t{1} << std::min<std::uint32_t>(attempts - 1, 30));
        if (ostravane_log::enabled(ostravane_log::Level::debug, kLogTarget)) {
          auto shown = std::to_string(delay.count()) + "ms";
          auto why = setback.error.to_string();
          ostravane_log::debug(kLogTarget, "retrying block transfer",
                               {{"delay", shown}, {"error", why}});
        }
        co_await self.runtime().clock().sleep(delay);
        break;
      }
      case Setback::Kind::Renew: {
        // One renewal per call. The flag survives Retry rounds, so a later 401 is final even if
        // other setbacks came between.
        if (renewed) {
          co_return std::unexpected(
              CoreError::unauthorized("block gateway rejected a fresh ticket"));
        }
        renewed = true;
        // Hands over the refused ticket's text, by which renew_ticket tells whether the holder has
        // already moved on. The next round starts without a delay.
        auto fresh = co_await renew_ticket(holder, std::move(ticket.ticket));
        if (!fresh) co_return std::unexpected(fresh.error());
        break;
      }
      case Setback::Kind::Fail:
        co_return std::unexpected(std::move(setback.error));
    }
  }
}

}  // namespace

std::string status_text(std::uint16_t status) {
  auto phrase = reason_phrase(status);
  return phrase ? std::to_string(status) + " " + phrase : std::to_string(status);
}

// An empty result means the status alone settles nothing: for a 404, say, refusal() goes on to
// read the body and builds a final error.
std::optional<Setback> classify(std::uint16_t status) {
  if (status == 401) return Setback::renew();
  if (status == 429 || (status >= 500 && status <= 599)) {
    return Setback::retry(CoreError::server(status, "blockgw", status_text(status)));
  }
  return std::nullopt;
}

// Not a coroutine itself: the client is copied into retry_loop's frame, so the returned awaitable
// does not depend on this object.
template <class T>
asio::awaitable<Result<T>> BlockClient::with_retry(std::shared_ptr<TicketHolder> holder,
                                                   AttemptFn<T> attempt) const {
  return retry_loop<T>(*this, std::move(holder), std::move(attempt));
}

// The template body lives in this source file, so each result type used elsewhere needs an
// instantiation here.
template asio::awaitable<Result<Bytes>> BlockClient::with_retry<Bytes>(
    std::shared_ptr<TicketHolder>, AttemptFn<Bytes>) const;
template asio::awaitable<Result<std::monostate>> BlockClient::with_retry<std::monostate>(
    std::shared_ptr<TicketHolder>, AttemptFn<std::monostate>) const;

}  // namespace ostravane_blockclient
