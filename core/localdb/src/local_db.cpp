// Opening `state.db` (the folder and file, the connection's configuration,
// and the ten schema migrations of schema.hpp) and the owners' transactions.

#include "ostravane_localdb/local_db.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include <sqlite3.h>

#include "internal.hpp"
#include "schema.hpp"
#include "wal_writes.hpp"

namespace ostravane_localdb {
namespace {

using detail::to_result;
using ostravane_types::error::IoError;
using sql::to_core_error;

constexpr int kBusyTimeoutMs = 10'000;
constexpr int kInMemoryBusyTimeoutMs = 5'000;

// Creates `dir` and every missing folder above it, each with mode 0700: the
// data directory holds file contents and names.  An existing folder is fine.
Result<void> create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(CoreError::io(IoError::from_errno(ENOTDIR)));
  }
  if (errno != ENOENT) return std::unexpected(CoreError::io(IoError::from_errno(errno)));
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto up = create_private_dirs(dir.parent_path()); !up) return up;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(CoreError::io(IoError::from_errno(errno)));
  }
  return {};
}

// Creates the database file, empty and readable by its owner only, when it
// does not exist yet.  SQLite gives the write-ahead log and the shared-memory
// index the database file's permission bits.
//
// An existing file is left alone: closing any descriptor of it would drop
// every POSIX lock this process holds on it, among them the shared lock a
// connection of this process keeps to tell other processes it is there.
// Without that lock, another process closing its last connection takes
// itself for the last one, checkpoints and deletes the write-ahead log, and
// the commits this process makes afterwards go into the unlinked log.  The
// file is created exclusively, and the lock keeps another thread's open of
// the same path from taking its locks before the new file's descriptor is
// closed.
Result<void> create_private_file(const std::string& path) {
  if (path.empty() || path.starts_with("file:") || path == ":memory:") return {};
  if (path.find('\0') != std::string::npos) return {};  // refused by the open
  static std::mutex creating;
  std::lock_guard hold(creating);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return {};
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return {};  // made by another process meanwhile, or SQLite reports why not
  // Not wider than 0600 whatever the umask; a failure leaves the narrower mode.
  (void)::fchmod(fd, 0600);
  ::close(fd);
  return {};
}

sql::SqlResult<void> set_pragma(sql::Connection& conn, std::string_view text) {
  // A pragma may answer with a row (journal_mode does): read and drop it.
  auto st = conn.prepare(text);
  if (!st) return std::unexpected(st.error());
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
  }
}

// Puts a new file into write-ahead-log mode (a file already in it stays).
// Processes that set up a new file at the same moment each read it, then
// want to write its header: SQLite answers one of them "database is locked"
// at once rather than wait for the other, which waits for it. That one
// lets go and tries again, within the busy timeout.
sql::SqlResult<void> switch_to_wal(sql::Connection& conn) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    auto set = set_pragma(conn, "PRAGMA journal_mode = WAL");
    if (set || (sqlite3_errcode(conn.handle()) & 0xff) != SQLITE_BUSY ||
        std::chrono::steady_clock::now() >= until) {
      return set;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

sql::SqlResult<void> run_migrations(sql::Connection& conn, int from_version) {
  for (int v = std::max(from_version, 0) + 1; v <= kSchemaVersion; ++v) {
    if (auto r = conn.execute_batch(schema::kMigrations[v - 1]); !r) return r;
  }
  return {};
}

sql::SqlResult<void> migrate_in_transaction(sql::Connection& conn) {
  auto version =
      conn.query_row("PRAGMA user_version", {}, [](const sql::Row& r) { return r.i32(0); });
  if (!version) return std::unexpected(version.error());
  if (auto m = run_migrations(conn, *version); !m) return m;
  // A file written by a newer program keeps its version: stamping it down
  // would make that program run its own migrations a second time.
  if (*version < kSchemaVersion) {
    if (auto s = conn.execute_batch(schema::kSetVersion); !s) return s;
  }
  return {};
}

}  // namespace

Result<LocalDb> LocalDb::open(const std::string& path, bool read_only) {
  if (read_only) {
    auto conn = sql::Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!conn) return std::unexpected(to_core_error(conn.error()));
    if (auto b = conn->set_busy_timeout_ms(kBusyTimeoutMs); !b) {
      return std::unexpected(to_core_error(b.error()));
    }
    return LocalDb(std::move(*conn));
  }

  if (path.find('\0') == std::string::npos) {
    if (auto d = create_private_dirs(std::filesystem::path(path).parent_path()); !d) {
      return std::unexpected(d.error());
    }
    if (auto f = create_private_file(path); !f) return std::unexpected(f.error());
  }

  auto conn = sql::Connection::open(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
      detail::wal_writes_vfs());
  if (!conn) return std::unexpected(to_core_error(conn.error()));
  // From here on a failure drops `conn`, which closes the connection.
  if (auto b = conn->set_busy_timeout_ms(kBusyTimeoutMs); !b) {
    return std::unexpected(to_core_error(b.error()));
  }
  if (auto w = switch_to_wal(*conn); !w) return std::unexpected(to_core_error(w.error()));
  for (std::string_view pragma : {"PRAGMA synchronous = NORMAL", "PRAGMA foreign_keys = ON"}) {
    if (auto p = set_pragma(*conn, pragma); !p) return std::unexpected(to_core_error(p.error()));
  }
  if (auto b = conn->execute_batch("BEGIN IMMEDIATE"); !b) {
    return std::unexpected(to_core_error(b.error()));
  }
  if (auto m = migrate_in_transaction(*conn); !m) {
    // The migration's failure is the one to report; a failed rollback
    // leaves nothing behind either, as the connection closes with it.
    (void)conn->execute_batch("ROLLBACK");
    return std::unexpected(to_core_error(m.error()));
  }
  if (auto c = conn->execute_batch("COMMIT"); !c) return std::unexpected(to_core_error(c.error()));
  return LocalDb(std::move(*conn));
}

Result<LocalDb> LocalDb::open_in_memory() {
  auto conn = sql::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                    SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!conn) return std::unexpected(to_core_error(conn.error()));
  if (auto b = conn->set_busy_timeout_ms(kInMemoryBusyTimeoutMs); !b) {
    return std::unexpected(to_core_error(b.error()));
  }
  if (auto m = run_migrations(*conn, 0); !m) return std::unexpected(to_core_error(m.error()));
  if (auto s = conn->execute_batch(schema::kSetVersion); !s) {
    return std::unexpected(to_core_error(s.error()));
  }
  return LocalDb(std::move(*conn));
}

Result<void> LocalDb::begin_immediate() { return to_result(conn_.begin_immediate()); }

Result<void> LocalDb::commit() { return to_result(conn_.commit()); }

// A rollback that fails has nothing left to undo: SQLite has ended the
// transaction already (or there was none).
void LocalDb::rollback() { (void)conn_.execute_batch("ROLLBACK"); }

}  // namespace ostravane_localdb
