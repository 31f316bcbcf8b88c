#pragma once
// A core object against the service double's REST routes and space model,
// signed in, on a runtime of the test's with a hand-moved clock; and reads
// of the double's request log.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "ostravane_core/core.hpp"
#include "ostravane_runtime/clock.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/space_model.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_types/json.hpp"

namespace ostravane_core::testing {

using ostravane_ffi::FfiError;
using ostravane_testing::ApiRoutes;
using ostravane_testing::LoggedRequest;
using ostravane_testing::Reply;
using ostravane_testing::ServiceDouble;
using ostravane_testing::SpaceModel;
using ostravane_testing::TempDir;

// The session the double accepts, as the host stores it.
inline std::string signed_in_session() {
  auto user = ostravane_types::json::read_value<ostravane_types::model::User>(ApiRoutes::user());
  StoredTokens tokens{.access_token = ApiRoutes::kAccessToken,
                      .refresh_token = ApiRoutes::kRefreshToken,
                      .access_expires_at = 4'000'000'000,
                      .user = *user,
                      .device_id = *id::DeviceId::from_str(ostravane_testing::sample::kDevice)};
  return ostravane_types::json::to_text(tokens);
}

// The message of an outcome, "ok" for a value; NotSignedIn as "not signed in".
template <class T>
std::string outcome(const Outcome<T>& out) {
  if (out) return "ok";
  return out.error().to_string();
}

class OpsTest : public ::testing::Test {
 protected:
  std::shared_ptr<ostravane_runtime::ManualClock> clock =
      std::make_shared<ostravane_runtime::ManualClock>();
  ostravane_runtime::Runtime runtime{
      ostravane_runtime::RuntimeOptions{.worker_threads = 2, .clock = clock}};
  ServiceDouble service;
  ApiRoutes routes{service};
  SpaceModel model{service, routes};
  TempDir tmp{"ostravane-ops"};
  std::shared_ptr<RecordingTokenStore> store =
      std::make_shared<RecordingTokenStore>(signed_in_session());
  std::shared_ptr<RecordingHostDelegate> delegate = std::make_shared<RecordingHostDelegate>();
  std::shared_ptr<OstravaneCore> core = make_core();

  std::shared_ptr<OstravaneCore> make_core() {
    auto made = OstravaneCore::make(service.base_url(), (tmp / "data").string(), store, delegate,
                                    {.runtime = &runtime});
    if (!made) throw std::runtime_error("core: " + made.error().to_string());
    return *made;
  }

  void sign_out() {
    store = std::make_shared<RecordingTokenStore>();
    core.reset();
    core = make_core();
  }

  // Requests the double received whose path holds `part`.
  std::vector<LoggedRequest> requests(const std::string& part = "") const {
    std::vector<LoggedRequest> out;
    for (auto& r : service.requests()) {
      if (r.path.find(part) != std::string::npos) out.push_back(r);
    }
    return out;
  }
  std::vector<std::string> targets(const std::string& part = "") const {
    std::vector<std::string> out;
    for (auto& r : requests(part)) out.push_back(r.method + " " + r.target);
    return out;
  }
};

}  // namespace ostravane_core::testing
