/*
 * Fetches one page of notifications and marks single ones as read. The page record is returned
 * whole, not just its items.
 */
#include "ostravane_apiclient/notifications.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

asio::awaitable<Result<model::Page<model::Notification>>> notifications(
    ApiClient api, bool unread, std::optional<std::string> cursor) {
  std::string path = "/v1/notifications?limit=100&unread=";
  path += unread ? "true" : "false";
  // The cursor is encoded as a query value: "a/b" with unread set ends the path in
  // "&unread=true&cursor=a%2Fb".
  if (cursor) path += "&cursor=" + urlencode(*cursor);
  return api.send_json<model::Page<model::Notification>>(Method::Get, std::move(path));
}

asio::awaitable<Result<void>> mark_notification_read(ApiClient api, id::NotificationId id) {
  return api.send_unit(Method::Post, "/v1/notifications/" + id.str() + "/read");
}

}  // namespace ostravane_apiclient
