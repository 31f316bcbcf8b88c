#pragma once
// The service's sign-in requests.
//
// Each request is a free function over a copy of the client, as every
// request of the service is (core/apiclient/README.md): it formats its
// path, sends its body and decodes the answer. A sign-in request carries no
// token: it takes the lower steps (ApiClient::execute, check, decode).

#include <string>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_types/model/device.hpp"

namespace ostravane_apiclient {

// POST /v1/auth/desktop/start, without a token: nobody is signed in yet,
// so nothing is loaded or refreshed and a 401 is final.
boost::asio::awaitable<Result<ostravane_types::model::DesktopStart>> desktop_start(
    ApiClient api, std::string device_name, std::string platform, bool choose_space);

}  // namespace ostravane_apiclient
