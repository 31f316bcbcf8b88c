// Everything that speaks to the transport: the requests of one attempt,
// the paced body read and the reading of a refusal.

#include <deque>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_blockclient/block_client.hpp"
#include "ostravane_cache/buffers.hpp"
#include "ostravane_runtime/select.hpp"
#include "ostravane_types/json.hpp"

namespace ostravane_blockclient {

namespace asio = boost::asio;
using ostravane_http::Method;
using ostravane_http::Request;
using ostravane_http::Response;

namespace {

// A send or body read that failed: the cancelled kind ends the transfer,
// anything else is a network failure worth another attempt.
Setback transport_setback(const CoreError& e) {
  auto failure = ostravane_http::transport_failure(e);
  if (failure.kind() == CoreError::Kind::Cancelled) return Setback::fail(std::move(failure));
  return Setback::retry(std::move(failure));
}

// The final error of a refusal: its body (at most the client's error-body
// cap, 1 MiB) read as the service's error envelope. Gateways may echo the
// request's URL: the texts lose every URL query, and with it the ticket.
asio::awaitable<CoreError> final_error(Response response) {
  std::optional<ostravane_types::error::ErrorBody> envelope;
  auto body = co_await response.error_body();
  if (body) {
    if (auto parsed = ostravane_types::json::read<ostravane_types::error::ErrorEnvelope>(*body)) {
      envelope =
          ostravane_types::error::ErrorBody{ostravane_http::redact_urls(parsed->error.code),
                                            ostravane_http::redact_urls(parsed->error.message)};
    }
  }
  co_return CoreError::from_http(response.status(), envelope);
}

asio::awaitable<Setback> refusal(Response response) {
  if (auto setback = classify(response.status())) co_return std::move(*setback);
  CoreError error = co_await final_error(std::move(response));
  co_return Setback::fail(std::move(error));
}

bool is_success(std::uint16_t status) { return status >= 200 && status < 300; }

CoreError failed_verification(const ChunkHash& hash) {
  return CoreError::integrity("chunk " + hash.to_hex() + " failed verification");
}

bool verified(const Bytes& body, const ChunkRef& chunk) {
  return body.size() == chunk.len &&
         ChunkHash::of(std::span(body.data(), body.size())) == chunk.hash;
}

}  // namespace

Result<void> within_largest_chunk(const ChunkRef& chunk) {
  auto bounded = ostravane_types::manifest::check_chunk_len(chunk);
  if (!bounded) return std::unexpected(CoreError::integrity(std::move(bounded.error())));
  return {};
}

namespace {

// Runs one attempt under the client's attempt limit, which grows by the
// time `paced_bytes` need at the current download cap.
template <class T>
asio::awaitable<Attempt<T>> limited(BlockClient self, std::uint64_t paced_bytes,
                                    asio::awaitable<Attempt<T>> work) {
  if (self.attempt_limit <= Clock::duration::zero()) {
    Attempt<T> outcome = co_await std::move(work);
    co_return outcome;
  }
  auto limit = self.attempt_limit +
               self.limits()->download.span(paced_bytes).value_or(Clock::duration::zero());
  auto outcome =
      co_await ostravane_runtime::timeout(self.runtime().clock(), limit, std::move(work));
  if (!outcome) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    co_return Setback::retry(CoreError::network("block gateway request timed out after " +
                                                std::to_string(seconds) + " s"));
  }
  co_return std::move(*outcome);
}

asio::awaitable<Attempt<Bytes>> get_chunk_once(BlockClient self, BlockTicket ticket,
                                               ChunkRef chunk) {
  if (auto bounded = within_largest_chunk(chunk); !bounded)
    co_return Setback::fail(bounded.error());
  Request request{Method::Get, chunk_url(ticket, chunk.hash), {}, {}};
  auto response = co_await self.http().send(std::move(request));
  if (!response) co_return transport_setback(response.error());
  if (!is_success(response->status())) {
    Setback setback = co_await refusal(std::move(*response));
    co_return setback;
  }
  auto body = co_await read_body_paced(*response, self.limits()->download, chunk.len);
  if (!body) co_return transport_setback(body.error());
  if (!verified(*body, chunk)) co_return Setback::retry(failed_verification(chunk.hash));
  co_return std::move(*body);
}

asio::awaitable<Attempt<Bytes>> get_range_once(BlockClient self, BlockTicket ticket, ChunkRef chunk,
                                               std::uint32_t start, std::uint32_t end) {
  if (auto bounded = within_largest_chunk(chunk); !bounded)
    co_return Setback::fail(bounded.error());
  Request request{Method::Get,
                  chunk_url(ticket, chunk.hash),
                  {{"Range", "bytes=" + std::to_string(start) + "-" + std::to_string(end - 1)}},
                  {}};
  auto response = co_await self.http().send(std::move(request));
  if (!response) co_return transport_setback(response.error());
  auto status = response->status();
  if (!is_success(status)) {
    Setback setback = co_await refusal(std::move(*response));
    co_return setback;
  }
  const std::size_t want = end - start;
  if (status == 206) {
    auto body = co_await read_body_paced(*response, self.limits()->download, want);
    if (!body) co_return transport_setback(body.error());
    if (body->size() != want) {
      co_return Setback::retry(CoreError::network("short slice of chunk " + chunk.hash.to_hex() +
                                                  ": " + std::to_string(body->size()) + " of " +
                                                  std::to_string(want) + " bytes"));
    }
    co_return std::move(*body);
  }
  // The gateway ignored the range: the whole chunk, checked, then cut.
  auto body = co_await read_body_paced(*response, self.limits()->download, chunk.len);
  if (!body) co_return transport_setback(body.error());
  if (!verified(*body, chunk)) co_return Setback::retry(failed_verification(chunk.hash));
  co_return Bytes(body->begin() + start, body->begin() + end);
}

asio::awaitable<Attempt<std::monostate>> put_chunk_once(BlockClient self, BlockTicket ticket,
                                                        ChunkHash hash,
                                                        std::shared_ptr<const Bytes> bytes) {
  // Copied whole: built from the byte vector's iterators, the body was
  // copied a byte at a time, seconds for an upload of tens of MiB in the
  // sanitizer trees.
  Request request{Method::Put,
                  chunk_url(ticket, hash),
                  {},
                  std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size())};
  auto response = co_await self.http().send(std::move(request));
  if (!response) co_return transport_setback(response.error());
  if (!is_success(response->status())) {
    Setback setback = co_await refusal(std::move(*response));
    co_return setback;
  }
  // Whatever small body came along is taken, so the connection stays
  // usable; it is not looked at.
  co_await response->bytes_capped(64 * 1024);
  co_return std::monostate{};
}

}  // namespace

