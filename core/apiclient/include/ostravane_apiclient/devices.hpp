#pragma once
// The service's requests about the account's devices.

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_types/id.hpp"
#include "ostravane_types/model/device.hpp"

namespace ostravane_apiclient {

// GET /v1/devices
boost::asio::awaitable<Result<std::vector<ostravane_types::model::Device>>> devices(ApiClient api);

// DELETE /v1/devices/{device}; the answer's body is not read.
boost::asio::awaitable<Result<void>> revoke_device(ApiClient api,
                                                   ostravane_types::id::DeviceId device);

}  // namespace ostravane_apiclient
