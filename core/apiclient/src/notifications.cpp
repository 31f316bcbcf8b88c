#include "ostravane_apiclient/notifications.hpp"

namespace ostravane_apiclient {

namespace asio = boost::asio;
using ostravane_types::model::Notification;
using ostravane_types::model::Page;

asio::awaitable<Result<Page<Notification>>> notifications(ApiClient api, bool unread,
                                                          std::optional<std::string> cursor) {
  std::string path = "/v1/notifications?limit=100&unread=";
  path += unread ? "true" : "false";
  if (cursor) path += "&cursor=" + urlencode(*cursor);
  return api.send_json<Page<Notification>>(Method::Get, std::move(path));
}

}  // namespace ostravane_apiclient
