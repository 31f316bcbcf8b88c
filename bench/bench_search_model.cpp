// A keystroke in the launcher: CoreSearchModel::set_query on a mirror of
// 100,000 nodes (100 spaces of 10 folders of 99 files), over
// ostravane_bindings::OstravaneCore and libostravane_core.so, signed in:
// the local stage (the core's name search, at most 50 hits), then the
// merge of a service answer over them with the selection kept on its node
// (as the service stage does, without the network). Two groups of four
// two-word queries, one after another as typed: words in most names, and
// words in a few.
// Reference, in the same run: the core's own local-search statement on the
// same state.db through the sqlite3 C API, prepared once, every column of
// every row read.
// Goal: the keystroke at most 1.5 times the statement, and under 16 ms at
// the 99th percentile.
//
//   ostravane_bench_search_model [--calls N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench_host.hpp"
#include "bench_util.hpp"
#include "ostravane_bindings/entries.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_core/core.hpp"
#include "ostravane_localdb/local_db.hpp"

// After the core's headers: Qt's "emit" keyword would rename Asio's.
#include <QCoreApplication>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/search_model.hpp"
#include "ostravane_kit/search_results.hpp"
#include "ostravane_platform/fakes.hpp"

namespace {

namespace fs = std::filesystem;
namespace id = ostravane_types::id;
namespace model = ostravane_types::model;
using Clock = std::chrono::steady_clock;
using ostravane_bench::check;
using ostravane_bench::percentile;
using ostravane_bench::ulid;
using ostravane_localdb::LocalDb;

constexpr int kSpaces = 100;
constexpr int kFolders = 10;
constexpr int kFilesPerFolder = 99;  // with the folders, 1,000 nodes a space, its root aside

id::SpaceId space_id(int s) { return *id::SpaceId::from_str("spc_" + ulid('S', s)); }
id::NodeId node_id(int n) { return *id::NodeId::from_str("nod_" + ulid('N', n)); }

void fill(ostravane_core::OstravaneCore& core) {
  auto filled = core.engine()->db().with([](LocalDb& db) -> ostravane_types::Result<void> {
    check(db.connection().execute("BEGIN IMMEDIATE").has_value(), "begin");
    int n = 0;
    for (int s = 0; s < kSpaces; ++s) {
      const auto space = space_id(s);
      const auto root = node_id(n++);
      check(db.spaces()
                .upsert({.id = space,
                         .name = "Space " + std::to_string(s),
                         .role = model::Role::editor,
                         .root_node_id = root,
                         .journal_seq = 2000})
                .has_value(),
            "space");
      check(db.nodes()
                .upsert({.id = root, .space_id = space, .kind = model::NodeKind::dir}, 0)
                .has_value(),
            "root");
      std::uint64_t seq = 1;
      for (int f = 0; f < kFolders; ++f) {
        const auto folder = node_id(n++);
        check(db.nodes()
                  .upsert({.id = folder,
                           .space_id = space,
                           .parent_id = root,
                           .name = "Reel " + std::to_string(f),
                           .kind = model::NodeKind::dir},
                          seq++)
                  .has_value(),
              "folder");
        for (int i = 0; i < kFilesPerFolder; ++i) {
          const auto file = node_id(n++);
          model::NodeInfo node{.id = file,
                               .space_id = space,
                               .parent_id = folder,
                               .name = "Interview take " + std::to_string(n) + ".mov",
                               .kind = model::NodeKind::file,
                               .head_version_id = *id::VersionId::from_str("ver_" + ulid('V', n)),
                               .size = 1'000'000,
                               .mime = "video/quicktime",
                               .mtime = ostravane_types::DateTime::from_unix(1'700'000'000 + n)};
          check(db.nodes().upsert(node, seq++).has_value(), "file");
        }
      }
    }
    check(db.connection().execute("COMMIT").has_value(), "commit");
    return {};
  });
  check(filled.has_value(), "fill");
}

// The core's name search of two words, as its local database runs it.
class Statement {
 public:
  explicit Statement(const fs::path& db) {
    check(sqlite3_open_v2(db.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK, "open");
    const char* sql =
        "SELECT node_id, space_id, parent_id, name, kind, head_version_id, size, mime, meta_rev, "
        "deleted, mtime, incoming FROM nodes WHERE deleted = 0 AND parent_id IS NOT NULL AND "
        "name LIKE ?1 ESCAPE '\\' AND name LIKE ?2 ESCAPE '\\' ORDER BY (name LIKE ?3 ESCAPE "
        "'\\') DESC, mtime DESC LIMIT ?4";
    check(sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr) == SQLITE_OK, "prepare");
  }
  ~Statement() {
    sqlite3_finalize(stmt_);
    sqlite3_close(db_);
  }

  // The rows' count; every column read as the row reader reads it.
  int run(const std::string& query) {
    const auto blank = query.find(' ');
    const std::string first = query.substr(0, blank), second = query.substr(blank + 1);
    const std::string a = "%" + first + "%", b = "%" + second + "%", begins = first + "%";
    sqlite3_reset(stmt_);
    sqlite3_bind_text(stmt_, 1, a.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt_, 2, b.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt_, 3, begins.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt_, 4, 50);
    int rows = 0;
    std::size_t bytes = 0;
    while (sqlite3_step(stmt_) == SQLITE_ROW) {
      for (int c = 0; c < 12; ++c) {
        sqlite3_value* v = sqlite3_column_value(stmt_, c);
        if (sqlite3_value_type(v) == SQLITE_TEXT) {
          bytes += static_cast<std::size_t>(sqlite3_value_bytes(v));
          (void)sqlite3_value_text(v);
        } else {
          bytes += static_cast<std::size_t>(sqlite3_value_int64(v) & 1);
        }
      }
      ++rows;
    }
    check(bytes > 0 || rows == 0, "columns");
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

struct Timing {
  double mean_ms, p50_ms, p99_ms;
};

Timing summary(const std::vector<double>& ms) {
  double total = 0;
  for (double v : ms) total += v;
  return {total / static_cast<double>(ms.size()), percentile(ms, 0.5), percentile(ms, 0.99)};
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = std::max(8, ostravane_bench::calls_arg(argc, argv, 400));
  ostravane_bench::keep_heap();
  const fs::path dir = ostravane_bench::bench_dir("search-model");
  // The model reads its preferences; keep the person's own out of it.
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1);
  const fs::path data = dir / "data";
  {
    auto writer = ostravane_core::OstravaneCore::make("http://127.0.0.1:9", data.string(),
                                                      std::make_shared<ostravane_bench::Store>(),
                                                      std::make_shared<ostravane_bench::Quiet>());
    check(writer.has_value(), "core");
    fill(**writer);
  }
  {
    // This thread is the model's main thread, as in the application.
    QCoreApplication app(argc, argv);
    auto main = std::make_shared<ostravane_platform::QtMainExecutor>();
    ostravane_platform::MainExecutor::install(main);
    ostravane_bindings::use_entries(&ostravane_bindings::library_entries());
    auto scheduler = std::make_shared<ostravane_kit::ManualScheduler>();
    ostravane_app::AppServices services;
    services.main = main;
    services.scheduler = scheduler;
    services.token_store = [](const std::string&) { return ostravane_bench::signed_in_store(); };
    services.data_directory = data;
    ostravane_app::AppModel model(std::move(services));
    model.make_session();
    check(model.signed_in(), "signed in");
    // The service stage's wait never ends here: the merge is timed by hand.
    ostravane_app::CoreSearchModel search(
        model, {.workspace = std::make_shared<ostravane_platform::RecordingWorkspace>(),
                .scheduler = scheduler});
    Statement statement(data / "state.db");

    const auto measure = [&](const char* what, const std::vector<std::string>& queries) {
      // A service answer per query: 25 hits of its own, then the local ones
      // from the 26th on (the local hits' node ids, so the merge drops them).
      std::vector<std::vector<ostravane_ffi::FfiSearchHit>> served;
      std::vector<int> rows;
      for (const auto& q : queries) {
        auto local = model.session()->core().search_local(q, std::nullopt, std::nullopt, 50);
        check(local && !local->empty(), "local hits");
        std::vector<ostravane_ffi::FfiSearchHit> answer;
        for (int i = 0; i < 25; ++i) {
          auto hit = (*local)[static_cast<std::size_t>(i) % local->size()];
          hit.node.id += "-served-" + std::to_string(i);
          hit.matched = {"transcripts"};
          answer.push_back(std::move(hit));
        }
        for (std::size_t i = 25; i < local->size(); ++i) answer.push_back((*local)[i]);
        served.push_back(std::move(answer));
        rows.push_back(static_cast<int>(local->size()));
        check(statement.run(q) == rows.back(), "statement rows");
      }
      std::vector<double> keystroke_ms, statement_ms;
      for (int i = 0; i < calls + calls / 10; ++i) {
        const std::size_t k = static_cast<std::size_t>(i) % queries.size();
        const auto time_keystroke = [&] {
          const auto start = Clock::now();
          search.set_query(queries[k]);
          // The selection on the last local hit, which the answer holds
          // when there are more than 25.
          search.set_selected(rows[k] - 1);
          const std::string selected = search.current()->node.id;
          search.set_hits(ostravane_kit::SearchResults::merge(served[k], search.hits()));
          const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
          check(search.hits().size() == 25u + static_cast<std::size_t>(rows[k]) &&
                    search.current() && search.current()->node.id == selected,
                "merged, selection kept");
          return ms;
        };
        const auto time_statement = [&] {
          const auto start = Clock::now();
          check(statement.run(queries[k]) == rows[k], "statement");
          return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        };
        // Alternating which goes first, so that the machine's drifting load
        // hits both alike; the first tenth warms up.
        double a = 0, b = 0;
        if (i % 2 == 0) {
          a = time_keystroke();
          b = time_statement();
        } else {
          b = time_statement();
          a = time_keystroke();
        }
        if (i >= calls / 10) {
          keystroke_ms.push_back(a);
          statement_ms.push_back(b);
        }
      }
      const Timing key = summary(keystroke_ms), ref = summary(statement_ms);
      const double ratio = key.p50_ms / ref.p50_ms;
      std::printf(
          "%-7s keystroke: mean %.3f ms, p50 %.3f, p99 %.3f | statement: mean %.3f ms, p50 %.3f, "
          "p99 %.3f | keystroke/statement (p50) %.2fx (goal <= 1.5x, p99 < 16 ms): %s\n",
          what, key.mean_ms, key.p50_ms, key.p99_ms, ref.mean_ms, ref.p50_ms, ref.p99_ms, ratio,
          ratio <= 1.5 && key.p99_ms < 16 ? "met" : "NOT met");
    };
    std::printf("100,000 nodes, %d keystrokes a group\n", calls);
    // Words in most names (50 hits out of tens of thousands that match),
    // and words in a few.
    measure("broad", {"take 7", "take 77", "take 1", "take 12"});
    measure("narrow", {"take 4321", "take 87654", "take 5555", "take 98765"});
    main->stop();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
