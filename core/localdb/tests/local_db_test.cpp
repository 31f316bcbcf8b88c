// Opening state.db: folders and permissions, pragmas, the schema and its
// migrations, and two processes sharing one file.

#include "ostravane_localdb/local_db.hpp"

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include <sqlite3.h>

#include "test_util.hpp"

namespace ostravane_localdb {
namespace {

using testing::Child;
using testing::ok;
using testing::sqlite3_cli;
using testing::TempDir;
using Kind = CoreError::Kind;

unsigned mode_of(const std::string& path) {
  struct stat st {};
  // A failed stat gives a value above 0777, the largest a masked mode can be, so a missing file
  // fails each comparison instead of matching by chance.
  if (::stat(path.c_str(), &st) != 0) return 0xffff;
  return st.st_mode & 0777;
}

// One name per line in the order of the query in tables(), ready to compare with the shell's
// output. A migration that adds a table or an index has to extend these lists and the total of 21
// in InMemoryDatabasesAreSeparate.
const char* kTables =
    "accounts\nactivity\ndelivered_notifications\nlocal_state\nmanifests\nmirror_files\n"
    "nodes\npeople\npresence\npresence_changes\nsettings\nspaces\ntransfers\nupload_queue\n"
    "version_manifests\n";
const char* kIndexes =
    "activity_at\nmirror_node\nnodes_parent\nnodes_seq\npresence_changes_rev\npresence_space\n";

std::string tables(const std::string& db) {
  // The filter leaves out SQLite's own tables, such as the sqlite_sequence that AUTOINCREMENT on
  // upload_queue brings with it.
  return sqlite3_cli(db,
                     "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                     "'sqlite_%' ORDER BY name");
}
std::string indexes(const std::string& db) {
  // Text primary keys get automatic indexes named sqlite_autoindex_..., which the filter drops so
  // that only the indexes created by name remain.
  return sqlite3_cli(db,
                     "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                     "'sqlite_%' ORDER BY name");
}
std::string schema_sql(const std::string& db) {
  return sqlite3_cli(db, "SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
}

// A file at `version` made by an older program: its migrations by hand.
void make_old_file(const std::string& path, const std::string& sql) {
  sqlite3* raw = nullptr;
  // Plain SQLite is used because LocalDb::open would migrate the file at once. A failed ASSERT
  // returns from this helper only; the calling test goes on.
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  char* msg = nullptr;
  // Runs all statements of the text in turn and stops at the first that fails. The message stays
  // null on success, and sqlite3_free accepts null.
  int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &msg);
  EXPECT_EQ(rc, SQLITE_OK) << (msg ? msg : "");
  sqlite3_free(msg);
  sqlite3_close(raw);
}

// The schema as the program at version 4 left it, with some rows.
const char* kVersion4 = R"sql(
CREATE TABLE accounts (user_id TEXT PRIMARY KEY, server_url TEXT NOT NULL, device_id TEXT NOT NULL);
CREATE TABLE spaces (space_id TEXT PRIMARY KEY, name TEXT NOT NULL, role TEXT NOT NULL,
  root_node_id TEXT NOT NULL, journal_seq INTEGER NOT NULL DEFAULT 0);
CREATE TABLE nodes (node_id TEXT PRIMARY KEY, space_id TEXT NOT NULL, parent_id TEXT,
  name TEXT NOT NULL, kind TEXT NOT NULL, head_version_id TEXT, size INTEGER NOT NULL DEFAULT 0,
  mime TEXT, mtime TEXT NOT NULL, meta_rev INTEGER NOT NULL, deleted INTEGER NOT NULL DEFAULT 0,
  seq INTEGER NOT NULL DEFAULT 0);
CREATE INDEX nodes_parent ON nodes (space_id, parent_id, deleted, name COLLATE NOCASE);
CREATE INDEX nodes_seq ON nodes (space_id, seq);
CREATE TABLE local_state (node_id TEXT PRIMARY KEY, materialized_version_id TEXT,
  pinned INTEGER NOT NULL DEFAULT 0, dirty INTEGER NOT NULL DEFAULT 0, last_access INTEGER);
CREATE TABLE upload_queue (id INTEGER PRIMARY KEY AUTOINCREMENT, space_id TEXT NOT NULL,
  node_id TEXT, parent_id TEXT, name TEXT, path TEXT NOT NULL, base_version_id TEXT, mime TEXT,
  state TEXT NOT NULL DEFAULT 'pending', attempts INTEGER NOT NULL DEFAULT 0, error TEXT,
  created_at INTEGER NOT NULL);
CREATE TABLE manifests (hash TEXT PRIMARY KEY, body TEXT NOT NULL);
CREATE TABLE version_manifests (version_id TEXT PRIMARY KEY, manifest_hash TEXT NOT NULL);
CREATE TABLE mirror_files (space_id TEXT NOT NULL, rel_path TEXT NOT NULL, node_id TEXT NOT NULL,
  kind TEXT NOT NULL, version_id TEXT, mtime_ns INTEGER NOT NULL DEFAULT 0,
  size INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (space_id, rel_path));
CREATE INDEX mirror_node ON mirror_files (node_id);
CREATE TABLE delivered_notifications (id TEXT PRIMARY KEY, at INTEGER NOT NULL);
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE activity (space_id TEXT NOT NULL, seq INTEGER NOT NULL, op TEXT NOT NULL,
  node_id TEXT NOT NULL, name TEXT NOT NULL, is_dir INTEGER NOT NULL, actor_id TEXT NOT NULL,
  at_ms INTEGER NOT NULL, PRIMARY KEY (space_id, seq));
CREATE INDEX activity_at ON activity (at_ms);
CREATE TABLE people (user_id TEXT PRIMARY KEY, display_name TEXT NOT NULL, email TEXT NOT NULL);
INSERT INTO upload_queue (space_id, path, created_at) VALUES ('spc_1', '/s/1', 5);
INSERT INTO nodes (node_id, space_id, name, kind, mtime, meta_rev) VALUES ('nod_1', 'spc_1', 'a', 'file', 'x', 3);
INSERT INTO activity VALUES ('spc_1', 7, 'node.created', 'nod_1', 'a', 0, 'usr_1', 1000);
INSERT INTO settings VALUES ('share_presence', '0');
PRAGMA user_version = 4;
)sql";

TEST(Open, NewDataDirectoryGetsPrivateFilesAndTheFullSchema) {
  TempDir tmp;
  // Neither group nor core exists yet, so opening has to create both levels, and each one is
  // checked for private permissions.
  std::string dir = tmp.file("group/core");
  std::string db = dir + "/state.db";
  {
    auto opened = LocalDb::open(db);
    ASSERT_TRUE(opened) << opened.error();
    // The connection keeps the log open: both exist while it lives.
    EXPECT_EQ(mode_of(tmp.file("group")), 0700u);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(db), 0600u);
    EXPECT_EQ(mode_of(db + "-wal"), 0600u);
    EXPECT_EQ(mode_of(db + "-shm"), 0600u);
  }
  // The block above has closed the connection, so these reads come from another process and see
  // what is stored in the file. Both the version and WAL mode are kept in the database header.
  EXPECT_EQ(sqlite3_cli(db, "PRAGMA user_version"), "10\n");
  EXPECT_EQ(sqlite3_cli(db, "PRAGMA journal_mode"), "wal\n");
  EXPECT_EQ(tables(db), kTables);
  EXPECT_EQ(indexes(db), kIndexes);
  EXPECT_EQ(sqlite3_cli(db, "SELECT name FROM pragma_table_info('transfers') ORDER BY cid"),
            "id\nspace_id\nnode_id\nname\ndirection\ndone\ntotal\nrate\nstate\nerror\n"
            "started_ms\nupdated_ms\napp\n");
  // The column incoming is not in the version 4 table below seq; it stands last, where ALTER TABLE
  // ADD COLUMN puts a new column, so new and migrated files agree on the order.
  EXPECT_EQ(sqlite3_cli(db, "SELECT name FROM pragma_table_info('nodes') ORDER BY cid"),
            "node_id\nspace_id\nparent_id\nname\nkind\nhead_version_id\nsize\nmime\nmtime\n"
            "meta_rev\ndeleted\nseq\nincoming\n");
  // The whole statement is compared because kIndexes holds names only: an index that lost its
  // NOCASE collation would pass there, yet could not serve lookups that ignore case.
  EXPECT_EQ(sqlite3_cli(db, "SELECT sql FROM sqlite_master WHERE name = 'nodes_parent'"),
            "CREATE INDEX nodes_parent ON nodes (space_id, parent_id, deleted, name COLLATE "
            "NOCASE)\n");
}

TEST(Open, OlderFileMigratesKeepingItsRowsAndReopeningChangesNothing) {
  TempDir tmp;
  std::string db = tmp.file("state.db");
  make_old_file(db, kVersion4);
  // The returned connection is a temporary and closes at the end of this statement, so the shell
  // reads below find the migration finished and no connection of this process open.
  ok(LocalDb::open(db));

  EXPECT_EQ(sqlite3_cli(db, "PRAGMA user_version"), "10\n");
  EXPECT_EQ(tables(db), kTables);
  EXPECT_EQ(indexes(db), kIndexes);
  EXPECT_EQ(sqlite3_cli(db, "SELECT id, path, sent_manifest IS NULL FROM upload_queue"),
            "1|/s/1|1\n");
  EXPECT_EQ(sqlite3_cli(db, "SELECT name, incoming IS NULL FROM nodes"), "a|1\n");
  // The version 4 row was stored without an actor kind, so the migration has to supply one: such
  // rows read as human.
  EXPECT_EQ(sqlite3_cli(db, "SELECT seq, actor_kind FROM activity"), "7|human\n");
  EXPECT_EQ(sqlite3_cli(db, "SELECT value FROM settings"), "0\n");

  // A migrated file carries the same schema as one made new.
  std::string fresh = tmp.file("fresh.db");
  ok(LocalDb::open(fresh));
  // Columns are compared instead of the CREATE statements, whose stored text keeps the spacing it
  // was written with and may differ between the two files. A missing table would give an empty
  // list here without an error; the check against kTables above covers that for the migrated file.
  auto columns = [](const std::string& f) {
    std::string all;
    for (const char* t : {"upload_queue", "nodes", "activity", "transfers", "presence"}) {
      // The word notnull is an SQLite keyword and has to be quoted as a column name. Each quote is
      // passed to sqlite3_cli with a backslash in front of it.
      all += sqlite3_cli(f, std::string("SELECT name, type, \\\"notnull\\\", dflt_value, pk FROM "
                                        "pragma_table_info('") +
                                t + "')");
    }
    return all;
  };
  EXPECT_EQ(columns(db), columns(fresh));

  // A dump holds the schema and the rows but not user_version, which is why the version is read
  // separately after the second open.
  std::string before = sqlite3_cli(db, ".dump");
  ok(LocalDb::open(db));
  EXPECT_EQ(sqlite3_cli(db, ".dump"), before);
  EXPECT_EQ(sqlite3_cli(db, "PRAGMA user_version"), "10\n");
}

TEST(Open, NewerFileKeepsItsVersionAndTables) {
  TempDir tmp;
  std::string db = tmp.file("state.db");
  ok(LocalDb::open(db));
  // Version 12 is above the 10 this program writes. The helper serves here to move a current file
  // forward, as a newer program would.
  make_old_file(db, "CREATE TABLE future (x); PRAGMA user_version = 12;");
  std::string before = schema_sql(db);
  {
    auto again = LocalDb::open(db);
    ASSERT_TRUE(again) << again.error();
    ok(again->settings().set("k", "v"));  // the file is usable
  }
  // Had the version been lowered to 10, a newer program would run its later migrations again over
  // tables that already have them.
  EXPECT_EQ(sqlite3_cli(db, "PRAGMA user_version"), "12\n");
  EXPECT_EQ(schema_sql(db), before);
}

TEST(Open, FailingMigrationLeavesTheFileAsItWas) {
  TempDir tmp;
  std::string db = tmp.file("state.db");
  // Version 4, yet holding a table that migration 6 creates.
  make_old_file(db, std::string(kVersion4) + "CREATE TABLE transfers (id TEXT);");
  // Taken after the file is built and before it is opened, so it includes the transfers table that
  // is in the way.
  std::string before = sqlite3_cli(db, ".dump");
  auto opened = LocalDb::open(db);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), Kind::LocalDatabase);
  // The version 4 file goes through migration 5 first, and then migration 6 stops at its CREATE
  // TABLE. SQLite's own message reaches the caller behind the prefix.
  EXPECT_EQ(opened.error().to_string(), "local database: table transfers already exists");
  EXPECT_EQ(sqlite3_cli(db, ".dump"), before);  // migration 5 rolled back too
  // The version is part of the transaction too. If it had stayed at 5 while the tables were rolled
  // back, the next open would skip migration 5.
  EXPECT_EQ(sqlite3_cli(db, "PRAGMA user_version"), "4\n");
  // No connection was left holding the write lock.
  EXPECT_EQ(sqlite3_cli(db, "BEGIN IMMEDIATE; COMMIT; SELECT 'free'"), "free\n");
}

