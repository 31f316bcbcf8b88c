// Reading an upload in flight: the liveness answers against the service
// double, and the waiting fetcher on a manual clock.

#include "ostravane_sync/incoming.hpp"

#include <atomic>
#include <deque>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ostravane_runtime/runtime.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/service_double.hpp"

namespace ostravane_sync {
namespace {

using ostravane_apiclient::ApiClient;
using ostravane_apiclient::MemoryTokenStore;
using ostravane_apiclient::StoredTokens;
using ostravane_testing::ApiRoutes;
using ostravane_testing::ServiceDouble;
using ostravane_types::CoreError;
using ostravane_types::DateTime;
using Kind = CoreError::Kind;
using nlohmann::json;
namespace id = ostravane_types::id;
namespace sample = ostravane_testing::sample;
using namespace std::chrono_literals;

// Reading an upload in flight is tested from two ends. One fixture edits the node record held by
// the service double and lets a real ServerWatch judge it, so its rows pin how a record becomes a
// Liveness or an error. The other puts a WaitingFetcher between a scripted chunk source and a
// scripted watch that share one manual clock with the runtime. There the test moves time from
// deadline to deadline, so the elapsed time and the instants at which the watch was asked can be
// compared exactly.
const std::string kHex = std::string(64, 'a');
const std::string kOtherHex = std::string(64, 'b');
// The test's wall clock: 2026-01-01T00:00:00Z.
constexpr std::int64_t kNowMs = 1'767'225'600'000;

// Rows differ only in manifest hash and updated_at. done_bytes stays 0 throughout, so freshness in
// these rows comes from the time of the last report and not from progress. by_name returns in the
// text of the stall error.
json announcement(const std::string& hex, std::int64_t updated_ms) {
  return {{"manifest_hash", hex},
          {"size", 40u << 20},
          {"mime", nullptr},
          {"by_id", sample::kUser},
          {"by_name", "Ana Novak"},
          {"done_bytes", 0},
          {"updated_at", DateTime::from_unix_ms(updated_ms).to_rfc3339_z()}};
}

class ServerWatchTest : public ::testing::Test {
 protected:
  ServiceDouble service;
  ApiRoutes routes{service};
  ostravane_runtime::Runtime rt;
  std::shared_ptr<MemoryTokenStore> store = std::make_shared<MemoryTokenStore>();
  // Built from rt, service and store, which therefore have to be declared above it: members are
  // initialised in declaration order.
  ApiClient api{rt, service.base_url(), store};
  id::SpaceId space = id::SpaceId::from_str(sample::kSpace).value();
  id::NodeId node = id::NodeId::from_str(sample::kNode).value();

  ServerWatchTest() {
    StoredTokens tokens;
    tokens.access_token = ApiRoutes::kAccessToken;
    tokens.refresh_token = ApiRoutes::kRefreshToken;
    // Measured from the api client's own now(), not from kNowMs; the fixed time is handed to
    // ServerWatch alone.
    tokens.access_expires_at = ostravane_apiclient::now() + 3600;
    tokens.user.id = id::UserId::from_str(sample::kUser).value();
    tokens.device_id = id::DeviceId::from_str(sample::kDevice).value();
    store->save(tokens);
  }

