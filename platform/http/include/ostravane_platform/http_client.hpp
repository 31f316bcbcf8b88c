#pragma once
// The host's own HTTP client over libcurl: what the chat's MCP client and the
// provider roads send their requests with. The core's transport stays the
// core's; nothing here reaches it.
//
// One client per process (`HttpClient::shared()`) keeps its connections for
// reuse. It trusts the system's anchors and takes the proxy from the
// environment (never for a loopback address). Calls block the caller's
// thread: a turn's worker, never the main thread.
//
// Only https, or http to this machine (localhost, 127.0.0.0/8, ::1), is
// sent; any other address fails before a connection is made. No header
// value and no body is ever logged, and redirects are not followed (a
// bearer token goes to the address it was meant for, or nowhere).

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostravane_platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  // No byte in either direction for this long fails the request; it is
  // also the limit of making the connection.
  std::chrono::milliseconds idle_limit{std::chrono::seconds(60)};
};

// A reply's status line and headers, as they came (names in their case).
struct HttpHead {
  long status = 0;
  HttpHeaders headers;

  // The first header of that name; names compare case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

struct HttpError {
  enum class Kind {
    NotAllowed,  // not https nor http to loopback, or no URL: nothing was sent
    Timeout,     // the idle limit passed (connecting included)
    TooLarge,    // the body, or one line of a stream, over its bound
    Stopped,     // a callback asked to stop
    Transport,   // any other failure to connect, send or receive
  };
  Kind kind = Kind::Transport;
  std::string message;  // for people; never a header value or a body

  const std::string& description() const { return message; }
};

template <class T>
using HttpResult = std::expected<T, HttpError>;

// Whether a URL's host (lower case, an IPv6 address without its brackets) is
// this machine: "localhost" in any letter case, an IPv4 address in
// 127.0.0.0/8 or ::1, each parsed as an address and nothing else (no
// trailing dot, no IPv4-mapped form, no scope). The client kit's server rule
// is the same one.
bool is_loopback_host(std::string_view host);

// Whether `url` may be sent to: an absolute https URL with a host, or http
// to a loopback host. The reason otherwise.
HttpResult<void> check_url(std::string_view url);

class HttpClient {
 public:
  // The default bound of one line of a stream.
  static constexpr std::size_t kMaxLine = 1 << 20;

  // The process's one client, made at first use and never freed.
  static HttpClient& shared();

  // Tests may make their own (connections are kept per client).
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The status, the headers and the whole body; a body longer than
  // `max_body` bytes fails with TooLarge once that many have arrived.
  HttpResult<HttpResponse> send(const HttpRequest& request, std::size_t max_body);

  // Hands over the status and headers before any byte of the body, then
  // each line of the body as it arrives, without its end (LF, CR LF or CR
  // end a line; a last line without an end is handed over too). A line
  // longer than `max_line` bytes fails with TooLarge. A callback that
  // returns false closes the connection, and the call fails with Stopped.
  // Gives the head once the body has ended.
  HttpResult<HttpHead> stream(const HttpRequest& request,
                              const std::function<bool(const HttpHead&)>& on_head,
                              const std::function<bool(std::string_view)>& on_line,
                              std::size_t max_line = kMaxLine);

  // As stream, but the body's bytes go to `on_data` as they arrive, in
  // pieces of any size, for a reader that cuts and bounds them itself. A
  // callback that returns false closes the connection (Stopped).
  HttpResult<HttpHead> stream_bytes(const HttpRequest& request,
                                    const std::function<bool(const HttpHead&)>& on_head,
                                    const std::function<bool(std::string_view)>& on_data);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostravane_platform
