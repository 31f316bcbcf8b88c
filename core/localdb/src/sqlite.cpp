/*
 * Wraps SQLite's C interface in objects that own their handles and return failures as values. A
 * Connection prepares a Statement, which binds its parameters and steps, and a Row reads typed
 * columns while the statement stands on a result. Statements from prepare_cached go back to the
 * connection's list when they are destroyed, and run_kept holds on to those for BEGIN and COMMIT.
 * A Statement keeps a pointer to its Connection, so it has to end before the connection is
 * destroyed or moved.
 */
#include "ostravane_localdb/sqlite.hpp"

#include <climits>

#include <sqlite3.h>

namespace ostravane_localdb::sql {
namespace {

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_NULL:
      return "Null";
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
  }
  return "Unknown";
}

// One-line descriptions of SQLite's primary result codes.
std::string_view code_description(int extended_code) {
  // An extended code holds its primary code in the low byte: 517, a variant of busy, masks to 5,
  // which is SQLITE_BUSY.
  switch (extended_code & 0xff) {
    case SQLITE_INTERNAL:
      return "Internal logic error in SQLite";
    case SQLITE_PERM:
      return "Access permission denied";
    case SQLITE_ABORT:
      return "Callback routine requested an abort";
    case SQLITE_BUSY:
      return "The database file is locked";
    case SQLITE_LOCKED:
      return "A table in the database is locked";
    case SQLITE_NOMEM:
      return "A malloc() failed";
    case SQLITE_READONLY:
      return "Attempt to write a readonly database";
    case SQLITE_INTERRUPT:
      return "Operation terminated by sqlite3_interrupt()";
    case SQLITE_IOERR:
      return "Some kind of disk I/O error occurred";
    case SQLITE_CORRUPT:
      return "The database disk image is malformed";
    case SQLITE_NOTFOUND:
      return "Unknown opcode in sqlite3_file_control()";
    case SQLITE_FULL:
      return "Insertion failed because database is full";
    case SQLITE_CANTOPEN:
      return "Unable to open the database file";
    case SQLITE_PROTOCOL:
      return "Database lock protocol error";
    case SQLITE_EMPTY:
      return "Database is empty";
    case SQLITE_SCHEMA:
      return "The database schema changed";
    case SQLITE_TOOBIG:
      return "String or BLOB exceeds size limit";
    case SQLITE_CONSTRAINT:
      return "Abort due to constraint violation";
    case SQLITE_MISMATCH:
      return "Data type mismatch";
    case SQLITE_MISUSE:
      return "Library used incorrectly";
    case SQLITE_NOLFS:
      return "Uses OS features not supported on host";
    case SQLITE_AUTH:
      return "Authorization denied";
    case SQLITE_FORMAT:
      return "Auxiliary database format error";
    case SQLITE_RANGE:
      return "2nd parameter to sqlite3_bind out of range";
    case SQLITE_NOTADB:
      return "File opened that is not a database file";
    case SQLITE_NOTICE:
      return "Notifications from sqlite3_log()";
    case SQLITE_WARNING:
      return "Warnings from sqlite3_log()";
    case SQLITE_ROW:
      return "sqlite3_step() has another row ready";
    case SQLITE_DONE:
      return "sqlite3_step() has finished executing";
  }
  return "Unknown error code";
}

}  // namespace

// Only the text is carried over, so callers beyond this layer cannot tell failures apart by code.
ostravane_types::CoreError to_core_error(const SqlError& e) {
  return ostravane_types::CoreError::local_database(e.text);
}

// The fallback for when no message can be had from a connection.
SqlError error_from_code(int extended_code) {
  return SqlError{"Error code " + std::to_string(extended_code) + ": " +
                  std::string(code_description(extended_code))};
}

// ---------------------------------------------------------------- Row

SqlError Row::type_error(int i, int type) const {
  // SQLite may return null for the name, for instance when memory runs out, and a null pointer
  // must not be appended to a string.
  const char* name = sqlite3_column_name(stmt_, i);
  return SqlError{"Invalid column type " + std::string(type_name(type)) +
                  " at index: " + std::to_string(i) + ", name: " + (name ? name : "")};
}

SqlError Row::invalid_value(int i, std::string_view text) const {
  const char* name = sqlite3_column_name(stmt_, i);
  return SqlError{"Invalid value " + ostravane_types::id::escape_debug(text) +
                  " at index: " + std::to_string(i) + ", name: " + (name ? name : "")};
}

