#pragma once
// The host's side of a core object in the benchmarks: a token store that
// keeps what the core saves, and a delegate that ignores every call.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ostravane_ffi/callbacks.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/quiet_delegate.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/session.hpp"

namespace ostravane_bench {

class Store final : public ostravane_ffi::FfiTokenStore {
 public:
  std::optional<std::string> load() override { return value; }
  void save(std::optional<std::string_view> v) override {
    value = v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
  }
  std::optional<std::string> value;
};

// A store holding the double's signed-in session.
inline std::shared_ptr<Store> signed_in_store() {
  using ostravane_testing::ApiRoutes;
  auto store = std::make_shared<Store>();
  auto user = ostravane_types::json::read_value<ostravane_types::model::User>(ApiRoutes::user());
  ostravane_types::model::StoredTokens tokens{
      .access_token = ApiRoutes::kAccessToken,
      .refresh_token = ApiRoutes::kRefreshToken,
      .access_expires_at = 4'000'000'000,
      .user = *user,
      .device_id = *ostravane_types::id::DeviceId::from_str(ostravane_testing::sample::kDevice)};
  store->value = ostravane_types::json::to_text(tokens);
  return store;
}

using Quiet = ostravane_testing::QuietDelegate;

}  // namespace ostravane_bench
