#pragma once
// A thin access layer over SQLite 3: prepared statements with numbered
// parameters, typed reading of rows, and a cache of prepared statements per
// connection.  Failures are plain texts; `to_core_error` turns them into the
// core error.

#include <concepts>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ostravane_types/error.hpp"
#include "ostravane_types/id.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace ostravane_localdb::sql {

// A failure of the access layer or of SQLite, as its text.
struct SqlError {
  std::string text;
  bool operator==(const SqlError&) const = default;
};

// The local-database kind of CoreError with the same text.
ostravane_types::CoreError to_core_error(const SqlError& e);

template <typename T>
using SqlResult = std::expected<T, SqlError>;

// SQLite's text for a result code without a message on the connection:
// "Error code {extended code}: {description}".
SqlError error_from_code(int extended_code);

// One value bound to a numbered parameter.  Integers go in as INTEGER (an
// unsigned value above the signed 64-bit range is refused when bound, never
// wrapped), flags as 0 or 1, texts and identifiers as TEXT, and an absent
// optional as NULL.  Text is referenced, not copied: a Param lives no longer
// than the call it is passed to.
class Param {
 public:
  Param(std::nullptr_t) : v_(nullptr) {}
  Param(std::nullopt_t) : v_(nullptr) {}
  template <std::integral T>
  Param(T v) {
    if constexpr (std::same_as<T, bool>) {
      v_ = std::int64_t{v ? 1 : 0};
    } else if constexpr (std::is_signed_v<T>) {
      v_ = static_cast<std::int64_t>(v);
    } else {
      if (static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(INT64_MAX)) {
        v_ = TooLarge{static_cast<std::uint64_t>(v)};
      } else {
        v_ = static_cast<std::int64_t>(v);
      }
    }
  }
  Param(std::string_view s) : v_(s) {}
  Param(const std::string& s) : v_(std::string_view(s)) {}
  Param(const char* s) : v_(std::string_view(s)) {}
  template <typename Tag>
  Param(const ostravane_types::id::TypedId<Tag>& id) : v_(id.view()) {}
  template <typename T>
  Param(const std::optional<T>& o) : Param(nullptr) {
    if (o) *this = Param(*o);
  }

  struct TooLarge {
    std::uint64_t value;
  };
  using Value = std::variant<std::nullptr_t, std::int64_t, std::string_view, TooLarge>;
  const Value& value() const { return v_; }

 private:
  Value v_;
};

using Params = std::span<const Param>;

// One row of a running query.  Each reader checks the stored type:
// text must be TEXT (NULL only for the optional readers), integers INTEGER.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  SqlResult<std::string> text(int i) const;
  SqlResult<std::optional<std::string>> opt_text(int i) const;
  // The same texts without a copy: the bytes are SQLite's and stay valid
  // until the statement steps again, is reset or ends.
  SqlResult<std::string_view> text_view(int i) const;
  SqlResult<std::optional<std::string_view>> opt_text_view(int i) const;
  SqlResult<std::int64_t> i64(int i) const;
  SqlResult<std::optional<std::int64_t>> opt_i64(int i) const;
  SqlResult<std::uint64_t> u64(int i) const;
  SqlResult<std::uint32_t> u32(int i) const;
  SqlResult<std::int32_t> i32(int i) const;
  // An INTEGER that counts as set when it is not 0.
  SqlResult<bool> flag(int i) const;

  // The failure for a column whose text names none of the values it may
  // hold: "Invalid value \"x\" at index: 8, name: state".
  SqlError invalid_value(int i, std::string_view text) const;

 private:
  SqlError type_error(int i, int type) const;
  sqlite3_stmt* stmt_;
};

// Reads the columns of one row in order into a record, as
//
//   sql::RowReader r(row);
//   Person p{.display_name = r.text(), .email = r.text()};
//   return r.finish(std::move(p));
//
// (members of a braced initialiser are read in their written order).  Each
// reader checks the stored type as Row does.  The first failure is kept and
// every read from then on gives an empty value (0, "", none) without looking
// at the row; `finish` returns that failure instead of the record.
class RowReader {
 public:
  explicit RowReader(const Row& row) : row_(row) {}