// Each reader takes the column's value once and reads its type and content
// from it: every call into SQLite's column interface costs, and a listing
// makes a dozen per row.  The value is used at once, before the statement
// moves on, on a connection that one thread uses at a time.
namespace {

sqlite3_value* column(sqlite3_stmt* stmt, int i) { return sqlite3_column_value(stmt, i); }

// The text is requested before its size, because asking for text may convert the value and change
// its length. The size comes from SQLite, so bytes after an embedded NUL are kept. The view ends
// when the statement steps, is reset or is finalized.
std::string_view value_view(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  int n = sqlite3_value_bytes(v);
  if (!p) return {};
  return std::string_view(p, static_cast<std::size_t>(n));
}

}  // namespace

// Copies the bytes, so the result outlives the row, unlike that of text_view.
SqlResult<std::string> Row::text(int i) const {
  auto v = text_view(i);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::string(*v);
}

// An error means a wrong type; an empty optional within a good result means NULL.
SqlResult<std::optional<std::string>> Row::opt_text(int i) const {
  auto v = opt_text_view(i);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(**v));
}

// Nothing is converted: a number in the column is an error and does not become text. The type is
// read first because fetching the text can alter it.
SqlResult<std::string_view> Row::text_view(int i) const {
  sqlite3_value* v = column(stmt_, i);
  int type = sqlite3_value_type(v);
  if (type != SQLITE_TEXT) return std::unexpected(type_error(i, type));
  return value_view(v);
}

// NULL is settled before the check for text, so it gives an empty optional while the other types
// still fail.
SqlResult<std::optional<std::string_view>> Row::opt_text_view(int i) const {
  sqlite3_value* v = column(stmt_, i);
  int type = sqlite3_value_type(v);
  if (type == SQLITE_NULL) return std::optional<std::string_view>{};
  if (type != SQLITE_TEXT) return std::unexpected(type_error(i, type));
  return std::optional<std::string_view>(value_view(v));
}

// A real is refused even when it is whole, so 3.0 stored as a real does not read as 3.
SqlResult<std::int64_t> Row::i64(int i) const {
  sqlite3_value* v = column(stmt_, i);
  int type = sqlite3_value_type(v);
  if (type != SQLITE_INTEGER) return std::unexpected(type_error(i, type));
  return static_cast<std::int64_t>(sqlite3_value_int64(v));
}

SqlResult<std::optional<std::int64_t>> Row::opt_i64(int i) const {
  sqlite3_value* v = column(stmt_, i);
  int type = sqlite3_value_type(v);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>{};
  if (type != SQLITE_INTEGER) return std::unexpected(type_error(i, type));
  return std::optional<std::int64_t>(sqlite3_value_int64(v));
}

namespace {
SqlError out_of_range(std::int64_t v, int i) {
  return SqlError{"Integer " + std::to_string(v) + " out of range at index " + std::to_string(i)};
}
}  // namespace

// SQLite integers are signed 64-bit values, so only negative ones have to be refused.
SqlResult<std::uint64_t> Row::u64(int i) const {
  auto v = i64(i);
  if (!v) return std::unexpected(v.error());
  if (*v < 0) return std::unexpected(out_of_range(*v, i));
  return static_cast<std::uint64_t>(*v);
}

// Compared at 64 bits before narrowing; otherwise 4294967296 would turn into 0.
SqlResult<std::uint32_t> Row::u32(int i) const {
  auto v = i64(i);
  if (!v) return std::unexpected(v.error());
  if (*v < 0 || *v > static_cast<std::int64_t>(UINT32_MAX)) {
    return std::unexpected(out_of_range(*v, i));
  }
  return static_cast<std::uint32_t>(*v);
}

SqlResult<std::int32_t> Row::i32(int i) const {
  auto v = i64(i);
  if (!v) return std::unexpected(v.error());
  if (*v < INT32_MIN || *v > INT32_MAX) return std::unexpected(out_of_range(*v, i));
  return static_cast<std::int32_t>(*v);
}

// Any integer other than 0 is true; NULL is a type error.
SqlResult<bool> Row::flag(int i) const {
  auto v = i64(i);
  if (!v) return std::unexpected(v.error());
  return *v != 0;
}

// ---------------------------------------------------------------- Statement