  // Builds a new watch on each call, so nothing carries over from an earlier row, and reads `node`
  // at that moment, which lets a test point it elsewhere first. The watch expects manifest kHex at
  // the frozen time kNowMs, so an announcement's age is exactly kNowMs minus its updated_at.
  Result<Liveness> alive() {
    ServerWatch watch(api, space, node, ostravane_types::hash::ChunkHash::from_str(kHex).value(),
                      [] { return static_cast<std::uint64_t>(kNowMs); });
    return rt.block_on(watch.alive());
  }
};

TEST_F(ServerWatchTest, LivenessTable) {
  struct Row {
    const char* name;
    std::function<void(json&)> edit;
    std::optional<Kind> kind;  // none: alive
    std::string text;
    bool landed = false;
  };
  // The stall limit is inclusive: an age of 90,000 ms is still alive, 90,001 ms is a Network
  // error. A report 600,000 ms in the future has a negative age and must count as fresh; an
  // unsigned subtraction would wrap to a huge age and fail that row.
  const Row rows[] = {
      {"deleted", [](json& n) { n["deleted"] = true; }, Kind::NotFound, "Cut.mov was deleted"},
      {"deleted with an announcement left",
       [](json& n) {
         // The announcement left here is fresh and names the right manifest, so the row passes
         // only if deletion is judged before it.
         n["deleted"] = true;
         n["incoming"] = announcement(kHex, kNowMs);
       },
       Kind::NotFound, "Cut.mov was deleted"},
      {"fresh", [](json& n) { n["incoming"] = announcement(kHex, kNowMs - 1000); }, std::nullopt,
       ""},
      {"at the stall limit", [](json& n) { n["incoming"] = announcement(kHex, kNowMs - 90'000); },
       std::nullopt, ""},
      {"just past the limit", [](json& n) { n["incoming"] = announcement(kHex, kNowMs - 90'001); },
       Kind::Network, "Ana Novak's upload of Cut.mov has stalled"},
      {"reported in the future",
       [](json& n) { n["incoming"] = announcement(kHex, kNowMs + 600'000); }, std::nullopt, ""},
      {"another manifest", [](json& n) { n["incoming"] = announcement(kOtherHex, kNowMs); },
       Kind::Conflict, "Cut.mov is being uploaded again; open it again"},
      {"withdrawn without a head",
       [](json& n) {
         // Once the announcement is gone the head decides: null means cancelled here, a version id
         // means landed in the next row.
         n.erase("incoming");
         n["head_version_id"] = nullptr;
       },
       Kind::NotFound, "the upload of Cut.mov was cancelled"},
      {"landed as the head",
       [](json& n) {
         n.erase("incoming");
         n["head_version_id"] = sample::kVersion;
       },
       std::nullopt, "", true},
  };
  // Copied once before the first edit. Rows erase keys and set flags, so each has to start again
  // from this copy or it would inherit the changes of the row before.
  const json original = routes.node(sample::kNode);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    routes.edit_node(sample::kNode, [&](json& n) {
      n = original;
      // No head unless the row sets one, so `landed` can only come from a row that asks for it.
      n["head_version_id"] = nullptr;
      row.edit(n);
    });
    auto got = alive();
    if (!row.kind) {
      ASSERT_TRUE(got.has_value()) << got.error().to_string();
      EXPECT_EQ(got->landed, row.landed);
      EXPECT_EQ(got->name, "Cut.mov");
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind(), *row.kind);
      EXPECT_EQ(got.error().message(), row.text);
    }
  }
}

TEST_F(ServerWatchTest, RequestErrorsPassThrough) {
  // An unknown node is the service's 404; a refused token whose refresh is
  // refused too signs the client out.
  node = id::NodeId::from_str("nod_01HZY3J5W6KQ9X8M2N4P7R0S99").value();
  auto missing = alive();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), Kind::NotFound);

  // Back to the known node, which leaves the refused token as the only cause of failure.
  node = id::NodeId::from_str(sample::kNode).value();
  routes.refuse(ApiRoutes::kAccessToken);
  routes.script_refresh({ApiRoutes::RefreshAnswer::refused(401)});
  auto refused = alive();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Kind::NotSignedIn);
}

// ---- The waiting fetcher ----------------------------------------------------

// A gateway stand-in whose chunk appears at a given instant of the clock,
// or which answers a fixed error.
class ScriptedFetcher final : public ChunkFetcher {
 public:
  ScriptedFetcher(std::shared_ptr<ostravane_runtime::ManualClock> clock,
                  ostravane_runtime::Clock::time_point ready)
      : clock_(std::move(clock)), ready_(ready) {}
  std::optional<CoreError> error;
  std::atomic<int> calls{0};

  boost::asio::awaitable<Result<ostravane_cache::Bytes>> get(ChunkRef) override {
    co_return answer(0, 4);
  }
  boost::asio::awaitable<Result<ostravane_cache::Bytes>> get_slice(ChunkRef, std::uint32_t start,
                                                                   std::uint32_t end) override {
    co_return answer(start, end);
  }

 private:
  Result<ostravane_cache::Bytes> answer(std::uint32_t start, std::uint32_t end) {
    ++calls;
    if (error) return std::unexpected(*error);
    // The chunk is there from ready_ on, inclusive, so a try at exactly that instant gets bytes.
    // Before it the answer is NotFound, which the fetcher under test takes as a reason to wait. A
    // fixed `error` is looked at first and so hides the chunk at any time.
    if (clock_->now() < ready_) return std::unexpected(CoreError::not_found("chunk"));
    // The length tells the two calls apart: get yields 4 bytes, get_slice(1, 3) yields 2.
    return ostravane_cache::Bytes(end - start, 7);
  }
  std::shared_ptr<ostravane_runtime::ManualClock> clock_;
  ostravane_runtime::Clock::time_point ready_;
};

// Records when it was asked; answers what the test sets.
class CountingWatch final : public UploadWatch {
 public:
  explicit CountingWatch(std::shared_ptr<ostravane_runtime::ManualClock> clock)
      : clock_(std::move(clock)) {}
  boost::asio::awaitable<Result<Liveness>> alive() override {
    // Holding a mutex inside a coroutine works here because nothing between the lock and co_return
    // suspends. A co_await added below would keep it locked across the suspension and might unlock
    // it on another thread.
    std::lock_guard lock(mu_);
    asked.push_back(clock_->now());
    if (!answers.empty()) {
      auto a = answers.front();
      // The last answer stays queued and repeats: {A, B} gives A, B, B and so on, and a single
      // entry is a constant answer.
      if (answers.size() > 1) answers.pop_front();
      co_return a;
    }
    co_return Liveness{false, "Cut.mov"};
  }
  std::mutex mu_;
  std::vector<ostravane_runtime::Clock::time_point> asked;
  std::deque<Result<Liveness>> answers;

 private:
  std::shared_ptr<ostravane_runtime::ManualClock> clock_;
};

class WaitingFetcherTest : public ::testing::Test {
 protected:
  std::shared_ptr<ostravane_runtime::ManualClock> clock =
      std::make_shared<ostravane_runtime::ManualClock>();
  // The runtime's timers and the readings of fetcher and watch must come from the same clock, or
  // advancing it would not wake the fetch.
  ostravane_runtime::Runtime rt{{.worker_threads = 1, .clock = clock}};
  ostravane_runtime::Clock::time_point t0 = clock->now();
  std::shared_ptr<CountingWatch> watch = std::make_shared<CountingWatch>(clock);

  // Runs the fetch, moving the clock from one deadline to the next while it
  // waits; the result and the time it took.
  std::pair<Result<ostravane_cache::Bytes>, ostravane_runtime::Clock::duration> run(
      std::shared_ptr<ScriptedFetcher> inner, bool slice) {
    auto fetcher = std::make_shared<WaitingFetcher>(inner, watch, clock);
    ChunkRef chunk{};
    chunk.len = 4;
    // The lambda captures nothing and takes its inputs as parameters, which are copied into the
    // coroutine frame. Captures would live in the temporary lambda object, gone while the
    // coroutine may still be running.
    auto task = rt.spawn([](std::shared_ptr<WaitingFetcher> f, ChunkRef c,
                            bool s) -> boost::asio::awaitable<Result<ostravane_cache::Bytes>> {
      // Each co_await a statement of its own: g++ 12 destroys the result of
      // a co_await inside a conditional expression twice.
      if (s) {
        auto slice = co_await f->get_slice(c, 1, 3);
        co_return slice;
      }
      auto got = co_await f->get(c);
      co_return got;
    }(fetcher, chunk, slice));
    // Time stands still unless this loop moves it: wait for a sleeper, jump to its deadline, look
    // again. Jumping no further than the nearest deadline is what makes the measured duration
    // exact. The 50 ms bound lets the loop notice a fetch that ended without going to sleep.
    while (!task.is_finished()) {
      if (!clock->wait_for_sleepers(1, 50ms)) continue;
      if (auto next = clock->next_deadline()) clock->advance(*next - clock->now());
    }
    return {task.wait(), clock->now() - t0};
  }

  std::vector<ostravane_runtime::Clock::duration> checks() {
    std::vector<ostravane_runtime::Clock::duration> out;
    for (auto t : watch->asked) out.push_back(t - t0);
    return out;
  }
};

TEST_F(WaitingFetcherTest, ChunkWithinOneWatchPeriodNeedsNoLivenessRequest) {
  for (bool slice : {false, true}) {
    SCOPED_TRACE(slice);
    // The clock stays where the previous round left it, so each round measures from a new start.
    t0 = clock->now();
    watch->asked.clear();
    auto inner = std::make_shared<ScriptedFetcher>(clock, t0 + 3s);
    auto [got, took] = run(inner, slice);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), slice ? 2u : 4u);
    EXPECT_EQ(took, 3s);
    EXPECT_TRUE(watch->asked.empty());
    EXPECT_EQ(inner->calls, 13);  // at 0, then every 250 ms up to 3 s
  }
}

TEST_F(WaitingFetcherTest, LongerWaitChecksAtMultiplesOfTheWatchPeriod) {
  // Checks fall at 5 s and 10 s; the next would be at 15 s. 12 s is also 48 steps of 250 ms, so a
  // retry lands exactly on the ready time.
  auto [got, took] = run(std::make_shared<ScriptedFetcher>(clock, t0 + 12s), false);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(took, 12s);
  EXPECT_EQ(checks(), (std::vector<ostravane_runtime::Clock::duration>{5s, 10s}));
}

TEST_F(WaitingFetcherTest, OtherErrorsReturnAtOnce) {
  auto inner = std::make_shared<ScriptedFetcher>(clock, t0 + 60s);
  // The fixed error ends the fetch after one try with the clock unmoved: a Server error is not
  // taken as a chunk still on its way.
  inner->error = CoreError::server(503, "unavailable", "gateway down");
  auto [got, took] = run(inner, false);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), Kind::Server);
  EXPECT_EQ(took, 0s);
  EXPECT_EQ(inner->calls, 1);
}

