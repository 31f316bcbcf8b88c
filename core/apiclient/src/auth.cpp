#include "ostravane_apiclient/auth.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

asio::awaitable<Result<model::DesktopStart>> desktop_start(ApiClient api, std::string device_name,
                                                           std::string platform,
                                                           bool choose_space) {
  // Keys go out sorted: choose_space, device_name, platform.
  nlohmann::json body = nlohmann::json::object();
  body["device_name"] = std::move(device_name);
  body["platform"] = std::move(platform);
  body["choose_space"] = choose_space;
  std::string path = "/v1/auth/desktop/start";
  std::optional<std::uint64_t> no_if_match;
  std::optional<std::string> no_bearer;
  auto response =
      co_await api.execute(Method::Post, std::move(path), &body, no_if_match, no_bearer);
  if (!response) co_return std::unexpected(response.error());
  auto checked = co_await ApiClient::check(std::move(*response));
  if (!checked) co_return std::unexpected(checked.error());
  auto started = co_await ApiClient::decode<model::DesktopStart>(std::move(*checked));
  co_return started;
}

}  // namespace ostravane_apiclient
