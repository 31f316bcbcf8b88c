// The transfer board's rows: upserts, listing windows, pruning, cancelling.

#include "ostravane_localdb/transfers.hpp"

#include <utility>

#include "ostravane_localdb/local_db.hpp"
#include "test_util.hpp"

namespace ostravane_localdb {
namespace {

using testing::ok;
using State = TransferState;

// The byte counts and the rate are nonzero so that a change to them shows: cancelling, for one,
// must bring the rate from 5 to 0. No error and no app are set.
TransferRow row(std::string id, State state, std::int64_t started, std::int64_t updated) {
  TransferRow t;
  t.id = std::move(id);
  t.space_id = id::SpaceId::from_stored("spc_1");
  t.node_id = id::NodeId::from_stored("nod_1");
  t.name = "a.mov";
  t.direction = TransferDirection::down;
  t.done = 10;
  t.total = 100;
  t.rate = 5;
  t.state = state;
  t.started_ms = started;
  t.updated_ms = updated;
  return t;
}

class Transfers : public ::testing::Test {
 protected:
  LocalDb db = ok(LocalDb::open_in_memory());
  TransferRow only() {
    // INT64_MIN for both windows sets no lower bound on the update time, so finished and running
    // rows alike are listed.
    auto all = ok(db.transfers().list(INT64_MIN, INT64_MIN));
    // ASSERT macros need a function that returns void, so a wrong row count is reported by
    // throwing, before all[0] could read a missing row.
    if (all.size() != 1) throw std::runtime_error("expected one row");
    return all[0];
  }
};

TEST_F(Transfers, UpsertKeepsFirstStartAndOrigin) {
  auto first = row("down-ver_1", State::preparing, 1000, 1000);
  first.error = "retrying after timeout";
  first.app = "Preview";
  ok(db.transfers().put(first));

  // This row differs from the first in each field but the id, so the comparison below shows which
  // of the two wins, field by field.
  auto second = row("down-ver_1", State::active, 2000, 2500);
  second.space_id = id::SpaceId::from_stored("spc_2");
  second.node_id = std::nullopt;
  second.direction = TransferDirection::up;
  second.name = "b.mov";
  second.done = 50;
  second.total = 200;
  second.rate = 9;
  ok(db.transfers().put(second));  // no error, no app

  // Starting from the second row, the lines below put back what a later put does not change:
  // space, node, direction and first start. Name, byte counts, rate, state and update time follow
  // the second row.
  TransferRow expected = second;
  expected.space_id = id::SpaceId::from_stored("spc_1");
  expected.node_id = id::NodeId::from_stored("nod_1");
  expected.direction = TransferDirection::down;
  expected.started_ms = 1000;
  expected.error = std::nullopt;  // cleared
  expected.app = "Preview";       // kept
  EXPECT_EQ(only(), expected);

  second.app = "Final Cut";
  ok(db.transfers().put(second));
  EXPECT_EQ(only().app, "Final Cut");
}

TEST_F(Transfers, ByteCountsAboveTheSignedRangeAreRefused) {
  auto huge = row("up-1", State::active, 1, 1);
  // SQLite integers are signed 64-bit, so UINT64_MAX cannot be stored. The access layer's text
  // comes back inside a CoreError, and no row is written.
  huge.total = UINT64_MAX;
  auto r = db.transfers().put(huge);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::LocalDatabase);
  EXPECT_EQ(r.error().message(), "Integer 18446744073709551615 out of range for parameter ?7");
  EXPECT_TRUE(ok(db.transfers().list(INT64_MIN, INT64_MIN)).empty());
}

TEST_F(Transfers, ListingWindowsAndOrder) {
  const std::int64_t now = 10'000'000;
  // The cutoffs are 9,940,000 for finished rows and 9,970,000 for running ones, both inclusive. A
  // paused row updated at 9,969,999 would fit the finished window, yet it is left out because
  // paused counts as running.
  const std::int64_t finished_since = now - 60'000, running_since = now - 30'000;
  struct Case {
    const char* id;
    State state;
    std::int64_t started;
    std::int64_t updated;
    bool listed;
  };
  const Case cases[] = {
      {"done-at-edge", State::done, 5, finished_since, true},
      {"failed-old", State::failed, 6, finished_since - 1, false},
      {"cancelled-new", State::cancelled, 7, now, true},
      {"paused-in-finished-window", State::paused, 8, running_since - 1, false},
      {"paused-at-edge", State::paused, 9, running_since, true},
      {"active-new", State::active, 4, now, true},
      {"retrying-old", State::retrying, 3, finished_since, false},
      {"active-same-start", State::active, 9, now, true},
      {"failed-same-start", State::failed, 5, now, true},
  };
  // The order of these writes matters: "paused-at-edge" and "active-same-start" both started at 9,
  // and the one put first is listed first.
  for (const auto& c : cases) ok(db.transfers().put(row(c.id, c.state, c.started, c.updated)));
  std::vector<std::string> got;
  for (const auto& t : ok(db.transfers().list(finished_since, running_since))) got.push_back(t.id);
  // Newest start first; rows started at the same time in the order they
  // were first written.
  EXPECT_EQ(got, (std::vector<std::string>{"paused-at-edge", "active-same-start", "cancelled-new",
                                           "done-at-edge", "failed-same-start", "active-new"}));

  // Pruning goes by the update time and keeps rows exactly at the cutoff. "failed-old", updated at
  // 9,939,999, is the one row that goes, while "retrying-old" stays stored although the listing
  // above left it out.
  ok(db.transfers().prune(finished_since));
  got.clear();
  for (const auto& t : ok(db.transfers().list(INT64_MIN, INT64_MIN))) got.push_back(t.id);
  EXPECT_EQ(got,
            (std::vector<std::string>{"paused-at-edge", "active-same-start",
                                      "paused-in-finished-window", "cancelled-new", "done-at-edge",
                                      "failed-same-start", "active-new", "retrying-old"}));
}

TEST_F(Transfers, CancelLeavesFinishedRowsAlone) {
  for (State state : {State::preparing, State::active, State::retrying, State::paused, State::done,
                      State::failed, State::cancelled}) {
    SCOPED_TRACE(ostravane_types::json::enum_text(state));
    ok(db.transfers().put(row("t", state, 1, 2)));
    ok(db.transfers().cancel("t", 50));
    auto t = only();
    // These three states are final: a cancel keeps their state, their rate of 5 and their update
    // time of 2. The other four become cancelled, with rate 0 and update time 50.
    bool finished = state == State::done || state == State::failed || state == State::cancelled;
    EXPECT_EQ(t.state, finished ? state : State::cancelled);
    EXPECT_EQ(t.rate, finished ? 5u : 0u);
    EXPECT_EQ(t.updated_ms, finished ? 2 : 50);
    // Emptying the table gives the next state a new row, and lets the check after the loop see
    // that cancelling an unknown id adds none.
    ok(db.transfers().prune(INT64_MAX));
  }
  ok(db.transfers().cancel("missing", 50));
  EXPECT_TRUE(ok(db.transfers().list(INT64_MIN, INT64_MIN)).empty());
}

// Directions and states are stored as their texts, which the listing's and
// the cancel's SQL compare with; a stored text that names none of them
// fails the read instead of passing for another value.
TEST_F(Transfers, DirectionsAndStatesAreStoredAsTheirTexts) {
  // Reads the column as stored, without turning it into an enum. The column name is joined into
  // the statement because SQL parameters stand for values, not for names.
  auto stored = [&](const char* column) {
    return ok(db.connection().query_row(std::string("SELECT ") + column + " FROM transfers", {},
                                        [](const sql::Row& r) { return r.text(0); }));
  };
  const std::pair<State, const char*> states[] = {
      {State::preparing, "preparing"}, {State::active, "active"}, {State::retrying, "retrying"},
      {State::paused, "paused"},       {State::done, "done"},     {State::failed, "failed"},
      {State::cancelled, "cancelled"},
  };
  for (const auto& [state, text] : states) {
    ok(db.transfers().put(row("t", state, 1, 2)));
    EXPECT_EQ(stored("state"), text);
    EXPECT_EQ(only().state, state);
  }
  for (auto [direction, text] :
       {std::pair{TransferDirection::up, "up"}, std::pair{TransferDirection::down, "down"}}) {
    // A put keeps the first direction of a known id, so the old row has to go before each pass.
    // Otherwise the "down" pass would still find "up". The row removed then is an active one, so
    // pruning is not limited to finished rows.
    ok(db.transfers().prune(INT64_MAX));
    auto t = row("t", State::active, 1, 2);
    t.direction = direction;
    ok(db.transfers().put(t));
    EXPECT_EQ(stored("direction"), text);
    EXPECT_EQ(only().direction, direction);
  }

  ASSERT_TRUE(db.connection().execute("UPDATE transfers SET state = 'Done'"));
  auto bad = db.transfers().list(INT64_MIN, INT64_MIN);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "local database: Invalid value \"Done\" at index: 8, name: state");
  // The state is made valid again so that the direction is the one bad column. message() gives the
  // bare text, while to_string() above puts "local database: " before it.
  ASSERT_TRUE(
      db.connection().execute("UPDATE transfers SET state = 'done', direction = 'sideways'"));
  EXPECT_EQ(db.transfers().list(INT64_MIN, INT64_MIN).error().message(),
            "Invalid value \"sideways\" at index: 4, name: direction");
}

}  // namespace
}  // namespace ostravane_localdb
