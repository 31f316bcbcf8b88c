// The core object against the service double: the process runtime shared by
// core objects, construction that fails, the realtime slot, the drop, logout
// and the cancel handle. Core objects other than the runtime's own case run
// on a runtime of the test's with a hand-moved clock.

#include "ostravane_core/core.hpp"

#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "ostravane_apiclient/spaces.hpp"
#include "ostravane_apiclient/ws.hpp"
#include "ostravane_core/cancel.hpp"
#include "ostravane_runtime/clock.hpp"
#include "ostravane_sync/transactions.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/child.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/temp_dir.hpp"
#include "ostravane_types/json.hpp"

namespace ostravane_core {
namespace {

using namespace std::chrono_literals;
using ostravane_ffi::FfiError;
using ostravane_runtime::ManualClock;
using ostravane_runtime::Runtime;
using ostravane_runtime::RuntimeOptions;
using ostravane_testing::ApiRoutes;
using ostravane_testing::Child;
using ostravane_testing::ServiceDouble;
using ostravane_testing::TempDir;
using testing::RecordingHostDelegate;
using testing::RecordingTokenStore;
namespace fs = std::filesystem;
namespace model = ostravane_types::model;
namespace sample = ostravane_testing::sample;

// The session the double accepts, as the host stores it.
std::string stored_session() {
  auto user = ostravane_types::json::read_value<model::User>(ApiRoutes::user());
  StoredTokens tokens{.access_token = ApiRoutes::kAccessToken,
                      .refresh_token = ApiRoutes::kRefreshToken,
                      .access_expires_at = 4'000'000'000,
                      .user = *user,
                      .device_id = *id::DeviceId::from_str(sample::kDevice)};
  return ostravane_types::json::to_text(tokens);
}

// Threads of this process named `name`.
std::size_t threads_named(const std::string& name) {
  std::size_t count = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return 0;
  while (auto* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++count;
  }
  ::closedir(dir);
  return count;
}

TEST(CoreRuntime, TwoCoreObjectsShareOneRuntimeWithFourWorkers) {
  TempDir tmp("ostravane-core");
  // A fresh process: the process runtime is built by the first core object.
  Child child([&] {
    auto delegate = std::make_shared<RecordingHostDelegate>();
    if (threads_named("ostravane-core") != 0) return 2;
    auto first = OstravaneCore::make("http://127.0.0.1:9", (tmp / "one").string(),
                                     std::make_shared<RecordingTokenStore>(), delegate);
    auto second = OstravaneCore::make("http://127.0.0.1:9", (tmp / "two").string(),
                                      std::make_shared<RecordingTokenStore>(), delegate);
    if (!first || !second) return 3;
    if (&(*first)->runtime() != &rt() || &(*second)->runtime() != &rt()) return 4;
    return threads_named("ostravane-core") == 4 ? 0 : 5;
  });
  EXPECT_EQ(child.wait(), 0);
}

// A realtime loop for the tests: it lists the spaces, opens the realtime
// socket for them and reads events until it is aborted; the counters say
// how often the slot asked for a loop, how many ran to their socket, which
// events they read and how many ended.
struct LoopLog {
  std::mutex mutex;
  std::condition_variable changed;
  int made = 0;
  int ended = 0;
  std::vector<std::string> events;

  template <class F>
  void update(F f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    changed.notify_all();
  }
  template <class P>
  bool wait(P pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, pred);
  }
};

struct EndGuard {
  std::shared_ptr<LoopLog> log;
  ~EndGuard() {
    log->update([this] { ++log->ended; });
  }
};

boost::asio::awaitable<void> socket_loop(std::shared_ptr<ostravane_sync::SyncEngine> engine,
                                         std::shared_ptr<LoopLog> log) {
  EndGuard guard{log};
  ostravane_apiclient::ApiClient api = engine->api();
  auto listing = ostravane_apiclient::spaces(api);
  auto spaces = co_await std::move(listing);
  std::vector<id::SpaceId> ids;
  if (spaces) {
    for (const auto& s : *spaces) ids.push_back(s.id);
  }
  auto socket = ostravane_apiclient::connect_ws(api, std::move(ids));
  while (true) {
    auto event = co_await socket.recv();
    if (!event) co_return;
    if (auto* journal = std::get_if<ostravane_apiclient::WsEvent::Journal>(&event->event)) {
      // Journal 999 tells the loop to end (a test's way to stop a loop
      // that no core object holds any more).
      if (journal->seq == 999) co_return;
      std::string seq = std::to_string(journal->seq);
      log->update([&] { log->events.push_back("journal " + seq); });
    }
  }
}

class CoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Runtime runtime{RuntimeOptions{.worker_threads = 2, .clock = clock}};
  ServiceDouble service;
  ApiRoutes routes{service};
  TempDir tmp{"ostravane-core"};
  std::shared_ptr<RecordingTokenStore> store =
      std::make_shared<RecordingTokenStore>(stored_session());
  std::shared_ptr<RecordingHostDelegate> delegate = std::make_shared<RecordingHostDelegate>();
  std::shared_ptr<LoopLog> loops = std::make_shared<LoopLog>();

