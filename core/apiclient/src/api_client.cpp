/*
 * Sends requests to the service under a bearer token and keeps that token fresh. A signed call
 * loads the stored tokens, refreshes them when they are within 60 s of expiry, sends, and after a
 * 401 refreshes once and resends once; a final status outside 2xx becomes a CoreError. Copies of a
 * client share one state object with the HTTP client, the token store and the refresh lock.
 * Refreshes run one at a time under that lock, and a caller that had to wait takes over the token
 * another one has just stored. execute leaves out both the tokens and the status check.
 */
#include "ostravane_apiclient/api_client.hpp"

#include <chrono>
#include <limits>

#include "ostravane_runtime/sync.hpp"
#include "ostravane_types/datetime.hpp"
#include "ostravane_types/error.hpp"

namespace ostravane_apiclient {

namespace asio = boost::asio;
using ostravane_types::DateTime;
using ostravane_types::model::TokenPair;
using ostravane_types::model::User;

struct ApiClient::Shared {
  Shared(ostravane_runtime::Runtime& rt, std::string base_url, std::shared_ptr<TokenStore> store,
         ApiClientOptions o)
      : base_url(std::move(base_url)),
        http(rt, std::move(o.http)),
        tokens(std::move(store)),
        clock(std::move(o.clock)) {}

  // Holds no trailing slash, because the request paths appended to it begin with one.
  const std::string base_url;
  ostravane_http::Client http;
  std::shared_ptr<TokenStore> tokens;
  // Held for a whole refresh, its network request included, so that callers who find the same
  // token stale do not each spend the refresh token.
  ostravane_runtime::AsyncMutex refresh_lock;
  // Gives Unix seconds. When it is empty, unix_now() falls back to the system clock.
  std::function<std::int64_t()> clock;
};

std::int64_t now() {
  using namespace std::chrono;
  auto s = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  // A system clock set before 1970 reads as 0, so callers never see a negative time.
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

// Encodes as HTML forms do: letters, digits and * - . _ stay, a space becomes a plus, and other
// bytes become %XX. "a b/c" gives "a+b%2Fc". Multi-byte characters are encoded byte by byte.
std::string urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // The shift and the table index below need an unsigned value: a plain char may be negative for
    // bytes from 0x80 up.
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string urlencode_path_segment(std::string_view text) {
  // A lone "." or ".." would be a dot segment, which a URL parser along the
  // way may resolve into the parent path: written encoded, it stays a name.
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  // urlencode writes a literal plus as %2B, so a plus in its output can only stand for a space. "a
  // b+c" becomes "a+b%2Bc" here and "a%20b%2Bc" after the loop.
  std::string plus = urlencode(text);
  std::string out;
  out.reserve(plus.size());
  for (char c : plus) {
    if (c == '+')
      out += "%20";
    else
      out.push_back(c);
  }
  return out;
}

namespace {
// The statuses check() passes.
bool succeeded(std::uint16_t status) { return status >= 200 && status <= 299; }
}  // namespace

// A token counts as due 60 s before it expires, so it does not run out on the way: one that
// expires at 1000 is due from 940 on, but not at 939.
bool refresh_due(std::int64_t access_expires_at, std::int64_t now) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Subtracting 60 from a value this close to the minimum would overflow, which is undefined for
  // signed integers. Such a time is long past anyway.
  if (access_expires_at < kMin + 60) return true;
  return now >= access_expires_at - 60;
}

// A carriage return or line feed in the token could end the header line early, so control
// characters, tab and DEL included, are refused. The error text leaves the token out. Bytes from
// 0x80 up pass.
Result<void> check_bearer(std::string_view token) {
  for (char ch : token) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      return std::unexpected(
          CoreError::unauthorized("the access token holds a control character and was not sent"));
    }
  }
  return {};
}

ApiClient::ApiClient(ostravane_runtime::Runtime& rt, std::string_view base_url,
                     std::shared_ptr<TokenStore> tokens, ApiClientOptions options) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  shared_ =
      std::make_shared<Shared>(rt, std::string(base_url), std::move(tokens), std::move(options));
  // Only the address is kept, so the runtime has to outlive the client and its copies.
  runtime_ = &rt;
}

