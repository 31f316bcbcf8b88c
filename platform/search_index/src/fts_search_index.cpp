/*
 * Keeps the search index in one SQLite file and does all work on it, after opening, on a single
 * thread fed by a queue. Writes are wrapped by on_index_thread(), which queues them and posts the
 * result to the main executor; search() and describe() queue their read and call `done` straight
 * from the index thread. Since reads and writes share the queue, a read sees the writes queued
 * before it. State owns the connection, queue and thread: open() runs before the thread starts,
 * and stop() drains the queue and joins the thread before closing the connection.
 */
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <sqlite3.h>

#include "ostravane_platform/bundle.hpp"
#include "ostravane_platform/fs.hpp"
#include "ostravane_platform/log.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/search_index.hpp"

namespace ostravane_platform {
namespace {

// The items, their domain index and the full-text index, kept in step with
// the items by triggers (an update is a delete and an insert there).
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS items(
  rowid INTEGER PRIMARY KEY,
  identifier TEXT NOT NULL UNIQUE,
  domain TEXT NOT NULL,
  content_type TEXT NOT NULL,
  title TEXT NOT NULL,
  display_name TEXT NOT NULL,
  description TEXT NOT NULL,
  keywords TEXT NOT NULL,
  modified REAL NOT NULL,
  size INTEGER);
CREATE INDEX IF NOT EXISTS items_domain ON items(domain);
CREATE VIRTUAL TABLE IF NOT EXISTS items_fts USING fts5(
  title, display_name, keywords, description,
  content = 'items', content_rowid = 'rowid',
  tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3');
CREATE TRIGGER IF NOT EXISTS items_inserted AFTER INSERT ON items BEGIN
  INSERT INTO items_fts(rowid, title, display_name, keywords, description)
  VALUES (new.rowid, new.title, new.display_name, new.keywords, new.description);
END;
CREATE TRIGGER IF NOT EXISTS items_deleted AFTER DELETE ON items BEGIN
  INSERT INTO items_fts(items_fts, rowid, title, display_name, keywords, description)
  VALUES ('delete', old.rowid, old.title, old.display_name, old.keywords, old.description);
END;
CREATE TRIGGER IF NOT EXISTS items_updated AFTER UPDATE ON items BEGIN
  INSERT INTO items_fts(items_fts, rowid, title, display_name, keywords, description)
  VALUES ('delete', old.rowid, old.title, old.display_name, old.keywords, old.description);
  INSERT INTO items_fts(rowid, title, display_name, keywords, description)
  VALUES (new.rowid, new.title, new.display_name, new.keywords, new.description);
END;
CREATE TEMP TABLE IF NOT EXISTS within_ids(identifier TEXT PRIMARY KEY);
)sql";

// An upsert and not INSERT OR REPLACE: a replace removes the old row without firing delete
// triggers unless recursive triggers are on, which would leave its old words in items_fts. The
// update also keeps the rowid that ties the two tables together.
constexpr const char* kUpsert = R"sql(
INSERT INTO items(identifier, domain, content_type, title, display_name, description, keywords,
                  modified, size)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)
ON CONFLICT(identifier) DO UPDATE SET
  domain = excluded.domain, content_type = excluded.content_type, title = excluded.title,
  display_name = excluded.display_name, description = excluded.description,
  keywords = excluded.keywords, modified = excluded.modified, size = excluded.size
)sql";

// Copies the connection's latest message, so call it before any further SQLite call on `db`. In a
// return statement it runs before the local Transaction rolls back, which could replace the
// message.
SearchIndexError sql_error(sqlite3* db, std::string_view what) {
  return {std::string(what) + ": " + sqlite3_errmsg(db)};
}

// Owns one prepared statement. It must be gone before the connection closes, as sqlite3_close()
// refuses while statements remain; the State methods keep theirs as locals, so none is left when
// stop() closes.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    // A failed prepare shows as a false Statement, which callers test before binding. Finalizing
    // null does nothing.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }
  void text(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once. write() needs that: it binds the
    // temporary returned by joined(), which is gone before the step.
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  // One step of a statement that returns no rows, then ready for the next
  // bindings.
  bool run() {
    const int rc = sqlite3_step(stmt_);
    // The reset also ends the statement's hold on the database, so that a COMMIT can follow.
    // Clearing the bindings turns every parameter back to NULL, which write() relies on for items
    // without a size.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return rc == SQLITE_DONE;
  }
  std::string column(int index) const {
    // The text is fetched before its byte count, since fetching may convert the value and change
    // its length. A NULL column gives an empty string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)))
                : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// A write transaction: rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {
    // IMMEDIATE takes the write lock here and not at the first write, so waiting for another
    // writer, or giving up on it, happens before anything is changed.
    began_ = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~Transaction() {
    if (began_ && !done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  bool began() const { return began_; }
  SearchIndexResult commit() {
    // On failure done_ stays false and the destructor rolls back, so a failed commit leaves no
    // transaction open for the next task.
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return std::unexpected(sql_error(db_, "saving the search index"));
    }
    done_ = true;
    return {};
  }

 private:
  sqlite3* db_;
  bool began_ = false;
  bool done_ = false;
};

// The line break keeps neighbouring keywords apart for the tokenizer: "red" and "car" are stored
// as two words, not as "redcar".
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += '\n';
    out += w;
  }
  return out;
}