  std::shared_ptr<OstravaneCore> make_core(const fs::path& dir, RealtimeLoop loop = {}) {
    if (!loop) {
      loop = [log = loops](std::shared_ptr<ostravane_sync::SyncEngine> engine) {
        log->update([&] { ++log->made; });
        return socket_loop(std::move(engine), log);
      };
    }
    auto core = OstravaneCore::make(service.base_url(), dir.string(), store, delegate,
                                    {.realtime_loop = loop, .runtime = &runtime});
    if (!core) throw std::runtime_error("core: " + core.error().to_string());
    return *core;
  }

  int made() {
    std::lock_guard lock(loops->mutex);
    return loops->made;
  }
};

TEST_F(CoreTest, ADataDirectoryThatCannotBeMadeGivesIoAndStartsNoWatch) {
  { std::ofstream(tmp / "file") << "x"; }
  auto failed = OstravaneCore::make(service.base_url(), (tmp / "file" / "data").string(), store,
                                    delegate, {.runtime = &runtime});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), FfiError::Case::Io);
  EXPECT_EQ(failed.error().message().rfind("io: ", 0), 0u) << failed.error().message();

  // A core object that is built starts its one watch; the failed one
  // started none.
  auto core = make_core(tmp / "data");
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(clock->sleepers(), 1u);
  EXPECT_TRUE(store->calls().empty());  // construction reads no tokens
}

TEST_F(CoreTest, TheRealtimeSlotHoldsOneLoopAtATime) {
  auto core = make_core(tmp / "data");

  core->stop_realtime();  // nothing to stop
  EXPECT_EQ(made(), 0);
  EXPECT_FALSE(core->realtime_running());

  core->start_realtime();
  core->start_realtime();
  EXPECT_EQ(made(), 1);
  ASSERT_TRUE(service.wait_for_ws_open(1));
  EXPECT_TRUE(core->realtime_running());

  core->stop_realtime();
  EXPECT_FALSE(core->realtime_running());
  core->start_realtime();
  EXPECT_EQ(made(), 2);
  ASSERT_TRUE(loops->wait([&] { return loops->ended == 1; }));
  ASSERT_TRUE(service.wait_for_ws_accepted(2));
  ASSERT_TRUE(service.wait_for_ws_open(1));
  core->start_realtime();
  EXPECT_EQ(made(), 2);
  core->stop_realtime();
  ASSERT_TRUE(loops->wait([&] { return loops->ended == 2; }));

  // Every loop listed the spaces first and subscribed to them.
  std::size_t listed = 0;
  for (const auto& r : service.requests()) {
    if (r.method == "GET" && r.path == "/v1/spaces") ++listed;
  }
  EXPECT_EQ(listed, 2u);
}

boost::asio::awaitable<void> short_loop(std::shared_ptr<ostravane_sync::SyncEngine>,
                                        std::shared_ptr<LoopLog> log) {
  EndGuard guard{log};
  co_return;
}

TEST_F(CoreTest, ALoopThatEndedIsReplacedByTheNextStart) {
  auto core = make_core(tmp / "data", [log = loops](std::shared_ptr<ostravane_sync::SyncEngine> e) {
    log->update([&] { ++log->made; });
    return short_loop(std::move(e), log);
  });
  core->start_realtime();
  ASSERT_TRUE(loops->wait([&] { return loops->ended == 1; }));
  // The slot still holds the finished handle until the next start.
  EXPECT_TRUE(ostravane_testing::eventually([&] { return !core->realtime_running(); }));
  core->start_realtime();
  EXPECT_EQ(made(), 2);
  ASSERT_TRUE(loops->wait([&] { return loops->ended == 2; }));
}

TEST_F(CoreTest, DroppingTheCoreAbortsTheWatchAndLeavesTheLoopRunning) {
  auto core = make_core(tmp / "data");
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  core.reset();
  // The watch was asked to stop: its sleep is gone.
  ASSERT_TRUE(clock->wait_for_sleepers(0));

  core = make_core(tmp / "data");
  core->start_realtime();
  ASSERT_TRUE(service.wait_for_ws_open(1));
  std::weak_ptr<ostravane_sync::SyncEngine> engine = core->engine();
  core.reset();
  // The loop holds the engine and still reads its socket.
  EXPECT_FALSE(engine.expired());
  service.ws_push(R"({"type":"journal","space_id":")" + sample::kSpace + R"(","seq":43})");
  ASSERT_TRUE(loops->wait([&] { return loops->events.size() == 1; }));
  EXPECT_EQ(loops->events[0], "journal 43");
  EXPECT_EQ(loops->ended, 0);
  EXPECT_EQ(service.ws_open(), 1u);

  service.ws_push(R"({"type":"journal","space_id":")" + sample::kSpace + R"(","seq":999})");
  ASSERT_TRUE(loops->wait([&] { return loops->ended == 1; }));
}

