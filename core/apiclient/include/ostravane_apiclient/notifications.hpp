#pragma once
// The service's requests about the signed-in person's notifications.
//
// Each request is a free function over a copy of the client, as every
// request of the service is (core/apiclient/README.md): it formats its
// path, sends its body and decodes the answer; failures are the request
// path's (ApiClient::send).

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/envelope.hpp"
#include "ostravane_types/model/notification.hpp"

namespace ostravane_apiclient {

// GET /v1/notifications?limit=100&unread={true|false}[&cursor={cursor}]:
// one page; ask again with its next_cursor until there is none.
boost::asio::awaitable<Result<ostravane_types::model::Page<ostravane_types::model::Notification>>>
notifications(ApiClient api, bool unread, std::optional<std::string> cursor);

// POST /v1/notifications/{id}/read, no body; the answer's body is dropped.
boost::asio::awaitable<Result<void>> mark_notification_read(ApiClient api,
                                                            ostravane_types::id::NotificationId id);

}  // namespace ostravane_apiclient