// At most `limit` bytes of `text`, never cutting a UTF-8 sequence.
std::string_view cut_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut lies
  // inside a character, so it moves back to that character's first byte. For "aéb" (61 C3 A9 62)
  // and a limit of 2, A9 moves the cut to 1 and "a" is left.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// One FTS5 query term per search term: the term quoted as a string (its
// double quotes doubled), so that query syntax in it (quotes, "*", "NEAR(",
// a leading "-", "column:") is only text, and made a prefix. Terms are
// joined by spaces, which requires every one of them. Empty when no term
// is left.
std::string fts_query(const std::vector<std::string>& terms) {
  std::string query;
  std::size_t taken = 0;
  for (const auto& raw : terms) {
    if (taken == FtsSearchIndex::kMaxTerms) break;
    // Counted before the term is looked at, so empty terms use up the limit too.
    ++taken;
    std::string term;
    for (char c : cut_utf8(raw, FtsSearchIndex::kMaxTermBytes)) {
      // A NUL would end the query text early, inside the open quote.
      if (c == '\0') continue;
      if (c == '"') term += '"';
      term += c;
    }
    if (term.empty()) continue;
    if (!query.empty()) query += ' ';
    query += '"';
    query += term;
    // The terms `foo` and `a"b` give the query `"foo"* "a""b"*`.
    query += "\"*";
  }
  return query;
}

}  // namespace

// Everything behind the index. The mutex guards only `queue` and `stopping`. `db` and `open_error`
// need no lock: they are set before the thread starts, and `db` next changes in stop(), after the
// thread has ended.
struct FtsSearchIndex::State {
  sqlite3* db = nullptr;
  std::string open_error;

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::move_only_function<void()>> queue;
  bool stopping = false;
  std::thread thread;

