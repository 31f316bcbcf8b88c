// The realtime loop, run by a core object against the service double:
// start-up, socket events, timers on the hand-moved clock, the end after
// SignedOut and the abort by stop_realtime.

#include "ostravane_core/realtime_loop.hpp"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ops_support.hpp"
#include "ostravane_log/log.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/realtime_routes.hpp"
#include "ostravane_testing/team_routes.hpp"

namespace ostravane_core::testing {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using ostravane_testing::eventually;
using ostravane_testing::ModelActor;
using ostravane_testing::RealtimeRoutes;
using ostravane_testing::TeamRoutes;
namespace sample = ostravane_testing::sample;

const std::string kTeammate = "usr_01HZY3J5W6KQ9X8M2N4P7R0A01";
const std::string kTeammateDevice = "dev_01HZY3J5W6KQ9X8M2N4P7R0A01";

// The host's delegate, recording, and able to hold the task that calls it
// in one chosen event until the test lets it go: a step of the loop that
// takes long.
class HoldingDelegate final : public ostravane_ffi::FfiDelegate {
 public:
  explicit HoldingDelegate(std::shared_ptr<RecordingHostDelegate> record)
      : record_(std::move(record)) {}

  void space_changed(std::string_view space) override {
    record_->space_changed(space);
    maybe_hold("space_changed");
  }
  void content_superseded(const ostravane_ffi::FfiSupersede& info) override {
    record_->content_superseded(info);
  }
  void transfer_progress(std::string_view node, std::uint64_t done, std::uint64_t total) override {
    record_->transfer_progress(node, done, total);
  }
  void signed_out() override { record_->signed_out(); }
  void spaces_changed() override { record_->spaces_changed(); }
  void presence_changed(std::string_view space, std::string_view node) override {
    record_->presence_changed(space, node);
  }
  void shelf_changed(std::string_view space) override {
    record_->shelf_changed(space);
    maybe_hold("shelf_changed");
  }

  // The next call of `event` waits for release().
  void hold_next(std::string event) {
    std::lock_guard lock(mutex_);
    hold_ = std::move(event);
    holding_ = false;
    released_ = false;
  }
  bool wait_holding() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return holding_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  void maybe_hold(const std::string& event) {
    std::unique_lock lock(mutex_);
    if (hold_ != event) return;
    hold_.clear();
    holding_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }

  std::shared_ptr<RecordingHostDelegate> record_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string hold_;
  bool holding_ = false;
  bool released_ = false;
};

// The process's log at debug level, from the first call on: how many of its
// lines hold `text`.
std::size_t log_lines_with(const std::string& text) {
  static TempDir logs{"ostravane-realtime-log"};
  static const std::string path =
      ostravane_log::start_logging(logs.path().string(), "realtime", "debug");
  std::size_t n = 0;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
  return n;
}

class RealtimeLoopTest : public OpsTest {
 protected:
  TeamRoutes team{service, routes};
  RealtimeRoutes realtime{service, routes};
  std::shared_ptr<std::atomic<std::uint64_t>> wall =
      std::make_shared<std::atomic<std::uint64_t>>(1'800'000'000'000);
  std::shared_ptr<HoldingDelegate> host = std::make_shared<HoldingDelegate>(delegate);

  RealtimeLoopTest() {
    core.reset();
    auto made =
        OstravaneCore::make(service.base_url(), (tmp / "data").string(), store, host,
                            {.runtime = &runtime, .wall_ms = [w = wall] { return w->load(); }});
    if (!made) throw std::runtime_error("core: " + made.error().to_string());
    core = *made;
  }
  ~RealtimeLoopTest() override {
    host->release();
    if (core) core->stop_realtime();
  }