// The reference points into the shared state and is valid only while some copy of the client is
// alive.
const std::string& ApiClient::base_url() const { return shared_->base_url; }

std::int64_t ApiClient::unix_now() const {
  if (shared_->clock) {
    auto t = shared_->clock();
    return t < 0 ? 0 : t;
  }
  return now();
}

// Judges expiry by unix_now(), so a clock given in the options also decides when tokens are
// refreshed.
bool ApiClient::refresh_due(std::int64_t access_expires_at) const {
  return ostravane_apiclient::refresh_due(access_expires_at, unix_now());
}

std::optional<StoredTokens> ApiClient::tokens() const { return shared_->tokens->load(); }

std::optional<User> ApiClient::current_user() const {
  auto t = shared_->tokens->load();
  if (!t) return std::nullopt;
  // t is this function's own object, so moving out of it leaves the store untouched.
  return std::move(t->user);
}

std::optional<ostravane_types::id::DeviceId> ApiClient::device_id() const {
  auto t = shared_->tokens->load();
  if (!t) return std::nullopt;
  return std::move(t->device_id);
}

// An empty store is what signed out means to this client: later refreshes and signed requests end
// with not_signed_in. The service is not told.
void ApiClient::sign_out() const { shared_->tokens->save(std::nullopt); }

void ApiClient::save_pair(const TokenPair& pair) const {
  // The pair is stamped with unix_now(), the same clock that refresh_due() later compares the
  // expiry with.
  auto stored = StoredTokens::from_pair(pair, DateTime::from_unix(unix_now()));
  shared_->tokens->save(std::move(stored));
}

namespace {

// The request execute() sends: the base URL and path, the bearer token (one
// that cannot travel in a header is refused), If-Match and the JSON body.
Result<ostravane_http::Request> build_request(const std::string& base_url, Method method,
                                              const std::string& path, const nlohmann::json* body,
                                              std::optional<std::uint64_t> if_match,
                                              const std::string* bearer,
                                              std::optional<std::chrono::milliseconds> timeout) {
  ostravane_http::Request request;
  request.method = method;
  request.timeout = timeout;
  request.url.reserve(base_url.size() + path.size());
  request.url += base_url;
  request.url += path;
  if (bearer) {
    // Checked before the header is built, so a refused token means that nothing is sent at all.
    if (auto ok = check_bearer(*bearer); !ok) return std::unexpected(ok.error());
    request.headers.push_back({"Authorization", "Bearer " + *bearer});
  }
  if (if_match) request.headers.push_back({"If-Match", std::to_string(*if_match)});
  // A null pointer means no body and no Content-Type, which differs from a JSON null, sent as the
  // text "null".
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = ostravane_types::json::dump(*body);
  }
  return request;
}

}  // namespace

// Each coroutine of the client runs on a copy of it, so a task may outlive
// the client object it was started from (house rule 1,
// core/runtime/README.md).

asio::awaitable<Result<std::string>> ApiClient::refresh(std::string token_in_hand) const {
  return refresh_with(*this, std::move(token_in_hand));
}