  std::string text() { return take(&Row::text); }
  std::optional<std::string> opt_text() { return take(&Row::opt_text); }
  // Views valid as long as the row (Row::text_view).
  std::string_view text_view() { return take(&Row::text_view); }
  std::optional<std::string_view> opt_text_view() { return take(&Row::opt_text_view); }
  std::int64_t i64() { return take(&Row::i64); }
  std::optional<std::int64_t> opt_i64() { return take(&Row::opt_i64); }
  std::uint64_t u64() { return take(&Row::u64); }
  std::uint32_t u32() { return take(&Row::u32); }
  bool flag() { return take(&Row::flag); }
  // An identifier as stored, without a shape check.
  template <typename Id>
  Id id() {
    return Id::from_stored(text());
  }
  template <typename Id>
  std::optional<Id> opt_id() {
    auto t = opt_text();
    if (!t) return std::nullopt;
    return Id::from_stored(std::move(*t));
  }
  // A text column read with `parse` (std::string_view -> std::optional<T>);
  // a text it does not take fails the row with Row::invalid_value.
  template <typename T, typename Parse>
  T parsed(Parse&& parse) {
    const int i = next_;
    std::string t = text();
    if (failed()) return T{};
    std::optional<T> v = parse(std::string_view(t));
    if (!v) {
      error_ = row_.invalid_value(i, t);
      return T{};
    }
    return std::move(*v);
  }

  bool failed() const { return error_.has_value(); }
  template <typename T>
  SqlResult<std::remove_cvref_t<T>> finish(T&& value) {
    if (error_) return std::unexpected(std::move(*error_));
    return std::forward<T>(value);
  }

 private:
  template <typename T>
  T take(SqlResult<T> (Row::*read)(int) const) {
    const int i = next_++;
    if (error_) return T{};
    auto v = (row_.*read)(i);
    if (!v) {
      error_ = std::move(v.error());
      return T{};
    }
    return std::move(*v);
  }

  Row row_;
  int next_ = 0;
  std::optional<SqlError> error_;
};

class Connection;

// A prepared statement.  One taken from the connection's cache goes back to
// it (reset, bindings cleared) when this object ends; any other is finalised.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept { swap(o); }
  Statement& operator=(Statement&& o) noexcept {
    Statement tmp(std::move(o));
    swap(tmp);
    return *this;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Checks the number of values against the statement's parameters, then
  // binds them by number (?1 is the first value).
  SqlResult<void> bind(Params params);
  // Steps once: true when a row is ready, false when the statement is done.
  SqlResult<bool> step();
  Row row() const { return Row(stmt_); }
  // Runs a statement that must yield no row; the number of rows changed.
  SqlResult<std::int64_t> run();

  // Binds `params`, then: runs the statement for its effect (the number of
  // rows changed); maps every row with `f` (Row -> SqlResult<T>), in order,
  // the first failing row failing the whole call; or maps the first row
  // only, nothing when there is none.
  SqlResult<std::int64_t> execute(Params params);
  template <typename F>
  auto map(Params params, F&& f)
      -> SqlResult<std::vector<typename std::invoke_result_t<F&, const Row&>::value_type>>;
  template <typename F>
  auto first(Params params, F&& f)
      -> SqlResult<std::optional<typename std::invoke_result_t<F&, const Row&>::value_type>>;

 private:
  friend class Connection;
  Statement(Connection* conn, sqlite3_stmt* stmt, std::string cache_key, bool cached)
      : conn_(conn), stmt_(stmt), key_(std::move(cache_key)), cached_(cached) {}
  void swap(Statement& o) noexcept {
    std::swap(conn_, o.conn_);
    std::swap(stmt_, o.stmt_);
    std::swap(key_, o.key_);
    std::swap(cached_, o.cached_);
  }

  Connection* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string key_;
  bool cached_ = false;
};

class Connection {
 public:
  static constexpr std::size_t kCacheCapacity = 16;

  // Opens with sqlite3_open_v2 and these flags, through the named file
  // layer (SQLite's default when none), extended result codes on.  A path
  // holding a NUL byte is refused before SQLite sees it.
  static SqlResult<Connection> open(const std::string& path, int flags, const char* vfs = nullptr);

  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Finalises the cached statements, then closes; a failure to close is
  // ignored.
  ~Connection();

  SqlResult<void> set_busy_timeout_ms(int ms);

  SqlResult<Statement> prepare(std::string_view sql);
  // Through the connection's cache of the 16 most recently used statements.
  SqlResult<Statement> prepare_cached(std::string_view sql);

  // A statement run for its effect: the number of rows it changed.
  SqlResult<std::int64_t> execute(std::string_view sql, Params params = {});
  SqlResult<std::int64_t> execute(std::string_view sql, std::initializer_list<Param> params) {
    return execute(sql, Params(params.begin(), params.size()));
  }
  // The same through the statement cache, for a statement run again and
  // again (the upsert of every node of a page).
  SqlResult<std::int64_t> execute_cached(std::string_view sql, std::initializer_list<Param> params);
  // Several statements without parameters, one after another (migrations,
  // transaction control).
  SqlResult<void> execute_batch(std::string_view sql);
  // "BEGIN IMMEDIATE" and "COMMIT", each prepared on its first use and kept
  // with the connection (outside the statement cache): every write
  // transaction runs both, and parsing them anew each time costs more than
  // running them.
  SqlResult<void> begin_immediate();
  SqlResult<void> commit();