  // Host calls that begin with `prefix`.
  std::vector<std::string> calls(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& c : delegate->calls()) {
      if (c.starts_with(prefix)) out.push_back(c);
    }
    return out;
  }
  std::size_t count(const std::string& target) const {
    std::size_t n = 0;
    for (auto& t : targets()) n += t == target ? 1 : 0;
    return n;
  }
  // Starts the loop and waits until it has handled the first Connected:
  // its notification catch-up has been answered.
  void start_and_settle() {
    core->start_realtime();
    ASSERT_TRUE(eventually([&] {
      return count("GET /v1/notifications?limit=100&unread=true") >= 1 &&
             service.requests().back().replied;
    }));
    settle();
  }
  // Waits until the loop has handled every event before this call: a shelf
  // frame goes out and its host call is awaited. Any frame received also
  // keeps the socket from going idle.
  void settle() {
    const std::size_t before = calls("shelf_changed " + marker).size();
    realtime.push_shelf(marker, json::object());
    ASSERT_TRUE(eventually([&] { return calls("shelf_changed " + marker).size() > before; }));
  }
  // Moves the clock in steps short of the socket's idle limit, the loop
  // settled after each.
  void advance(std::chrono::seconds total) {
    for (auto left = total; left > 0s;) {
      auto step = std::min<std::chrono::seconds>(left, 20s);
      clock->advance(step);
      wall->fetch_add(static_cast<std::uint64_t>(step.count()) * 1000);
      left -= step;
      settle();
    }
  }
  // Once the socket task sleeps before its next attempt (0.5 s and a jitter
  // of at most 0.1 s away, before any timer of the loop), moves the clock
  // past it. The engine's settings watch sleeps on this clock too, always a
  // whole second away (the clock moves by whole seconds here): a deadline
  // that is due, or a whole second away, is not the pause, and moving the
  // clock before the pause has begun would leave the pause never ending.
  void past_reconnect_pause() {
    ASSERT_TRUE(eventually([&] {
      auto due = clock->next_deadline();
      return due && *due > clock->now() && *due < clock->now() + 1s;
    }));
    clock->advance(1s);
  }
  std::vector<std::string> loop_targets() const {
    std::vector<std::string> out;
    for (auto& t : targets()) {
      if (t != "GET /v1/ws") out.push_back(t);
    }
    return out;
  }

  // A space id that no space has: the settle marker.
  const std::string marker = "spc_01HZY3J5W6KQ9X8M2N4P7R0M99";
};

TEST_F(RealtimeLoopTest, WithNoSpacesNothingIsPulledAndTheSubscriptionIsEmpty) {
  start_and_settle();
  EXPECT_EQ(loop_targets(), (std::vector<std::string>{
                                "GET /v1/spaces", "GET /v1/notifications?limit=100&unread=true"}));
  EXPECT_EQ(realtime.subscriptions(), (std::vector<std::vector<std::string>>{{}}));
  auto status = core->sync_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->realtime, "connected");
  EXPECT_EQ(status->realtime_detail, "");
  EXPECT_TRUE(core->realtime_running());
}

TEST_F(RealtimeLoopTest, StartUpRefreshesPullsConnectsThenLoadsPresenceAndExpiresItAtOnce) {
  const std::string beta = model.add_space("Beta");
  const std::string alpha = model.add_space("Alpha");
  const std::string clip = model.create(beta, model.root(beta), "clip.mov");
  // A teammate whose presence has run out by the time the loop expires.
  team.put_presence(TeamRoutes::presence_record(beta, clip, kTeammate, "Ann", kTeammateDevice,
                                                "viewing", "2027-01-15T07:59:00Z"));
  start_and_settle();

  const std::vector<std::string> start = {
      "GET /v1/spaces",
      "GET /v1/spaces/" + alpha + "/snapshot?limit=1000",
      "GET /v1/spaces/" + alpha + "/journal?after=0&limit=500",
      "GET /v1/spaces/" + beta + "/snapshot?limit=1000",
      "GET /v1/spaces/" + beta + "/journal?after=1&limit=500",
      "GET /v1/spaces/" + alpha + "/presence",
      "GET /v1/spaces/" + beta + "/presence",
  };
  auto got = loop_targets();
  ASSERT_GE(got.size(), start.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + start.size()), start);
  EXPECT_EQ(count("GET /v1/ws"), 1u);
  EXPECT_EQ(realtime.subscriptions().front(), (std::vector<std::string>{alpha, beta}));
  // Stored, then gone at the first presence tick, with no time passed.
  EXPECT_TRUE(eventually([&] { return calls("presence_changed").size() >= 2; }));
  EXPECT_EQ(calls("presence_changed"),
            (std::vector<std::string>{"presence_changed " + beta + " " + clip,
                                      "presence_changed " + beta + " " + clip}));
}