  void post(std::move_only_function<void()> task) {
    {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(task));
    }
    // One wake-up is enough, as the index thread is the only waiter.
    wake.notify_one();
  }

  void run() {
    for (;;) {
      std::move_only_function<void()> task;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || !queue.empty(); });
        // Tests the queue and not `stopping`, so tasks already queued when stop() is called still
        // run before the thread ends.
        if (queue.empty()) return;
        task = std::move(queue.front());
        queue.pop_front();
      }
      // A task that throws (out of memory) is dropped, and its waiting task
      // with it; the ones after it still run.
      try {
        // Runs with the mutex released, so post() doesn't wait for a slow query and a task may
        // itself post another.
        task();
      } catch (const std::exception& e) {
        Log("ostravane.Ostravane", "SearchIndex").error(std::string("a task failed: ") + e.what());
      }
    }
  }

  // Must be called from a thread other than the index's own, which can't join itself. Closing
  // comes after the join because the remaining tasks still use `db`.
  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_one();
    if (thread.joinable()) thread.join();
    sqlite3_close(db);
    db = nullptr;
  }

  // Leaves either an open `db` and an empty open_error, or a null `db` and the reason. A failure
  // doesn't throw: the index then exists but answers each call with that reason.
  void open(const std::filesystem::path& file) {
    if (auto made = fs::create_private_dirs(file.parent_path()); !made) {
      open_error = "cannot make the search index's folder " + file.parent_path().string();
      return;
    }
    // The names of a person's files: readable by them alone (SQLite gives
    // its journal files the same mode).
    if (const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0) {
      ::close(fd);
    }
    // NOMUTEX drops SQLite's own locking of the connection, so two threads must not use `db` at
    // the same time; the single index thread ensures that.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
      open_error = db ? sqlite3_errmsg(db) : "out of memory";
      // SQLite usually hands back a connection even when opening fails, to carry the message, and
      // it has to be closed all the same. It is null only when memory ran out.
      sqlite3_close(db);
      db = nullptr;
      return;
    }
    // Waits up to 5000 ms for a lock held by another connection before a statement fails as busy.
    sqlite3_busy_timeout(db, 5000);
    // The result is not checked: the index works in another journal mode too. With WAL,
    // synchronous = NORMAL may lose the latest commits on a power cut but keeps the file
    // consistent.
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL", nullptr, nullptr,
                 nullptr);
    char* message = nullptr;
    // Runs on each open. The IF NOT EXISTS clauses leave a filled index as it is, while the temp
    // table is made anew, since it belongs to this connection alone.
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
      open_error = message ? message : sqlite3_errmsg(db);
      sqlite3_free(message);
      sqlite3_close(db);
      db = nullptr;
    }
  }

  SearchIndexResult unavailable() const {
    return std::unexpected(SearchIndexError{"the search index is not open: " + open_error});
  }

  // All or nothing: the items are checked before the transaction begins, and a failing row rolls
  // back the ones before it. An identifier that occurs twice in `items` ends up with the later
  // item's values.
  SearchIndexResult write(const std::vector<SearchIndexItem>& items) {
    for (const auto& item : items) {
      if (item.identifier.empty() || item.domain.empty()) {
        return std::unexpected(
            SearchIndexError{"an item without an identifier or a domain: nothing was written"});
      }
    }
    Transaction tx(db);
    if (!tx.began()) return std::unexpected(sql_error(db, "writing the search index"));
    Statement upsert(db, kUpsert);
    if (!upsert) return std::unexpected(sql_error(db, "writing the search index"));
    for (const auto& item : items) {
      upsert.text(1, item.identifier);
      upsert.text(2, item.domain);
      upsert.text(3, item.content_type);
      upsert.text(4, item.title);
      upsert.text(5, item.display_name);
      upsert.text(6, item.description);
      upsert.text(7, joined(item.keywords));
      sqlite3_bind_double(upsert.get(), 8, item.modified);
      // Without a size parameter 9 stays NULL, as run() cleared what the item before had bound.
      if (item.size) sqlite3_bind_int64(upsert.get(), 9, static_cast<sqlite3_int64>(*item.size));
      if (!upsert.run()) return std::unexpected(sql_error(db, "writing the search index"));
    }
    return tx.commit();
  }

  // `sql` must be a delete with ?1 as its only parameter; it is run once for each key in a single
  // transaction. A key that matches no row is not an error.
  SearchIndexResult remove(const char* sql, const std::vector<std::string>& keys) {
    Transaction tx(db);
    if (!tx.began()) return std::unexpected(sql_error(db, "deleting from the search index"));
    Statement del(db, sql);
    if (!del) return std::unexpected(sql_error(db, "deleting from the search index"));
    for (const auto& key : keys) {
      del.text(1, key);
      if (!del.run()) return std::unexpected(sql_error(db, "deleting from the search index"));
    }
    return tx.commit();
  }

  Ids search(const std::vector<std::string>& terms,
             const std::optional<std::vector<std::string>>& within) {
    if (!db) return std::unexpected(unavailable().error());
    const std::string query = fts_query(terms);
    // An empty `within` can match nothing and is answered at once, whereas no `within` at all
    // searches the whole index.
    if (query.empty() || (within && within->empty())) return std::vector<std::string>{};
    if (within) {
      // The temp table outlives a search, so the identifiers of the previous one have to go first.
      // Passing them through a table keeps the SQL text fixed however many there are.
      if (sqlite3_exec(db, "DELETE FROM temp.within_ids", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return std::unexpected(sql_error(db, "searching"));
      }
      Statement add(db, "INSERT OR IGNORE INTO temp.within_ids(identifier) VALUES (?1)");
      if (!add) return std::unexpected(sql_error(db, "searching"));
      std::size_t taken = 0;
      for (const auto& id : *within) {
        // Overlong identifiers count towards the limit as well, so at most kMaxWithin entries are
        // looked at. Duplicates are ignored by the insert.
        if (taken++ == kMaxWithin) break;
        if (id.size() > kMaxIdentifierBytes) continue;
        add.text(1, id);
        if (!add.run()) return std::unexpected(sql_error(db, "searching"));
      }
    }
    // FTS5's rank is lower for a better match, so ascending order puts the best first. The
    // identifier breaks ties, which keeps the order of equal matches stable.
    const char* sql =
        within ? "SELECT i.identifier FROM items_fts JOIN items i ON i.rowid = items_fts.rowid "
                 "WHERE items_fts MATCH ?1 "
                 "AND i.identifier IN (SELECT identifier FROM temp.within_ids) "
                 "ORDER BY items_fts.rank, i.identifier LIMIT ?2"
               : "SELECT i.identifier FROM items_fts JOIN items i ON i.rowid = items_fts.rowid "
                 "WHERE items_fts MATCH ?1 ORDER BY items_fts.rank, i.identifier LIMIT ?2";
    Statement select(db, sql);
    if (!select) return std::unexpected(sql_error(db, "searching"));
    select.text(1, query);
    sqlite3_bind_int64(select.get(), 2, static_cast<sqlite3_int64>(kMaxResults));
    std::vector<std::string> ids;
    int rc;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) ids.push_back(select.column(0));
    // The loop also ends on an error; the identifiers found so far are then dropped in favour of
    // the error.
    if (rc != SQLITE_DONE) return std::unexpected(sql_error(db, "searching"));
    return ids;
  }

  Metas describe(const std::vector<std::string>& ids) {
    if (!db) return std::unexpected(unavailable().error());
    Statement select(
        db, "SELECT display_name, description, content_type FROM items WHERE identifier = ?1");
    if (!select) return std::unexpected(sql_error(db, "reading the search index"));
    std::vector<SearchIndexMeta> metas;
    std::size_t taken = 0;
    // One lookup per identifier, which keeps the answer in the order asked. An identifier given
    // twice is described twice.
    for (const auto& id : ids) {
      if (taken++ == kMaxMetas) break;
      if (id.size() > kMaxIdentifierBytes) continue;
      select.text(1, id);
      const int rc = sqlite3_step(select.get());
      if (rc == SQLITE_ROW) {
        metas.push_back({id, select.column(0), select.column(1), select.column(2)});
      }
      // Needed before the next identifier can be bound. `rc` was saved first, so the check below
      // still judges the step.
      sqlite3_reset(select.get());
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        return std::unexpected(sql_error(db, "reading the search index"));
      }
    }
    return metas;
  }
};

