#pragma once
// The core's one door to the service's REST interface under /v1: the
// session and the request path.
//
// Every authorised request goes through ApiClient::send: it reads the
// session from the token store, refreshes the access token from 60 s before
// its expiry and once after the service refuses it with 401, sends the
// bearer token, and turns every reply outside 200-299 into a CoreError.
// Requests that need no token (the refresh itself, the sign-in starts) use
// the lower steps execute and check.
//
// The service's requests themselves are free functions over a client, one
// header per resource (nodes.hpp, versions.hpp, spaces.hpp, ...; see
// core/apiclient/README.md); the realtime socket is ws.hpp.
//
// Copies of a client share the HTTP client (and so its pooled
// connections), the token store and the refresh lock: all copies behave as
// one client, and one refresh runs at a time among them.
//
// Tokens are secrets: they go into the Authorization header and the
// refresh body only, and never into an error text (nor to another origin:
// the transport follows no redirect there with a body).
//
// A success body is read whole to at most the transport's max_body, 64 MiB
// unless set otherwise: far above the largest page the service sends (a
// snapshot page of 1000 nodes is about a megabyte). The refresh answer, a
// token pair, is held to kMaxRefreshBody. A longer body fails the request
// with the network kind, its transfer ended.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ostravane_apiclient/token_store.hpp"
#include "ostravane_http/client.hpp"
#include "ostravane_runtime/runtime.hpp"
#include "ostravane_types/error.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/session.hpp"
#include "ostravane_types/model/user.hpp"

namespace ostravane_apiclient {

using ostravane_http::Method;
using ostravane_http::Response;
using ostravane_types::CoreError;
using ostravane_types::Result;

// Whole seconds since 1970-01-01T00:00:00Z by the system clock; 0 when the
// clock reads earlier.
std::int64_t now();

// The application/x-www-form-urlencoded byte serialisation: A-Z a-z 0-9 and
// * - . _ stay, a space becomes "+", every other byte "%XX" (upper case).
std::string urlencode(std::string_view text);
// urlencode with spaces as "%20": for free text that forms one path
// segment. A lone "." or ".." is written "%2E" or "%2E%2E", so that it never
// becomes a dot segment.
std::string urlencode_path_segment(std::string_view text);

// Whether `token` can travel in an Authorization header: one holding a
// control character (CR, LF, NUL, DEL, ...) is refused with unauthorized
// before anything is sent. Every path that sends a bearer token, the
// realtime socket's upgrade too, checks it here.
Result<void> check_bearer(std::string_view token);

// Whether an access token expiring at `access_expires_at` is due for
// refresh at `now` (both whole seconds since the epoch): from 60 s before
// its expiry on. An expiry so far in the past that subtracting would
// overflow is long due.
bool refresh_due(std::int64_t access_expires_at, std::int64_t now);

// The text of the network error for a success reply whose body is not the
// expected record.
inline constexpr std::string_view kDecodeError = "error decoding response body";
// What a refresh answer is read to at most.
inline constexpr std::size_t kMaxRefreshBody = 64 * 1024;
// The text of the refusal when no refresh token is stored.
inline constexpr std::string_view kNoRefreshToken =
    "the access token was refused (expired or revoked)";

struct ApiClientOptions {
  // Transport settings; the client's defaults are the 10 s connect and
  // 120 s total time limits.
  ostravane_http::ClientOptions http;
  // Wall-clock seconds for token expiry; `now` when empty. Tests set their
  // own.
  std::function<std::int64_t()> clock;
};

class ApiClient {
 public:
  // `base_url` loses every trailing "/". The HTTP client runs on `rt`.
  ApiClient(ostravane_runtime::Runtime& rt, std::string_view base_url,
            std::shared_ptr<TokenStore> tokens, ApiClientOptions options = {});

  const std::string& base_url() const;
  // The wall clock the client reads expiry against.
  std::int64_t unix_now() const;
  // The runtime the client's requests and its realtime socket run on.
  ostravane_runtime::Runtime& runtime() const { return *runtime_; }

  // ---- The session -------------------------------------------------------

  std::optional<StoredTokens> tokens() const;
  std::optional<ostravane_types::model::User> current_user() const;
  std::optional<ostravane_types::id::DeviceId> device_id() const;
  // Ends the session for every process that shares the store.
  void sign_out() const;
  // Stores the session of a sign-in or refresh answer; its expiry is now
  // plus `expires_in`, held at the largest count when that overflows.
  void save_pair(const ostravane_types::model::TokenPair& pair) const;
  // refresh_due against the client's wall clock.
  bool refresh_due(std::int64_t access_expires_at) const;

  // Replaces the access token `token_in_hand` (the one a caller used or was
  // about to use) and returns the token to use instead. Refreshes run one at
  // a time; a caller that finds the stored token already replaced by a fresh
  // one takes it without a request. A 401 from the service ends the session
  // (not signed in); any other failure leaves the session as it was.
  boost::asio::awaitable<Result<std::string>> refresh(std::string token_in_hand) const;