TEST(Open, FailuresOfOpeningAreReportedByKind) {
  TempDir tmp;
  // The folder cannot be made: a file stands where it should be.
  std::ofstream(tmp.file("plain")) << "x";
  auto no_dir = LocalDb::open(tmp.file("plain/core/state.db"));
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().kind(), Kind::Io);
  // A failure outside SQLite carries the system's error. The ASSERT ends the test on null, since
  // the next line dereferences the pointer.
  ASSERT_NE(no_dir.error().io_error(), nullptr);
  EXPECT_EQ(no_dir.error().io_error()->os_code, ENOTDIR);

  std::string missing = tmp.file("missing.db");
  // A read-only open must not create the file. The error names the path, and the check for
  // existence below shows that nothing was left behind.
  auto ro = LocalDb::open(missing, /*read_only=*/true);
  ASSERT_FALSE(ro);
  EXPECT_EQ(ro.error().to_string(), "local database: unable to open database file: " + missing);
  EXPECT_FALSE(std::filesystem::exists(missing));

  // The length is given because a plain literal would end at the zero byte. A C string made from
  // this path would end there as well and name the file "a", so the open is refused; the position
  // counts from 0.
  std::string with_nul("a\0b", 3);
  auto nul = LocalDb::open(with_nul);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().to_string(),
            "local database: nul byte found in provided data at position: 1");

  // The temporary stream is flushed and closed at the end of the statement, before the open. The
  // content must not be empty: SQLite takes an empty file for a new database, while 4096 letters
  // lack its header.
  std::ofstream(tmp.file("garbage.db")) << std::string(4096, 'g');
  auto garbage = LocalDb::open(tmp.file("garbage.db"));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().to_string(), "local database: file is not a database");
}

