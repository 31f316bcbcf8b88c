// Shared settings: what a stored value does to the live pacers, pause flag
// and presence switch, the writers, and the watch that brings values
// written by other engines and processes within a second.

#include <cstdlib>
#include <thread>

#include "engine_support.hpp"
#include "ostravane_blockclient/rate.hpp"
#include "ostravane_testing/child.hpp"
#include "ostravane_testing/eventually.hpp"

namespace ostravane_sync::testing {
namespace {

namespace keys = ostravane_localdb::settings;

// Goes straight to the settings table and past the engine's own writers, so the live limits stay
// as they were until apply_transfer_settings or a tick of the watch. A nullopt value is the "(not
// set)" case.
void store(SyncEngine& engine, std::string_view key, std::optional<std::string_view> value) {
  ok(engine.db().with([&](LocalDb& db) { return db.settings().set(key, value); }));
}

std::optional<std::string> stored(SyncEngine& engine, std::string_view key) {
  return ok(engine.db().with([&](LocalDb& db) { return db.settings().get(key); }));
}

class SettingsTest : public EngineTest {
 protected:
  std::shared_ptr<SyncEngine> engine = engine_at(dir);
  // Refers into the object held by the engine, so engine has to be declared first, and a test that
  // resets engine must not touch limits afterwards.
  Limits& limits = *engine->limits();
};

TEST_F(SettingsTest, ALimitIsTakenOnlyWhenItReadsAsAnUnsignedNumber) {
  // Differs from each rate the table accepts, so a refused value shows up as the pacers still
  // standing at 777.
  constexpr std::uint64_t kSeed = 777;
  struct Case {
    std::optional<std::string_view> value;
    std::uint64_t rate;
  };
  // One leading plus and leading zeros are read; spaces, units, signs alone and fractions are not.
  // The largest 64-bit value is taken, while one more overflows and is refused rather than
  // clamped.
  for (const Case& c :
       {Case{"1024", 1024}, Case{"+1024", 1024}, Case{"0007", 7}, Case{"0", 0},
        Case{"18446744073709551615", UINT64_MAX}, Case{"18446744073709551616", kSeed},
        Case{"1K", kSeed}, Case{" 1024", kSeed}, Case{"1024 ", kSeed}, Case{"-1", kSeed},
        Case{"-", kSeed}, Case{"+", kSeed}, Case{"++1", kSeed}, Case{"", kSeed}, Case{"1.5", kSeed},
        Case{std::nullopt, kSeed}}) {
    SCOPED_TRACE(c.value.value_or("(not set)"));
    // Seeded again in each round, because a rate taken in the round before would stay: after the
    // UINT64_MAX case the overflowing one could not show 777.
    limits.upload.set_rate(kSeed);
    limits.download.set_rate(kSeed);
    store(*engine, keys::kUploadLimit, c.value);
    store(*engine, keys::kDownloadLimit, c.value);
    engine->apply_transfer_settings();
    EXPECT_EQ(limits.upload.rate(), c.rate);
    EXPECT_EQ(limits.download.rate(), c.rate);
  }
}

TEST_F(SettingsTest, PauseAndPresenceReadOneExactCharacter) {
  struct Case {
    std::optional<std::string_view> value;
    bool paused;  // when stored as the pause
    bool shared;  // when stored as presence sharing
  };
  // The flags fall back in opposite directions. Uploads pause only on exactly "1", and sharing
  // stops only on exactly "0", so "01" means not paused and still shared.
  for (const Case& c :
       {Case{"1", true, true}, Case{"0", false, false}, Case{"01", false, true},
        Case{"00", false, true}, Case{"true", false, true}, Case{"off", false, true},
        Case{" 1", false, true}, Case{"", false, true}, Case{std::nullopt, false, true}}) {
    SCOPED_TRACE(c.value.value_or("(not set)"));
    // Both switches start opposite to the expected result, so an apply that did nothing would fail
    // here.
    limits.set_uploads_paused(!c.paused);
    engine->presence()->set_enabled(!c.shared);
    store(*engine, keys::kUploadsPaused, c.value);
    store(*engine, keys::kSharePresence, c.value);
    engine->apply_transfer_settings();
    EXPECT_EQ(limits.uploads_paused(), c.paused);
    EXPECT_EQ(engine->share_presence(), c.shared);
  }
}

TEST_F(SettingsTest, WritersStoreTheirValuesAndApplyThem) {
  // Nonzero starting rates prove that a stored 0 is applied as a rate and not taken for a missing
  // value.
  limits.upload.set_rate(5'000);
  limits.download.set_rate(6'000);
  ok(engine->set_transfer_settings(0, 0, false));
  EXPECT_EQ(stored(*engine, keys::kUploadLimit), "0");
  EXPECT_EQ(stored(*engine, keys::kDownloadLimit), "0");
  EXPECT_EQ(stored(*engine, keys::kUploadsPaused), "0");
  EXPECT_EQ(limits.upload.rate(), 0u);
  EXPECT_EQ(limits.download.rate(), 0u);

  // No apply call follows: the writer itself updates the pacers and the pause. UINT64_MAX also has
  // to survive the trip through decimal text.
  ok(engine->set_transfer_settings(1'048'576, UINT64_MAX, true));
  EXPECT_EQ(stored(*engine, keys::kUploadLimit), "1048576");
  EXPECT_EQ(stored(*engine, keys::kDownloadLimit), "18446744073709551615");
  EXPECT_EQ(stored(*engine, keys::kUploadsPaused), "1");
  EXPECT_EQ(limits.upload.rate(), 1'048'576u);
  EXPECT_EQ(limits.download.rate(), UINT64_MAX);
  EXPECT_TRUE(limits.uploads_paused());

  ok(engine->set_share_presence(false));
  EXPECT_EQ(stored(*engine, keys::kSharePresence), "0");
  EXPECT_FALSE(engine->share_presence());
  ok(engine->set_share_presence(true));
  EXPECT_EQ(stored(*engine, keys::kSharePresence), "1");
  EXPECT_TRUE(engine->share_presence());
}

// On a failed read the two kinds of setting part ways. The rates stay at 4096 and 8192, while the
// pause and the sharing switch go to their defaults, off and on, although the opposite was set
// just before.
TEST_F(SettingsTest, AnUnreadableDatabaseClearsThePauseAndLeavesThePacers) {
  ok(engine->set_transfer_settings(4'096, 8'192, true));
  ok(engine->set_share_presence(false));
  poison(engine->db());

  engine->apply_transfer_settings();
  EXPECT_EQ(limits.upload.rate(), 4'096u);
  EXPECT_EQ(limits.download.rate(), 8'192u);
  EXPECT_FALSE(limits.uploads_paused());
  EXPECT_TRUE(engine->share_presence());
}

// An upload waiting at the pause gate.
boost::asio::awaitable<void> wait_for_resume(std::shared_ptr<Limits> limits) {
  // The shared pointer is a by-value parameter, so the coroutine frame keeps the limits alive
  // while it is suspended here.
  co_await limits->wait_unpaused();
}

TEST_F(SettingsTest, ValuesAnotherEngineWritesArriveWithTheNextTickAndWakeUploads) {
  auto watch = engine->spawn_settings_watch();
  // The watch goes to sleep only after its first apply. Waiting for that sleeper keeps the
  // advances below from running before there is a timer to fire.
  ASSERT_TRUE(time.manual->wait_for_sleepers(1));  // the first tick applied at once

  // Both engines open the same data directory but hold separate Limits, so the database is the
  // only way a value gets across.
  auto other = engine_at(dir);
  ok(other->set_transfer_settings(2'048, 0, true));
  ok(other->set_share_presence(false));
  EXPECT_TRUE(other->limits()->uploads_paused());  // the writer's own engine at once
  EXPECT_FALSE(limits.uploads_paused());           // this one at its next tick

  // The period is pinned from both sides: at 999 ms the watch still sleeps, and the next
  // millisecond completes the second.
  time.advance(999ms);
  EXPECT_EQ(time.manual->sleepers(), 1u);
  time.advance(1ms);
  // The woken watch applies the settings and sleeps again, so its return as a sleeper marks the
  // values as ready to check.
  ASSERT_TRUE(time.manual->wait_for_sleepers(1));
  EXPECT_TRUE(limits.uploads_paused());
  EXPECT_EQ(limits.upload.rate(), 2'048u);
  EXPECT_FALSE(engine->share_presence());

  auto upload = rt.spawn(wait_for_resume(engine->limits()));
  // The upload runs on the runtime's threads, so the test polls until it has really parked at the
  // gate.
  ASSERT_TRUE(ostravane_testing::eventually([&] { return limits.waiting_uploads() > 0; }));
  ASSERT_EQ(limits.waiting_uploads(), 1u);

  ok(other->set_transfer_settings(2'048, 0, false));
  // Storing the resume does not open the gate of this engine; the upload waits on until the watch
  // ticks.
  EXPECT_EQ(limits.waiting_uploads(), 1u);
  time.advance(1s);
  // Waiting for the upload first also orders the check below, since it can finish only after the
  // tick has cleared the pause.
  EXPECT_TRUE(upload.wait());
  EXPECT_FALSE(limits.uploads_paused());
  watch.abort();
}

// Built on EngineTest because SettingsTest would create its engine before the variables are set.
// The caps survive the unsetenv calls, so they are read while the engine is being made.
TEST_F(EngineTest, EnvironmentCapsHoldUntilAValidLimitIsStored) {
  ::setenv(ostravane_blockclient::kUploadLimitEnv, "10K", 1);
  ::setenv(ostravane_blockclient::kDownloadLimitEnv, "2M", 1);
  auto engine = engine_at(dir);
  ::unsetenv(ostravane_blockclient::kUploadLimitEnv);
  ::unsetenv(ostravane_blockclient::kDownloadLimitEnv);
  Limits& limits = *engine->limits();

  struct Case {
    std::optional<std::string_view> upload, download;
    std::uint64_t upload_rate, download_rate;
  };
  // The rounds build on each other, with no reset between them. "10K" from the environment is 10 *
  // 1024 = 10240, yet the same text as a stored value changes nothing. The junk round therefore
  // keeps 0 and 4096 from the round before and does not return to the caps.
  for (const Case& c : {Case{std::nullopt, std::nullopt, 10'240, 2'097'152},
                        Case{"10K", "", 10'240, 2'097'152},  // a unit letter is no number here
                        Case{"0", "4096", 0, 4'096}, Case{"junk", "junk", 0, 4'096}}) {
    store(*engine, keys::kUploadLimit, c.upload);
    store(*engine, keys::kDownloadLimit, c.download);
    engine->apply_transfer_settings();
    EXPECT_EQ(limits.upload.rate(), c.upload_rate);
    EXPECT_EQ(limits.download.rate(), c.download_rate);
    EXPECT_FALSE(limits.uploads_paused());
    EXPECT_TRUE(engine->share_presence());
  }
}

TEST_F(SettingsTest, TheWatchEndsOnceTheEngineIsReleased) {
  auto watch = engine->spawn_settings_watch();
  ASSERT_TRUE(time.manual->wait_for_sleepers(1));
  std::weak_ptr<SyncEngine> weak = engine;
  engine.reset();
  EXPECT_TRUE(weak.expired());  // the sleeping watch holds no reference

  // The tick wakes the watch, which finds its engine gone and finishes instead of sleeping again.
  time.advance(1s);
  EXPECT_TRUE(watch.wait());
  EXPECT_EQ(time.manual->sleepers(), 0u);
}

// A plain TEST, since the fixture would build an engine before the body could fork.
TEST(SettingsProcesses, AValueAForkedProcessWritesArrivesWithTheNextTick) {
  TempDir tmp{"ostravane-settings-procs"};
  const fs::path dir = tmp / "data";
  Signal go, written;
  // Forked before this test starts any thread; it writes when told to.
  ostravane_testing::Child child([&] {
    // Holds the child back until the parent's watch has done its first apply, so the values can
    // only arrive through a later tick. Each failing step has its own exit code, which
    // child.wait() reports.
    go.receive();
    auto db = LocalDb::open((dir / "state.db").string());
    if (!db) return 2;
    if (!db->settings().set(keys::kUploadsPaused, "1")) return 3;
    if (!db->settings().set(keys::kDownloadLimit, "65536")) return 4;
    written.send();
    return 0;
  });
  ASSERT_TRUE(child.started());

  TestClocks time;
  Runtime rt{RuntimeOptions{.worker_threads = 2, .clock = time.manual}};
  auto engine = ok(SyncEngine::make(
      EngineConfig{.data_dir = dir, .wall_ms = time.wall_clock()},
      ostravane_apiclient::ApiClient(rt, "http://127.0.0.1:9",
                                     std::make_shared<ostravane_apiclient::MemoryTokenStore>()),
      std::make_shared<RecordingDelegate>()));
  auto watch = engine->spawn_settings_watch();
  ASSERT_TRUE(time.manual->wait_for_sleepers(1));

  go.send();
  written.receive();
  ASSERT_EQ(child.wait(), 0);
  // The child has written and exited, but the clock has not moved, so this engine still shows the
  // old state.
  EXPECT_FALSE(engine->limits()->uploads_paused());
  time.advance(1s);
  ASSERT_TRUE(time.manual->wait_for_sleepers(1));
  EXPECT_TRUE(engine->limits()->uploads_paused());
  EXPECT_EQ(engine->limits()->download.rate(), 65'536u);
  watch.abort();
}

}  // namespace
}  // namespace ostravane_sync::testing