Statement::~Statement() {
  // The handle is null once run_kept has taken it over, and then there is nothing to release.
  if (!stmt_) return;
  if (cached_ && conn_) {
    // give_back resets the statement and lists it again under its SQL text, so the key is handed
    // over with it.
    conn_->give_back(std::move(key_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

// The count is checked first because SQLite runs a statement with unbound parameters and treats
// them as NULL. A failure part way leaves the earlier parameters bound.
SqlResult<void> Statement::bind(Params params) {
  int needed = sqlite3_bind_parameter_count(stmt_);
  if (static_cast<std::size_t>(needed) != params.size()) {
    return std::unexpected(SqlError{"Wrong number of parameters passed to query. Got " +
                                    std::to_string(params.size()) + ", needed " +
                                    std::to_string(needed)});
  }
  for (std::size_t k = 0; k < params.size(); ++k) {
    // SQLite numbers parameters from 1, so params[0] is ?1.
    int idx = static_cast<int>(k) + 1;
    int rc = SQLITE_OK;
    const auto& v = params[k].value();
    if (std::holds_alternative<std::nullptr_t>(v)) {
      rc = sqlite3_bind_null(stmt_, idx);
    } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt_, idx, *n);
    } else if (const auto* s = std::get_if<std::string_view>(&v)) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's text need not live
      // until the statement runs.
      rc = sqlite3_bind_text64(stmt_, idx, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      // The parameter carries the integer that did not fit, and it is reported here with its
      // position before the statement has run.
      const auto& big = std::get<Param::TooLarge>(v);
      return std::unexpected(SqlError{"Integer " + std::to_string(big.value) +
                                      " out of range for parameter ?" + std::to_string(idx)});
    }
    if (rc != SQLITE_OK) return std::unexpected(conn_->last_error(rc));
  }
  return {};
}

// True means a row is ready to be read, false that the statement has finished.
SqlResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(conn_->last_error(rc));
}

SqlResult<std::int64_t> Statement::execute(Params params) {
  if (auto b = bind(params); !b) return std::unexpected(b.error());
  return run();
}

// Meant for statements that give no rows; one with a RETURNING clause that yields a row is refused
// as well.
SqlResult<std::int64_t> Statement::run() {
  auto more = step();
  if (!more) return std::unexpected(more.error());
  if (*more) {
    return std::unexpected(SqlError{"Execute returned results - did you mean to call query?"});
  }
  // SQLite reports the rows of the latest INSERT, UPDATE or DELETE on the connection, so the
  // number means something only after one of these.
  return static_cast<std::int64_t>(sqlite3_changes64(conn_->handle()));
}

// ---------------------------------------------------------------- Connection

SqlResult<Connection> Connection::open(const std::string& path, int flags, const char* vfs) {
  // c_str() would end at the NUL and open a different, shorter path. For "a", NUL, "b" the
  // reported position is 1.
  if (auto nul = path.find('\0'); nul != std::string::npos) {
    return std::unexpected(
        SqlError{"nul byte found in provided data at position: " + std::to_string(nul)});
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, vfs);
  if (rc != SQLITE_OK) {
    SqlError err;
    // A failed open usually still returns a handle, which has to be closed. Its message is copied
    // first, because the text belongs to the handle.
    if (db) {
      int ext = sqlite3_extended_errcode(db);
      const char* msg = sqlite3_errmsg(db);
      err = msg ? SqlError{msg} : error_from_code(ext);
      if ((ext & 0xff) == SQLITE_CANTOPEN) err.text += ": " + path;
      sqlite3_close(db);
    } else {
      err = error_from_code(rc);
    }
    return std::unexpected(std::move(err));
  }
  // From here on the result codes carry the extended detail, which error_from_code masks off when
  // it picks a description.
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection::Connection(Connection&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)),
      begin_(std::exchange(o.begin_, nullptr)),
      commit_(std::exchange(o.commit_, nullptr)),
      cache_(std::move(o.cache_)) {
  // A moved-from container may still hold entries, and any left here would be finalized by both
  // connections.
  o.cache_.clear();
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    // Releases the handles this object already owns before they are overwritten. The test for
    // self-assignment keeps it from closing the very database it is to keep.
    close();
    db_ = std::exchange(o.db_, nullptr);
    begin_ = std::exchange(o.begin_, nullptr);
    commit_ = std::exchange(o.commit_, nullptr);
    cache_ = std::move(o.cache_);
    o.cache_.clear();
  }
  return *this;
}

Connection::~Connection() { close(); }

