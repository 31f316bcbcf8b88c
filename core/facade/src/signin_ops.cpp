// Sign-in: by e-mailed code, in the browser, and approving another program
// on this Mac as a device of its own.
//
// The sign-in requests carry no token (nobody is signed in yet): they are
// sent with ApiClient::execute and judged with ApiClient::check, and a 401
// is final. The session they bring is stored through the token adaptor and
// never leaves the core; nothing of it is logged.

#include "ops.hpp"
#include "ostravane_apiclient/auth.hpp"
#include "ostravane_types/datetime.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/device.hpp"
#include "ostravane_types/model/session.hpp"

namespace ostravane_core {

using namespace detail;
namespace json = ostravane_types::json;
using ostravane_http::Method;
using ostravane_http::Response;
using ostravane_types::CoreError;
using ostravane_types::DateTime;
using ostravane_types::Result;

namespace {

// The platform this build signs in as; the service may rely on the text.
constexpr std::string_view kPlatform = "macos";
// The error of a sign-in whose session the host could not keep.
constexpr std::string_view kNotStored = "the session could not be stored";

// One request without a token, its status judged.
asio::awaitable<Result<Response>> post_unsigned(ApiClient api, std::string path,
                                                nlohmann::json body) {
  std::optional<std::uint64_t> no_if_match;
  std::optional<std::string> no_bearer;
  auto response = co_await api.execute(Method::Post, std::move(path), &body, no_if_match,
                                       no_bearer);
  if (!response) co_return std::unexpected(response.error());
  auto checked = co_await ApiClient::check(std::move(*response));
  co_return checked;
}

// Stores the pair as the session and gives its user. A session the host
// could not take (not writable as JSON, so the host was told to delete its
// value; or the host's save failing) is Io: the person is not signed in.
Outcome<FfiUser> store_session(const ApiClient& api, Tokens& tokens,
                               const model::TokenPair& pair) {
  auto stored = StoredTokens::from_pair(pair, DateTime::from_unix(api.unix_now()));
  bool kept = false;
  try {
    kept = tokens.store(std::move(stored));
  } catch (const CallbackFault& fault) {
    return std::unexpected(FfiError(FfiError::Case::Io, std::string(kNotStored) + ": " + fault.what()));
  }
  if (!kept) return std::unexpected(FfiError(FfiError::Case::Io, std::string(kNotStored)));
  return to_ffi(pair.user);
}

asio::awaitable<Outcome<void>> login_start_body(ApiClient api, std::string email) {
  auto body = json::to_value(model::EmailStartRequest{.email = std::move(email)});
  std::string path = "/v1/auth/email/start";
  auto answer = co_await post_unsigned(api, std::move(path), std::move(body));
  if (!answer) co_return failed<void>(answer.error());
  co_return Outcome<void>{};
}

asio::awaitable<Outcome<FfiUser>> login_verify_body(ApiClient api, std::shared_ptr<Tokens> tokens,
                                                    model::EmailVerifyRequest request) {
  auto body = json::to_value(request);
  std::string path = "/v1/auth/email/verify";
  auto answer = co_await post_unsigned(api, std::move(path), std::move(body));
  if (!answer) co_return failed<FfiUser>(answer.error());
  auto pair = co_await ApiClient::decode<model::TokenPair>(std::move(*answer));
  if (!pair) co_return failed<FfiUser>(pair.error());
  co_return store_session(api, *tokens, *pair);
}

asio::awaitable<Outcome<FfiDesktopLogin>> login_desktop_start_body(ApiClient api,
                                                                   std::string device_name) {
  std::string platform(kPlatform);
  auto started = co_await ostravane_apiclient::desktop_start(api, std::move(device_name),
                                                             std::move(platform), false);
  if (!started) co_return failed<FfiDesktopLogin>(started.error());
  co_return FfiDesktopLogin{.url = std::move(started->url),
                            .handle = std::move(started->handle),
                            .expires_at_ms = ms(started->expires_at)};
}

asio::awaitable<Outcome<std::optional<FfiUser>>> login_desktop_poll_body(
    ApiClient api, std::shared_ptr<Tokens> tokens, std::string handle) {
  using Polled = std::optional<FfiUser>;
  nlohmann::json body = {{"handle", std::move(handle)}};
  std::optional<std::uint64_t> no_if_match;
  std::optional<std::string> no_bearer;
  std::string path = "/v1/auth/desktop/poll";
  auto response =
      co_await api.execute(Method::Post, std::move(path), &body, no_if_match, no_bearer);
  if (!response) co_return failed<Polled>(response.error());
  // Not approved yet; whatever the answer holds is not read.
  if (response->status() == 202) co_return Polled{};
  auto checked = co_await ApiClient::check(std::move(*response));
  if (!checked) {
    const CoreError& refused = checked.error();
    // Expired, or its tokens already collected: the service's own words
    // alone, for the host to show before it starts again.
    if (refused.kind() == CoreError::Kind::Server && refused.status() == 410) {
      co_return std::unexpected(FfiError(FfiError::Case::Server, refused.message()));
    }
    co_return failed<Polled>(refused);
  }
  auto pair = co_await ApiClient::decode<model::TokenPair>(std::move(*checked));
  if (!pair) co_return failed<Polled>(pair.error());
  auto user = store_session(api, *tokens, *pair);
  if (!user) co_return std::unexpected(user.error());
  co_return Polled(std::move(*user));
}

asio::awaitable<Outcome<std::string>> approve_device_body(ApiClient api, std::string device_name,
                                                          std::string platform) {
  auto started = co_await ostravane_apiclient::desktop_start(api, std::move(device_name),
                                                             std::move(platform), false);
  if (!started) co_return failed<std::string>(started.error());
  // The other program polls with the handle itself and gets tokens of its
  // own; this session's are never handed over.
  nlohmann::json body = {{"handle", started->handle}};
  std::string path = "/v1/auth/desktop/approve";
  auto approved = co_await api.send_unit(Method::Post, std::move(path), std::move(body));
  if (!approved) co_return failed<std::string>(approved.error());
  co_return std::move(started->handle);
}

}  // namespace

Call<void> OstravaneCore::login_start(std::string email) {
  return spawn_call<void>(*runtime_, login_start_body(api_, std::move(email)));
}

Call<FfiUser> OstravaneCore::login_verify(std::string email, std::string code,
                                          std::optional<std::string> display_name,
                                          std::string device_name) {
  model::EmailVerifyRequest request{.email = std::move(email),
                                    .code = std::move(code),
                                    .device_name = std::move(device_name),
                                    .platform = std::string(kPlatform),
                                    .display_name = std::move(display_name)};
  return spawn_call<FfiUser>(*runtime_, login_verify_body(api_, tokens_, std::move(request)));
}

Call<FfiDesktopLogin> OstravaneCore::login_desktop_start(std::string device_name) {
  return spawn_call<FfiDesktopLogin>(*runtime_,
                                     login_desktop_start_body(api_, std::move(device_name)));
}

Call<std::optional<FfiUser>> OstravaneCore::login_desktop_poll(std::string handle) {
  return spawn_call<std::optional<FfiUser>>(
      *runtime_, login_desktop_poll_body(api_, tokens_, std::move(handle)));
}

Call<std::string> OstravaneCore::approve_device_sign_in(std::string device_name,
                                                        std::string platform) {
  return spawn_call<std::string>(
      *runtime_, approve_device_body(api_, std::move(device_name), std::move(platform)));
}

}  // namespace ostravane_core