// Runs `work` on the index's thread and resumes the awaiting task on the
// main executor with its result.
boost::asio::awaitable<SearchIndexResult> FtsSearchIndex::on_index_thread(
    std::move_only_function<SearchIndexResult(State&)> work) {
  State& state = *state_;
  std::shared_ptr<MainExecutor> main = main_;
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                 void(SearchIndexResult)>(
      [&](auto handler) {
        // The task holds `state` by reference, which is sound because the destructor runs the
        // queue out before State goes. `main` is held as a shared pointer, so the executor is
        // still there when the result is posted.
        state.post([&state, main, work = std::move(work), handler = std::move(handler)]() mutable {
          // The one check for an open database on behalf of the writes: `work` can count on `db`
          // not being null.
          SearchIndexResult result = state.db ? work(state) : state.unavailable();
          main->post([handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      boost::asio::use_awaitable);
}

std::filesystem::path FtsSearchIndex::default_file() {
  return xdg_data_home() / "Ostravane" / "search-index.sqlite";
}

FtsSearchIndex::FtsSearchIndex(Options options)
    : state_(std::make_shared<State>()),
      main_(options.main ? std::move(options.main) : MainExecutor::main()) {
  // Opens on the constructing thread, so available() and open_error() are final once the
  // constructor returns, at the price of blocking it for as long as the file takes.
  state_->open(options.file);
  state_->thread = std::thread([state = state_.get()] { state->run(); });
}

FtsSearchIndex::~FtsSearchIndex() { state_->stop(); }

bool FtsSearchIndex::available() const { return state_->db != nullptr; }

const std::string& FtsSearchIndex::open_error() const { return state_->open_error; }

boost::asio::awaitable<SearchIndexResult> FtsSearchIndex::index(
    std::vector<SearchIndexItem> items) {
  return on_index_thread([items = std::move(items)](State& s) { return s.write(items); });
}

boost::asio::awaitable<SearchIndexResult> FtsSearchIndex::delete_ids(std::vector<std::string> ids) {
  return on_index_thread([ids = std::move(ids)](State& s) {
    return s.remove("DELETE FROM items WHERE identifier = ?1", ids);
  });
}

boost::asio::awaitable<SearchIndexResult> FtsSearchIndex::delete_domains(
    std::vector<std::string> domains) {
  return on_index_thread([domains = std::move(domains)](State& s) {
    return s.remove("DELETE FROM items WHERE domain = ?1", domains);
  });
}

boost::asio::awaitable<SearchIndexResult> FtsSearchIndex::delete_all() {
  return on_index_thread([](State& s) -> SearchIndexResult {
    Transaction tx(s.db);
    if (!tx.began() ||
        sqlite3_exec(s.db, "DELETE FROM items", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return std::unexpected(sql_error(s.db, "clearing the search index"));
    }
    return tx.commit();
  });
}

void FtsSearchIndex::search(std::vector<std::string> terms,
                            std::optional<std::vector<std::string>> within,
                            std::move_only_function<void(Ids)> done) {
  // The raw pointer suffices, as the destructor waits for this task. `done` is called even when
  // the index isn't open, then with the error. It holds up the queue while it runs, so it should
  // be brief.
  state_->post([state = state_.get(), terms = std::move(terms), within = std::move(within),
                done = std::move(done)]() mutable { done(state->search(terms, within)); });
}

void FtsSearchIndex::describe(std::vector<std::string> ids,
                              std::move_only_function<void(Metas)> done) {
  state_->post([state = state_.get(), ids = std::move(ids), done = std::move(done)]() mutable {
    done(state->describe(ids));
  });
}

}  // namespace ostravane_platform
