// The owner's mutex around a LocalDb: transactions that fail roll back,
// and a use that throws poisons the mutex.

#include "ostravane_localdb/guarded_db.hpp"

#include <stdexcept>

#include "ostravane_localdb/local_db.hpp"
#include "test_util.hpp"

namespace ostravane_localdb {
namespace {

using testing::ok;
using testing::TempDir;
using Kind = CoreError::Kind;

TEST(GuardedDb, FailedTransactionRollsBackAndAThrowPoisons) {
  TempDir tmp;
  std::string path = tmp.file("state.db");
  GuardedDb guarded(ok(LocalDb::open(path)));

  auto failed = guarded.transaction([](LocalDb& db) -> Result<void> {
    ok(db.settings().set("a", "1"));
    return std::unexpected(CoreError::conflict("stop"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Kind::Conflict);
  EXPECT_EQ(guarded.with([](LocalDb& db) { return db.settings().get("a"); }), std::nullopt);

  EXPECT_THROW(guarded.transaction([](LocalDb& db) -> Result<void> {
    ok(db.settings().set("b", "1"));
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_TRUE(guarded.poisoned());
  auto later = guarded.with([](LocalDb& db) { return db.settings().get("b"); });
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().to_string(), "local database: poisoned");

  // The abandoned transaction was rolled back: another connection writes at
  // once instead of waiting on a lock nobody will release.
  auto other = ok(LocalDb::open(path));
  ASSERT_TRUE(other.connection().set_busy_timeout_ms(0));
  ok(other.begin_immediate());
  EXPECT_EQ(ok(other.settings().get("b")), std::nullopt);
  ok(other.commit());
}

}  // namespace
}  // namespace ostravane_localdb