  // Every row mapped with `f` (Row -> SqlResult<T>), in order; the first
  // failing row fails the whole call.
  template <typename F>
  auto query_map(std::string_view sql, Params params, F&& f)
      -> SqlResult<std::vector<typename std::invoke_result_t<F&, const Row&>::value_type>>;
  template <typename F>
  auto query_map(std::string_view sql, std::initializer_list<Param> params, F&& f) {
    return query_map(sql, Params(params.begin(), params.size()), std::forward<F>(f));
  }
  // The same through the statement cache (a folder listed again and again).
  template <typename F>
  auto query_map_cached(std::string_view sql, std::initializer_list<Param> params, F&& f)
      -> SqlResult<std::vector<typename std::invoke_result_t<F&, const Row&>::value_type>>;
  // The first row mapped, or nothing when the statement yields none.
  template <typename F>
  auto query_first(std::string_view sql, Params params, F&& f)
      -> SqlResult<std::optional<typename std::invoke_result_t<F&, const Row&>::value_type>>;
  template <typename F>
  auto query_first(std::string_view sql, std::initializer_list<Param> params, F&& f) {
    return query_first(sql, Params(params.begin(), params.size()), std::forward<F>(f));
  }
  // The first row mapped; "Query returned no rows" when there is none.
  template <typename F>
  auto query_row(std::string_view sql, std::initializer_list<Param> params, F&& f)
      -> SqlResult<typename std::invoke_result_t<F&, const Row&>::value_type> {
    auto first = query_first(sql, params, std::forward<F>(f));
    if (!first) return std::unexpected(first.error());
    if (!*first) return std::unexpected(SqlError{"Query returned no rows"});
    return std::move(**first);
  }

  std::int64_t last_insert_rowid() const;
  // False while an explicit transaction is open.
  bool autocommit() const;
  sqlite3* handle() const { return db_; }
  // The connection's current failure as text.
  SqlError last_error(int rc) const;

  std::size_t cached_statements() const { return cache_.size(); }

 private:
  friend class Statement;
  explicit Connection(sqlite3* db) : db_(db) {}
  void give_back(std::string key, sqlite3_stmt* stmt);
  SqlResult<void> run_kept(sqlite3_stmt*& kept, std::string_view sql);
  void close();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  // Most recently used first.
  std::list<std::pair<std::string, sqlite3_stmt*>> cache_;
};

template <typename F>
auto Statement::map(Params params, F&& f)
    -> SqlResult<std::vector<typename std::invoke_result_t<F&, const Row&>::value_type>> {
  using T = typename std::invoke_result_t<F&, const Row&>::value_type;
  if (auto b = bind(params); !b) return std::unexpected(b.error());
  std::vector<T> out;
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto v = f(row());
    if (!v) return std::unexpected(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

template <typename F>
auto Statement::first(Params params, F&& f)
    -> SqlResult<std::optional<typename std::invoke_result_t<F&, const Row&>::value_type>> {
  using T = typename std::invoke_result_t<F&, const Row&>::value_type;
  if (auto b = bind(params); !b) return std::unexpected(b.error());
  auto more = step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<T>{};
  auto v = f(row());
  if (!v) return std::unexpected(v.error());
  return std::optional<T>(std::move(*v));
}

template <typename F>
auto Connection::query_map(std::string_view sql, Params params, F&& f)
    -> SqlResult<std::vector<typename std::invoke_result_t<F&, const Row&>::value_type>> {
  auto st = prepare(sql);
  if (!st) return std::unexpected(st.error());
  return st->map(params, f);
}

template <typename F>
auto Connection::query_map_cached(std::string_view sql, std::initializer_list<Param> params, F&& f)
    -> SqlResult<std::vector<typename std::invoke_result_t<F&, const Row&>::value_type>> {
  auto st = prepare_cached(sql);
  if (!st) return std::unexpected(st.error());
  return st->map(Params(params.begin(), params.size()), f);
}

template <typename F>
auto Connection::query_first(std::string_view sql, Params params, F&& f)
    -> SqlResult<std::optional<typename std::invoke_result_t<F&, const Row&>::value_type>> {
  auto st = prepare(sql);
  if (!st) return std::unexpected(st.error());
  return st->first(params, f);
}

}  // namespace ostravane_localdb::sql