TEST_F(RealtimeLoopTest, AListingThatFailsAtStartFallsBackToTheStoredSpaces) {
  const std::string film = model.add_space("Film");
  ASSERT_TRUE(core->refresh_spaces().wait());
  model.fail(SpaceModel::Route::Spaces, 503, 1);
  start_and_settle();
  EXPECT_EQ(realtime.subscriptions().front(), (std::vector<std::string>{film}));
  EXPECT_EQ(count("GET /v1/spaces/" + film + "/presence"), 1u);
}

TEST_F(RealtimeLoopTest, JournalSignalsPullOnlyWhenAheadOfTheLocalSequence) {
  const std::string film = model.add_space("Film");
  model.create(film, model.root(film), "a.txt");
  model.create(film, model.root(film), "b.txt");
  start_and_settle();
  const std::size_t journal_before = model.requests(SpaceModel::Route::Journal);
  const std::size_t snapshots = model.requests(SpaceModel::Route::Snapshot);
  ASSERT_EQ(model.journal_seq(film), 2u);

  realtime.push_journal(film, 1);
  realtime.push_journal(film, 2);
  settle();
  EXPECT_EQ(model.requests(SpaceModel::Route::Journal), journal_before);

  model.create(film, model.root(film), "c.txt");
  realtime.push_journal(film, 3);
  settle();
  EXPECT_EQ(model.requests(SpaceModel::Route::Journal), journal_before + 1);
  EXPECT_EQ(model.requests(SpaceModel::Route::Snapshot), snapshots);
  EXPECT_EQ(core->anchor(film), 3u);
  EXPECT_EQ(calls("space_changed").back(), "space_changed " + film);
}

TEST_F(RealtimeLoopTest, MembershipNoticesRefreshTheListAndResubscribe) {
  const std::string film = model.add_space("Film");
  const std::string docs = model.add_space("Docs");
  start_and_settle();
  const std::size_t subscribed = realtime.subscriptions().size();

  model.remove_space(docs);
  team.push_notification(TeamRoutes::notification_record(
      "ntf_01HZY3J5W6KQ9X8M2N4P7R0N01", "space.removed", {{"space_name", "Docs"}}));
  ASSERT_TRUE(realtime.wait_for_subscriptions(subscribed + 1));
  EXPECT_EQ(realtime.subscriptions().back(), (std::vector<std::string>{film}));
  EXPECT_EQ(calls("spaces_changed").size(), 1u);
  auto stored = core->spaces();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 1u);

  // The refresh fails: no host event, the socket still re-subscribed to
  // what is stored.
  const std::string added = model.add_space("Added");
  model.fail(SpaceModel::Route::Spaces, 500, 1);
  team.push_notification(TeamRoutes::notification_record(
      "ntf_01HZY3J5W6KQ9X8M2N4P7R0N02", "space.invited", {{"space_name", "Added"}}));
  ASSERT_TRUE(realtime.wait_for_subscriptions(subscribed + 2));
  EXPECT_EQ(realtime.subscriptions().back(), (std::vector<std::string>{film}));
  EXPECT_EQ(calls("spaces_changed").size(), 1u);

  // Another kind is only handed on: no listing, no subscription.
  const std::size_t listings = count("GET /v1/spaces");
  team.push_notification(TeamRoutes::notification_record("ntf_01HZY3J5W6KQ9X8M2N4P7R0N03",
                                                         "comment.created", json::object()));
  settle();
  EXPECT_EQ(count("GET /v1/spaces"), listings);
  EXPECT_EQ(realtime.subscriptions().size(), subscribed + 2);
  (void)added;
}

