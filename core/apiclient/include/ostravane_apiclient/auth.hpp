#pragma once
// The service's sign-in requests.
//
// Each request is a free function over a copy of the client, as every
// request of the service is (core/apiclient/README.md): it formats its
// path, sends its body and decodes the answer. A sign-in request carries no
// token: it takes the lower steps (ApiClient::execute, check, decode).

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_types/model/device.hpp"
#include "ostravane_types/model/session.hpp"

namespace ostravane_apiclient {

// POST /v1/auth/email/start, without a token: the service mails a code.
boost::asio::awaitable<Result<void>> email_start(ApiClient api,
                                                 ostravane_types::model::EmailStartRequest request);

// POST /v1/auth/email/verify, without a token: the code for a session.
boost::asio::awaitable<Result<ostravane_types::model::TokenPair>> email_verify(
    ApiClient api, ostravane_types::model::EmailVerifyRequest request);

// POST /v1/auth/desktop/start, without a token: nobody is signed in yet,
// so nothing is loaded or refreshed and a 401 is final.
boost::asio::awaitable<Result<ostravane_types::model::DesktopStart>> desktop_start(
    ApiClient api, std::string device_name, std::string platform, bool choose_space);

// POST /v1/auth/desktop/poll with {"handle"}, without a token: nothing while
// the sign-in waits for approval (202, whatever its body), else the session.
// A refusal keeps the service's status and words (410 once the handle has
// expired or its tokens were collected).
boost::asio::awaitable<Result<std::optional<ostravane_types::model::TokenPair>>> desktop_poll(
    ApiClient api, std::string handle);

// POST /v1/auth/desktop/approve with {"handle"}, signed in: approves another
// program's sign-in; the answer's body is not read.
boost::asio::awaitable<Result<void>> desktop_approve(ApiClient api, std::string handle);

}  // namespace ostravane_apiclient