// token_in_hand is the access token the caller found stale or refused. Comparing it with the
// stored one tells whether a refresh is still needed once the lock is obtained.
asio::awaitable<Result<std::string>> ApiClient::refresh_with(ApiClient self,
                                                             std::string token_in_hand) {
  auto& shared = self.shared_;
  auto guard = co_await shared->refresh_lock.lock();
  // Loaded only after the lock is held: a copy read earlier could predate the refresh this caller
  // waited for.
  auto stored = shared->tokens->load();
  if (!stored) co_return std::unexpected(CoreError::not_signed_in());
  if (stored->refresh_token.empty()) {
    co_return std::unexpected(CoreError::unauthorized(std::string(kNoRefreshToken)));
  }
  // If two tasks hold token A and the first stores B, the second finds B here and returns it
  // without a request. If the stored token is still A, the refresh goes ahead even when the clock
  // calls A valid, which the retry after a 401 relies on.
  if (stored->access_token != token_in_hand && !self.refresh_due(stored->access_expires_at)) {
    co_return stored->access_token;  // somebody else refreshed already
  }
  nlohmann::json body = nlohmann::json::object();
  body["refresh_token"] = stored->refresh_token;
  std::optional<std::uint64_t> no_if_match;
  std::optional<std::string> no_bearer;
  std::string path = "/v1/auth/refresh";
  auto response =
      co_await self.execute(Method::Post, std::move(path), &body, no_if_match, no_bearer);
  if (!response) co_return std::unexpected(response.error());
  auto status = response->status();
  if (status == 401) {
    // A 401 means the refresh token itself was refused, so the session is dropped. Other failures
    // below keep the stored tokens, and a later call can try again.
    shared->tokens->save(std::nullopt);
    co_return std::unexpected(CoreError::not_signed_in());
  }
  if (status < 200 || status > 299) {
    CoreError refused = co_await error_of(std::move(*response));
    co_return std::unexpected(std::move(refused));
  }
  // Reads at most kMaxRefreshBody, unlike an ordinary response body, which send_for_body reads
  // without a limit of its own.
  auto reading = read_body(std::move(*response), kMaxRefreshBody);
  auto pair = co_await parse_body<TokenPair>(std::move(reading));
  if (!pair) co_return std::unexpected(pair.error());
  // Saved while the guard is still held, so the next caller in line sees the new pair, and before
  // the access token is moved out of it.
  self.save_pair(*pair);
  co_return std::move(pair->access_token);
}

asio::awaitable<Result<Response>> ApiClient::send(Method method, std::string path,
                                                  std::optional<nlohmann::json> body,
                                                  std::optional<std::uint64_t> if_match) const {
  return send_with(*this, method, std::move(path), std::move(body), if_match);
}

asio::awaitable<Result<Response>> ApiClient::send_with(
    ApiClient self, Method method, std::string path, std::optional<nlohmann::json> body,
    std::optional<std::uint64_t> if_match, std::optional<std::chrono::milliseconds> timeout) {
  auto stored = self.shared_->tokens->load();
  if (!stored) co_return std::unexpected(CoreError::not_signed_in());
  std::string token;
  if (self.refresh_due(stored->access_expires_at)) {
    auto fresh = co_await self.refresh(std::move(stored->access_token));
    if (!fresh) co_return std::unexpected(fresh.error());
    token = std::move(*fresh);
  } else {
    token = std::move(stored->access_token);
  }
  // Drops the loaded copy of the tokens; only the access token is needed while the request is
  // under way.
  stored.reset();

  // Points into the body parameter, which stays unmoved in this frame because a resend needs it
  // again.
  const nlohmann::json* body_ptr = body ? &*body : nullptr;
  // execute()'s work, without a coroutine of its own.
  auto request =
      build_request(self.shared_->base_url, method, path, body_ptr, if_match, &token, timeout);
  if (!request) co_return std::unexpected(request.error());
  auto first = co_await self.shared_->http.send(std::move(*request));
  if (!first) co_return std::unexpected(ostravane_http::transport_failure(first.error()));
  if (succeeded(first->status())) co_return std::move(*first);
  // Only a 401 is worth a new token; any other refusal goes to the caller as an error.
  if (first->status() != 401) {
    auto checked = co_await check(std::move(*first));
    co_return checked;
  }

  // Refused: trust the service over the clock, refresh once and resend once.
  first = std::unexpected(CoreError::cancelled());  // lets the refused reply go
  // Passing the refused token makes refresh_with replace it if it is still the stored one, or
  // return a newer one that another task has stored meanwhile.
  auto fresh = co_await self.refresh(std::move(token));
  if (!fresh) co_return std::unexpected(fresh.error());
  std::optional<std::string> second_bearer = std::move(*fresh);
  // This is the last try: a second 401 goes through check and is returned as an error, so a
  // service that keeps refusing cannot cause a loop.
  auto second =
      co_await execute_with(self, method, path, body_ptr, if_match, second_bearer, timeout);
  if (!second) co_return std::unexpected(second.error());
  if (succeeded(second->status())) co_return std::move(*second);
  auto checked = co_await check(std::move(*second));
  co_return checked;
}