TEST_F(RealtimeLoopTest, TheMinuteRefreshResubscribesWithoutAHostEvent) {
  const std::string film = model.add_space("Film");
  start_and_settle();
  const std::string added = model.add_space("Added");
  advance(59s);
  EXPECT_EQ(count("GET /v1/spaces"), 1u);
  advance(1s);
  ASSERT_TRUE(eventually([&] { return count("GET /v1/spaces") == 2; }));
  ASSERT_TRUE(realtime.wait_for_subscriptions(2));
  EXPECT_EQ(realtime.subscriptions().back(), (std::vector<std::string>{added, film}));
  EXPECT_TRUE(calls("spaces_changed").empty());
  auto stored = core->spaces();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 2u);
}

TEST_F(RealtimeLoopTest, TheCatchUpAfterConnectedHandsTheOldestNoticeOnFirst) {
  const std::string film = model.add_space("Film");
  auto superseded = [&](const std::string& id, const std::string& name) {
    return TeamRoutes::notification_record(id, "version.superseded",
                                           {{"space_id", film},
                                            {"node_id", sample::kNode},
                                            {"name", name},
                                            {"your_version_id", sample::kVersion},
                                            {"new_version_id", "ver_01HZY3J5W6KQ9X8M2N4P7R0S99"},
                                            {"by", ApiRoutes::user()}});
  };
  // The service lists the newest first.
  team.add_notification(superseded("ntf_01HZY3J5W6KQ9X8M2N4P7R0N02", "newer.mov"));
  team.add_notification(superseded("ntf_01HZY3J5W6KQ9X8M2N4P7R0N01", "older.mov"));
  start_and_settle();
  auto got = delegate->superseded();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "older.mov");
  EXPECT_EQ(got[1].name, "newer.mov");
}

TEST_F(RealtimeLoopTest, IncomingPresenceAndShelfEventsReachTheMirrorAndTheHost) {
  const std::string film = model.add_space("Film");
  const std::string clip = model.create(film, model.root(film), "clip.mov");
  start_and_settle();

  realtime.push_incoming(
      RealtimeRoutes::incoming_record(film, clip, std::string(sample::kHash), 1000, 250));
  team.push_presence(TeamRoutes::presence_record(film, clip, kTeammate, "Ann", kTeammateDevice,
                                                 "editing", "2030-01-01T00:00:00Z"));
  realtime.push_shelf(film, json::object());
  settle();
  EXPECT_EQ(calls("presence_changed"),
            (std::vector<std::string>{"presence_changed " + film + " " + clip}));
  EXPECT_EQ(calls("shelf_changed " + film).size(), 1u);
  auto active = core->active_now(film);
  ASSERT_TRUE(active);
  ASSERT_EQ(active->size(), 1u);
  EXPECT_TRUE((*active)[0].editing);
}

TEST_F(RealtimeLoopTest, RepeatedDisconnectsKeepTheFirstTimeAndTakeTheNewReason) {
  model.add_space("Film");
  start_and_settle();
  service.ws_refuse(503);
  service.ws_drop();
  ASSERT_TRUE(eventually([&] {
    auto s = core->sync_status();
    return s && s->realtime == "disconnected";
  }));
  const auto first = *core->sync_status();
  EXPECT_EQ(first.realtime_since_ms, static_cast<std::int64_t>(wall->load()));

  wall->fetch_add(5'000);
  past_reconnect_pause();
  ASSERT_TRUE(eventually([&] {
    auto s = core->sync_status();
    return s && s->realtime_detail != first.realtime_detail;
  }));
  const auto second = *core->sync_status();
  EXPECT_EQ(second.realtime, "disconnected");
  EXPECT_EQ(second.realtime_since_ms, first.realtime_since_ms);
  EXPECT_NE(second.realtime_detail.find("503"), std::string::npos) << second.realtime_detail;
}

TEST_F(RealtimeLoopTest, SignedOutReachesTheHostOnceAndEndsTheLoop) {
  const std::string film = model.add_space("Film");
  start_and_settle();
  // The session ends on the service: the next request's refresh is refused
  // (the stored session goes), and the reconnect finds nobody signed in.
  realtime.end_session();
  model.create(film, model.root(film), "a.txt");
  realtime.push_journal(film, 1);
  ASSERT_TRUE(eventually([&] { return !store->value().has_value(); }));
  service.ws_drop();
  ASSERT_TRUE(eventually([&] {
    auto s = core->sync_status();
    return s && s->realtime == "disconnected";
  }));
  past_reconnect_pause();
  ASSERT_TRUE(eventually([&] { return !core->realtime_running(); }));
  EXPECT_EQ(calls("signed_out").size(), 1u);
  auto status = core->sync_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->realtime, "disconnected");

  // A later start runs a new loop.
  core->start_realtime();
  EXPECT_TRUE(eventually([&] { return calls("signed_out").size() == 2; }));
}

