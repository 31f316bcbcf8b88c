// The transfer board's rows: upserts, listing windows, pruning, cancelling.

#include "ostravane_localdb/local_db.hpp"
#include "test_util.hpp"

namespace ostravane_localdb {
namespace {

using testing::ok;

TransferRow row(std::string id, std::string state, std::int64_t started, std::int64_t updated) {
  TransferRow t;
  t.id = std::move(id);
  t.space_id = "spc_1";
  t.node_id = "nod_1";
  t.name = "a.mov";
  t.direction = "down";
  t.done = 10;
  t.total = 100;
  t.rate = 5;
  t.state = std::move(state);
  t.started_ms = started;
  t.updated_ms = updated;
  return t;
}

class Transfers : public ::testing::Test {
 protected:
  LocalDb db = ok(LocalDb::open_in_memory());
  TransferRow only() {
    auto all = ok(db.transfers(INT64_MIN, INT64_MIN));
    if (all.size() != 1) throw std::runtime_error("expected one row");
    return all[0];
  }
};

TEST_F(Transfers, UpsertKeepsFirstStartAndOrigin) {
  auto first = row("down-ver_1", "preparing", 1000, 1000);
  first.error = "retrying after timeout";
  first.app = "Preview";
  ok(db.put_transfer(first));

  auto second = row("down-ver_1", "active", 2000, 2500);
  second.space_id = "spc_2";
  second.node_id = std::nullopt;
  second.direction = "up";
  second.name = "b.mov";
  second.done = 50;
  second.total = 200;
  second.rate = 9;
  ok(db.put_transfer(second));  // no error, no app

  TransferRow expected = second;
  expected.space_id = "spc_1";
  expected.node_id = "nod_1";
  expected.direction = "down";
  expected.started_ms = 1000;
  expected.error = std::nullopt;  // cleared
  expected.app = "Preview";       // kept
  EXPECT_EQ(only(), expected);

  second.app = "Final Cut";
  ok(db.put_transfer(second));
  EXPECT_EQ(only().app, "Final Cut");
}

TEST_F(Transfers, ByteCountsAboveTheSignedRangeAreRefused) {
  auto huge = row("up-1", "active", 1, 1);
  huge.total = UINT64_MAX;
  auto r = db.put_transfer(huge);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::LocalDatabase);
  EXPECT_EQ(r.error().message(), "Integer 18446744073709551615 out of range for parameter ?7");
  EXPECT_TRUE(ok(db.transfers(INT64_MIN, INT64_MIN)).empty());
}

TEST_F(Transfers, ListingWindowsAndOrder) {
  const std::int64_t now = 10'000'000;
  const std::int64_t finished_since = now - 60'000, running_since = now - 30'000;
  struct Case {
    const char* id;
    const char* state;
    std::int64_t started;
    std::int64_t updated;
    bool listed;
  };
  const Case cases[] = {
      {"done-at-edge", "done", 5, finished_since, true},
      {"failed-old", "failed", 6, finished_since - 1, false},
      {"cancelled-new", "cancelled", 7, now, true},
      {"paused-in-finished-window", "paused", 8, running_since - 1, false},
      {"paused-at-edge", "paused", 9, running_since, true},
      {"active-new", "active", 4, now, true},
      {"retrying-old", "retrying", 3, finished_since, false},
  };
  for (const auto& c : cases) ok(db.put_transfer(row(c.id, c.state, c.started, c.updated)));
  std::vector<std::string> got;
  for (const auto& t : ok(db.transfers(finished_since, running_since))) got.push_back(t.id);
  // Newest start first.
  EXPECT_EQ(got, (std::vector<std::string>{"paused-at-edge", "cancelled-new", "done-at-edge",
                                           "active-new"}));

  ok(db.prune_transfers(finished_since));
  got.clear();
  for (const auto& t : ok(db.transfers(INT64_MIN, INT64_MIN))) got.push_back(t.id);
  EXPECT_EQ(got, (std::vector<std::string>{"paused-at-edge", "paused-in-finished-window",
                                           "cancelled-new", "done-at-edge", "active-new",
                                           "retrying-old"}));
}

TEST_F(Transfers, CancelLeavesFinishedRowsAlone) {
  for (const char* state : {"preparing", "active", "retrying", "paused", "done", "failed",
                            "cancelled"}) {
    SCOPED_TRACE(state);
    ok(db.put_transfer(row("t", state, 1, 2)));
    ok(db.cancel_transfer_row("t", 50));
    auto t = only();
    bool finished = std::string_view(state) == "done" || std::string_view(state) == "failed" ||
                    std::string_view(state) == "cancelled";
    EXPECT_EQ(t.state, finished ? state : "cancelled");
    EXPECT_EQ(t.rate, finished ? 5u : 0u);
    EXPECT_EQ(t.updated_ms, finished ? 2 : 50);
    ok(db.prune_transfers(INT64_MAX));
  }
  ok(db.cancel_transfer_row("missing", 50));
  EXPECT_TRUE(ok(db.transfers(INT64_MIN, INT64_MIN)).empty());
}

}  // namespace
}  // namespace ostravane_localdb
