// The write-ahead log as the read-write connection writes it (its frames
// gathered into one write per transaction): what another process reads
// after each commit, with pages spilled in the middle of a transaction and
// transactions rolled back, and a log write that fails.

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "ostravane_localdb/local_db.hpp"
#include "test_util.hpp"

namespace ostravane_localdb {
namespace {

using testing::ok;
using testing::sqlite3_cli;
using testing::TempDir;

// `n` settings "{prefix}{i}" whose values are `size` bytes of `fill`.
void put_rows(LocalDb& db, const std::string& prefix, int n, std::size_t size, char fill) {
  for (int i = 0; i < n; ++i) {
    ok(db.connection().execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)",
                               {prefix + std::to_string(i), std::string(size, fill)}));
  }
}

// What another process reads: the number of rows, their bytes, and the
// file's own check.
std::string seen_by_another_process(const std::string& path) {
  return sqlite3_cli(path,
                     "SELECT count(*) || ' ' || total(length(value)) FROM settings; "
                     "PRAGMA integrity_check");
}

std::string expected(int rows, long bytes) {
  return std::to_string(rows) + " " + std::to_string(bytes) + ".0\nok\n";
}

TEST(WalWrites, EveryCommitReachesTheFileWhole) {
  TempDir tmp;
  const std::string path = tmp.file("state.db");
  auto db = ok(LocalDb::open(path));

  // One page (its frame alone), a few pages, and more than one write's
  // worth of frames (about 90 pages).
  ok(db.settings().set("one", "1"));
  EXPECT_EQ(seen_by_another_process(path), expected(1, 1));

  ok(db.begin_immediate());
  put_rows(db, "few.", 20, 600, 'f');
  ok(db.commit());
  EXPECT_EQ(seen_by_another_process(path), expected(21, 1 + 20 * 600));

  ok(db.begin_immediate());
  put_rows(db, "many.", 300, 1000, 'm');
  ok(db.commit());
  EXPECT_EQ(seen_by_another_process(path), expected(321, 1 + 20 * 600 + 300 * 1000));

  // The log copied into the database file by another process, then written
  // on from its start again.
  EXPECT_EQ(sqlite3_cli(path, "PRAGMA wal_checkpoint(TRUNCATE)"), "0|0|0\n");
  ok(db.begin_immediate());
  put_rows(db, "many.", 300, 10, 'r');
  ok(db.commit());
  EXPECT_EQ(seen_by_another_process(path), expected(321, 1 + 20 * 600 + 300 * 10));
}

TEST(WalWrites, SpilledPagesAndRollbacksLeaveOnlyWhatWasCommitted) {
  TempDir tmp;
  const std::string path = tmp.file("state.db");
  auto db = ok(LocalDb::open(path));
  // A cache this small sends a transaction's changed pages to the log long
  // before its commit, and the commit writes some of them again in place.
  ok(db.connection().execute_batch("PRAGMA cache_size = 10"));

  ok(db.begin_immediate());
  put_rows(db, "row.", 400, 300, 'a');
  put_rows(db, "row.", 400, 200, 'b');
  ok(db.commit());
  EXPECT_EQ(seen_by_another_process(path), expected(400, 400 * 200));

  ok(db.begin_immediate());
  put_rows(db, "gone.", 400, 300, 'g');
  put_rows(db, "row.", 400, 50, 'c');
  db.rollback();
  EXPECT_EQ(seen_by_another_process(path), expected(400, 400 * 200));

  ok(db.begin_immediate());
  put_rows(db, "kept.", 3, 100, 'k');
  ok(db.commit());
  EXPECT_EQ(seen_by_another_process(path), expected(403, 400 * 200 + 300));
  EXPECT_EQ(ok(db.settings().get("row.7")), std::string(200, 'b'));
}

// Lowers the process's largest file size for its lifetime; writes beyond it
// fail (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &saved_action_);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    set_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::sigaction(SIGXFSZ, &saved_action_, nullptr);
  }
  bool set() const { return set_; }

 private:
  rlimit saved_{};
  struct sigaction saved_action_ {};
  bool set_ = false;
};

TEST(WalWrites, AFailedLogWriteFailsTheCommit) {
  TempDir tmp;
  const std::string path = tmp.file("state.db");
  auto db = ok(LocalDb::open(path));
  // The log only grows here, so the next frames go at its end.
  ok(db.connection().execute_batch("PRAGMA wal_autocheckpoint = 0"));
  ok(db.settings().set("before", "1"));
  const auto log_size = std::filesystem::file_size(path + "-wal");
  const auto db_size = std::filesystem::file_size(path);

  {
    // Room for one more frame: the commit's several frames do not fit.
    FileSizeLimit limit(std::max(log_size, db_size) + 4096);
    ASSERT_TRUE(limit.set());
    ok(db.begin_immediate());
    put_rows(db, "lost.", 40, 500, 'x');
    auto committed = db.commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().kind(), CoreError::Kind::LocalDatabase);
    db.rollback();
  }
  EXPECT_EQ(seen_by_another_process(path), expected(1, 1));

  // The connection goes on as before.
  ok(db.begin_immediate());
  put_rows(db, "after.", 40, 500, 'y');
  ok(db.commit());
  EXPECT_EQ(seen_by_another_process(path), expected(41, 1 + 40 * 500));
}

}  // namespace
}  // namespace ostravane_localdb
