// The transfer board's hot paths. A progress report comes for every chunk
// a transfer moves, so the report that writes nothing must cost next to
// nothing beside one that writes (goal: under 1%). A writing report is
// measured against the same upsert run by the sqlite3 tool, and a listing of
// 1,000 rows against the same statements (prune, then the windowed select)
// in the tool; goals within 20%.
//
// The tool's time per statement is taken from two runs on the same
// database: one with the statements repeated many times, one with only the
// set-up (the pragmas LocalDb uses), the difference divided by the count.
// Both sides use a fixed wall clock, so the listing windows never move.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "ostravane_sync/transfer_board.hpp"

namespace {

namespace fs = std::filesystem;
namespace id = ostravane_types::id;
using ostravane_sync::Clocks;
using ostravane_sync::TransferBoard;
using ostravane_sync::TransferDirection;

constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr int kListed = 1000;
constexpr int kToolUpserts = 4000;
constexpr int kToolLists = 100;

const id::SpaceId kSpace = id::SpaceId::from_stored("spc_01HZY3J5W6KQ9X8M2N4P7R0STV");
const id::NodeId kNode = id::NodeId::from_stored("nod_01HZY3J5W6KQ9X8M2N4P7R0ST3");

// The pragmas LocalDb::open sets on its connection (the file is in WAL mode
// already).
constexpr const char* kToolSetup =
    ".output /dev/null\nPRAGMA busy_timeout = 10000;\nPRAGMA synchronous = NORMAL;\n"
    "PRAGMA foreign_keys = ON;\n";

class Data {
 public:
  static Data& get() {
    static Data data;
    return data;
  }
  ~Data() {
    board_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  TransferBoard& board() { return *board_; }
  const fs::path& db() const { return db_; }
  fs::path file(const std::string& name) const { return dir_ / name; }

 private:
  Data() {
    // The heap is not handed back to the system between iterations: on a
    // virtual machine the page faults of growing it again for every listing
    // cost more than the listing itself (as in bench_localdb).
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    dir_ = fs::temp_directory_path() / ("ostravane-bench-engine-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    db_ = dir_ / "state.db";
    board_ = *TransferBoard::open(
        db_, Clocks::of(std::make_shared<ostravane_runtime::ManualClock>(), [] { return kNow; }));
    // 1,000 rows for the listing, every one inside its window.
    for (int i = 0; i < kListed; ++i) {
      auto t = board_->start("down-listed-" + std::to_string(i), kSpace, kNode,
                             "Interview take " + std::to_string(i) + ".mov",
                             TransferDirection::down, 50'000'000);
      if (i % 2) t->finish(std::nullopt);
    }
  }

  fs::path dir_;
  fs::path db_;
  std::shared_ptr<TransferBoard> board_;
};

// Seconds one run of the sqlite3 tool over `script` takes.
double run_tool(const fs::path& db, const fs::path& script) {
  const std::string cmd = "sqlite3 '" + db.string() + "' < '" + script.string() + "'";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Per repetition of `body`: the tool run with it `times` over, less the
// run with the set-up alone.
void time_tool(benchmark::State& state, const std::string& name, int times,
               const std::function<std::string(int)>& body) {
  auto& data = Data::get();
  const fs::path full = data.file(name + ".sql");
  const fs::path bare = data.file(name + "-bare.sql");
  {
    std::ofstream out(full);
    out << kToolSetup;
    for (int i = 0; i < times; ++i) out << body(i);
    std::ofstream(bare) << kToolSetup;
  }
  for (auto _ : state) {
    const double with = run_tool(data.db(), full);
    const double without = run_tool(data.db(), bare);
    if (with < 0 || without < 0) {
      state.SkipWithError("sqlite3 failed");
      break;
    }
    state.SetIterationTime((with - without) / times);
  }
}

void BM_ProgressKeptBack(benchmark::State& state) {
  auto t = Data::get().board().start("down-kept-back", kSpace, kNode, "clip.mov",
                                     TransferDirection::down, 1'000'000'000);
  std::uint64_t done = 0;
  for (auto _ : state) {
    t->progress(++done % 999'999'999, 1'000'000'000);
  }
}
BENCHMARK(BM_ProgressKeptBack);

void BM_ProgressWriting(benchmark::State& state) {
  auto t = Data::get().board().start("down-writing", kSpace, kNode, "clip.mov",
                                     TransferDirection::down, 0);
  std::uint64_t total = 0;
  for (auto _ : state) {
    ++total;
    t->progress(total, total);  // reaching the total always writes
  }
}
BENCHMARK(BM_ProgressWriting)->Unit(benchmark::kMicrosecond);

void BM_ToolUpsert(benchmark::State& state) {
  time_tool(state, "upsert", kToolUpserts, [](int i) {
    const std::string n = std::to_string(i + 1);
    return "INSERT INTO transfers (id, space_id, node_id, name, direction, done, total, rate, "
           "state, error, started_ms, updated_ms, app) "
           "VALUES ('down-tool', '" +
           kSpace.str() + "', '" + kNode.str() + "', 'clip.mov', 'down', " + n + ", " + n +
           ", 0, 'active', NULL, " + std::to_string(kNow) + ", " + std::to_string(kNow) +
           ", NULL) "
           "ON CONFLICT (id) DO UPDATE SET name = excluded.name, done = excluded.done, "
           "total = excluded.total, rate = excluded.rate, state = excluded.state, "
           "error = excluded.error, updated_ms = excluded.updated_ms, "
           "app = coalesce(excluded.app, transfers.app);\n";
  });
}
BENCHMARK(BM_ToolUpsert)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(10);

void BM_List1000(benchmark::State& state) {
  auto& board = Data::get().board();
  for (auto _ : state) {
    auto rows = board.list();
    if (!rows || rows->size() < kListed) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_List1000)->Unit(benchmark::kMicrosecond);

void BM_ToolList1000(benchmark::State& state) {
  const std::string now = std::to_string(kNow);
  const std::string statements =
      "DELETE FROM transfers WHERE updated_ms < " + std::to_string(kNow - 3'600'000) +
      ";\nSELECT id, space_id, node_id, name, direction, done, total, rate, state, error, "
      "started_ms, updated_ms, app FROM transfers "
      "WHERE (state IN ('done', 'failed', 'cancelled') AND updated_ms >= " +
      std::to_string(kNow - 60'000) +
      ") OR (state NOT IN ('done', 'failed', 'cancelled') AND updated_ms >= " +
      std::to_string(kNow - 30'000) + ") ORDER BY started_ms DESC;\n";
  time_tool(state, "list", kToolLists, [&](int) { return statements; });
}
BENCHMARK(BM_ToolList1000)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(10);

}  // namespace