TEST(Open, ReadOnlyConnectionReadsButDoesNotWrite) {
  TempDir tmp;
  std::string db = tmp.file("state.db");
  // The writing connection is a temporary that is gone after this statement, so the value is
  // committed and the read-only connection is the only one left.
  ok(ok(LocalDb::open(db)).settings().set("k", "v"));
  auto ro = ok(LocalDb::open(db, /*read_only=*/true));
  EXPECT_EQ(ok(ro.settings().get("k")), "v");
  auto write = ro.settings().set("k", "w");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().kind(), Kind::LocalDatabase);
  // message() is SQLite's text alone; to_string(), used in the other tests, puts "local database:
  // " in front of it.
  EXPECT_EQ(write.error().message(), "attempt to write a readonly database");
}

TEST(Open, InMemoryDatabasesAreSeparate) {
  auto a = ok(LocalDb::open_in_memory());
  auto b = ok(LocalDb::open_in_memory());
  ok(a.settings().set("k", "a"));
  EXPECT_EQ(ok(a.settings().get("k")), "a");
  EXPECT_EQ(ok(b.settings().get("k")), std::nullopt);
  // Both connections are checked, since each in-memory database starts empty and has to run all
  // migrations for itself.
  for (auto* db : {&a, &b}) {
    auto version = db->connection().query_row("PRAGMA user_version", {},
                                              [](const sql::Row& r) { return r.i64(0); });
    EXPECT_EQ(version, 10);
    auto count = db->connection().query_row(
        "SELECT count(*) FROM sqlite_master WHERE type IN ('table', 'index') AND name NOT LIKE "
        "'sqlite_%'",
        {}, [](const sql::Row& r) { return r.i64(0); });
    // The 15 tables of kTables and the 6 indexes of kIndexes.
    EXPECT_EQ(count, 21);
  }
}

