// The two hot paths of the local database against the same SQL run through
// the sqlite3 C API with its prepared statements kept: applying a page of
// 1,000 nodes to a store of 100,000 rows (one transaction), and listing a
// folder of 999 files into node records.  Both sides share one file (WAL,
// synchronous NORMAL, as LocalDb::open configures it) and the reference
// runs on LocalDb's own connection, so schema, pragmas and data are the same.
// Each iteration runs both sides (see run_paired); the `speed` counter is
// the reference's time over LocalDb's.  Goals: at least 0.8 for the page,
// 0.9 for the listing.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "ostravane_localdb/local_db.hpp"
#include "ostravane_types/json.hpp"

namespace {

namespace id = ostravane_types::id;
using ostravane_localdb::LocalDb;
using ostravane_types::DateTime;
using ostravane_types::hash::ChunkHash;
using ostravane_types::model::Incoming;
using ostravane_types::model::NodeInfo;
using ostravane_types::model::NodeKind;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 999;  // with the folders and the root: 100,101 rows
constexpr int kPage = 1000;

const id::SpaceId kSpace = id::SpaceId::from_stored("spc_01HZY3J5W6KQ9X8M2N4P7R0STV");
const id::NodeId kRoot = id::NodeId::from_stored("nod_01HZY3J5W6KQ9X8M2N4P7R0ROT");

// Distinct ids of the same shape as the service's.
template <class Id>
Id numbered(std::string_view prefix, int n) {
  char tail[16];
  std::snprintf(tail, sizeof tail, "%08d", n);
  return Id::from_stored(std::string(prefix) + "01HZY3J5W6KQ9X8M2N" + tail);
}

id::NodeId folder_id(int f) { return numbered<id::NodeId>("nod_", 10'000'000 + f); }

NodeInfo file_node(int n) {
  NodeInfo node{
      .id = numbered<id::NodeId>("nod_", n),
      .space_id = kSpace,
      .parent_id = folder_id(n / kFilesPerFolder),
      .name = "Interview take " + std::to_string(n) + ".mov",
      .kind = NodeKind::file,
      .head_version_id = numbered<id::VersionId>("ver_", n),
      .size = 1'000'000u + static_cast<std::uint64_t>(n),
      .mime = "video/quicktime",
      .meta_rev = 1,
      .deleted = false,
      .mtime = DateTime::from_unix(1'709'647'629 + n, 250'000'000),
      .incoming = std::nullopt,
  };
  if (n % 10 == 0) {
    node.incoming = Incoming{ChunkHash::of(node.name),          5'000'000, std::nullopt,
                             "usr_01HZY3J5W6KQ9X8M2N4P7R0STV",  "Ann",     1'200'000,
                             DateTime::from_unix(1'709'647'629)};
  }
  return node;
}

NodeInfo folder_node(int f) {
  return NodeInfo{.id = folder_id(f),
                  .space_id = kSpace,
                  .parent_id = kRoot,
                  .name = "Folder " + std::to_string(f),
                  .kind = NodeKind::dir,
                  .head_version_id = std::nullopt,
                  .size = 0,
                  .mime = std::nullopt,
                  .meta_rev = 1,
                  .deleted = false,
                  .mtime = DateTime::from_unix(1'709'647'629),
                  .incoming = std::nullopt};
}

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

template <class T, class E>
T must(std::expected<T, E> r) {
  if (!r) {
    std::fprintf(stderr, "failed: %s\n", r.error().to_string().c_str());
    std::abort();
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// ---------------------------------------------------------------- reference

// The text of the first statement that `run` steps on the connection, so
// that the reference runs exactly the SQL that LocalDb runs.
template <class F>
std::string sql_of(sqlite3* db, F&& run) {
  std::string text;
  sqlite3_trace_v2(
      db, SQLITE_TRACE_STMT,
      [](unsigned, void* out, void* stmt, void*) -> int {
        auto* sql = static_cast<std::string*>(out);
        if (sql->empty()) sql->assign(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
        return 0;
      },
      &text);
  run();
  sqlite3_trace_v2(db, 0, nullptr, nullptr);
  return text;
}

void bind_text(sqlite3_stmt* st, int i, std::string_view s) {
  sqlite3_bind_text64(st, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
template <class T>
void bind_opt_text(sqlite3_stmt* st, int i, const std::optional<T>& o) {
  if (o) {
    if constexpr (std::is_same_v<T, std::string>) {
      bind_text(st, i, *o);
    } else {
      bind_text(st, i, o->view());
    }
  } else {
    sqlite3_bind_null(st, i);
  }
}

// The upsert of one node, as written by hand against the C API.
void raw_upsert(sqlite3* db, sqlite3_stmt* st, const NodeInfo& n, std::uint64_t seq) {
  std::optional<std::string> incoming;
  if (n.incoming) incoming = ostravane_types::json::to_text(*n.incoming);
  const std::string mtime = n.mtime.to_rfc3339();
  bind_text(st, 1, n.id.view());
  bind_text(st, 2, n.space_id.view());
  bind_opt_text(st, 3, n.parent_id);
  bind_text(st, 4, n.name);
  bind_text(st, 5, n.kind == NodeKind::dir ? "dir" : "file");
  bind_opt_text(st, 6, n.head_version_id);
  sqlite3_bind_int64(st, 7, static_cast<sqlite3_int64>(n.size));
  bind_opt_text(st, 8, n.mime);
  sqlite3_bind_int64(st, 9, static_cast<sqlite3_int64>(n.meta_rev));
  sqlite3_bind_int64(st, 10, n.deleted ? 1 : 0);
  bind_text(st, 11, mtime);
  sqlite3_bind_int64(st, 12, static_cast<sqlite3_int64>(seq));
  bind_opt_text(st, 13, incoming);
  check(sqlite3_step(st), db);
  sqlite3_reset(st);
}

std::string column_text(sqlite3_stmt* st, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
}
std::optional<std::string> column_opt_text(sqlite3_stmt* st, int i) {
  if (sqlite3_column_type(st, i) == SQLITE_NULL) return std::nullopt;
  return column_text(st, i);
}
template <class Id>
std::optional<Id> column_opt_id(sqlite3_stmt* st, int i) {
  if (sqlite3_column_type(st, i) == SQLITE_NULL) return std::nullopt;
  return Id::from_stored(column_text(st, i));
}

// A listed row read straight into its record, as written by hand.
NodeInfo raw_node(sqlite3_stmt* st) {
  auto mtime = DateTime::parse_rfc3339(column_text(st, 10));
  std::optional<Incoming> incoming;
  if (auto text = column_opt_text(st, 11)) {
    if (auto parsed = ostravane_types::json::read<Incoming>(*text)) incoming = std::move(*parsed);
  }
  return NodeInfo{
      .id = id::NodeId::from_stored(column_text(st, 0)),
      .space_id = id::SpaceId::from_stored(column_text(st, 1)),
      .parent_id = column_opt_id<id::NodeId>(st, 2),
      .name = column_text(st, 3),
      .kind = column_text(st, 4) == "dir" ? NodeKind::dir : NodeKind::file,
      .head_version_id = column_opt_id<id::VersionId>(st, 5),
      .size = static_cast<std::uint64_t>(sqlite3_column_int64(st, 6)),
      .mime = column_opt_text(st, 7),
      .meta_rev = static_cast<std::uint64_t>(sqlite3_column_int64(st, 8)),
      .deleted = sqlite3_column_int64(st, 9) != 0,
      .mtime = mtime ? *mtime : DateTime{},
      .incoming = std::move(incoming),
  };
}

// ---------------------------------------------------------------- the store

// One store for every benchmark of the run, in a temporary folder.
struct Store {
  std::filesystem::path dir;
  std::optional<LocalDb> db;
  std::uint64_t seq = 1;
  std::string upsert_sql;    // as LocalDb runs it
  std::string children_sql;  // likewise

  Store() {
    // The heap is kept between iterations instead of being handed back to
    // the system: on a virtual machine the page faults of growing it again
    // for every listing cost more than the listing itself, on both sides.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    std::string tmpl = (std::filesystem::temp_directory_path() / "ostravane-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    db.emplace(must(LocalDb::open((dir / "state.db").string())));
    sqlite3* raw = handle();
    const NodeInfo root{.id = kRoot,
                        .space_id = kSpace,
                        .parent_id = std::nullopt,
                        .name = "root",
                        .kind = NodeKind::dir,
                        .head_version_id = std::nullopt,
                        .size = 0,
                        .mime = std::nullopt,
                        .meta_rev = 1,
                        .deleted = false,
                        .mtime = DateTime{},
                        .incoming = std::nullopt};
    upsert_sql = sql_of(raw, [&] { must(db->nodes().upsert(root, seq)); });
    check(sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), raw);
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(raw, upsert_sql.c_str(), -1, &st, nullptr), raw);
    for (int f = 0; f < kFolders; ++f) raw_upsert(raw, st, folder_node(f), seq);
    for (int n = 0; n < kFolders * kFilesPerFolder; ++n) raw_upsert(raw, st, file_node(n), seq);
    sqlite3_finalize(st);
    check(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), raw);
    children_sql = sql_of(raw, [&] { must(db->tree().children(kSpace, folder_id(0))); });
    if (!upsert_sql.starts_with("INSERT INTO nodes") || !children_sql.starts_with("SELECT")) {
      std::abort();
    }
  }
  ~Store() {
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  sqlite3* handle() { return db->connection().handle(); }

  // The write-ahead log emptied into the file, as a store at rest has it:
  // otherwise every page read looks through the frames that the seeding or
  // an earlier benchmark left in the log, and the listing takes several
  // times as long on both sides.
  void settle() {
    check(sqlite3_exec(handle(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
          handle());
  }

  // The next page: 1,000 known nodes, a new revision each, so that every
  // row is rewritten; pages walk through the whole store.
  std::vector<NodeInfo> next_page() {
    static int start = 0;
    std::vector<NodeInfo> page;
    page.reserve(kPage);
    for (int i = 0; i < kPage; ++i) {
      auto node = file_node((start + i) % (kFolders * kFilesPerFolder));
      node.meta_rev = seq;
      page.push_back(std::move(node));
    }
    start = (start + kPage) % (kFolders * kFilesPerFolder);
    ++seq;
    return page;
  }
};

Store& store() {
  static Store s;
  return s;
}

// ---------------------------------------------------------------- paired runs

// The load of the machine drifts (other builds share it), so each iteration
// runs both sides, one after the other, in alternating order, each timed
// on its own: `LocalDb_us` and `CApi_us` are their mean times, `speed` the
// reference's time over LocalDb's (1 is as fast as the reference).
template <class Input, class ThroughLocalDb, class ThroughCApi>
void run_paired(benchmark::State& state, Input&& input, ThroughLocalDb&& localdb,
                ThroughCApi&& capi) {
  using Clock = std::chrono::steady_clock;
  double localdb_s = 0, capi_s = 0;
  bool localdb_first = true;
  auto timed = [&](auto& side) {
    auto in = input();
    const auto start = Clock::now();
    side(in);
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  for (auto _ : state) {
    double a = 0, b = 0;
    if (localdb_first) {
      a = timed(localdb);
      b = timed(capi);
    } else {
      b = timed(capi);
      a = timed(localdb);
    }
    localdb_first = !localdb_first;
    localdb_s += a;
    capi_s += b;
    state.SetIterationTime(a + b);
  }
  using benchmark::Counter;
  state.counters["LocalDb_us"] = Counter(localdb_s * 1e6, Counter::kAvgIterations);
  state.counters["CApi_us"] = Counter(capi_s * 1e6, Counter::kAvgIterations);
  state.counters["speed"] = localdb_s > 0 ? capi_s / localdb_s : 0;
}

// ---------------------------------------------------------------- page apply

void BM_PageUpsert(benchmark::State& state) {
  auto& s = store();
  s.settle();
  auto& db = *s.db;
  sqlite3* raw = s.handle();
  sqlite3_stmt* st = nullptr;
  check(sqlite3_prepare_v2(raw, s.upsert_sql.c_str(), -1, &st, nullptr), raw);
  run_paired(
      state,
      [&] {
        return std::pair{s.next_page(), s.seq};
      },
      [&](const auto& page) {
        must(db.begin_immediate());
        for (const auto& node : page.first) must(db.nodes().upsert(node, page.second));
        must(db.commit());
      },
      [&](const auto& page) {
        check(sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), raw);
        for (const auto& node : page.first) raw_upsert(raw, st, node, page.second);
        check(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), raw);
      });
  sqlite3_finalize(st);
}

// ---------------------------------------------------------------- listing

constexpr int kListedFolder = 42;

void BM_FolderListing(benchmark::State& state) {
  store().settle();
  auto& db = *store().db;
  sqlite3* raw = store().handle();
  const auto folder = folder_id(kListedFolder);
  sqlite3_stmt* st = nullptr;
  check(sqlite3_prepare_v2(raw, store().children_sql.c_str(), -1, &st, nullptr), raw);
  run_paired(
      state, [] { return 0; },
      [&](int) {
        auto listed = must(db.tree().children(kSpace, folder));
        if (listed.size() != kFilesPerFolder) std::abort();
        benchmark::DoNotOptimize(listed);
      },
      [&](int) {
        bind_text(st, 1, kSpace.view());
        bind_text(st, 2, folder.view());
        std::vector<NodeInfo> listed;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) listed.push_back(raw_node(st));
        check(rc, raw);
        sqlite3_reset(st);
        if (listed.size() != kFilesPerFolder) std::abort();
        benchmark::DoNotOptimize(listed);
      });
  sqlite3_finalize(st);
}

BENCHMARK(BM_PageUpsert)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderListing)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