TEST_F(WaitingFetcherTest, WatchFailureEndsTheWait) {
  // Alive at 5 s, cancelled at 10 s. The watch's error is what the caller sees, in place of the
  // chunk's own NotFound.
  watch->answers = {Liveness{false, "Cut.mov"},
                    std::unexpected(CoreError::not_found("the upload of Cut.mov was cancelled"))};
  auto [got, took] = run(std::make_shared<ScriptedFetcher>(clock, t0 + 60s), true);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "the upload of Cut.mov was cancelled");
  EXPECT_EQ(took, 10s);
}

TEST_F(WaitingFetcherTest, OtherContentLandedEndsTheWaitWithinTwoWatchPeriods) {
  // The node got a head version, but the chunk waited for never comes.
  watch->answers = {Liveness{true, "Cut.mov"}};
  // The single answer repeats. At 5 s it says landed and the wait goes on, since the landed
  // content may be the one being read. At 10 s the chunk is still missing, which becomes the
  // Conflict.
  auto [got, took] = run(std::make_shared<ScriptedFetcher>(clock, t0 + 3600s), false);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), Kind::Conflict);
  EXPECT_EQ(got.error().message(), "Cut.mov is being uploaded again; open it again");
  EXPECT_EQ(took, 10s);
}

TEST_F(WaitingFetcherTest, LandedUploadStillDeliversItsChunk) {
  // The upload being read became the head: its chunks are all there by the
  // next try, so the read ends with bytes.
  watch->answers = {Liveness{true, "Cut.mov"}};
  // 5250 ms is the first retry after the check at 5 s, so the fetch must try again after hearing
  // that the upload landed.
  auto [got, took] = run(std::make_shared<ScriptedFetcher>(clock, t0 + 5250ms), false);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(took, 5250ms);
}

}  // namespace
}  // namespace ostravane_sync
