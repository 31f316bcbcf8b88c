// The progress reporter of an announced upload against the service double,
// on the hand-moved clock: when it reports, what it reports, and that it
// keeps trying after a refusal until its handle stops it.

#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_support.hpp"
#include "ostravane_apiclient/token_store.hpp"
#include "ostravane_apiclient/transfers.hpp"
#include "ostravane_testing/eventually.hpp"

namespace ostravane_sync::testing {
namespace {

using ostravane_localdb::TransferDirection;
using ostravane_testing::ApiRoutes;
using ostravane_types::manifest::ChunkRef;
using ostravane_types::manifest::Manifest;

class IncomingReporterTest : public EngineTest {
 protected:
  ApiRoutes routes{service};
  std::shared_ptr<SyncEngine> engine = engine_at(dir);
  id::SpaceId space = id::SpaceId::from_str(sample::kSpace).value();
  id::NodeId node = id::NodeId::from_str(sample::kNode).value();
  static constexpr std::uint64_t kSize = 100;
  Manifest manifest{std::string(Manifest::kAlgo),
                    kSize,
                    {ChunkRef{ostravane_types::hash::ChunkHash::from_str(sample::kHash).value(), 0,
                              static_cast<std::uint32_t>(kSize)}}};
  std::shared_ptr<Transfer> transfer;

  IncomingReporterTest() {
    sign_in(*tokens);
    ok(rt.block_on(ostravane_apiclient::announce_incoming(api(), space, node, manifest,
                                                          std::string("video/quicktime"))));
    transfer = engine->board()->start("up-9", space, node, "Cut.mov", TransferDirection::up, kSize);
  }

  // The done_bytes of every progress report the double received, in order.
  std::vector<std::uint64_t> reports() const {
    std::vector<std::uint64_t> done;
    for (const auto& r : service.requests()) {
      if (r.method != "PATCH" || !r.path.ends_with("/incoming")) continue;
      auto body = nlohmann::json::parse(r.body);
      EXPECT_EQ(body["manifest_hash"], manifest.hash().to_hex());
      done.push_back(body["done_bytes"].get<std::uint64_t>());
    }
    return done;
  }

  // Waits until the reporter is back asleep until its next tick (its
  // request, if any, answered), with nothing else asleep on the clock.
  void settle() {
    ASSERT_TRUE(ostravane_testing::eventually([&] {
      return time.manual->sleepers() == 1 &&
             time.manual->next_deadline() == time.manual->now() + kIncomingReportPeriod;
    })) << "the reporter did not go back to sleep";
  }
  // Moves the clock one tick at a time, `n` ticks.
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      time.advance(kIncomingReportPeriod);
      settle();
    }
  }
};

TEST_F(IncomingReporterTest, ReportsEverySecondWhileBytesMoveAndEveryTwentyWhileIdle) {
  auto reporter = engine->spawn_incoming_reporter(space, node, manifest.hash(), kSize, transfer);
  settle();
  EXPECT_TRUE(reports().empty());

  tick();  // 1 s: the first report, although nothing moved
  EXPECT_EQ(reports(), (std::vector<std::uint64_t>{0}));
  tick(19);  // 20 s: nothing new to say, and not yet 20 s since the report
  EXPECT_EQ(reports().size(), 1u);
  tick();  // 21 s: the idle report keeps the announcement fresh
  EXPECT_EQ(reports(), (std::vector<std::uint64_t>{0, 0}));

  transfer->progress(40, kSize);
  tick();
  transfer->progress(70, kSize);
  tick();
  tick();                        // nothing moved
  transfer->progress(250, 250);  // a count past the manifest's size
  tick();
  EXPECT_EQ(reports(), (std::vector<std::uint64_t>{0, 0, 40, 70, 100}));
  const auto announcement = routes.node(sample::kNode)["incoming"];
  EXPECT_EQ(announcement["done_bytes"], 100);
  EXPECT_NE(announcement["updated_at"], "2024-03-05T14:07:09Z");  // moved by the reports

  reporter.abort();
  auto ended = reporter.wait();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().kind(), Kind::Cancelled);
  EXPECT_EQ(time.manual->sleepers(), 0u);
  time.advance(30s);
  EXPECT_EQ(reports().size(), 5u);
}

TEST_F(IncomingReporterTest, ARefusedReportIsRepeatedAtTheNextTick) {
  routes.fail_incoming_reports({503, 500});
  auto reporter = engine->spawn_incoming_reporter(space, node, manifest.hash(), kSize, transfer);
  settle();
  tick();  // 1 s: refused
  tick();  // 2 s: the same report, refused again
  tick();  // 3 s: accepted
  tick();  // 4 s: nothing new since the accepted one
  EXPECT_EQ(reports(), (std::vector<std::uint64_t>{0, 0, 0}));
  tick(18);  // 22 s
  EXPECT_EQ(reports().size(), 3u);
  tick();  // 23 s: 20 s after the accepted report, not after the first try
  EXPECT_EQ(reports().size(), 4u);
  reporter.abort();
  (void)reporter.wait();
}

}  // namespace
}  // namespace ostravane_sync::testing