TEST_F(RealtimeLoopTest, TicksMissedDuringALongStepComeInABurst) {
  const std::string film = model.add_space("Film");
  start_and_settle();
  ASSERT_EQ(count("GET /v1/spaces"), 1u);
  const auto start = clock->now();

  // The pull of a journal signal reports the change to a host that keeps
  // it for three minutes of the clock.
  host->hold_next("space_changed");
  model.create(film, model.root(film), "a.txt");
  realtime.push_journal(film, 1);
  ASSERT_TRUE(host->wait_holding());
  clock->advance(185s);
  wall->fetch_add(185'000);
  host->release();
  // The refreshes due at 60, 120 and 180 s come at once, with no time
  // passing.
  ASSERT_TRUE(eventually([&] { return count("GET /v1/spaces") == 4; }));
  EXPECT_EQ(clock->now() - start, 185s);
}

TEST_F(RealtimeLoopTest, StopDuringAPullAbortsTheLoopAndItsSocket) {
  const std::string film = model.add_space("Film");
  start_and_settle();
  ASSERT_EQ(service.ws_open(), 1u);
  model.hold("pull");
  model.create(film, model.root(film), "a.txt");
  const std::string journal = "/v1/spaces/" + film + "/journal";
  auto journal_requests = [&] {
    std::size_t n = 0;
    for (const auto& r : service.requests()) n += r.path == journal ? 1 : 0;
    return n;
  };
  const std::size_t before = journal_requests();
  realtime.push_journal(film, 1);
  ASSERT_TRUE(eventually([&] { return journal_requests() > before; }));
  core->stop_realtime();
  EXPECT_FALSE(core->realtime_running());
  // The socket task went with the loop: its connection closes.
  EXPECT_TRUE(eventually([&] { return service.ws_open() == 0; }));
  service.open_gate("pull");
}

TEST_F(RealtimeLoopTest, FailuresAreLoggedWithTheirLevelAndTargetAndTheLoopGoesOn) {
  const std::string listing = "WARN ostravane_ffi: realtime: listing spaces failed error=";
  const std::string signal = "WARN ostravane_sync::engine: pull after signal failed space=";
  const std::string membership =
      "WARN ostravane_sync::engine: refreshing spaces after a membership change failed error=";
  const std::string down = "DEBUG ostravane_sync::engine: realtime disconnected why=";
  const std::size_t listed = log_lines_with(listing), signalled = log_lines_with(signal),
                    refreshed = log_lines_with(membership), downs = log_lines_with(down);

  const std::string film = model.add_space("Film");
  ASSERT_TRUE(core->refresh_spaces().wait());
  model.fail(SpaceModel::Route::Spaces, 503, 1);
  start_and_settle();
  EXPECT_EQ(log_lines_with(listing), listed + 1);

  model.create(film, model.root(film), "a.txt");
  model.fail(SpaceModel::Route::Journal, 500, 1);
  realtime.push_journal(film, 1);
  settle();
  EXPECT_EQ(log_lines_with(signal + "\"" + film + "\" error="), signalled + 1);

  model.fail(SpaceModel::Route::Spaces, 500, 1);
  team.push_notification(TeamRoutes::notification_record(
      "ntf_01HZY3J5W6KQ9X8M2N4P7R0N04", "space.role_changed", {{"role", "viewer"}}));
  settle();
  EXPECT_EQ(log_lines_with(membership), refreshed + 1);

  service.ws_drop();
  EXPECT_TRUE(eventually([&] { return log_lines_with(down) == downs + 1; }));
  EXPECT_TRUE(core->realtime_running());
}

}  // namespace
}  // namespace ostravane_core::testing
