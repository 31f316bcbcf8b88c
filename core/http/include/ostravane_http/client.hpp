#pragma once
// The HTTP/1.1 transport of the core: libcurl's multi interface driven by
// the task runtime. Requests are awaited like any other operation; a
// cancelled request aborts its transfer (the connection is closed). Bodies
// are read whole or piece by piece as the connection delivers them, and a
// streamed body can be paused and resumed.
//
// Defaults that callers rely on:
//   - connect timeout 10 s, total timeout 120 s from the start of the
//     request until its body has been read (on the runtime's clock), both
//     configurable;
//   - redirects followed up to 10 in a row; an Authorization (and cookie)
//     header is never carried to another origin, nor is a request body (a
//     307 or 308 there fails); https never redirects to http; 301/302
//     after a POST and every 303 continue as GET;
//   - a body read whole is held to 64 MiB (an error body to 64 KiB);
//   - paths go out exactly as given ("/a/../b" is not folded);
//   - a POST, PATCH or DELETE goes out at most once: when a kept connection
//     dies before any answer, it fails with the network error instead of
//     going again on a new connection (a GET, HEAD or PUT goes again);
//   - proxies only from the usual proxy environment variables, server
//     certificates checked against the system's roots;
//   - error texts never carry a URL's query string (tokens travel there).
//
// Every failure is a CoreError of the network kind (its text free of URL
// queries) or, for a cancelled request or body read, of the cancelled kind.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_http/request.hpp"
#include "ostravane_http/url.hpp"
#include "ostravane_runtime/runtime.hpp"
#include "ostravane_types/error.hpp"

namespace ostravane_http {

using ostravane_types::CoreError;
using ostravane_types::Result;

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  // Whole request, redirects and body reading included; 0 for none.
  std::chrono::milliseconds request_timeout{120'000};
  long max_redirects = 10;
  // Connections kept open for reuse: as many as the client has had
  // transfers in flight, up to this many.
  long max_idle_connections = 64;
  // What error_body() reads at most.
  std::size_t max_error_body = 64 * 1024;
  // What bytes() reads at most; a longer body fails the read.
  std::size_t max_body = 64 << 20;
  // Body bytes buffered ahead of the reader before the transfer waits.
  std::size_t buffer_limit = 1 << 20;
  // A CA bundle to trust instead of the system's roots (tests only).
  std::string ca_file;
};

namespace detail {
struct Transfer;
class Multi;
}  // namespace detail

// A reply whose head has arrived; its body is read on demand. Dropping an
// unfinished response aborts its transfer.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  std::uint16_t status() const;
  const std::vector<Header>& headers() const;
  // The first header of that name, compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
  // The URL that answered, after redirects.
  const std::string& url() const;

  // The next piece of the body as the connection delivered it; nothing at
  // the end of the body.
  boost::asio::awaitable<Result<std::optional<std::string>>> next_chunk();
  // The rest of the body, at most the client's max_body.
  boost::asio::awaitable<Result<std::string>> bytes();
  // The rest of the body, at most `limit` bytes: a longer one (by its
  // Content-Length, or once more has arrived) ends the transfer and fails
  // the read with the network error.
  boost::asio::awaitable<Result<std::string>> bytes(std::size_t limit);
  // At most `limit` bytes of the rest of the body; the transfer ends there.
  boost::asio::awaitable<Result<std::string>> bytes_capped(std::size_t limit);
  // The body of an error reply, capped at the client's max_error_body.
  boost::asio::awaitable<Result<std::string>> error_body();

  // While paused, nothing more is taken from the connection; pieces already
  // buffered can still be read.
  void pause();
  void resume();
  // Body bytes taken from the connection so far.
  std::uint64_t received_bytes() const;

 private:
  friend class Client;
  explicit Response(std::shared_ptr<detail::Transfer> t);
  std::shared_ptr<detail::Transfer> transfer_;
};

// A failed send or body read as a caller reports it: the cancelled kind
// passes unchanged, anything else is the network kind with the query of
// every URL in its text removed. The transport's own failures have that
// shape already; a caller passes on through this what may have come
// through other hands.
CoreError transport_failure(const CoreError& failure);

class Client {
 public:
  explicit Client(ostravane_runtime::Runtime& rt, ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and waits for the head of the final reply (after
  // redirects). Transport failures give the network kind; a cancelled
  // request gives the cancelled kind after its transfer was aborted (house
  // rule 3, core/runtime/README.md).
  boost::asio::awaitable<Result<Response>> send(Request request);

  const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
  ostravane_runtime::Runtime& rt_;
  // One driver per worker of the runtime, by the worker's index.
  std::vector<std::shared_ptr<detail::Multi>> drivers_;
};

}  // namespace ostravane_http
