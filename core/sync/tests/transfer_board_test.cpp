// The transfer board on a hand-moved clock: rates, throttled writes, the
// listing windows, and rows shared between processes.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "engine_support.hpp"
#include "ostravane_testing/child.hpp"

namespace ostravane_sync::testing {
namespace {

const id::SpaceId kSpace = id::SpaceId::from_stored(sample::kSpace);
const id::NodeId kNode = id::NodeId::from_stored(sample::kNode);

class BoardTest : public ::testing::Test {
 protected:
  TestClocks time;
  TempDir tmp{"ostravane-board"};
  std::shared_ptr<TransferBoard> board = ok(TransferBoard::open(tmp / "state.db", time.clocks()));

  std::shared_ptr<Transfer> start(std::string id, std::uint64_t total,
                                  TransferDirection direction = TransferDirection::down) {
    return board->start(std::move(id), kSpace, kNode, "clip.mov", direction, total);
  }
  // The row as stored, whatever its age; a missing row fails the test.
  TransferRow stored(const std::string& id) {
    if (auto row = find(id)) return *row;
    // Throws because gtest's ASSERT macros can only be used in functions that return void; the
    // exception still ends the test as a failure.
    throw std::runtime_error("no row " + id);
  }
  // Reads the table directly instead of through board->list(), which hides rows by age and deletes
  // old ones. Both cutoffs are the smallest possible time, so no row is too old to be returned.
  std::optional<TransferRow> find(const std::string& id) {
    auto rows = ok(board->db().with([](LocalDb& db) {
      return db.transfers().list(std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::min());
    }));
    for (auto& row : rows) {
      if (row.id == id) return row;
    }
    return std::nullopt;
  }
};

TEST_F(BoardTest, RateIsSampledAtMostEveryFifthOfASecondAndSmoothed) {
  auto t = start("down-1", 10'000'000);
  struct Step {
    std::chrono::milliseconds after;
    std::uint64_t done;
    std::uint64_t rate;
  };
  // The steps build on each other, as a sample is compared with the last one taken. 1,000,000
  // bytes in 0.5 s give 2,000,000 a second. The 100 ms step takes no sample, so the step after it
  // looks back 300 ms, and its lower count of 1,000 becomes the new base.
  for (const Step& step : {
           Step{500ms, 1'000'000, 2'000'000},  // the first sample is taken as it is
           Step{500ms, 2'000'000, 2'000'000},  // 0.7 × 2,000,000 + 0.3 × 2,000,000
           Step{500ms, 2'000'000, 1'400'000},  // nothing moved
           Step{100ms, 9'000'000, 1'400'000},  // too soon to sample again
           Step{200ms, 1'000, 979'999},        // below the last sample: a delta of 0, so
                                               // 0.7 × 1,400,000 (in doubles, truncated)
       }) {
    time.advance(step.after);
    t->progress(step.done, 10'000'000);
    EXPECT_EQ(t->row()->rate, step.rate) << step.done;
  }

  // Retrying drops the rate; the next sample is then taken unsmoothed.
  t->set_state(TransferState::retrying, "connection reset");
  EXPECT_EQ(stored("down-1").rate, 0u);
  EXPECT_EQ(stored("down-1").error, "connection reset");
  time.advance(500ms);
  // The last sample stood at 1,000 bytes, so this one is 500,000 bytes in 0.5 s, or 1,000,000 a
  // second. Smoothed with the earlier 979,999 it would be about 986,000. Progress also clears the
  // error and makes the transfer active again.
  t->progress(501'000, 10'000'000);
  EXPECT_EQ(t->row()->rate, 1'000'000u);
  EXPECT_EQ(t->row()->error, std::nullopt);
  EXPECT_EQ(t->row()->state, TransferState::active);
}

TEST_F(BoardTest, ProgressWritesAtMostEveryQuarterSecondAndAlwaysAtTheEnd) {
  auto t = start("down-2", 1'000);
  ASSERT_EQ(stored("down-2").state, TransferState::preparing);

  time.advance(100ms);
  t->progress(100, 1'000);  // 100 ms after the start's write: kept back
  EXPECT_EQ(stored("down-2").state, TransferState::preparing);
  EXPECT_EQ(t->counts(), (std::pair<std::uint64_t, std::uint64_t>(100, 1'000)));

  time.advance(150ms);
  t->progress(300, 1'000);  // 250 ms after it: written with the latest values
  EXPECT_EQ(stored("down-2").done, 300u);
  EXPECT_EQ(stored("down-2").updated_ms, static_cast<std::int64_t>(time.wall_ms()));

  time.advance(10ms);
  t->progress(1'000, 1'000);  // the last bytes always go out
  EXPECT_EQ(stored("down-2").done, 1'000u);

  // A state change writes and restarts the interval; a heartbeat writes but
  // does not.
  time.advance(300ms);
  // The interval has already run out here, 300 ms after the last write. If this write did not
  // restart it, the progress 100 ms later would be stored and the row would read active instead of
  // retrying.
  t->set_state(TransferState::retrying, std::nullopt);
  time.advance(100ms);
  t->progress(500, 2'000);
  EXPECT_EQ(stored("down-2").state, TransferState::retrying);
  time.advance(200ms);
  t->heartbeat();
  EXPECT_EQ(stored("down-2").updated_ms, static_cast<std::int64_t>(time.wall_ms()));
  EXPECT_EQ(stored("down-2").done, 500u);  // the handle's latest values ride along
  // Now 350 ms after the state change but only 50 ms after the heartbeat: the report is written,
  // which it would not be had the heartbeat restarted the interval.
  time.advance(50ms);
  t->progress(600, 2'000);
  EXPECT_EQ(stored("down-2").done, 600u);
}

// An ending is the handle's last word: late reports of work its owner gave
// up on (a dropped upload attempt's chunk answered meanwhile), a state, a
// heartbeat or another ending change neither the row nor the handle.
TEST_F(BoardTest, EndingsWriteTheirStateWithoutRateAndAreFinal) {
  struct Case {
    const char* name;
    void (*end)(Transfer&);
    TransferState state;
    std::uint64_t done;
    std::optional<std::string> error;
  };
  // A finish without an error lifts done from 40 to the total of 100; failing, pausing and
  // cancelling keep the 40 bytes reached.
  const Case cases[] = {
      {"finished", [](Transfer& t) { t.finish(std::nullopt); }, TransferState::done, 100,
       std::nullopt},
      {"failed", [](Transfer& t) { t.finish("disk full"); }, TransferState::failed, 40,
       "disk full"},
      {"paused", [](Transfer& t) { t.end(TransferState::paused); }, TransferState::paused, 40,
       std::nullopt},
      {"cancelled", [](Transfer& t) { t.end(TransferState::cancelled); }, TransferState::cancelled,
       40, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("up-") + c.name;
    auto t = start(id, 100, TransferDirection::up);
    time.advance(300ms);
    t->progress(40, 100);
    ASSERT_NE(stored(id).rate, 0u);
    c.end(*t);
    auto row = stored(id);
    EXPECT_EQ(row.state, c.state);
    EXPECT_EQ(row.done, c.done);
    EXPECT_EQ(row.error, c.error);
    EXPECT_EQ(row.rate, 0u);

    time.advance(300ms);
    // After another 300 ms the throttle would let a report through, so it is the ending that holds
    // it back. The false result tells the caller that the report was not taken.
    EXPECT_FALSE(t->progress(100, 100));  // reaches the total: would write at once
    t->set_state(TransferState::retrying, "late");
    t->heartbeat();
    t->end(TransferState::cancelled);
    t->finish("late failure");
    for (const TransferRow& after : {stored(id), *t->row()}) {
      EXPECT_EQ(after.state, c.state);
      EXPECT_EQ(after.done, c.done);
      EXPECT_EQ(after.error, c.error);
      EXPECT_EQ(after.rate, 0u);
      // An equal time shows that no write took place, not even one with the same values, since the
      // clock has moved on by 300 ms.
      EXPECT_EQ(after.updated_ms, row.updated_ms);
    }
  }
}

TEST_F(BoardTest, ASecondStartReusesTheRowAndItsFirstStart) {
  board->requested_by("down-v", "Preview");
  const auto first_start = static_cast<std::int64_t>(time.wall_ms());
  auto first = start("down-v", 500);
  first->finish(std::nullopt);
  EXPECT_EQ(stored("down-v").app, "Preview");

  time.advance(10s);
  // The stored row keeps its start time, node and direction, although this call passes no node and
  // the other direction. Name and total are taken from the call, and state and progress begin
  // afresh.
  auto again =
      board->start("down-v", kSpace, std::nullopt, "renamed.mov", TransferDirection::up, 800);
  auto row = stored("down-v");
  EXPECT_EQ(row.started_ms, first_start);
  EXPECT_EQ(row.node_id, kNode);
  EXPECT_EQ(row.direction, TransferDirection::down);
  EXPECT_EQ(row.state, TransferState::preparing);
  EXPECT_EQ(row.done, 0u);
  EXPECT_EQ(row.total, 800u);
  EXPECT_EQ(row.name, "renamed.mov");
  EXPECT_EQ(row.app, "Preview");  // kept: this start names no application
}

TEST_F(BoardTest, RequestMapHoldsAtMost257NamesBeforeItEmpties) {
  for (int i = 0; i < 257; ++i) board->requested_by("down-" + std::to_string(i), "App");
  start("down-0", 1);
  start("down-256", 1);
  EXPECT_EQ(stored("down-0").app, "App");
  EXPECT_EQ(stored("down-256").app, "App");

  TempDir own{"ostravane-requests"};
  auto other = ok(TransferBoard::open(own / "state.db", time.clocks()));
  // One more name than above: the 258th call empties the map and then stores its own, so down-0 is
  // forgotten while down-257 is kept.
  for (int i = 0; i < 258; ++i) other->requested_by("down-" + std::to_string(i), "App");
  EXPECT_EQ(other->start("down-0", kSpace, kNode, "f", TransferDirection::down, 1)->row()->app,
            std::nullopt);
  EXPECT_EQ(other->start("down-257", kSpace, kNode, "f", TransferDirection::down, 1)->row()->app,
            "App");
}

TEST_F(BoardTest, MarkCancelledLeavesFinishedRowsAlone) {
  struct Case {
    const char* id;
    void (*to)(Transfer&);
    TransferState after;
  };
  // Cancelling by id works on the stored row. Done, failed and cancelled rows stay as they are,
  // while active, retrying and paused ones become cancelled. So paused is final for a handle but
  // not for its row.
  const Case cases[] = {
      {"up-1", [](Transfer& t) { t.finish(std::nullopt); }, TransferState::done},
      {"up-2", [](Transfer& t) { t.finish("gone"); }, TransferState::failed},
      {"up-3", [](Transfer& t) { t.end(TransferState::cancelled); }, TransferState::cancelled},
      {"up-4", [](Transfer& t) { t.set_state(TransferState::retrying, "503"); },
       TransferState::cancelled},
      {"up-5", [](Transfer& t) { t.end(TransferState::paused); }, TransferState::cancelled},
      {"up-6", [](Transfer&) {}, TransferState::cancelled},
  };
  std::vector<std::shared_ptr<Transfer>> handles;
  for (const Case& c : cases) {
    handles.push_back(start(c.id, 100, TransferDirection::up));
    time.advance(300ms);
    handles.back()->progress(50, 100);
    c.to(*handles.back());
  }
  // Without this step an unwanted write would carry the same updated_ms, and the comparison of
  // whole rows could miss it.
  time.advance(1s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto before = stored(c.id);
    board->mark_cancelled(c.id);
    const auto after = stored(c.id);
    EXPECT_EQ(after.state, c.after);
    if (c.after == before.state) {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_EQ(after.rate, 0u);
      EXPECT_EQ(after.updated_ms, static_cast<std::int64_t>(time.wall_ms()));
    }
  }
  // A handle still running keeps its own copy and writes it at its next report.
  handles.back()->progress(100, 100);
  EXPECT_EQ(stored("up-6").state, TransferState::active);
}

TEST_F(BoardTest, ListShowsRunningRowsFor30sFinishedOnesFor60sAndDropsThemAfterAnHour) {
  const std::uint64_t now = time.wall_ms() + 4'000'000;
  struct Row {
    const char* id;
    std::uint64_t age_ms;
    std::optional<TransferState> end;  // none: left running
    bool listed;
  };
  // The edges are included: 30,000 and 60,000 ms are still shown, one ms more is not. A paused row
  // has the window of a running one, so it is gone at 45,000 while a failed row still shows at
  // 59,000.
  const Row rows[] = {
      {"down-a", 29'999, std::nullopt, true},
      {"down-b", 30'000, std::nullopt, true},
      {"down-c", 30'001, std::nullopt, false},
      {"down-d", 29'000, TransferState::paused, true},
      {"down-e", 45'000, TransferState::paused, false},  // paused is not final
      {"down-f", 59'000, TransferState::failed, true},
      {"down-g", 60'000, TransferState::done, true},
      {"down-h", 60'001, TransferState::cancelled, false},
      {"down-i", 3'600'000, TransferState::done, false},
      {"down-j", 3'600'001, TransferState::done, false},
  };
  for (const Row& r : rows) {
    time.wall->store(now - r.age_ms);
    auto t = start(r.id, 10);
    t->progress(5, 10);
    // Only the manual clock moves, so the ending below is stamped with the wall time set above and
    // the row has exactly the age given.
    time.manual->advance(1s);
    if (r.end == TransferState::failed) t->finish("broken");
    if (r.end == TransferState::done) t->finish(std::nullopt);
    if (r.end == TransferState::paused || r.end == TransferState::cancelled) t->end(*r.end);
  }
  time.wall->store(now);
  auto listed = ok(board->list());
  std::vector<std::string> ids;
  for (const auto& row : listed) ids.push_back(row.id);
  std::vector<std::string> expected;
  // Newest start first.
  std::vector<const Row*> shown;
  for (const Row& r : rows) {
    if (r.listed) shown.push_back(&r);
  }
  std::sort(shown.begin(), shown.end(),
            [](const Row* a, const Row* b) { return a->age_ms < b->age_ms; });
  for (const Row* r : shown) expected.push_back(r->id);
  EXPECT_EQ(ids, expected);

  // The listing deleted what was not written for more than an hour.
  EXPECT_TRUE(find("down-i"));
  // One ms past the hour the row is gone, while down-i, at exactly an hour, stays in the table
  // though it is not listed.
  EXPECT_FALSE(find("down-j"));
}

TEST_F(BoardTest, RecentDownloadRateWeighsFinishedDownloadsOfAMiBOrMore) {
  constexpr std::uint64_t MiB = 1'048'576;
  struct Download {
    TransferDirection direction;
    std::uint64_t total;
    std::chrono::milliseconds took;
    bool fails = false;
    bool old = false;
  };
  struct Case {
    const char* name;
    std::vector<Download> downloads;
    std::optional<std::uint64_t> rate;
  };
  // The weighted case adds up sizes and times: 2 MiB in 1 s and 6 MiB in 7 s make 8 MiB in 8 s, or
  // 1 MiB a second. A plain mean of the two rates, 2 and 0.86, would give 1.43. A time of 0 ms
  // counts as 1 ms, which avoids a division by zero and gives MiB * 1000.
  const Case cases[] = {
      {"one of 2 MiB in 2 s", {{TransferDirection::down, 2 * MiB, 2000ms}}, MiB},
      {"weighted by size",
       {{TransferDirection::down, 2 * MiB, 1000ms}, {TransferDirection::down, 6 * MiB, 7000ms}},
       MiB},
      {"instant counts 1 ms", {{TransferDirection::down, MiB, 0ms}}, MiB * 1000},
      {"small only", {{TransferDirection::down, MiB - 1, 10ms}}, std::nullopt},
      {"uploads only", {{TransferDirection::up, 8 * MiB, 1000ms}}, std::nullopt},
      {"failed only", {{TransferDirection::down, 8 * MiB, 1000ms, true}}, std::nullopt},
      {"older than an hour",
       {{TransferDirection::down, 8 * MiB, 1000ms, false, true}},
       std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir own{"ostravane-rate"};
    auto b = ok(TransferBoard::open(own / "state.db", time.clocks()));
    int n = 0;
    for (const Download& d : c.downloads) {
      const auto begin = time.wall_ms();
      // 3,700,000 ms is more than an hour, so both the start and the ending a second later lie
      // outside the window.
      if (d.old) time.wall->fetch_sub(3'700'000);
      auto t = b->start("t" + std::to_string(n++), kSpace, kNode, "f", d.direction, d.total);
      time.advance(d.took);
      d.fails ? t->finish("broken") : t->finish(std::nullopt);
      time.wall->store(begin + 10);
    }
    EXPECT_EQ(b->recent_download_rate(), c.rate);
  }
}

TEST_F(BoardTest, CountsBeyondTheSignedRangeAreStoredAsItsMaximum) {
  constexpr auto kSignedMax = static_cast<std::uint64_t>(INT64_MAX);
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  auto t = start("down-big", kMax);
  // SQLite integers are signed and 64 bits wide: kMax cast without a limit would come back as -1.
  EXPECT_EQ(stored("down-big").total, kSignedMax);

  // The rate saturates at the unsigned maximum in the handle.
  time.advance(200ms);
  // kMax bytes in 0.2 s would be five times kMax a second, past what the type can hold. 200 ms is
  // enough for a sample, and the write goes out before the 250 ms are up because done has reached
  // the total.
  t->progress(kMax, kMax);
  EXPECT_EQ(t->row()->rate, kMax);
  auto row = stored("down-big");
  EXPECT_EQ(row.state, TransferState::active);
  EXPECT_EQ(row.done, kSignedMax);
  EXPECT_EQ(row.rate, kSignedMax);
  EXPECT_EQ(ok(board->list()).size(), 1u);
}

TEST_F(BoardTest, APoisonedConnectionLockWritesNothingAndFailsTheList) {
  auto t = start("down-p", 10);
  poison(board->db());

  // With the lock poisoned these writes are dropped without an error, so a transfer does not fail
  // for want of its row. Of the calls here, list() is the one that reports the cause.
  t->finish(std::nullopt);
  board->mark_cancelled("down-p");
  auto again = start("down-q", 10);
  EXPECT_EQ(again->counts(), (std::pair<std::uint64_t, std::uint64_t>(0, 10)));
  EXPECT_EQ(board->recent_download_rate(), std::nullopt);
  auto listed = board->list();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().to_string(), "local database: poisoned");

  // The file holds the row as it was before the lock was poisoned.
  auto other = ok(TransferBoard::open(tmp / "state.db", time.clocks()));
  // A second board on the same file has a lock of its own, so it can read. It finds one row,
  // because the start of down-q was never stored.
  auto rows = ok(other->list());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, TransferState::preparing);
}

TEST(BoardProcesses, TwoProcessesWriteRowsAndEachListsBoth) {
  TempDir tmp{"ostravane-board-procs"};
  const fs::path db = tmp / "state.db";
  {
    // The inner scope closes the board before the child is made, since an open SQLite connection
    // must not be carried into a forked process. Reaching the total, 10 of 10, writes the row at
    // once.
    auto board = ok(TransferBoard::open(db, Clocks::of(nullptr)));
    board->start("down-parent", kSpace, kNode, "a.mov", TransferDirection::down, 10)
        ->progress(10, 10);
  }
  // Returns a bool instead of asserting because it runs in the child too, where a gtest failure
  // would not reach the parent's results. The child reports through its exit code: 2 for a failed
  // open, 3 for a listing without both rows.
  auto lists_both = [&db] {
    auto board = TransferBoard::open(db, Clocks::of(nullptr));
    if (!board) return false;
    auto rows = (*board)->list();
    if (!rows || rows->size() != 2) return false;
    return (*rows)[0].id != (*rows)[1].id;
  };
  ostravane_testing::Child child([&] {
    auto board = TransferBoard::open(db, Clocks::of(nullptr));
    if (!board) return 2;
    (*board)->start("up-7", kSpace, std::nullopt, "b.txt", TransferDirection::up, 5)->heartbeat();
    return lists_both() ? 0 : 3;
  });
  ASSERT_EQ(child.wait(), 0);
  EXPECT_TRUE(lists_both());
}

}  // namespace
}  // namespace ostravane_sync::testing
