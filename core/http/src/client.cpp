// The client and its responses: sending with redirects and a time limit,
// and reading a body as it arrives.

#include "ostravane_http/client.hpp"

#include <algorithm>
#include <charconv>

#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "multi.hpp"
#include "strings.hpp"
#include "transfer.hpp"

namespace ostravane_http {

namespace asio = boost::asio;
using detail::iequals;
using detail::Transfer;
using ostravane_runtime::detail::async_wait_in;

CoreError transport_failure(const CoreError& failure) {
  if (failure.kind() == CoreError::Kind::Cancelled) return failure;
  return CoreError::network(redact_urls(failure.message()));
}

namespace {

// Aborts its transfer when dropped unfinished.
struct TransferGuard {
  std::shared_ptr<Transfer> t;
  ~TransferGuard() {
    if (!t) return;
    bool done;
    {
      std::lock_guard lock(t->mutex);
      done = t->finished;
    }
    if (!done) t->multi->abort(t, std::nullopt);
  }
};

// Waits until `ready` holds for the transfer; false when the waiting task
// was cancelled.
template <typename Ready>
asio::awaitable<bool> wait_transfer(std::shared_ptr<Transfer> t, Ready ready) {
  bool now;
  {
    std::lock_guard lock(t->mutex);
    now = ready(*t);
  }
  if (now) co_return true;  // no suspension, no trip through the scheduler
  try {
    co_await async_wait_in(
        t, &Transfer::mutex, &Transfer::waiters, [&](auto&) { return ready(*t); }, std::monostate{},
        asio::use_awaitable);
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted) throw;
    co_return false;
  }
  co_return true;
}

}  // namespace

Response::Response(std::shared_ptr<Transfer> t) : transfer_(std::move(t)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&& o) noexcept {
  if (this != &o) {
    TransferGuard old{std::move(transfer_)};
    transfer_ = std::move(o.transfer_);
  }
  return *this;
}
Response::~Response() { TransferGuard g{std::move(transfer_)}; }

std::uint16_t Response::status() const { return transfer_->status; }
const std::vector<Header>& Response::headers() const { return transfer_->headers; }
const std::string& Response::url() const { return transfer_->url; }

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& h : transfer_->headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

asio::awaitable<Result<std::optional<std::string>>> Response::next_chunk() {
  auto t = transfer_;
  if (!co_await wait_transfer(t, [](Transfer& t) { return !t.chunks.empty() || t.finished; })) {
    co_return std::unexpected(CoreError::cancelled());
  }
  bool unpause = false;
  std::optional<std::string> piece;
  {
    std::lock_guard lock(t->mutex);
    if (!t->chunks.empty()) {
      piece = std::move(t->chunks.front());
      t->chunks.pop_front();
      t->buffered -= piece->size();
      unpause = t->flow_paused && !t->user_paused;
    } else if (t->error) {
      co_return std::unexpected(*t->error);
    }
  }
  if (unpause) t->multi->unpause(t);
  co_return piece;
}

asio::awaitable<Result<std::string>> Response::bytes() {
  return bytes(transfer_->options.max_body);
}

asio::awaitable<Result<std::string>> Response::bytes(std::size_t limit) {
  auto t = transfer_;
  // Past the limit the rest is not read: the transfer ends, and so does the read.
  auto too_long = [&t, limit] {
    const std::string detail = "the body is longer than " + std::to_string(limit) + " bytes";
    CoreError failure = [&] {
      std::lock_guard lock(t->mutex);
      return t->failure_locked(detail);
    }();
    t->multi->abort(t, detail);
    return failure;
  };
  if (auto length = header("Content-Length")) {
    std::uint64_t announced = 0;
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), announced);
    if (ec == std::errc() && end == length->data() + length->size() && announced > limit) {
      co_return std::unexpected(too_long());
    }
  }
  // The pieces are joined once the body has ended: a body cut off at the
  // limit never held more than the limit, where a growing string would hold
  // up to half as much again each time it moves. What has arrived is taken
  // as it is; the task waits only when nothing is there yet.
  std::vector<std::string> pieces;
  std::size_t size = 0;
  for (;;) {
    bool over = false;
    bool ended = false;
    bool unpause = false;
    {
      std::lock_guard lock(t->mutex);
      while (!t->chunks.empty()) {
        auto& piece = t->chunks.front();
        t->buffered -= piece.size();
        if (piece.size() > limit - size) {
          over = true;
          t->chunks.pop_front();
          break;
        }
        size += piece.size();
        pieces.push_back(std::move(piece));
        t->chunks.pop_front();
      }
      if (!over && t->finished && t->chunks.empty()) {
        if (t->error) co_return std::unexpected(*t->error);
        ended = true;
      }
      unpause = !over && !ended && t->flow_paused && !t->user_paused;
    }
    if (over) co_return std::unexpected(too_long());
    if (ended) break;
    if (unpause) t->multi->unpause(t);
    if (!co_await wait_transfer(t, [](Transfer& t) { return !t.chunks.empty() || t.finished; })) {
      co_return std::unexpected(CoreError::cancelled());
    }
  }
  if (pieces.size() == 1) co_return std::move(pieces.front());
  std::string body;
  body.reserve(size);
  for (const auto& p : pieces) body += p;
  co_return body;
}

