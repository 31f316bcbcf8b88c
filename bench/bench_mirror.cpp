// The local mirror's bulk paths against the sqlite3 tool on the same rows:
//   - load_snapshot of a 100,000-node space from the service double (100
//     pages of 1,000) against the tool inserting the same rows, 1,000 per
//     transaction; goal: at least 50% of the tool's rate;
//   - a pull of 100,000 journal entries in 200 pages of 500 against the same
//     tool run; goal: at least 50% of its rate;
//   - search_local over 100,000 nodes against the same statement in the
//     tool; goal: within 1.5 times its time.
// The engine's figures include the double's HTTP and JSON on the same
// machine; the tool's time per run is the full run less a run with the
// set-up alone.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "ostravane_apiclient/token_store.hpp"
#include "ostravane_runtime/runtime.hpp"
#include "ostravane_sync/engine.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/space_model.hpp"

namespace {

namespace fs = std::filesystem;
namespace id = ostravane_types::id;
using ostravane_sync::SyncEngine;
using ostravane_testing::ApiRoutes;

constexpr int kNodes = 100'000;

class Nothing final : public ostravane_sync::HostDelegate {
 public:
  void space_changed(const id::SpaceId&) override {}
  void content_superseded(const ostravane_types::model::SupersedeInfo&) override {}
  void transfer_progress(const id::NodeId&, std::uint64_t, std::uint64_t) override {}
  void signed_out() override {}
  void spaces_changed() override {}
  void presence_changed(const id::SpaceId&, const id::NodeId&) override {}
  void shelf_changed(const id::SpaceId&) override {}
};

class Data {
 public:
  static Data& get() {
    static Data data;
    return data;
  }
  ~Data() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A new engine over a new data directory that knows the space.
  std::shared_ptr<SyncEngine> fresh_engine() {
    const fs::path dir = dir_ / ("engine-" + std::to_string(++made_));
    auto engine = *SyncEngine::make(
        {.data_dir = dir}, ostravane_apiclient::ApiClient(rt_, service_.base_url(), tokens_),
        std::make_shared<Nothing>());
    (void)rt_.block_on(ostravane_sync::refresh_spaces(engine));
    return engine;
  }
  ostravane_runtime::Runtime& rt() { return rt_; }
  const std::string& space() const { return space_; }
  const std::string& root() const { return root_; }
  fs::path file(const std::string& name) const { return dir_ / name; }

