// The access layer: its failure texts, the refusal of unsigned values it
// cannot store, the statement cache, and the row reader.

#include "ostravane_localdb/sqlite.hpp"

#include <optional>
#include <string>

#include <sqlite3.h>

#include "ostravane_localdb/local_db.hpp"
#include "test_util.hpp"

namespace ostravane_localdb {
namespace {

using testing::ok;

// The access layer's own failures, as every operation reports them.
TEST(AccessLayer, FailureTexts) {
  auto db = ok(LocalDb::open_in_memory());
  auto& c = db.connection();
  ASSERT_TRUE(c.execute("CREATE TABLE t (a INTEGER, b TEXT)"));
  // The checks below share this one row: -1 is out of range for an unsigned read, and "x" has the
  // wrong type for an integer read.
  ASSERT_TRUE(c.execute("INSERT INTO t VALUES (?1, ?2)", {-1, "x"}));

  // One value for two placeholders fails before the insert runs, so the count below stays at 1.
  auto one_value = c.execute("INSERT INTO t VALUES (?1, ?2)", {5});
  EXPECT_EQ(one_value.error().text, "Wrong number of parameters passed to query. Got 1, needed 2");
  EXPECT_EQ(c.query_row("SELECT count(*) FROM t", {}, [](const sql::Row& r) { return r.i64(0); }),
            1);  // nothing ran

  EXPECT_EQ(c.execute("SELECT a FROM t").error().text,
            "Execute returned results - did you mean to call query?");
  EXPECT_EQ(
      (c.query_row("SELECT a FROM t WHERE a = 9", {}, [](const sql::Row& r) { return r.i64(0); }))
          .error()
          .text,
      "Query returned no rows");
  // Reads do not convert between types: the text "x" read through i64 is an error, not the 0 that
  // SQLite's own column conversion would give.
  EXPECT_EQ(
      (c.query_row("SELECT b FROM t", {}, [](const sql::Row& r) { return r.i64(0); })).error().text,
      "Invalid column type Text at index: 0, name: b");
  // The message names the column as the statement does, so the alias n appears in it. NULL is an
  // error for text(); a column that may be NULL is read with opt_text().
  EXPECT_EQ(
      (c.query_row("SELECT a, NULL AS n FROM t", {}, [](const sql::Row& r) { return r.text(1); }))
          .error()
          .text,
      "Invalid column type Null at index: 1, name: n");
  EXPECT_EQ(
      (c.query_row("SELECT a FROM t", {}, [](const sql::Row& r) { return r.u64(0); })).error().text,
      "Integer -1 out of range at index 0");
  EXPECT_EQ(c.execute("SELECT nonsense FROM").error().text, "incomplete input");
  EXPECT_EQ(sql::to_core_error(sql::SqlError{"no such table: x"}).to_string(),
            "local database: no such table: x");
  EXPECT_EQ(sql::error_from_code(SQLITE_BUSY).text, "Error code 5: The database file is locked");
}

// An unsigned value above the signed 64-bit range is refused, not wrapped
// into a negative number.
TEST(AccessLayer, RefusesUnsignedValuesAboveTheSignedRange) {
  auto db = ok(LocalDb::open_in_memory());
  auto& c = db.connection();
  ASSERT_TRUE(c.execute("CREATE TABLE t (a INTEGER)"));
  // INT64_MAX is 9223372036854775807 and can still be stored. The variable is unsigned, so adding
  // 1 below gives 9223372036854775808 without a signed overflow.
  std::uint64_t max_signed = INT64_MAX;
  EXPECT_TRUE(c.execute("INSERT INTO t VALUES (?1)", {max_signed}));
  auto too_big = c.execute("INSERT INTO t VALUES (?1)", {max_signed + 1});
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().text, "Integer 9223372036854775808 out of range for parameter ?1");
  EXPECT_EQ(c.query_row("SELECT count(*) FROM t", {}, [](const sql::Row& r) { return r.i64(0); }),
            1);
}

TEST(AccessLayer, StatementCacheKeepsTheSixteenMostRecent) {
  auto db = ok(LocalDb::open_in_memory());
  auto& c = db.connection();
  // Twenty different texts overfill the cache. Each handle goes out of scope at the end of its
  // pass, and the count taken afterwards is the capacity, not 20.
  for (int i = 0; i < 20; ++i) {
    auto st = c.prepare_cached("SELECT " + std::to_string(i));
    ASSERT_TRUE(st);
  }
  EXPECT_EQ(c.cached_statements(), sql::Connection::kCacheCapacity);
  // A cached statement comes back reset, with its old bindings cleared.
  for (int round = 0; round < 2; ++round) {
    // Both rounds prepare the same text. By the second one the statement has already been stepped,
    // so it must accept a new binding and give 1, not the 0 of the round before.
    auto st = c.prepare_cached("SELECT ?1");
    ASSERT_TRUE(st);
    const sql::Param p[] = {round};
    ASSERT_TRUE(st->bind(p));
    ASSERT_EQ(st->step(), true);
    EXPECT_EQ(st->row().i64(0), round);
  }
  EXPECT_EQ(c.cached_statements(), sql::Connection::kCacheCapacity);
}

struct Sample {
  std::string name;
  std::int64_t count = 0;
  std::optional<std::string> note;
  id::NodeId node;
  int level = 0;
  bool operator==(const Sample&) const = default;
};

// Columns name, count, note, node, level; the level a text "low" or "high".
sql::SqlResult<Sample> read_sample(const sql::Row& row) {
  sql::RowReader r(row);
  // Initializers in braces run from left to right, so each read takes the next column. The reads
  // and the select list must keep the same order; swapping two columns in one of them would put
  // values into the wrong members.
  Sample s{.name = r.text(),
           .count = r.i64(),
           .note = r.opt_text(),
           .node = r.id<id::NodeId>(),
           .level = r.parsed<int>([](std::string_view t) -> std::optional<int> {
             if (t == "low") return 1;
             if (t == "high") return 2;
             return std::nullopt;
           })};
  // The result is either the whole sample or the first failure met, so a partly read sample does
  // not reach the caller.
  return r.finish(std::move(s));
}

// The row reader reads the columns in order and reports the first failure
// of the row, whatever follows it.
TEST(AccessLayer, RowReaderKeepsTheFirstFailure) {
  auto db = ok(LocalDb::open_in_memory());
  auto& c = db.connection();
  struct Case {
    const char* select;
    sql::SqlResult<Sample> expected;
  };
  // In the second row the level "x" is unknown as well, yet the error names index 1, where reading
  // first failed. The last two rows fail differently: "High" is text that the case-sensitive
  // parser rejects, while 2 is an integer and fails on its type.
  const Case cases[] = {
      {"SELECT 'a' AS name, 5 AS count, NULL AS note, 'legacy' AS node, 'high' AS level",
       Sample{"a", 5, std::nullopt, id::NodeId::from_stored("legacy"), 2}},
      {"SELECT 'a' AS name, 'five' AS count, 7 AS note, NULL AS node, 'x' AS level",
       std::unexpected(sql::SqlError{"Invalid column type Text at index: 1, name: count"})},
      {"SELECT 'a' AS name, 5 AS count, 'n' AS note, 'n' AS node, 'High' AS level",
       std::unexpected(sql::SqlError{"Invalid value \"High\" at index: 4, name: level"})},
      {"SELECT 'a' AS name, 5 AS count, 'n' AS note, 'n' AS node, 2 AS level",
       std::unexpected(sql::SqlError{"Invalid column type Integer at index: 4, name: level"})},
  };
  for (const auto& [select, expected] : cases) {
    SCOPED_TRACE(select);
    EXPECT_EQ(c.query_row(select, {}, read_sample), expected);
  }
}

}  // namespace
}  // namespace ostravane_localdb
