/*
 * Lists the account's devices and revokes one by its id; revoking reports only success or failure,
 * not the answer's content.
 */
#include "ostravane_apiclient/devices.hpp"

#include "resource.hpp"

namespace ostravane_apiclient {

asio::awaitable<Result<std::vector<model::Device>>> devices(ApiClient api) {
  return detail::get_items<model::Device>(std::move(api), "/v1/devices");
}

asio::awaitable<Result<void>> revoke_device(ApiClient api, id::DeviceId device) {
  return api.send_unit(Method::Delete, "/v1/devices/" + device.str());
}

}  // namespace ostravane_apiclient
