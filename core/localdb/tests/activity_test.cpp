// The recent-activity feed: repeated entries, the 500-row trim across
// spaces, and reading newest first for known spaces.

#include "ostravane_localdb/local_db.hpp"
#include "test_util.hpp"

namespace ostravane_localdb {
namespace {

using ostravane_types::model::ActivityRow;
using testing::ok;

ActivityRow activity(std::string space, std::uint64_t seq, std::int64_t at_ms,
                     std::string name = "f") {
  return ActivityRow{std::move(space), seq,   "node.created", "nod_1", std::move(name), false,
                     "usr_1",          at_ms, "agent"};
}

class Feed : public ::testing::Test {
 protected:
  LocalDb db = ok(LocalDb::open_in_memory());

  std::int64_t rows() {
    return ok(db.connection().query_row("SELECT count(*) FROM activity", {},
                                        [](const sql::Row& r) { return r.i64(0); }));
  }
  bool has(const std::string& space, std::uint64_t seq) {
    return ok(db.connection().query_first("SELECT 1 FROM activity WHERE space_id = ?1 AND seq = ?2",
                                          {space, seq}, [](const sql::Row& r) { return r.i64(0); }))
        .has_value();
  }
  void known(const std::string& space) {
    ASSERT_TRUE(db.connection().execute(
        "INSERT INTO spaces (space_id, name, role, root_node_id) VALUES (?1, 'n', 'editor', 'r')",
        {space}));
  }
};

TEST_F(Feed, KeepsTheFiveHundredNewest) {
  std::vector<ActivityRow> page;
  for (std::uint64_t i = 1; i <= 501; ++i) page.push_back(activity("spc_a", i, 1000 + i));
  ok(db.activity().add(page));
  EXPECT_EQ(rows(), 500);
  EXPECT_FALSE(has("spc_a", 1));
  EXPECT_TRUE(has("spc_a", 2));

  // One more at the time of the oldest row: of those two the lower seq goes.
  ok(db.activity().add({activity("spc_b", 1, 1002)}));
  EXPECT_EQ(rows(), 500);
  EXPECT_FALSE(has("spc_b", 1));
  EXPECT_TRUE(has("spc_a", 2));
  ok(db.activity().add({activity("spc_b", 7, 1002)}));
  EXPECT_TRUE(has("spc_b", 7));
  EXPECT_FALSE(has("spc_a", 2));

  // Recent rows of one space push out the older rows of every other.
  std::vector<ActivityRow> newer;
  for (std::uint64_t i = 1; i <= 500; ++i) newer.push_back(activity("spc_c", i, 5000 + i));
  ok(db.activity().add(newer));
  EXPECT_EQ(rows(), 500);
  EXPECT_FALSE(has("spc_b", 7));
  EXPECT_FALSE(has("spc_a", 501));
}

TEST_F(Feed, AnOverflowOfSeveralRowsTakesTheOldestByTimeThenSeq) {
  // 497 rows well after the rest, and six that share three times, stored
  // out of order: three of those six go, the oldest by time and then seq.
  std::vector<ActivityRow> page;
  for (std::uint64_t i = 1; i <= 497; ++i) page.push_back(activity("spc_new", i, 9000 + i));
  page.push_back(activity("spc_a", 9, 20));
  page.push_back(activity("spc_b", 4, 10));
  page.push_back(activity("spc_a", 3, 20));
  page.push_back(activity("spc_a", 5, 30));
  page.push_back(activity("spc_b", 8, 20));
  page.push_back(activity("spc_c", 1, 10));
  ok(db.activity().add(page));
  EXPECT_EQ(rows(), 500);
  EXPECT_FALSE(has("spc_c", 1));
  EXPECT_FALSE(has("spc_b", 4));
  EXPECT_FALSE(has("spc_a", 3));
  EXPECT_TRUE(has("spc_b", 8));
  EXPECT_TRUE(has("spc_a", 9));
  EXPECT_TRUE(has("spc_a", 5));
  EXPECT_TRUE(has("spc_new", 1));
}

TEST_F(Feed, RepeatsAreIgnoredAndAnEmptyListTrimsNothing) {
  ok(db.activity().add({activity("spc_a", 1, 10, "first")}));
  ok(db.activity().add({activity("spc_a", 1, 20, "second")}));
  known("spc_a");
  auto got = ok(db.activity().recent(10));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], activity("spc_a", 1, 10, "first"));

  for (int i = 2; i < 600; ++i) {
    ASSERT_TRUE(db.connection().execute(
        "INSERT INTO activity (space_id, seq, op, node_id, name, is_dir, actor_id, at_ms) "
        "VALUES ('spc_a', ?1, 'node.moved', 'nod_2', 'g', 2, 'usr_2', ?1)",
        {i}));
  }
  ok(db.activity().add({}));
  EXPECT_EQ(rows(), 599);
  // Rows written without a kind read "human"; any flag but 0 is set.
  auto newest = ok(db.activity().recent(1));
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0].actor_kind, "human");
  EXPECT_TRUE(newest[0].is_dir);
}

TEST_F(Feed, RecentRowsOfKnownSpacesNewestFirst) {
  std::vector<ActivityRow> page;
  for (std::uint64_t i = 1; i <= 25; ++i) page.push_back(activity("spc_known", i, 100 + i));
  for (std::uint64_t i = 1; i <= 5; ++i) page.push_back(activity("spc_gone", i, 900 + i));
  page.push_back(activity("spc_known", 26, 125));  // same time as seq 25
  ok(db.activity().add(page));
  known("spc_known");

  EXPECT_TRUE(ok(db.activity().recent(0)).empty());
  auto got = ok(db.activity().recent(10));
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got[0].seq, 26u);
  EXPECT_EQ(got[1].seq, 25u);
  EXPECT_EQ(got[9].seq, 17u);
  for (const auto& a : got) EXPECT_EQ(a.space_id, "spc_known");
}

}  // namespace
}  // namespace ostravane_localdb