TEST(Transactions, BeginAndCommitFailWhereSQLiteRefusesThemAndWorkAfterwards) {
  TempDir tmp;
  auto db = ok(LocalDb::open(tmp.file("state.db")));
  ok(db.begin_immediate());
  // The refused second begin must leave the first transaction open: the write and the commit that
  // follow still belong to it.
  auto nested = db.begin_immediate();
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().to_string(),
            "local database: cannot start a transaction within a transaction");
  ok(db.settings().set("a", "1"));
  ok(db.commit());
  auto alone = db.commit();
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().to_string(), "local database: cannot commit - no transaction is active");
  EXPECT_FALSE(db.in_transaction());

  // Moved to a new owner, the connection still runs both.
  LocalDb moved = std::move(db);
  ok(moved.begin_immediate());
  ok(moved.settings().set("b", "2"));
  ok(moved.commit());
  // The value written before the move is read through the new owner, next to the one written after
  // it.
  EXPECT_EQ(ok(moved.settings().get("a")), "1");
  EXPECT_EQ(ok(moved.settings().get("b")), "2");
}

// Two processes open a new file at the same moment and then write to it
// and read from it, each through its own connection, without either one
// failing on a lock.
TEST(TwoProcesses, ShareOneFile) {
  TempDir tmp;
  std::string path = tmp.file("data/state.db");
  constexpr int kWrites = 150;
  // Each step that can fail returns its own number, so a result other than 0 tells which one
  // failed, in the child as well as in the parent.
  auto work = [&](const std::string& who) -> int {
    // The file is opened inside the work, after the processes have parted, because an SQLite
    // connection must not be carried across a fork. It also makes both of them create the folder
    // and the schema at the same time.
    auto db = LocalDb::open(path);
    if (!db) return 10;
    for (int i = 0; i < kWrites; ++i) {
      // Every third round, 50 of the 150, writes two rows in an explicit transaction; the other
      // rounds write one row without it, so both ways of taking the write lock meet each other.
      if (i % 3 == 0) {
        if (!db->begin_immediate()) return 11;
        if (!db->settings().set(who + std::to_string(i), "v")) return 12;
        if (!db->settings().set(who + "last", std::to_string(i))) return 13;
        if (!db->commit()) return 14;
      } else if (!db->settings().set(who + std::to_string(i), "v")) {
        return 15;
      }
      auto seen = db->settings().get(who + std::to_string(i));
      if (!seen || *seen != "v") return 16;
    }
    return 0;
  };
  Child child([&] { return work("child."); });
  ASSERT_TRUE(child.started());
  // The parent works before it waits for the child; waiting first would run the two one after the
  // other and nothing would contend.
  EXPECT_EQ(work("parent."), 0);
  EXPECT_EQ(child.wait(), 0);
  // The prefixes keep the keys apart: each process leaves 150 numbered rows and one "last" row
  // that it overwrites, 302 in all. A smaller number means that a commit was lost.
  EXPECT_EQ(sqlite3_cli(path, "SELECT count(*) FROM settings"),
            std::to_string(2 * kWrites + 2) + "\n");
  EXPECT_EQ(tables(path), kTables);
  EXPECT_EQ(sqlite3_cli(path, "PRAGMA user_version"), "10\n");
}