std::string chunk_url(const BlockTicket& ticket, const ChunkHash& hash) {
  return ticket.url + "/chunks/" + hash.to_hex() +
         "?t=" + ostravane_apiclient::urlencode(ticket.ticket);
}

namespace {

// How far a capped reader may run ahead of the clock with the slots of the
// pieces it has taken before it sleeps, and how far ahead it still is when
// it wakes. Its pieces are booked as they come, each slot following the
// last, so a wake-up that comes late by less than the margin costs nothing,
// and one wait covers a batch of pieces instead of each piece waiting for
// itself.
constexpr Clock::duration kAheadMost = std::chrono::milliseconds(100);
constexpr Clock::duration kAheadLeast = std::chrono::milliseconds(50);

// The slots of a body's pieces that have not ended yet. Dropped with some
// still ahead (the read was abandoned while it waited), it gives their
// unused time back to the pacer, slot by slot.
class Booked {
 public:
  explicit Booked(Pacer& pacer) : pacer_(pacer) {}
  ~Booked() {
    for (const auto& s : slots_) pacer_.give_back(s.end, s.span);
  }
  Booked(const Booked&) = delete;
  Booked& operator=(const Booked&) = delete;

  void add(const Pacer::Slot& slot) { slots_.push_back(slot); }
  bool empty() const { return slots_.empty(); }
  Clock::time_point last_end() const { return slots_.back().end; }
  // Slots that have ended are settled: nothing of them comes back.
  void settle(Clock::time_point now) {
    while (!slots_.empty() && slots_.front().end <= now) slots_.pop_front();
  }
  // The bytes were taken: every slot stays charged.
  void keep() { slots_.clear(); }