  // ---- The request path --------------------------------------------------

  // The authorised request: at most one refresh ahead of expiry, one after a
  // 401, and two sends. Only replies with a status of 200-299 come back.
  boost::asio::awaitable<Result<Response>> send(
      Method method, std::string path, std::optional<nlohmann::json> body = std::nullopt,
      std::optional<std::uint64_t> if_match = std::nullopt) const;

  // `send`, then the whole body read and decoded as T; a body that cannot be
  // read or decoded (an empty one too) fails with the network kind.
  template <class T>
  boost::asio::awaitable<Result<T>> send_json(
      Method method, std::string path, std::optional<nlohmann::json> body = std::nullopt,
      std::optional<std::uint64_t> if_match = std::nullopt) const {
    return parse_body<T>(send_for_body(*this, method, std::move(path), std::move(body), if_match));
  }

  // `send` for a reply read piece by piece as it streams: the request has
  // no total time limit, so a long reply is not cut off. The caller bounds
  // the wait for the head and the silence between pieces itself (by
  // request_timeout()).
  boost::asio::awaitable<Result<Response>> send_streamed(
      Method method, std::string path, std::optional<nlohmann::json> body = std::nullopt) const;
  // The transport's limit on one whole request; 0 for none.
  std::chrono::milliseconds request_timeout() const;

  // `send`; the reply's body is dropped unread.
  boost::asio::awaitable<Result<void>> send_unit(
      Method method, std::string path, std::optional<nlohmann::json> body = std::nullopt) const;

  // Exactly one request as given: no token handling, no status check.
  // `body` must stay alive until the returned operation has started (it is
  // written before the first suspension).
  boost::asio::awaitable<Result<Response>> execute(Method method, std::string path,
                                                   const nlohmann::json* body,
                                                   std::optional<std::uint64_t> if_match,
                                                   std::optional<std::string> bearer) const;

  // Passes a 200-299 reply; any other becomes the error for its status, with
  // the text of the service's error envelope when the body is one.
  static boost::asio::awaitable<Result<Response>> check(Response response);

  // The whole body of a success reply decoded as T; network kind
  // "error decoding response body" when it is not one, and the transport's
  // failure when it cannot be read.
  template <class T>
  static boost::asio::awaitable<Result<T>> decode(Response response) {
    return parse_body<T>(read_body(std::move(response)));
  }

 private:
  struct Shared;

  // The coroutines behind the members above. Each holds its own copy of the
  // client, so a started request never depends on the object it came from
  // (house rule 1, core/runtime/README.md).
  static boost::asio::awaitable<Result<std::string>> refresh_with(ApiClient self,
                                                                  std::string token_in_hand);
  // `timeout` replaces the transport's limit for this request (0: none).
  static boost::asio::awaitable<Result<Response>> send_with(
      ApiClient self, Method method, std::string path, std::optional<nlohmann::json> body,
      std::optional<std::uint64_t> if_match,
      std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  static boost::asio::awaitable<Result<void>> send_unit_with(
      boost::asio::awaitable<Result<Response>> sending);
  static boost::asio::awaitable<Result<Response>> execute_with(
      ApiClient self, Method method, std::string path, const nlohmann::json* body,
      std::optional<std::uint64_t> if_match, std::optional<std::string> bearer,
      std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  static boost::asio::awaitable<Result<std::string>> send_for_body(
      ApiClient self, Method method, std::string path, std::optional<nlohmann::json> body,
      std::optional<std::uint64_t> if_match);
  // The whole body (to the transport's max_body, or to `limit`), or the
  // transport's failure.
  static boost::asio::awaitable<Result<std::string>> read_body(
      Response response, std::optional<std::size_t> limit = std::nullopt);
  // The body `reading` gives, decoded as T. The one coroutine made for each
  // record a request answers with; the rest of the path is compiled once.
  template <class T>
  static boost::asio::awaitable<Result<T>> parse_body(
      boost::asio::awaitable<Result<std::string>> reading) {
    auto body = co_await std::move(reading);
    if (!body) co_return std::unexpected(body.error());
    auto value = ostravane_types::json::read<T>(*body);
    if (!value) co_return std::unexpected(CoreError::network(std::string(kDecodeError)));
    co_return std::move(*value);
  }

  // The error for a reply outside 200-299 (reads its capped body).
  static boost::asio::awaitable<CoreError> error_of(Response response);

  // The base URL lives in the shared part too: every coroutine of a
  // request holds a copy of the client, which then copies no string.
  std::shared_ptr<Shared> shared_;
  ostravane_runtime::Runtime* runtime_ = nullptr;
};

}  // namespace ostravane_apiclient
