// The feeds that read the local mirror, on a space of 100,000 nodes loaded
// as a snapshot (one seq for all) followed by 10,000 journal changes (9,900
// renames and 100 deletions of files, one seq each), against the sqlite3
// tool running the same statements on the same `state.db`:
//   - `index_changes` at limit 500: the first batch of a fresh index, and a
//     whole pass of 200 batches, each handed back through `index_done`;
//   - the change feed after the 10,000 changes (`local_changes_since`);
//   - the mirror's `tree` of the whole space.
// Goal: each within 1.5 times the tool's time. The tool's time per run is
// the full run less a run with the set-up alone.
//
// The `Hold*` benchmarks run the same calls while a second thread of the
// process keeps taking the engine's database lock for an empty step, as the
// File Provider's enumeration does: `longest_wait_ms` is the longest that
// thread waited, i.e. how long the call held the lock at once.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "ostravane_apiclient/token_store.hpp"
#include "ostravane_localdb/spaces.hpp"
#include "ostravane_runtime/runtime.hpp"
#include "ostravane_sync/engine.hpp"

namespace {

namespace fs = std::filesystem;
namespace id = ostravane_types::id;
namespace model = ostravane_types::model;
using ostravane_localdb::LocalDb;
using ostravane_sync::SyncEngine;
using ostravane_types::Result;

constexpr int kNodes = 100'000;  // the root included
constexpr int kChanges = 10'000;
constexpr int kDeletes = 100;
constexpr std::uint32_t kLimit = 500;
constexpr std::uint64_t kSnapshotSeq = 1;
const std::string kSpace = "spc_01HZY3J5W6BENCHFEEDS0000";
const std::string kRoot = "nod_01HZY3J5W6BENCHROOT00000";

class Nothing final : public ostravane_sync::HostDelegate {
 public:
  void space_changed(const id::SpaceId&) override {}
  void content_superseded(const model::SupersedeInfo&) override {}
  void transfer_progress(const id::NodeId&, std::uint64_t, std::uint64_t) override {}
  void signed_out() override {}
  void spaces_changed() override {}
  void presence_changed(const id::SpaceId&, const id::NodeId&) override {}
  void shelf_changed(const id::SpaceId&) override {}
};

std::string node_id(int i) { return "nod_01HZY3J5W6" + std::to_string(1'000'000'000'000'000 + i); }

constexpr const char* kColumns =
    "node_id, space_id, parent_id, name, kind, head_version_id, size, mime, meta_rev, deleted, "
    "mtime, incoming";

class Data {
 public:
  static Data& get() {
    static Data data;
    return data;
  }
  ~Data() {
    engine_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  SyncEngine& engine() { return *engine_; }
  const id::SpaceId& space() const { return space_; }
  fs::path db_file() const { return engine_->data_dir() / "state.db"; }
  fs::path file(const std::string& name) const { return dir_ / name; }
  // Each node's parent, "" for the root.
  const std::unordered_map<std::string, std::string>& parents() const { return parents_; }

 private:
  Data() {
    dir_ = fs::temp_directory_path() / ("ostravane-bench-feeds-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // No request reaches the service: the feeds read state.db only.
    engine_ = *SyncEngine::make(
        {.data_dir = dir_ / "data"},
        ostravane_apiclient::ApiClient(rt_, "http://127.0.0.1:9",
                                       std::make_shared<ostravane_apiclient::MemoryTokenStore>()),
        std::make_shared<Nothing>());
    fill();
  }

  void fill() {
    auto node = [&](int i, const std::string& parent, std::string name, bool dir) {
      model::NodeInfo n;
      n.id = id::NodeId::from_stored(i < 0 ? kRoot : node_id(i));
      n.space_id = space_;
      if (!parent.empty()) n.parent_id = id::NodeId::from_stored(parent);
      n.name = std::move(name);
      n.kind = dir ? model::NodeKind::dir : model::NodeKind::file;
      if (!dir) {
        n.size = 1'000'000 + i;
        n.mime = "video/quicktime";
      }
      return n;
    };
    std::vector<model::NodeInfo> nodes;
    nodes.reserve(kNodes);
    nodes.push_back(node(-1, "", "", true));
    // A folder per 100 files, as a large archive looks.
    std::string folder;
    for (int i = 0; i < kNodes - 1; ++i) {
      if (i % 101 == 0) {
        nodes.push_back(node(i, kRoot, "Reel " + std::to_string(i / 101), true));
        folder = node_id(i);
      } else {
        nodes.push_back(node(i, folder, "Interview take " + std::to_string(i) + ".mov", false));
      }
    }
    for (const auto& n : nodes) parents_[n.id.str()] = n.parent_id ? n.parent_id->str() : "";

    auto check = [](const Result<void>& r) {
      if (!r) throw std::runtime_error(r.error().to_string());
    };
    check(engine_->db().transaction([&](LocalDb& db) -> Result<void> {
      if (auto r = db.spaces().upsert(ostravane_localdb::SpaceRow{
              space_, "Archive", model::Role::editor, id::NodeId::from_stored(kRoot), 0});
          !r)
        return r;
      for (const auto& n : nodes) {
        if (auto r = db.nodes().upsert(n, kSnapshotSeq); !r) return r;
      }
      return db.spaces().set_journal_seq(space_, kSnapshotSeq);
    }));
    // The journal after the snapshot: every ninth file renamed, the last
    // hundred of them deleted instead, one seq each, in pages of 500.
    std::vector<int> files;
    for (int i = 0; i < kNodes - 1 && files.size() < kChanges; i += 9) {
      if (i % 101 != 0) files.push_back(i);
    }
    std::uint64_t seq = kSnapshotSeq;
    for (std::size_t page = 0; page < files.size(); page += 500) {
      check(engine_->db().transaction([&](LocalDb& db) -> Result<void> {
        for (std::size_t k = page; k < std::min(files.size(), page + 500); ++k) {
          ++seq;
          const int i = files[k];
          if (k >= files.size() - kDeletes) {
            auto gone = db.nodes().delete_subtree(id::NodeId::from_stored(node_id(i)), seq);
            if (!gone) return std::unexpected(gone.error());
            continue;
          }
          auto n = nodes[static_cast<std::size_t>(i) + 1];
          n.name = "Interview take " + std::to_string(i) + " (graded).mov";
          if (auto r = db.nodes().upsert(n, seq); !r) return r;
        }
        return db.spaces().set_journal_seq(space_, static_cast<std::int64_t>(seq));
      }));
    }
    changes_ = static_cast<int>(seq - kSnapshotSeq);
  }

  fs::path dir_;
  ostravane_runtime::Runtime rt_;
  id::SpaceId space_ = id::SpaceId::from_stored(kSpace);
  std::shared_ptr<SyncEngine> engine_;
  std::unordered_map<std::string, std::string> parents_;
  int changes_ = 0;
};

// ---- The engine --------------------------------------------------------------

void BM_IndexFirstBatch(benchmark::State& state) {
  auto& engine = Data::get().engine();
  for (auto _ : state) {
    auto batch = engine.index_changes("bench", kLimit);
    if (!batch || !*batch || (*batch)->upserts.size() != kLimit) {
      state.SkipWithError("no full batch");
      break;
    }
    benchmark::DoNotOptimize(batch);
  }
}
BENCHMARK(BM_IndexFirstBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

// A whole pass of one index over the space, each batch handed back.
// `per_batch` is the time per batch; `batches` should be 200.
void BM_IndexFullPass(benchmark::State& state) {
  auto& engine = Data::get().engine();
  std::int64_t batches = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)engine.index_reset("pass");
    state.ResumeTiming();
    batches = 0;
    for (;;) {
      auto batch = engine.index_changes("pass", kLimit);
      if (!batch) {
        state.SkipWithError(batch.error().to_string().c_str());
        return;
      }
      if (!*batch) break;
      ++batches;
      (void)engine.index_done("pass", (*batch)->space_id, (*batch)->cursor);
    }
  }
  state.counters["batches"] = static_cast<double>(batches);
  // Seconds per batch.
  state.counters["per_batch"] =
      benchmark::Counter(static_cast<double>(state.iterations() * batches),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IndexFullPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ChangeFeed10k(benchmark::State& state) {
  auto& data = Data::get();
  for (auto _ : state) {
    auto changes = data.engine().test_local_changes_since(data.space(), kSnapshotSeq);
    if (!changes || changes->updated.size() + changes->deleted.size() != kChanges) {
      state.SkipWithError("not 10,000 changes");
      break;
    }
    benchmark::DoNotOptimize(changes);
  }
}
BENCHMARK(BM_ChangeFeed10k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Tree100k(benchmark::State& state) {
  auto& data = Data::get();
  for (auto _ : state) {
    auto tree = data.engine().tree(data.space());
    if (!tree || tree->size() != kNodes - 1 - kDeletes) {
      state.SkipWithError("not the whole tree");
      break;
    }
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_Tree100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The sqlite3 tool ------------------------------------------------------

double run_tool(const fs::path& db, const fs::path& script) {
  const std::string cmd = "sqlite3 '" + db.string() + "' < '" + script.string() + "'";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr const char* kToolSetup = ".output /dev/null\nPRAGMA busy_timeout = 10000;\n";

// Runs `script` (made once) `times` times per iteration less the bare set-up.
void tool_bench(benchmark::State& state, const fs::path& script, int times) {
  auto& data = Data::get();
  const fs::path bare = data.file("bare.sql");
  std::ofstream(bare) << kToolSetup;
  for (auto _ : state) {
    const double with = run_tool(data.db_file(), script);
    const double without = run_tool(data.db_file(), bare);
    if (with < 0 || without < 0) {
      state.SkipWithError("sqlite3 failed");
      break;
    }
    state.SetIterationTime((with - without) / times);
  }
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The statements of one index batch: the spaces, the cursor's setting, the
// page after the cursor, and the folder path of every item (a parent read
// per level up to the root).
void write_index_batch(std::ostream& out, std::uint64_t seq, const std::string& after) {
  out << "SELECT space_id, name, role, root_node_id, journal_seq FROM spaces ORDER BY name;\n"
      << "SELECT value FROM settings WHERE key = 'index.tool." << kSpace << "';\n";
  out << "SELECT " << kColumns << ", seq FROM nodes WHERE space_id = " << quoted(kSpace)
      << " AND (seq > " << seq << " OR (seq = " << seq << " AND node_id > " << quoted(after)
      << ")) ORDER BY seq, node_id LIMIT " << kLimit << ";\n";
}

// The engine's own pass over the space: the cursor before each batch and
// the batch's items, whose parents the tool reads for the folder paths.
struct Pass {
  std::vector<std::pair<std::uint64_t, std::string>> cursors;  // before each batch
  std::vector<std::vector<std::string>> items;                 // each batch's node ids
};

const Pass& engine_pass() {
  static const Pass pass = [] {
    Pass p;
    auto& engine = Data::get().engine();
    (void)engine.index_reset("tool-pass");
    std::pair<std::uint64_t, std::string> cursor{0, ""};
    for (;;) {
      auto batch = engine.index_changes("tool-pass", kLimit);
      if (!batch || !*batch) break;
      p.cursors.push_back(cursor);
      std::vector<std::string> ids;
      for (const auto& item : (*batch)->upserts) ids.push_back(item.node.id.str());
      p.items.push_back(std::move(ids));
      const std::string& text = (*batch)->cursor;
      const auto a = text.find(':');
      const auto b = text.find(':', a + 1);
      cursor = {std::stoull(text.substr(0, a)), text.substr(a + 1, b - a - 1)};
      (void)engine.index_done("tool-pass", (*batch)->space_id, text);
    }
    return p;
  }();
  return pass;
}

void write_parent_reads(std::ostream& out, const std::vector<std::string>& ids) {
  const auto& parents = Data::get().parents();
  for (const auto& node : ids) {
    std::string at = parents.at(node);
    while (!at.empty()) {
      out << "SELECT " << kColumns << " FROM nodes WHERE node_id = " << quoted(at) << ";\n";
      at = parents.at(at);
    }
  }
}

void BM_ToolIndexFirstBatch(benchmark::State& state) {
  constexpr int kTimes = 10;
  const auto& pass = engine_pass();
  const fs::path script = Data::get().file("index-first.sql");
  {
    std::ofstream out(script);
    out << kToolSetup;
    for (int t = 0; t < kTimes; ++t) {
      write_index_batch(out, pass.cursors[0].first, pass.cursors[0].second);
      write_parent_reads(out, pass.items[0]);
    }
  }
  tool_bench(state, script, kTimes);
}
BENCHMARK(BM_ToolIndexFirstBatch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_ToolIndexFullPass(benchmark::State& state) {
  const auto& pass = engine_pass();
  const fs::path script = Data::get().file("index-pass.sql");
  {
    std::ofstream out(script);
    out << kToolSetup;
    for (std::size_t b = 0; b < pass.cursors.size(); ++b) {
      write_index_batch(out, pass.cursors[b].first, pass.cursors[b].second);
      write_parent_reads(out, pass.items[b]);
      out << "INSERT OR REPLACE INTO settings (key, value) VALUES ('index.tool." << kSpace
          << "', 'x');\n";
    }
    // The last call finds nothing after the end.
    write_index_batch(out, kSnapshotSeq + kChanges, "~");
  }
  tool_bench(state, script, 1);
  state.counters["batches"] = static_cast<double>(pass.cursors.size());
  state.counters["per_batch"] =
      benchmark::Counter(static_cast<double>(state.iterations() * pass.cursors.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ToolIndexFullPass)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_ToolChangeFeed10k(benchmark::State& state) {
  constexpr int kTimes = 10;
  const fs::path script = Data::get().file("changes.sql");
  {
    std::ofstream out(script);
    out << kToolSetup;
    for (int t = 0; t < kTimes; ++t) {
      out << "SELECT journal_seq FROM spaces WHERE space_id = " << quoted(kSpace) << ";\n"
          << "SELECT coalesce(max(rev), 0) FROM presence_changes;\n"
          << "SELECT " << kColumns << " FROM nodes WHERE space_id = " << quoted(kSpace)
          << " AND seq > " << kSnapshotSeq << " ORDER BY seq;\n";
    }
  }
  tool_bench(state, script, kTimes);
}
BENCHMARK(BM_ToolChangeFeed10k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_ToolTree100k(benchmark::State& state) {
  constexpr int kTimes = 5;
  const fs::path script = Data::get().file("tree.sql");
  {
    std::ofstream out(script);
    out << kToolSetup;
    for (int t = 0; t < kTimes; ++t) {
      out << "SELECT space_id, name, role, root_node_id, journal_seq FROM spaces WHERE space_id = "
          << quoted(kSpace) << ";\n"
          << "SELECT " << kColumns << " FROM nodes WHERE space_id = " << quoted(kSpace)
          << " AND deleted = 0;\n";
    }
  }
  tool_bench(state, script, kTimes);
}
BENCHMARK(BM_ToolTree100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// ---- How long each call holds the database lock ----------------------------

// A thread that keeps taking the engine's lock for an empty step and keeps
// the longest wait.
class LockProbe {
 public:
  explicit LockProbe(SyncEngine& engine)
      : thread_([this, &engine] {
          while (!stop_.load(std::memory_order_relaxed)) {
            const auto start = std::chrono::steady_clock::now();
            (void)engine.db().with([&](LocalDb&) -> Result<void> {
              const auto waited = std::chrono::steady_clock::now() - start;
              longest_ = std::max(longest_, waited);
              return {};
            });
            std::this_thread::yield();
          }
        }) {}
  ~LockProbe() { stop(); }
  std::chrono::duration<double, std::milli> stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return longest_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::chrono::steady_clock::duration longest_{};
  std::thread thread_;
};

template <class F>
void hold_bench(benchmark::State& state, F call) {
  auto& engine = Data::get().engine();
  std::vector<double> longest;
  for (auto _ : state) {
    LockProbe probe(engine);
    call(engine);
    longest.push_back(probe.stop().count());
  }
  std::sort(longest.begin(), longest.end());
  state.counters["longest_wait_ms"] = longest.empty() ? 0 : longest[longest.size() / 2];
}

void BM_HoldIndexFirstBatch(benchmark::State& state) {
  hold_bench(state,
             [](SyncEngine& e) { benchmark::DoNotOptimize(e.index_changes("hold", kLimit)); });
}
BENCHMARK(BM_HoldIndexFirstBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_HoldChangeFeed10k(benchmark::State& state) {
  hold_bench(state, [](SyncEngine& e) {
    benchmark::DoNotOptimize(e.test_local_changes_since(Data::get().space(), kSnapshotSeq));
  });
}
BENCHMARK(BM_HoldChangeFeed10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_HoldTree100k(benchmark::State& state) {
  hold_bench(state, [](SyncEngine& e) { benchmark::DoNotOptimize(e.tree(Data::get().space())); });
}
BENCHMARK(BM_HoldTree100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