TEST_F(CoreTest, LogoutStopsTheLoopThenEndsPresenceWithTheOldBearerThenClearsTheTokens) {
  std::mutex presence_mutex;
  std::vector<std::string> presence_bodies;
  service.on_pattern(
      "POST", "/v1/spaces/{}/presence", [&](const ostravane_testing::LoggedRequest& req) {
        if (auto refused = routes.refuse_unless_authorised(req)) return *refused;
        auto body = nlohmann::json::parse(req.body);
        return ostravane_testing::Reply::json(200, {{"space_id", sample::kSpace},
                                                    {"node_id", body["node_id"]},
                                                    {"user_id", sample::kUser},
                                                    {"user_name", "Ada"},
                                                    {"state", body["state"]},
                                                    {"expires_at", "2030-01-01T00:00:00Z"}});
      });

  auto core = make_core(tmp / "data");
  auto engine = core->engine();
  auto space = *id::SpaceId::from_str(sample::kSpace);
  auto node = *id::NodeId::from_str(sample::kNode);
  auto presence = engine->presence();
  ASSERT_TRUE(presence->bind_account(std::string(sample::kUser)));
  ASSERT_TRUE(presence->note(space, node, model::PresenceState::viewing, clock->now()));
  const auto generation = presence->generation();

  core->start_realtime();
  ASSERT_TRUE(service.wait_for_ws_open(1));

  // What the store saw when it was cleared.
  bool loop_running_at_clear = true;
  std::uint64_t generation_at_clear = 0;
  store->on_save([&](const std::optional<std::string>&) {
    loop_running_at_clear = core->realtime_running();
    generation_at_clear = presence->generation();
  });
  core->logout();

  EXPECT_EQ(store->calls().back(), "save none");
  EXPECT_FALSE(store->value());
  EXPECT_FALSE(loop_running_at_clear);
  EXPECT_EQ(generation_at_clear, generation + 1);  // presence reset before the clear

  // The ending reached the service with the bearer of before the logout.
  std::optional<ostravane_testing::LoggedRequest> ending;
  for (std::size_t n = 1; !ending; ++n) {
    auto r = service.wait_for_request(n);
    ASSERT_TRUE(r);
    if (r->method == "POST") ending = r;
  }
  EXPECT_EQ(ending->path, "/v1/spaces/" + sample::kSpace + "/presence");
  EXPECT_EQ(ending->header("authorization"), "Bearer " + std::string(ApiRoutes::kAccessToken));
  EXPECT_EQ(ending->body, R"({"node_id":")" + sample::kNode + R"(","state":"none"})");
  ASSERT_TRUE(loops->wait([&] { return loops->ended == 1; }));

  // The core stays usable: a new session can be stored and read.
  EXPECT_TRUE(core->tokens()->store(*ostravane_types::json::read<StoredTokens>(stored_session())));
  EXPECT_TRUE(core->api().tokens());
}

TEST_F(CoreTest, LogoutWhileSignedOutStillClearsTheStore) {
  store = std::make_shared<RecordingTokenStore>();
  auto core = make_core(tmp / "data");
  auto presence = core->engine()->presence();
  ASSERT_FALSE(presence->bind_account(std::nullopt));
  // A queued upload outlives the logout.
  auto queued = ostravane_sync::transactions::queue_upload(
      core->engine()->db(),
      {.space_id = *id::SpaceId::from_str(sample::kSpace),
       .node_id = *id::NodeId::from_str(sample::kNode),
       .path = (tmp / "staged").string()},
      static_cast<std::int64_t>(core->engine()->clocks().wall_ms() / 1000));
  ASSERT_TRUE(queued);

  core->logout();
  core->logout();
  EXPECT_EQ(store->calls(), (std::vector<std::string>{"load", "save none", "load", "save none"}));
  EXPECT_EQ(made(), 0);
  auto state = ostravane_sync::transactions::upload_state(core->engine()->db(), queued->id);
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, ostravane_localdb::UploadState::pending);
}

boost::asio::awaitable<int> wait_cancelled(ostravane_runtime::CancellationToken token) {
  co_await token.cancelled();
  co_return 1;
}

TEST(CoreCancel, CancelFromAnotherThreadWakesEveryWaiterAndStays) {
  Runtime runtime{RuntimeOptions{.worker_threads = 2}};
  auto cancel = FfiCancel::make();
  std::vector<ostravane_runtime::Task<int>> waiters;
  for (int i = 0; i < 3; ++i) waiters.push_back(runtime.spawn(wait_cancelled(cancel->token())));
  EXPECT_FALSE(cancel->is_cancelled());

  std::thread host([cancel] { cancel->cancel(); });
  host.join();
  for (auto& w : waiters) EXPECT_EQ(w.wait(), 1);
  EXPECT_TRUE(cancel->is_cancelled());
  cancel->cancel();
  EXPECT_TRUE(cancel->is_cancelled());
  // A wait that starts later ends at once.
  EXPECT_EQ(runtime.block_on(wait_cancelled(cancel->token())), 1);
}

}  // namespace
}  // namespace ostravane_core
