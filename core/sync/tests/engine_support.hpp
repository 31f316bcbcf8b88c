#pragma once
// What the engine's tests share: engines over temporary data directories
// with an API client pointed at the service double, on a runtime whose
// clock moves only by hand, and a wall clock the test sets and moves in step
// with it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "ostravane_apiclient/api_client.hpp"
#include "ostravane_runtime/runtime.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_sync_testing/recording_delegate.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/child.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/temp_dir.hpp"

namespace ostravane_sync::testing {

using namespace std::chrono_literals;
using ostravane_localdb::GuardedDb;
using ostravane_localdb::LocalDb;
using ostravane_runtime::ManualClock;
using ostravane_runtime::Runtime;
using ostravane_runtime::RuntimeOptions;
using ostravane_testing::Signal;
using ostravane_testing::TempDir;
using Kind = ostravane_types::CoreError::Kind;
namespace fs = std::filesystem;
namespace sample = ostravane_testing::sample;
namespace model = ostravane_types::model;

// Unwraps a Result in a test; a failure throws with the error's text, which
// fails the test.
template <typename T>
T ok(ostravane_types::Result<T> r) {
  if (!r) throw std::runtime_error("unexpected error: " + r.error().to_string());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// Signs the store in as the double's sample user and device, with tokens
// the double accepts for an hour.
inline void sign_in(ostravane_apiclient::MemoryTokenStore& tokens) {
  ostravane_apiclient::StoredTokens t;
  t.access_token = ostravane_testing::ApiRoutes::kAccessToken;
  t.refresh_token = ostravane_testing::ApiRoutes::kRefreshToken;
  t.access_expires_at = ostravane_apiclient::now() + 3600;
  t.user.id = id::UserId::from_str(sample::kUser).value();
  t.device_id = id::DeviceId::from_str(sample::kDevice).value();
  tokens.save(t);
}

// The error's text, for a result that should have failed.
template <typename T>
std::string error_text(const ostravane_types::Result<T>& r) {
  return r ? "(succeeded)" : r.error().to_string();
}

// Poisons a connection's lock the way a failing holder does.
inline void poison(GuardedDb& db) {
  EXPECT_THROW((void)db.with([](LocalDb&) -> ostravane_types::Result<void> {
    throw std::runtime_error("holder failed");
  }),
               std::runtime_error);
}

// Runs one plain statement on the engine's connection (triggers, direct
// edits that no view offers).
inline void exec(GuardedDb& db, const std::string& sql) {
  ok(db.with([&sql](LocalDb& conn) -> ostravane_types::Result<void> {
    auto r = conn.connection().execute(sql);
    if (!r) return std::unexpected(ostravane_localdb::sql::to_core_error(r.error()));
    return {};
  }));
}

inline constexpr std::uint64_t kWallStart = 1'700'000'000'000;

// A wall clock and a manual monotonic clock that move together.
struct TestClocks {
  std::shared_ptr<ManualClock> manual = std::make_shared<ManualClock>();
  std::shared_ptr<std::atomic<std::uint64_t>> wall =
      std::make_shared<std::atomic<std::uint64_t>>(kWallStart);

  WallClock wall_clock() const {
    return [w = wall] { return w->load(); };
  }
  Clocks clocks() const { return Clocks{manual, wall_clock()}; }
  void advance(std::chrono::milliseconds d) {
    wall->fetch_add(static_cast<std::uint64_t>(d.count()));
    manual->advance(d);
  }
  std::uint64_t wall_ms() const { return wall->load(); }
};

class EngineTest : public ::testing::Test {
 protected:
  TestClocks time;
  Runtime rt{RuntimeOptions{.worker_threads = 2, .clock = time.manual}};
  ostravane_testing::ServiceDouble service;
  std::shared_ptr<ostravane_apiclient::MemoryTokenStore> tokens =
      std::make_shared<ostravane_apiclient::MemoryTokenStore>();
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  TempDir tmp{"ostravane-engine"};
  fs::path dir = tmp / "data";

  ostravane_apiclient::ApiClient api() {
    return ostravane_apiclient::ApiClient(rt, service.base_url(), tokens);
  }
  Result<std::shared_ptr<SyncEngine>> make_engine(const fs::path& data_dir) {
    return SyncEngine::make(EngineConfig{.data_dir = data_dir, .wall_ms = time.wall_clock()}, api(),
                            delegate);
  }
  std::shared_ptr<SyncEngine> engine_at(const fs::path& data_dir) {
    return ok(make_engine(data_dir));
  }
};

}  // namespace ostravane_sync::testing