asio::awaitable<Result<std::string>> Response::bytes_capped(std::size_t limit) {
  std::string body;
  while (body.size() < limit) {
    auto piece = co_await next_chunk();
    if (!piece) co_return std::unexpected(piece.error());
    if (!*piece) co_return body;
    body += **piece;
  }
  body.resize(limit);
  // The rest is not wanted: end the transfer, keep the head readable.
  bool done;
  {
    std::lock_guard lock(transfer_->mutex);
    done = transfer_->finished;
  }
  if (!done) transfer_->multi->abort(transfer_, std::nullopt);
  co_return body;
}

asio::awaitable<Result<std::string>> Response::error_body() {
  return bytes_capped(transfer_->options.max_error_body);
}

void Response::pause() {
  std::lock_guard lock(transfer_->mutex);
  transfer_->user_paused = true;
}

void Response::resume() {
  {
    std::lock_guard lock(transfer_->mutex);
    transfer_->user_paused = false;
  }
  transfer_->multi->unpause(transfer_);
}

std::uint64_t Response::received_bytes() const {
  std::lock_guard lock(transfer_->mutex);
  return transfer_->received;
}

Client::Client(ostravane_runtime::Runtime& rt, ClientOptions options)
    : options_(std::move(options)), rt_(rt) {
  auto idle = std::make_shared<detail::IdleBudget>(options_.max_idle_connections);
  for (std::size_t i = 0; i < rt.workers(); ++i) {
    drivers_.push_back(std::make_shared<detail::Multi>(rt, rt.worker_context(i), idle));
  }
}

Client::~Client() = default;

asio::awaitable<Result<Response>> Client::send(Request request) {
  auto& clock = rt_.clock();
  auto started = clock.now();
  for (long hops = 0;; ++hops) {
    // The time limit covers every hop: each starts with what is left.
    auto timeout = request.timeout.value_or(options_.request_timeout);
    if (timeout.count() > 0) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(started + timeout - clock.now());
      timeout = std::max(left, std::chrono::milliseconds(1));
    }
    // The driver of the worker this task runs on: the reply's handlers run
    // where the task waits for them.
    auto& multi = drivers_[rt_.worker_index()];
    auto t = std::make_shared<Transfer>(multi, request, options_);
    TransferGuard guard{t};
    multi->start(t, timeout);
    if (!co_await wait_transfer(t, [](Transfer& t) { return t.head_ready || t.finished; })) {
      co_return std::unexpected(CoreError::cancelled());
    }
    std::optional<std::string> location;
    {
      std::lock_guard lock(t->mutex);
      if (!t->head_ready && t->error) co_return std::unexpected(*t->error);
      if (is_followed_redirect(t->status)) {
        for (const auto& h : t->headers) {
          if (iequals(h.name, "Location")) location = h.value;
        }
      }
    }
    if (!location || options_.max_redirects <= 0) {
      guard.t.reset();
      co_return Response(std::move(t));
    }
    if (hops + 1 > options_.max_redirects) {
      co_return std::unexpected(CoreError::network("error following redirect for " +
                                                   t->display_url() + ": too many redirects"));
    }
    auto next = follow_redirect(request, t->status, *location);
    if (!next) co_return std::unexpected(next.error());
    request = std::move(*next);
  }
}

}  // namespace ostravane_http
