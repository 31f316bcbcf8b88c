// The node store: upserts and their stored form, lenient reading,
// tombstoning subtrees, and upload progress of teammates.

#include <algorithm>
#include <functional>
#include <variant>

#include "ostravane_localdb/local_db.hpp"
#include "test_util.hpp"

namespace ostravane_localdb {
namespace {

using ostravane_types::DateTime;
using ostravane_types::hash::ChunkHash;
using ostravane_types::model::Incoming;
using ostravane_types::model::IncomingProgress;
using ostravane_types::model::NodeInfo;
using ostravane_types::model::NodeKind;
using testing::ok;

using testing::space;
// Writes node records and reads them back singly, as a list of live nodes and as copied rows, then
// checks subtree deletion, purging and upload progress. Builders fill in fixed values so that a
// test sets just what it is about. Helpers on the fixture use raw SQL to look at a stored column
// or to plant a value in it. The number passed with a write lands in the row's seq, by which the
// tests tell rows that were touched from rows left alone.
id::NodeId nid(std::string_view two) { return ostravane_testing::test_id<id::NodeId>(two); }

// Size, revision and time are fixed, so two records from the same arguments are equal and whole
// records can be compared. Without a parent the node is at the top level.
NodeInfo make(std::string_view id, std::optional<std::string_view> parent, std::string name,
              NodeKind kind = NodeKind::file, char s = 'A') {
  NodeInfo n = testing::node_record(nid(id), parent ? std::optional(nid(*parent)) : std::nullopt,
                                    std::move(name), kind, space(s));
  n.size = 10;
  n.meta_rev = 1;
  n.mtime = DateTime::from_unix(1'709'647'629);  // 2024-03-05T14:07:09Z
  return n;
}

// The manifest hash is the one progress reports use by default further down, so a report matches
// this upload unless it is given another hash.
Incoming incoming(std::uint64_t done, std::uint64_t size = 100) {
  Incoming in;
  in.manifest_hash = ChunkHash::of("new content");
  in.size = size;
  in.mime = "video/mp4";
  in.by_id = "usr_1";
  in.by_name = "Ann";
  in.done_bytes = done;
  in.updated_at = DateTime::from_unix(1'700'000'000);
  return in;
}

class NodeStore : public ::testing::Test {
 protected:
  LocalDb db = ok(LocalDb::open_in_memory());

  // Casting to text lets one helper read numbers and text alike, and a null shows as the word
  // NULL. The column name is joined into the SQL, since names cannot be bound.
  std::string column(const NodeInfo& n, const std::string& col) {
    return ok(db.connection().query_row(
        "SELECT coalesce(CAST(" + col + " AS TEXT), 'NULL') FROM nodes WHERE node_id = ?1", {n.id},
        [](const sql::Row& r) { return r.text(0); }));
  }
  using Stored = std::variant<std::string, std::int64_t>;
  // The value is bound with its own type, so the column's affinity decides what is stored: an
  // integer 5 put in mtime ends up as text.
  void set_column(const NodeInfo& n, const std::string& col, const Stored& stored) {
    sql::Param value = std::holds_alternative<std::string>(stored)
                           ? sql::Param(std::get<std::string>(stored))
                           : sql::Param(std::get<std::int64_t>(stored));
    // The placeholders are numbered, so the id comes first here although ?2 appears earlier in the
    // SQL.
    const sql::Param params[] = {n.id, value};
    ASSERT_TRUE(
        db.connection().execute("UPDATE nodes SET " + col + " = ?2 WHERE node_id = ?1", params));
  }
};

TEST_F(NodeStore, UpsertStoresExactlyTheGivenNode) {
  auto n = make("RA", "RB", "a.txt");
  n.head_version_id = ostravane_testing::test_id<id::VersionId>("VV");
  n.mime = "text/plain";
  n.incoming = incoming(5);
  ok(db.nodes().upsert(n, 7));
  EXPECT_EQ(ok(db.nodes().get(n.id)), n);
  EXPECT_EQ(column(n, "seq"), "7");
  EXPECT_EQ(column(n, "kind"), "file");

  // The same node again, now from another space, renamed, a tombstone and
  // without an upload in flight: every column but its id and space follow.
  auto again = make("RA", std::nullopt, "b.txt", NodeKind::dir, 'B');
  again.deleted = true;
  ok(db.nodes().upsert(again, 9));
  auto expected = again;
  // An upsert does not move an existing node: the row keeps space A from its first write although
  // the second record says B.
  expected.space_id = space('A');
  EXPECT_EQ(ok(db.nodes().get(n.id)), expected);
  // A record without an upload clears the column; keeping the old value would show an upload that
  // has ended.
  EXPECT_EQ(column(n, "incoming"), "NULL");
  EXPECT_EQ(column(n, "kind"), "dir");
  EXPECT_EQ(column(n, "seq"), "9");
  // An id without a row is an empty result, not an error.
  EXPECT_EQ(ok(db.nodes().get(nid("ZZ"))), std::nullopt);
}

TEST_F(NodeStore, ModificationTimeText) {
  struct Case {
    DateTime t;
    const char* stored;
  };
  const std::int64_t s = 1'709'647'629;
  // The fraction takes as many groups of three digits as it needs, or none: 250,000,000 ns gives
  // .250, 1,000 ns gives .000001 and 1 ns gives nine digits. One second before the epoch must land
  // in 1969.
  const Case cases[] = {
      {DateTime::from_unix(s), "2024-03-05T14:07:09+00:00"},
      {DateTime::from_unix(s, 250'000'000), "2024-03-05T14:07:09.250+00:00"},
      {DateTime::from_unix(s, 1'000), "2024-03-05T14:07:09.000001+00:00"},
      {DateTime::from_unix(s, 1), "2024-03-05T14:07:09.000000001+00:00"},
      {DateTime::from_unix(-1), "1969-12-31T23:59:59+00:00"},
  };
  for (const auto& c : cases) {
    auto n = make("MT", std::nullopt, "f");
    n.mtime = c.t;
    ok(db.nodes().upsert(n, 1));
    EXPECT_EQ(column(n, "mtime"), c.stored);
    // The text must bring back the same instant, down to the nanosecond.
    EXPECT_EQ(ok(db.nodes().get(n.id))->mtime, c.t);
  }
}

TEST_F(NodeStore, LenientColumnsAndStrictOnes) {
  // A dir, so that reading file in the kind case can come only from the planted value.
  auto n = make("KC", std::nullopt, "f", NodeKind::dir);
  ok(db.nodes().upsert(n, 1));
  struct Case {
    const char* what;
    const char* col;
    Stored value;
    // Takes the result itself and not the record, as some cases expect the read to fail.
    std::function<void(const Result<std::optional<NodeInfo>>&)> check;
  };
  // Kinds are matched by case, so "Dir" is unknown. For the other offset, 16:07:09 at +02:00 is
  // 14:07:09 in UTC, the time the builder uses.
  const Case cases[] = {
      {"kind Dir reads as a file", "kind", "Dir",
       [](const auto& r) { EXPECT_EQ(ok(r)->kind, NodeKind::file); }},
      {"unreadable mtime reads as the epoch", "mtime", "yesterday",
       [](const auto& r) { EXPECT_EQ(ok(r)->mtime, DateTime{}); }},
      {"mtime at another offset reads in UTC", "mtime", "2024-03-05T16:07:09+02:00",
       [](const auto& r) { EXPECT_EQ(ok(r)->mtime, DateTime::from_unix(1'709'647'629)); }},
      {"unreadable incoming reads as none", "incoming", "{",
       [](const auto& r) { EXPECT_EQ(ok(r)->incoming, std::nullopt); }},
      {"incoming with trailing text reads as none", "incoming",
       "{\"manifest_hash\":\"" + std::string(64, 'a') +
           "\",\"size\":1,\"by_id\":\"u\",\"updated_at\":\"2024-01-01T00:00:00Z\"} x",
       [](const auto& r) { EXPECT_EQ(ok(r)->incoming, std::nullopt); }},
      {"text in size fails the read", "size", "ten",
       [](const auto& r) {
         ASSERT_FALSE(r);
         // Index 6 is the place of size among the columns read, counted from 0. Both ways of
         // reading go through this check, so moving a column in either query changes the message.
         EXPECT_EQ(r.error().to_string(),
                   "local database: Invalid column type Text at index: 6, name: size");
       }},
      {"a negative size fails the read", "size", std::int64_t{-1},
       [](const auto& r) {
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().message(), "Integer -1 out of range at index 6");
       }},
      {"a number put in mtime is text there, and reads as the epoch", "mtime", std::int64_t{5},
       [](const auto& r) { EXPECT_EQ(ok(r)->mtime, DateTime{}); }},
  };
  // The rows copied out for the tree read the same way.
  auto from_rows = [&]() -> Result<std::optional<NodeInfo>> {
    // A bad column may fail while the rows are copied or when a record is built from them; either
    // error comes out of this lambda, so the checks need not know which.
    auto rows = db.nodes().live_rows(n.space_id);
    if (!rows) return std::unexpected(rows.error());
    if (rows->size() != 1) return std::optional<NodeInfo>();
    return rows->node(0);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Writing the whole record again repairs the column the previous case spoiled.
    ok(db.nodes().upsert(n, 1));
    set_column(n, c.col, c.value);
    c.check(db.nodes().get(n.id));
    c.check(from_rows());
  }
}

TEST_F(NodeStore, SizesAboveTheSignedRangeAreRefused) {
  auto n = make("BG", std::nullopt, "big");
  // The sum is done unsigned, as INT64_MAX + 1 would overflow a signed type. SQLite integers are
  // signed 64-bit, so 9223372036854775808 is the first size that does not fit.
  n.size = std::uint64_t{INT64_MAX} + 1;
  auto r = db.nodes().upsert(n, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "local database: Integer 9223372036854775808 out of range for parameter ?7");
  // The refusal comes before anything is written, so no row with a wrapped or cut size is left.
  EXPECT_EQ(ok(db.nodes().get(n.id)), std::nullopt);
  n.size = INT64_MAX;
  ok(db.nodes().upsert(n, 1));
  EXPECT_EQ(ok(db.nodes().get(n.id))->size, std::uint64_t{INT64_MAX});
}

// The upsert is prepared once and kept in the connection's cache: a failure
// of one upsert, a change of the schema and the owner's transactions leave
// it working as a statement prepared anew would.
TEST_F(NodeStore, UpsertKeepsOneCachedStatement) {
  // Taken before the first upsert, so that the statement it prepares counts as the one addition.
  const auto before = db.connection().cached_statements();
  ok(db.nodes().upsert(make("P1", std::nullopt, "one"), 1));
  ok(db.nodes().upsert(make("P2", std::nullopt, "two"), 1));
  EXPECT_EQ(db.connection().cached_statements(), before + 1);

  // Creating the trigger changes the schema after the upsert was prepared, and the trigger then
  // makes an upsert named "bad" fail while it runs.
  ASSERT_TRUE(db.connection().execute_batch(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON nodes WHEN new.name = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto refused = db.nodes().upsert(make("P3", std::nullopt, "bad"), 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "local database: refused");
  // The same id goes through at once: the failed statement has to be reset before new values can
  // be bound to it.
  ok(db.nodes().upsert(make("P3", std::nullopt, "good"), 2));
  EXPECT_EQ(ok(db.nodes().get(nid("P3")))->name, "good");

  ok(db.begin_immediate());
  ok(db.nodes().upsert(make("P4", std::nullopt, "kept"), 3));
  ok(db.commit());
  ok(db.begin_immediate());
  ok(db.nodes().upsert(make("P5", std::nullopt, "dropped"), 3));
  // P5 was written by the same cached statement as P4, yet goes away with its transaction.
  db.rollback();
  EXPECT_TRUE(ok(db.nodes().get(nid("P4"))));
  EXPECT_EQ(ok(db.nodes().get(nid("P5"))), std::nullopt);
  // Still one more than at the start: neither the failure, the new schema, the transactions nor
  // the reads added a cached statement.
  EXPECT_EQ(db.connection().cached_statements(), before + 1);
}

TEST_F(NodeStore, CountsAndLiveNodes) {
  ok(db.nodes().upsert(make("C1", std::nullopt, "root", NodeKind::dir), 1));
  ok(db.nodes().upsert(make("C2", "C1", "a"), 1));
  auto gone = make("C3", "C1", "b");
  gone.deleted = true;
  ok(db.nodes().upsert(gone, 2));
  ok(db.nodes().upsert(make("C4", std::nullopt, "other root", NodeKind::dir, 'B'), 1));
  // The root and "a" count; "b" is a tombstone and the other root belongs to space B.
  EXPECT_EQ(ok(db.nodes().count_live(space('A'))), 2u);
  auto live = ok(db.nodes().live(space('A')));
  std::vector<std::string> names;
  for (const auto& n : live) names.push_back(n.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "root"}));
  // A tombstone is left out of the live lists but can still be read by its id.
  EXPECT_TRUE(ok(db.nodes().get(gone.id))->deleted);
}

// The live rows kept as copied column bytes give the records the live read
// gives, in its order: every column set or NULL, an empty name, and a row
// larger than a block of copied bytes between two small ones.
TEST_F(NodeStore, LiveRowsBuildTheRecordsOfTheLiveRead) {
  ok(db.nodes().upsert(make("N0", std::nullopt, "", NodeKind::dir), 1));
  auto full = make("N1", "N0", "a.txt");
  full.head_version_id = ostravane_testing::test_id<id::VersionId>("VV");
  full.mime = "text/plain";
  full.incoming = incoming(5);
  ok(db.nodes().upsert(full, 1));
  auto large = make("N2", "N0", "large");
  large.incoming = incoming(1);
  // Half of 3 MiB, so this name alone takes 1,572,864 bytes. The node written after it shows
  // whether copying goes on properly past such a row.
  large.incoming->by_name = std::string((std::size_t{3} << 20) / 2, 'n');
  ok(db.nodes().upsert(large, 1));
  ok(db.nodes().upsert(make("N3", "N2", "after"), 1));
  auto gone = make("N4", "N0", "gone");
  gone.deleted = true;
  ok(db.nodes().upsert(gone, 1));
  ok(db.nodes().upsert(make("N5", std::nullopt, "elsewhere", NodeKind::dir, 'B'), 1));

  const auto live = ok(db.nodes().live(space('A')));
  auto rows = ok(db.nodes().live_rows(space('A')));
  // N0 to N3; the tombstone N4 and N5 in space B stay out.
  ASSERT_EQ(live.size(), 4u);
  ASSERT_EQ(rows.size(), live.size());
  for (std::size_t i = 0; i < live.size(); ++i) {
    SCOPED_TRACE(live[i].name);
    // Records are compared by index, so both reads must keep the same order.
    EXPECT_EQ(rows.node(i), live[i]);
    EXPECT_EQ(rows.id(i), live[i].id.view());
    EXPECT_EQ(rows.name(i), live[i].name);
    EXPECT_EQ(rows.parent_id(i).has_value(), live[i].parent_id.has_value());
    if (live[i].parent_id) {
      EXPECT_EQ(*rows.parent_id(i), live[i].parent_id->view());
    }
  }
  // Moving the rows leaves the bytes where they were.
  const std::string_view name = rows.name(3);
  const LiveNodeRows moved = std::move(rows);
  // Compares addresses, not text: a view taken from the rows before the move must still point at
  // live bytes afterwards.
  EXPECT_EQ(moved.name(3).data(), name.data());
  EXPECT_EQ(ok(db.nodes().live_rows(space('C'))).size(), 0u);
}

TEST_F(NodeStore, DeleteSubtreeMarksLiveDescendantsOnly) {
  // The tree is F0 over F1, and F1 over F2, F3 and F5; F4 is below F3 and F6 below F5. F5 and F6
  // are tombstones with seq 3 before F1 is deleted.
  ok(db.nodes().upsert(make("F0", std::nullopt, "root", NodeKind::dir), 1));
  ok(db.nodes().upsert(make("F1", "F0", "folder", NodeKind::dir), 1));
  ok(db.nodes().upsert(make("F2", "F1", "a"), 1));
  ok(db.nodes().upsert(make("F3", "F1", "sub", NodeKind::dir), 1));
  ok(db.nodes().upsert(make("F4", "F3", "deep"), 1));
  auto old = make("F5", "F1", "old", NodeKind::dir);
  old.deleted = true;
  ok(db.nodes().upsert(old, 3));
  ok(db.nodes().upsert(make("F6", "F5", "under old"), 3));
  ok(db.nodes().delete_subtree(nid("F6"), 3));  // under the old tombstone, deleted with it

  auto marked = ok(db.nodes().delete_subtree(nid("F1"), 8));
  ASSERT_EQ(marked.size(), 4u);
  // The node asked for comes first; the order of its descendants is left open, hence the sort.
  EXPECT_EQ(marked[0], nid("F1"));
  std::vector<id::NodeId> rest(marked.begin() + 1, marked.end());
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<id::NodeId>{nid("F2"), nid("F3"), nid("F4")}));
  for (const char* id : {"F1", "F2", "F3", "F4"}) {
    EXPECT_TRUE(ok(db.nodes().get(nid(id)))->deleted) << id;
    // The record made here serves just to carry the id to the column helper.
    EXPECT_EQ(column(make(id, std::nullopt, ""), "seq"), "8") << id;
  }
  // Rows already deleted keep their old seq and are missing from the returned ids, so they do not
  // show up as deleted a second time.
  for (const char* id : {"F5", "F6"}) EXPECT_EQ(column(make(id, std::nullopt, ""), "seq"), "3");
  EXPECT_FALSE(ok(db.nodes().get(nid("F0")))->deleted);

  // An id without a row: itself, changing nothing.
  EXPECT_EQ(ok(db.nodes().delete_subtree(nid("XX"), 9)), std::vector<id::NodeId>{nid("XX")});

  // A later write makes one row live again; what was below it stays deleted.
  ok(db.nodes().upsert(make("F1", "F0", "folder", NodeKind::dir), 10));
  EXPECT_FALSE(ok(db.nodes().get(nid("F1")))->deleted);
  EXPECT_TRUE(ok(db.nodes().get(nid("F2")))->deleted);

  ok(db.nodes().upsert(make("F7", "F0", "x"), 11));
  // The limit itself is not purged: with 8, the tombstones at seq 3 go while F2, F3 and F4 at seq
  // 8 stay. A second call finds nothing left to remove.
  EXPECT_EQ(ok(db.nodes().purge_tombstones(space('A'), 8)), 2u);  // F5 and F6, seq 3
  EXPECT_EQ(ok(db.nodes().purge_tombstones(space('A'), 8)), 0u);
  EXPECT_TRUE(ok(db.nodes().get(nid("F2"))));  // seq 8 stays
}

// Parent links that form a cycle (wrong data from the service) end the
// walk instead of running it for ever.
TEST_F(NodeStore, DeleteSubtreeEndsOnACycle) {
  // Y2 has no row yet when Y1 names it as parent; the upsert accepts that, which is what lets the
  // cycle be built.
  ok(db.nodes().upsert(make("Y1", "Y2", "one", NodeKind::dir), 1));
  ok(db.nodes().upsert(make("Y2", "Y1", "two", NodeKind::dir), 1));
  ok(db.nodes().upsert(make("Y3", "Y2", "three"), 1));
  auto marked = ok(db.nodes().delete_subtree(nid("Y1"), 5));
  std::sort(marked.begin(), marked.end());
  // Y1 is reached again through Y2 but is listed once, and Y3, which hangs off the cycle, is still
  // found.
  EXPECT_EQ(marked, (std::vector<id::NodeId>{nid("Y1"), nid("Y2"), nid("Y3")}));
}

TEST_F(NodeStore, IncomingProgressMovesForwardOnly) {
  auto n = make("NP", std::nullopt, "clip.mov");
  // The fraction of a second shows that the new time is kept in full inside the stored upload.
  const auto later = DateTime::from_unix(1'800'000'000, 250'000'000);
  auto progress = [&](std::uint64_t done, ChunkHash hash = ChunkHash::of("new content")) {
    IncomingProgress p;
    p.space_id = space('Z');  // not used
    p.node_id = n.id;
    p.manifest_hash = hash;
    p.done_bytes = done;
    p.size = 1;  // not used
    return p;
  };
  struct Case {
    const char* what;
    std::optional<Incoming> stored;
    IncomingProgress report;
    bool changed;
    std::optional<std::uint64_t> done_after;
  };
  // The cap is the stored size of 100, not the size of 1 in the report, so 500 becomes 100. The
  // report is compared before capping: 101 against a stored 100 counts as a change and renews the
  // time although the bytes stay at 100.
  const Case cases[] = {
      {"equal", incoming(40), progress(40), false, 40},
      {"smaller", incoming(40), progress(39), false, 40},
      {"larger", incoming(40), progress(41), true, 41},
      {"beyond the size is capped", incoming(40), progress(500), true, 100},
      {"capped again", incoming(100), progress(101), true, 100},
      {"another manifest", incoming(40), progress(90, ChunkHash::of("other")), false, 40},
      {"no upload in flight", std::nullopt, progress(90), false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    n.incoming = c.stored;
    // Puts the row back to the case's starting state, with seq 4 to compare against at the end.
    ok(db.nodes().upsert(n, 4));
    EXPECT_EQ(ok(db.nodes().set_incoming_progress(c.report, later)), c.changed);
    auto after = ok(db.nodes().get(n.id));
    ASSERT_TRUE(after);
    if (!c.done_after) {
      // A report does not start an upload on a node that has none.
      EXPECT_EQ(after->incoming, std::nullopt);
      continue;
    }
    ASSERT_TRUE(after->incoming);
    EXPECT_EQ(after->incoming->done_bytes, *c.done_after);
    // An ignored report must leave the old time, or a stalled upload would look active.
    EXPECT_EQ(after->incoming->updated_at, c.changed ? later : c.stored->updated_at);
    EXPECT_EQ(after->incoming->by_name, "Ann");
    EXPECT_EQ(column(n, "seq"), "4");  // never shows up as a change
  }
  auto unknown = progress(5);
  unknown.node_id = nid("QQ");
  // A report for a node without a row is ignored, not an error.
  EXPECT_FALSE(ok(db.nodes().set_incoming_progress(unknown, later)));
}

}  // namespace
}  // namespace ostravane_localdb