 private:
  Pacer& pacer_;
  std::deque<Pacer::Slot> slots_;
};

}  // namespace

asio::awaitable<Result<Bytes>> read_body_paced(Response& response, Pacer& pacer,
                                               std::size_t limit) {
  // The limit comes from a manifest, which the service wrote: room is set
  // aside only up to the largest chunk the chunker makes, and a longer
  // body grows as its bytes actually arrive.
  constexpr std::size_t kReserveAtMost = 8'388'608;
  // A chunk-sized buffer from the shelf already has its pages.
  Bytes body = ostravane_cache::BufferShelf::process().take(std::min(limit, kReserveAtMost));
  auto append = [&](const std::string& piece) {
    // Past the limit nothing more is kept than the byte that shows it.
    auto room = limit + 1 - body.size();
    auto n = std::min(piece.size(), room);
    // As bytes, so the copy is one memmove rather than a loop converting
    // each char.
    const auto* from = reinterpret_cast<const std::uint8_t*>(piece.data());
    body.insert(body.end(), from, from + n);
  };
  const bool paced = pacer.rate() != 0;
  Booked booked(pacer);
  auto& clock = pacer.clock();
  for (;;) {
    auto piece = co_await response.next_chunk();
    if (!piece) {
      booked.keep();
      co_return std::unexpected(piece.error());
    }
    if (!*piece) {
      // Handed over only once the last slot has ended.
      if (!booked.empty()) {
        co_await clock.sleep_until(booked.last_end());
        booked.keep();
      }
      co_return body;
    }
    if (body.size() + (*piece)->size() > limit) {
      append(**piece);
      booked.keep();
      co_return body;  // the response goes, and its transfer with it
    }
    if (paced) {
      // Each piece books its own slot as it is taken: never before now,
      // else right after the slot booked before it.
      if (auto slot = pacer.reserve((*piece)->size())) booked.add(*slot);
    }
    append(**piece);
    if (!booked.empty() && booked.last_end() - clock.now() > kAheadMost) {
      // Held back until the slots come within reach again, so the
      // connection is too.
      response.pause();
      co_await clock.sleep_until(booked.last_end() - kAheadLeast);
      response.resume();
      booked.settle(clock.now());
    }
  }
}

asio::awaitable<Attempt<Bytes>> BlockClient::get_chunk(BlockTicket ticket, ChunkRef chunk) const {
  return limited<Bytes>(*this, chunk.len, get_chunk_once(*this, std::move(ticket), chunk));
}

asio::awaitable<Attempt<Bytes>> BlockClient::get_range(BlockTicket ticket, ChunkRef chunk,
                                                       std::uint32_t start,
                                                       std::uint32_t end) const {
  return limited<Bytes>(*this, chunk.len,
                        get_range_once(*this, std::move(ticket), chunk, start, end));
}

asio::awaitable<Attempt<std::monostate>> BlockClient::put_chunk(
    BlockTicket ticket, ChunkHash hash, std::shared_ptr<const Bytes> bytes) const {
  return limited<std::monostate>(*this, 0,
                                 put_chunk_once(*this, std::move(ticket), hash, std::move(bytes)));
}

}  // namespace ostravane_blockclient
