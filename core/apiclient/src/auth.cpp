/*
 * Signs a device in by an email code or through a desktop approval. The requests that make up a
 * sign-in carry no bearer token and bypass the loading and refreshing that signed requests go
 * through. email_verify and desktop_poll return the token pair without storing it, so the caller
 * has to save it before signed requests can work. desktop_approve differs: it goes out as a signed
 * request and needs an existing session.
 */
#include "ostravane_apiclient/auth.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

namespace {

// One request without a token, as given: nothing loaded or refreshed.
asio::awaitable<Result<Response>> execute_unsigned(ApiClient api, std::string path,
                                                   nlohmann::json body) {
  std::optional<std::uint64_t> no_if_match;
  std::optional<std::string> no_bearer;
  // execute gets only a pointer to the body. Awaiting it here keeps body alive in this frame;
  // returning its awaitable directly would leave the pointer dangling.
  auto response =
      co_await api.execute(Method::Post, std::move(path), &body, no_if_match, no_bearer);
  co_return response;
}

// One request without a token, its status judged.
asio::awaitable<Result<Response>> post_unsigned(ApiClient api, std::string path,
                                                nlohmann::json body) {
  auto response = co_await execute_unsigned(std::move(api), std::move(path), std::move(body));
  if (!response) co_return std::unexpected(response.error());
  // execute hands over any status as a response, so this is where one outside 2xx becomes an
  // error.
  auto checked = co_await ApiClient::check(std::move(*response));
  co_return checked;
}

}  // namespace

asio::awaitable<Result<void>> email_start(ApiClient api, model::EmailStartRequest request) {
  auto body = json::to_value(request);
  std::string path = "/v1/auth/email/start";
  auto answer = co_await post_unsigned(std::move(api), std::move(path), std::move(body));
  if (!answer) co_return std::unexpected(answer.error());
  // Success is all the caller learns; the answer's body is not read.
  co_return Result<void>{};
}

asio::awaitable<Result<model::TokenPair>> email_verify(ApiClient api,
                                                       model::EmailVerifyRequest request) {
  auto body = json::to_value(request);
  std::string path = "/v1/auth/email/verify";
  auto answer = co_await post_unsigned(std::move(api), std::move(path), std::move(body));
  if (!answer) co_return std::unexpected(answer.error());
  auto pair = co_await ApiClient::decode<model::TokenPair>(std::move(*answer));
  co_return pair;
}

asio::awaitable<Result<model::DesktopStart>> desktop_start(ApiClient api, std::string device_name,
                                                           std::string platform,
                                                           bool choose_space) {
  // Keys go out sorted: choose_space, device_name, platform.
  nlohmann::json body = nlohmann::json::object();
  body["device_name"] = std::move(device_name);
  body["platform"] = std::move(platform);
  body["choose_space"] = choose_space;
  std::string path = "/v1/auth/desktop/start";
  auto checked = co_await post_unsigned(std::move(api), std::move(path), std::move(body));
  if (!checked) co_return std::unexpected(checked.error());
  auto started = co_await ApiClient::decode<model::DesktopStart>(std::move(*checked));
  co_return started;
}

asio::awaitable<Result<std::optional<model::TokenPair>>> desktop_poll(ApiClient api,
                                                                      std::string handle) {
  using Polled = std::optional<model::TokenPair>;
  // The nested braces make a JSON object with one key, not an array.
  nlohmann::json body = {{"handle", std::move(handle)}};
  std::string path = "/v1/auth/desktop/poll";
  auto response = co_await execute_unsigned(std::move(api), std::move(path), std::move(body));
  if (!response) co_return std::unexpected(response.error());
  // Not approved yet; whatever the answer holds is not read.
  if (response->status() == 202) co_return Polled{};
  // The 202 has to be handled before this point: check passes every 2xx status, and the answer
  // would then be decoded as a token pair.
  auto checked = co_await ApiClient::check(std::move(*response));
  if (!checked) co_return std::unexpected(checked.error());
  auto pair = co_await ApiClient::decode<model::TokenPair>(std::move(*checked));
  // A failure stays an error, while an empty optional means that the approval is pending, so a
  // poller can tell when asking again makes sense.
  if (!pair) co_return std::unexpected(pair.error());
  co_return Polled(std::move(*pair));
}

asio::awaitable<Result<void>> desktop_approve(ApiClient api, std::string handle) {
  nlohmann::json body = {{"handle", std::move(handle)}};
  return api.send_unit(Method::Post, "/v1/auth/desktop/approve", std::move(body));
}

}  // namespace ostravane_apiclient
