#pragma once
// A client over a token store the test can watch, against the service
// double's REST routes, on a runtime whose timers move only by hand and a
// wall clock the test sets.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/service_double.hpp"

namespace ostravane_apiclient::testing {

using namespace std::chrono_literals;
using ostravane_runtime::ManualClock;
using ostravane_runtime::Runtime;
using ostravane_runtime::RuntimeOptions;
using ostravane_testing::ApiRoutes;
using ostravane_testing::LoggedRequest;
using ostravane_testing::Reply;
using ostravane_testing::ServiceDouble;
namespace sample = ostravane_testing::sample;
namespace model = ostravane_types::model;
namespace id = ostravane_types::id;

// A memory store that counts its calls, so a test can tell where the
// client's tasks are.
class WatchedStore final : public TokenStore {
 public:
  std::optional<StoredTokens> load() override {
    auto t = inner_.load();
    {
      std::lock_guard lock(mutex_);
      ++loads_;
    }
    changed_.notify_all();
    return t;
  }
  void save(std::optional<StoredTokens> tokens) override {
    inner_.save(std::move(tokens));
    std::lock_guard lock(mutex_);
    ++saves_;
  }
  std::size_t loads() const {
    std::lock_guard lock(mutex_);
    return loads_;
  }
  std::size_t saves() const {
    std::lock_guard lock(mutex_);
    return saves_;
  }
  bool wait_for_loads(std::size_t n) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return loads_ >= n; });
  }
  // The stored value without counting.
  std::optional<StoredTokens> peek() { return inner_.load(); }

 private:
  MemoryTokenStore inner_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t loads_ = 0;
  std::size_t saves_ = 0;
};

inline constexpr std::int64_t kNow = 1'700'000'000;

inline model::User sample_user() {
  return model::User{id::UserId::from_stored(sample::kUser), "ana@example.test", "Ana Novak",
                     model::UserKind::human};
}

// The double's starting session ("access-0"), expiring `ttl` seconds after
// the test's current time.
inline StoredTokens session(std::int64_t expires_at) {
  return StoredTokens{ApiRoutes::kAccessToken, ApiRoutes::kRefreshToken, expires_at, sample_user(),
                      id::DeviceId::from_stored(sample::kDevice)};
}

class ApiTest : public ::testing::Test {
 protected:
  ServiceDouble service;
  ApiRoutes api{service};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Runtime rt{RuntimeOptions{.worker_threads = 4, .clock = clock}};
  std::atomic<std::int64_t> wall{kNow};
  std::shared_ptr<WatchedStore> store = std::make_shared<WatchedStore>();
  ApiClient client = make_client(service.base_url());

  ApiTest() { store->save(session(kNow + 3600)); }

  ApiClient make_client(const std::string& base, std::shared_ptr<TokenStore> tokens = nullptr) {
    ApiClientOptions options;
    options.clock = [this] { return wall.load(); };
    if (!tokens) tokens = store;
    return ApiClient(rt, base, std::move(tokens), std::move(options));
  }

  template <class T>
  auto run(boost::asio::awaitable<T> work) {
    return rt.block_on(std::move(work));
  }

  std::vector<LoggedRequest> log() const { return service.requests(); }
  std::size_t sent() const { return service.requests().size(); }
};

}  // namespace ostravane_apiclient::testing