asio::awaitable<Result<std::string>> ApiClient::send_for_body(
    ApiClient self, Method method, std::string path, std::optional<nlohmann::json> body,
    std::optional<std::uint64_t> if_match) {
  auto response = co_await send_with(self, method, std::move(path), std::move(body), if_match);
  if (!response) co_return std::unexpected(response.error());
  // read_body's work, without a coroutine of its own.
  auto text = co_await response->bytes();
  if (!text) co_return std::unexpected(ostravane_http::transport_failure(text.error()));
  co_return std::move(*text);
}

asio::awaitable<Result<std::string>> ApiClient::read_body(Response response,
                                                          std::optional<std::size_t> limit) {
  Result<std::string> body;
  if (limit) {
    body = co_await response.bytes(*limit);
  } else {
    body = co_await response.bytes();
  }
  if (!body) co_return std::unexpected(ostravane_http::transport_failure(body.error()));
  co_return std::move(*body);
}

asio::awaitable<Result<Response>> ApiClient::send_streamed(
    Method method, std::string path, std::optional<nlohmann::json> body) const {
  std::optional<std::uint64_t> no_if_match;
  // Passes an explicit timeout of zero in place of the client's usual one, as a stream may stay
  // open far longer than an ordinary request.
  return send_with(*this, method, std::move(path), std::move(body), no_if_match,
                   std::chrono::milliseconds(0));
}

std::chrono::milliseconds ApiClient::request_timeout() const {
  return shared_->http.options().request_timeout;
}

asio::awaitable<Result<void>> ApiClient::send_unit(Method method, std::string path,
                                                   std::optional<nlohmann::json> body) const {
  std::optional<std::uint64_t> no_if_match;
  return send_unit_with(send_with(*this, method, std::move(path), std::move(body), no_if_match));
}

// Awaits the request and keeps only its outcome; the body of a successful response is dropped
// unread.
asio::awaitable<Result<void>> ApiClient::send_unit_with(asio::awaitable<Result<Response>> sending) {
  auto response = co_await std::move(sending);
  if (!response) co_return std::unexpected(response.error());
  co_return Result<void>{};
}

// The result carries whatever status the service gave, a 401 or 500 too; only a refused bearer or
// a transport failure is an error. body is not copied, so the caller must keep it alive until the
// awaitable has finished.
asio::awaitable<Result<Response>> ApiClient::execute(Method method, std::string path,
                                                     const nlohmann::json* body,
                                                     std::optional<std::uint64_t> if_match,
                                                     std::optional<std::string> bearer) const {
  return execute_with(*this, method, std::move(path), body, if_match, std::move(bearer));
}

asio::awaitable<Result<Response>> ApiClient::execute_with(
    ApiClient self, Method method, std::string path, const nlohmann::json* body,
    std::optional<std::uint64_t> if_match, std::optional<std::string> bearer,
    std::optional<std::chrono::milliseconds> timeout) {
  auto request = build_request(self.shared_->base_url, method, path, body, if_match,
                               bearer ? &*bearer : nullptr, timeout);
  if (!request) co_return std::unexpected(request.error());
  auto response = co_await self.shared_->http.send(std::move(*request));
  if (!response) co_return std::unexpected(ostravane_http::transport_failure(response.error()));
  co_return std::move(*response);
}

// Takes the response over. On 2xx it comes back with its body unread; otherwise the body is
// consumed to build the error.
asio::awaitable<Result<Response>> ApiClient::check(Response response) {
  auto status = response.status();
  if (succeeded(status)) co_return std::move(response);
  CoreError refused = co_await error_of(std::move(response));
  co_return std::unexpected(std::move(refused));
}

asio::awaitable<CoreError> ApiClient::error_of(Response response) {
  auto status = response.status();
  std::optional<ostravane_types::error::ErrorBody> envelope;
  auto body = co_await response.error_body();
  if (body) {
    // A body that is not the service's error envelope, such as an HTML page sent with a 503,
    // leaves envelope empty, and the error is then made from the status alone.
    if (auto parsed = ostravane_types::json::read<ostravane_types::error::ErrorEnvelope>(*body)) {
      envelope = std::move(parsed->error);
    }
  } else if (body.error().kind() == CoreError::Kind::Cancelled) {
    // A cancellation must stay one and not turn into an HTTP error. Other read failures are
    // ignored, since the status is already known.
    co_return body.error();
  }
  co_return CoreError::from_http(status, envelope);
}

}  // namespace ostravane_apiclient