 private:
  Data() : routes_(service_), model_(service_, routes_) {
    dir_ = fs::temp_directory_path() / ("ostravane-bench-mirror-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ostravane_apiclient::StoredTokens t;
    t.access_token = ApiRoutes::kAccessToken;
    t.refresh_token = ApiRoutes::kRefreshToken;
    t.access_expires_at = ostravane_apiclient::now() + 86400;
    tokens_->save(t);
    space_ = model_.add_space("Archive");
    root_ = model_.root(space_);
    // A folder per 100 files, as a large archive looks.
    std::string folder;
    for (int i = 0; i < kNodes - 1; ++i) {
      if (i % 101 == 0) {
        folder = model_.create(space_, root_, "Reel " + std::to_string(i / 101), "dir");
      } else {
        model_.create(space_, folder, "Interview take " + std::to_string(i) + ".mov", "file", {},
                      "video/quicktime");
      }
    }
  }

  fs::path dir_;
  ostravane_testing::ServiceDouble service_;
  ApiRoutes routes_;
  ostravane_testing::SpaceModel model_;
  ostravane_runtime::Runtime rt_;
  std::shared_ptr<ostravane_apiclient::MemoryTokenStore> tokens_ =
      std::make_shared<ostravane_apiclient::MemoryTokenStore>();
  std::string space_, root_;
  int made_ = 0;
};

void BM_LoadSnapshot100k(benchmark::State& state) {
  auto& data = Data::get();
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = data.fresh_engine();
    state.ResumeTiming();
    auto anchor = data.rt().block_on(
        ostravane_sync::load_snapshot(engine, id::SpaceId::from_stored(data.space())));
    if (!anchor) state.SkipWithError(anchor.error().to_string().c_str());
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_LoadSnapshot100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PullJournal100k(benchmark::State& state) {
  auto& data = Data::get();
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = data.fresh_engine();
    // The root alone is known: the pull reads the journal from 0.
    (void)engine->db().with([&](ostravane_localdb::LocalDb& db) {
      return db.nodes().upsert(
          ostravane_types::model::NodeInfo{.id = id::NodeId::from_stored(data.root()),
                                           .space_id = id::SpaceId::from_stored(data.space()),
                                           .kind = ostravane_types::model::NodeKind::dir},
          1);
    });
    state.ResumeTiming();
    auto applied =
        data.rt().block_on(ostravane_sync::pull(engine, id::SpaceId::from_stored(data.space())));
    if (!applied || applied->size() != kNodes - 1) state.SkipWithError("pull failed");
  }
  state.SetItemsProcessed(state.iterations() * (kNodes - 1));
}
BENCHMARK(BM_PullJournal100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

double run_tool(const fs::path& db, const fs::path& script) {
  const std::string cmd = "sqlite3 '" + db.string() + "' < '" + script.string() + "'";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr const char* kToolSetup =
    ".output /dev/null\nPRAGMA busy_timeout = 10000;\nPRAGMA synchronous = NORMAL;\n"
    "PRAGMA foreign_keys = ON;\n";

// The node upsert the mirror runs, as the tool runs it: 100 transactions
// of 1,000 rows.
void BM_ToolInsert100k(benchmark::State& state) {
  auto& data = Data::get();
  const fs::path script = data.file("insert.sql");
  const fs::path bare = data.file("bare.sql");
  {
    std::ofstream out(script);
    out << kToolSetup;
    for (int i = 0; i < kNodes; ++i) {
      if (i % 1000 == 0) out << "BEGIN IMMEDIATE;\n";
      out << "INSERT INTO nodes (node_id, space_id, parent_id, name, kind, head_version_id, size, "
             "mime, meta_rev, deleted, mtime, seq, incoming) VALUES ('nod_01HZY3J5W6"
          << 1'000'000'000'000'000 + i << "', '" << data.space() << "', '" << data.root()
          << "', 'Interview take " << i
          << ".mov', 'file', NULL, 1, 'video/quicktime', 1, 0, '2024-03-05T14:07:09Z', 99999, "
             "NULL) "
             "ON CONFLICT (node_id) DO UPDATE SET parent_id = excluded.parent_id, name = "
             "excluded.name, kind = excluded.kind, head_version_id = excluded.head_version_id, "
             "size = excluded.size, mime = excluded.mime, meta_rev = excluded.meta_rev, deleted "
             "= excluded.deleted, mtime = excluded.mtime, seq = excluded.seq, incoming = "
             "excluded.incoming;\n";
      if (i % 1000 == 999) out << "COMMIT;\n";
    }
    std::ofstream(bare) << kToolSetup;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = data.fresh_engine();  // a fresh state.db with the schema
    const fs::path db = engine->data_dir() / "state.db";
    engine.reset();
    state.ResumeTiming();
    const double with = run_tool(db, script);
    const double without = run_tool(db, bare);
    if (with < 0 || without < 0) {
      state.SkipWithError("sqlite3 failed");
      break;
    }
    state.SetIterationTime(with - without);
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_ToolInsert100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// One engine holding the whole space, for the searches.
SyncEngine& searched() {
  static std::shared_ptr<SyncEngine> engine = [] {
    auto e = Data::get().fresh_engine();
    (void)Data::get().rt().block_on(
        ostravane_sync::load_snapshot(e, id::SpaceId::from_stored(Data::get().space())));
    return e;
  }();
  return *engine;
}

void BM_SearchLocal100k(benchmark::State& state) {
  auto& engine = searched();
  const auto space = id::SpaceId::from_stored(Data::get().space());
  for (auto _ : state) {
    auto hits = engine.search_local("take 77", space, std::nullopt, 50);
    if (!hits || hits->empty()) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_SearchLocal100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same statement and the folder walks of its hits, in the tool.
void BM_ToolSearch100k(benchmark::State& state) {
  auto& engine = searched();
  constexpr int kTimes = 20;
  const fs::path script = Data::get().file("search.sql");
  const fs::path bare = Data::get().file("search-bare.sql");
  {
    std::ofstream out(script);
    out << kToolSetup;
    for (int i = 0; i < kTimes; ++i) {
      out << "SELECT node_id, space_id, parent_id, name, kind, head_version_id, size, mime, "
             "meta_rev, deleted, mtime, incoming FROM nodes WHERE deleted = 0 AND parent_id IS "
             "NOT NULL AND space_id = '"
          << Data::get().space()
          << "' AND name LIKE '%take%' ESCAPE '\\' AND name LIKE '%77%' ESCAPE '\\' "
             "ORDER BY (name LIKE 'take%' ESCAPE '\\') DESC, mtime DESC LIMIT 50;\n";
    }
    std::ofstream(bare) << kToolSetup;
  }
  const fs::path db = engine.data_dir() / "state.db";
  for (auto _ : state) {
    const double with = run_tool(db, script);
    const double without = run_tool(db, bare);
    if (with < 0 || without < 0) {
      state.SkipWithError("sqlite3 failed");
      break;
    }
    state.SetIterationTime((with - without) / kTimes);
  }
}
BENCHMARK(BM_ToolSearch100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