// Statements go first, since sqlite3_close refuses while any of them is still open. A second call
// does nothing: the cache is empty, the pointers are null, and finalizing null has no effect.
void Connection::close() {
  for (auto& [key, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  sqlite3_finalize(std::exchange(begin_, nullptr));
  sqlite3_finalize(std::exchange(commit_, nullptr));
  if (db_) {
    sqlite3_close(db_);  // a failure to close is ignored
    db_ = nullptr;
  }
}

SqlResult<void> Connection::set_busy_timeout_ms(int ms) {
  int rc = sqlite3_busy_timeout(db_, ms);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

// The message describes the latest failed call on the connection, so it must be fetched before
// another call replaces it. `rc` is used only when no database is open.
SqlError Connection::last_error(int rc) const {
  if (!db_) return error_from_code(rc);
  const char* msg = sqlite3_errmsg(db_);
  if (!msg || !*msg) return error_from_code(sqlite3_extended_errcode(db_));
  return SqlError{msg};
}

// The length is passed along, so the text need not end in a NUL. Only the first statement of the
// text is compiled, and whatever follows it is ignored.
SqlResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(last_error(rc));
  }
  // SQLite reports success with a null statement for text that holds only blanks or comments.
  if (!stmt) return std::unexpected(SqlError{"empty statement"});
  return Statement(this, stmt, {}, false);
}

// A cached statement leaves the list while it is in use, so a second request for the same text in
// the meantime compiles its own and does not disturb the first one's position. The match is on the
// exact text.
SqlResult<Statement> Connection::prepare_cached(std::string_view sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->first == sql) {
      Statement st(this, it->second, std::move(it->first), true);
      cache_.erase(it);
      return st;
    }
  }
  auto st = prepare(sql);
  if (!st) return std::unexpected(st.error());
  // Marks the fresh statement as cached, so its destructor lists it under this text.
  st->key_ = std::string(sql);
  st->cached_ = true;
  return st;
}

void Connection::give_back(std::string key, sqlite3_stmt* stmt) {
  // With the database closed or moved away there is no list to return to, so the statement is
  // released.
  if (!db_) {
    sqlite3_finalize(stmt);
    return;
  }
  // The reset ends the previous run, which could otherwise hold a read lock. Clearing the bindings
  // releases the copied values.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  cache_.emplace_front(std::move(key), stmt);
  // Entries go in at the front, so the back holds the one returned longest ago. The same text can
  // be listed twice when two copies were in use at once.
  while (cache_.size() > kCacheCapacity) {
    sqlite3_finalize(cache_.back().second);
    cache_.pop_back();
  }
}

// Compiles the text on every call; execute_cached is the one for statements that repeat.
SqlResult<std::int64_t> Connection::execute(std::string_view sql, Params params) {
  auto st = prepare(sql);
  if (!st) return std::unexpected(st.error());
  return st->execute(params);
}

SqlResult<std::int64_t> Connection::execute_cached(std::string_view sql,
                                                   std::initializer_list<Param> params) {
  auto st = prepare_cached(sql);
  if (!st) return std::unexpected(st.error());
  return st->execute(Params(params.begin(), params.size()));
}

SqlResult<void> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a text ending in NUL, which a view does not promise.
  std::string text(sql);
  char* msg = nullptr;
  // Runs the statements in turn and stops at the first failure. Those before it stay in effect
  // unless the caller holds a transaction and rolls it back.
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    // SQLite allocates the message, so it is copied before being freed; freeing null has no
    // effect.
    SqlError err = msg ? SqlError{msg} : last_error(rc);
    sqlite3_free(msg);
    return std::unexpected(std::move(err));
  }
  return {};
}

// Compiles the text on first use and leaves the handle in `kept`, a member that close finalizes.
// The text must be the same on each call for a given member, since it is ignored once a handle
// exists.
SqlResult<void> Connection::run_kept(sqlite3_stmt*& kept, std::string_view sql) {
  if (!kept) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    // Takes the handle out of the Statement, whose destructor would otherwise finalize it.
    kept = std::exchange(st->stmt_, nullptr);
  }
  const int rc = sqlite3_step(kept);
  // The failure is read before the reset, which would report it again.
  std::optional<SqlError> failed;
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) failed = last_error(rc);
  sqlite3_reset(kept);
  if (failed) return std::unexpected(std::move(*failed));
  return {};
}

// IMMEDIATE takes the write lock at the start, so a conflict with another writer shows here and
// not at the first write.
SqlResult<void> Connection::begin_immediate() { return run_kept(begin_, "BEGIN IMMEDIATE"); }

// A commit that fails because the database is busy leaves the transaction open; autocommit tells
// whether one still is.
SqlResult<void> Connection::commit() { return run_kept(commit_, "COMMIT"); }

// Gives 0 when nothing has been inserted on this connection yet.
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// True outside a transaction, false between a successful BEGIN and its end.
bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

}  // namespace ostravane_localdb::sql