// A process with two connections on the file (as the engine has: its own
// and the transfer board's) commits, another process opens the file and
// closes it again, and the first one commits more. The second open must
// not drop the locks of the first connection: without them the other
// process takes itself for the last user, removes the write-ahead log, and
// what the first process commits afterwards is lost.
TEST(TwoProcesses, CommitsAfterAnotherProcessLeftAreKept) {
  // The first round writes k2 through the second connection, the next round through the first,
  // each on a new file.
  for (bool same_connection : {false, true}) {
    TempDir tmp;
    const std::string path = tmp.file("data/state.db");
    {
      auto first = ok(LocalDb::open(path));
      // On POSIX systems, closing any descriptor of a file drops all the fcntl locks the process
      // holds on it. An open that closed a descriptor of its own on state.db here would release
      // the locks of the first connection.
      auto second = ok(LocalDb::open(path));
      LocalDb& writer = same_connection ? first : second;
      ok(first.settings().set("k1", "1"));
      // The other process: open, read, close.
      EXPECT_EQ(sqlite3_cli(path, "SELECT value FROM settings WHERE key = 'k1'"), "1\n");
      ok(writer.settings().set("k2", "2"));
      // Committed means another process sees it, before this one closes.
      EXPECT_EQ(sqlite3_cli(path, "SELECT value FROM settings WHERE key = 'k2'"), "2\n");
      ok(first.settings().set("k3", "3"));
      // Both connections must still use the same log: what one commits, the other reads.
      EXPECT_EQ(ok(second.settings().get("k3")), "3");
    }
    // Both connections are closed now, so this reads what reached the file for good. With the log
    // removed under them, k2 and k3 would be missing.
    EXPECT_EQ(sqlite3_cli(path, "SELECT key FROM settings ORDER BY key"), "k1\nk2\nk3\n")
        << "writer: " << (same_connection ? "first" : "second");
    EXPECT_EQ(mode_of(path), 0600u);
  }
}

}  // namespace
}  // namespace ostravane_localdb
