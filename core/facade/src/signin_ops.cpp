// Sign-in: by e-mailed code, in the browser, and approving another program
// on this Mac as a device of its own.
//
// The sign-in requests carry no token (nobody is signed in yet), and a 401
// is final (ostravane_apiclient/auth.hpp). The session they bring is stored through the token
// adaptor and never leaves the core; nothing of it is logged.

#include "ops.hpp"
#include "ostravane_apiclient/auth.hpp"
#include "ostravane_types/datetime.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/device.hpp"
#include "ostravane_types/model/session.hpp"

namespace ostravane_core {

using namespace detail;
namespace json = ostravane_types::json;
using ostravane_types::CoreError;
using ostravane_types::DateTime;
using ostravane_types::Result;

namespace {

// The platform this build signs in as; the service may rely on the text.
constexpr std::string_view kPlatform = "macos";
// The error of a sign-in whose session the host could not keep.
constexpr std::string_view kNotStored = "the session could not be stored";

// Stores the pair as the session and gives its user. A session the host
// could not take (not writable as JSON, so the host was told to delete its
// value; or the host's save failing) is Io: the person is not signed in.
Outcome<FfiUser> store_session(const ApiClient& api, Tokens& tokens, const model::TokenPair& pair) {
  auto stored = StoredTokens::from_pair(pair, DateTime::from_unix(api.unix_now()));
  bool kept = false;
  try {
    kept = tokens.store(std::move(stored));
  } catch (const CallbackFault& fault) {
    return std::unexpected(
        FfiError(FfiError::Case::Io, std::string(kNotStored) + ": " + fault.what()));
  }
  if (!kept) return std::unexpected(FfiError(FfiError::Case::Io, std::string(kNotStored)));
  return to_ffi(pair.user);
}

asio::awaitable<Outcome<void>> login_start_body(ApiClient api, std::string email) {
  model::EmailStartRequest request{.email = std::move(email)};
  auto answer = co_await ostravane_apiclient::email_start(std::move(api), std::move(request));
  if (!answer) co_return failed(answer.error());
  co_return Outcome<void>{};
}

asio::awaitable<Outcome<FfiUser>> login_verify_body(ApiClient api, std::shared_ptr<Tokens> tokens,
                                                    model::EmailVerifyRequest request) {
  auto pair = co_await ostravane_apiclient::email_verify(api, std::move(request));
  if (!pair) co_return failed(pair.error());
  co_return store_session(api, *tokens, *pair);
}

asio::awaitable<Outcome<FfiDesktopLogin>> login_desktop_start_body(ApiClient api,
                                                                   std::string device_name) {
  std::string platform(kPlatform);
  auto started = co_await ostravane_apiclient::desktop_start(api, std::move(device_name),
                                                             std::move(platform), false);
  if (!started) co_return failed(started.error());
  co_return FfiDesktopLogin{.url = std::move(started->url),
                            .handle = std::move(started->handle),
                            .expires_at_ms = ms(started->expires_at)};
}

asio::awaitable<Outcome<std::optional<FfiUser>>> login_desktop_poll_body(
    ApiClient api, std::shared_ptr<Tokens> tokens, std::string handle) {
  using Polled = std::optional<FfiUser>;
  auto polled = co_await ostravane_apiclient::desktop_poll(api, std::move(handle));
  if (!polled) {
    const CoreError& refused = polled.error();
    // Expired, or its tokens already collected: the service's own words
    // alone, for the host to show before it starts again.
    if (refused.kind() == CoreError::Kind::Server && refused.status() == 410) {
      co_return std::unexpected(FfiError(FfiError::Case::Server, refused.message()));
    }
    co_return failed(refused);
  }
  // Not approved yet.
  if (!*polled) co_return Polled{};
  auto user = store_session(api, *tokens, **polled);
  if (!user) co_return std::unexpected(user.error());
  co_return Polled(std::move(*user));
}

asio::awaitable<Outcome<std::string>> approve_device_body(ApiClient api, std::string device_name,
                                                          std::string platform) {
  auto started = co_await ostravane_apiclient::desktop_start(api, std::move(device_name),
                                                             std::move(platform), false);
  if (!started) co_return failed(started.error());
  // The other program polls with the handle itself and gets tokens of its
  // own; this session's are never handed over.
  std::string handle = started->handle;
  auto approved = co_await ostravane_apiclient::desktop_approve(std::move(api), std::move(handle));
  if (!approved) co_return failed(approved.error());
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
