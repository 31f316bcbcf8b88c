// The host class against the core's C++ object, in one process, on one
// data directory: list_children of a folder of 1,000 children and transfers
// of a board of 100, each call timed on its own.
//   - the host: ostravane_bindings::OstravaneCore over libostravane_core.so
//     (clone, lower, the entry, the status, the lift, the buffer's free);
//   - the core: ostravane_core::OstravaneCore, the same operation called
//     directly (the records as the core builds them, nothing lowered).
// Goal: the host at least 0.5 times the core's calls per second, and its
// 99th percentile under 5 ms.
//
//   ostravane_bench_host_api [--calls N]

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_host.hpp"
#include "bench_util.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_bindings/ostravane_core.hpp"
#include "ostravane_core/core.hpp"
#include "ostravane_localdb/local_db.hpp"

namespace {

namespace fs = std::filesystem;
namespace id = ostravane_types::id;
namespace model = ostravane_types::model;
using ostravane_localdb::LocalDb;
using Clock = std::chrono::steady_clock;
using ostravane_bench::check;
using ostravane_bench::percentile;
using ostravane_bench::ulid;

// Both counts drive the filling loops and the size checks on the results. Keep kTransfers at or
// below kChildren: each transfer reuses the node and version ids of the file with the same index.
constexpr int kChildren = 1000;
constexpr int kTransfers = 100;

// One space: a folder of 1,000 files, and 100 downloads on the board.
void fill(ostravane_core::OstravaneCore& core, const id::SpaceId& space, const id::NodeId& folder) {
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // All rows are written inside this one callback, on the core's own database, so the explicit
  // transaction below begins and ends on the same connection.
  auto filled = core.engine()->db().with([&](LocalDb& db) -> ostravane_types::Result<void> {
    auto exec = [&](const char* sql) { return db.connection().execute(sql).has_value(); };
    // One transaction covers all 1,103 rows: a space, two folders, 1,000 files and 100 transfers.
    // IMMEDIATE takes SQLite's write lock here rather than at the first insert.
    check(exec("BEGIN IMMEDIATE"), "begin");
    // Root, folder and files share the "nod_" prefix, so the letter given to ulid (R, F or N) is
    // what tells index 0 of each apart.
    const auto root = *id::NodeId::from_str("nod_" + ulid('R', 0));
    check(db.spaces()
              .upsert({.id = space,
                       .name = "Film",
                       .role = model::Role::editor,
                       .root_node_id = root,
                       .journal_seq = 2000})
              .has_value(),
          "space");
    check(db.nodes()
              .upsert({.id = root, .space_id = space, .kind = model::NodeKind::dir}, 0)
              .has_value(),
          "root");
    // Parents go in before their children: the root, then this folder, then the files. The id
    // comes from main, which lists the same folder later.
    check(db.nodes()
              .upsert({.id = folder,
                       .space_id = space,
                       .parent_id = root,
                       .name = "Rushes",
                       .kind = model::NodeKind::dir},
                      1)
              .has_value(),
          "folder");
    for (int i = 0; i < kChildren; ++i) {
      model::NodeInfo node{.id = *id::NodeId::from_str("nod_" + ulid('N', i)),
                           .space_id = space,
                           .parent_id = folder,
                           .name = "Interview take " + std::to_string(i) + ".mov",
                           .kind = model::NodeKind::file,
                           .head_version_id = *id::VersionId::from_str("ver_" + ulid('V', i)),
                           .size = 1'000'000,
                           .mime = "video/quicktime",
                           .mtime = ostravane_types::DateTime::from_unix(1'700'000'000 + i)};
      // The second argument goes on from 0 for the root and 1 for the folder, so the last file
      // gets 2 + 999 = 1001, below the space's journal_seq of 2000.
      check(db.nodes().upsert(node, 2 + static_cast<std::uint64_t>(i)).has_value(), "file");
    }
    for (int i = 0; i < kTransfers; ++i) {
      // The letters V and N with the same index give the ids of file i, so the rows point at the
      // first 100 files, each half done: 500,000 of the 1,000,000 bytes its node has.
      ostravane_localdb::TransferRow row{
          .id = "down-ver_" + ulid('V', i),
          .space_id = space,
          .node_id = *id::NodeId::from_str("nod_" + ulid('N', i)),
          .name = "Interview take " + std::to_string(i) + ".mov",
          .direction = ostravane_localdb::TransferDirection::down,
          .done = 500'000,
          .total = 1'000'000,
          .rate = 2'000'000,
          .state = ostravane_localdb::TransferState::active,
          .started_ms = now_ms,
          .updated_ms = now_ms + 3'600'000,  // running for the whole run
          .app = "Editor"};
      check(db.transfers().put(row).has_value(), "transfer");
    }
    check(exec("COMMIT"), "commit");
    return {};
  });
  check(filled.has_value(), "fill");
}

using ostravane_bench::time_calls;
using Timing = ostravane_bench::CallTiming;

// The ratio divides the core's mean by the host's, so a higher figure favours the host: 2 ms for
// the core against 4 ms for the host gives 0.5, which just meets the goal if the host's p99 is
// under 5 ms. A missed goal is only printed; the exit status stays 0.
void report(const char* what, const Timing& host, const Timing& core) {
  const double ratio = core.mean_ms / host.mean_ms;
  std::printf(
      "%-26s host %8.3f ms mean %8.3f p50 %8.3f p99 | core %8.3f ms mean %8.3f p50 %8.3f p99 | "
      "host/core speed %.2fx (goal >= 0.5x, p99 < 5 ms): %s\n",
      what, host.mean_ms, host.p50_ms, host.p99_ms, core.mean_ms, core.p50_ms, core.p99_ms, ratio,
      ratio >= 0.5 && host.p99_ms < 5 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = ostravane_bench::calls_arg(argc, argv, 500);
  ostravane_bench::keep_heap();
  const fs::path dir = ostravane_bench::bench_dir("host-api");
  const std::string data = (dir / "data").string();
  const auto space = *id::SpaceId::from_str("spc_" + ulid('S', 0));
  const auto folder = *id::NodeId::from_str("nod_" + ulid('F', 0));
  {
    // The store starts empty, so load() returns nothing and the core begins without saved tokens.
    // The rows it lists come from fill, not from a service.
    auto core = ostravane_core::OstravaneCore::make("http://127.0.0.1:9", data,
                                                    std::make_shared<ostravane_bench::Store>(),
                                                    std::make_shared<ostravane_bench::Quiet>());
    check(core.has_value(), "core");
    // Filled before the host's core is made, so that one opens a data directory that already holds
    // the rows.
    fill(**core, space, folder);

    // Selects the entries of the shared library for the bindings, and has to come before the host
    // object is made through them.
    ostravane_bindings::use_entries(&ostravane_bindings::library_entries());
    auto host = ostravane_bindings::OstravaneCore::make("http://127.0.0.1:9", data,
                                                        std::make_shared<ostravane_bench::Store>(),
                                                        std::make_shared<ostravane_bench::Quiet>());
    check(host.has_value(), "host core");

    const std::string s = space.str();
    const std::string f = folder.str();
    // These first calls are not timed. They confirm the row counts, so that a short or failed
    // result is not measured as a fast one.
    auto listed = (*host)->list_children(s, f);
    check(listed && listed->size() == kChildren, "host list_children");
    auto direct = (*core)->list_children(s, f);
    check(direct && direct->size() == kChildren, "core list_children");
    // Comparing the two lists in full shows that both sides deliver the same records, without
    // which the speed ratio would mean little.
    check(*listed == *direct, "the same children");
    auto moving = (*host)->transfers();
    check(moving && moving->size() == kTransfers, "host transfers");

    // The result is checked and destroyed inside the timed call, so releasing 1,000 records counts
    // too. The core's loop does the same, which keeps the two comparable.
    const Timing host_list = time_calls(calls, [&] {
      auto r = (*host)->list_children(s, f);
      check(r && r->size() == kChildren, "list");
    });
    const Timing core_list = time_calls(calls, [&] {
      auto r = (*core)->list_children(s, f);
      check(r && r->size() == kChildren, "list");
    });
    // Four times the calls of the listing: with the default of 500 that is 2,000, which leaves
    // about 20 samples above the 99th percentile instead of 5.
    const Timing host_transfers = time_calls(calls * 4, [&] {
      auto r = (*host)->transfers();
      check(r && r->size() == kTransfers, "transfers");
    });
    const Timing core_transfers = time_calls(calls * 4, [&] {
      auto r = (*core)->transfers();
      check(r && r->size() == kTransfers, "transfers");
    });
    report("list_children of 1,000", host_list, core_list);
    report("transfers of 100", host_transfers, core_transfers);
  }
  std::error_code ec;
  // The block above has ended, so both cores are destroyed before their directory goes. With the
  // error code, a failed removal does not throw and is ignored.
  fs::remove_all(dir, ec);
  return 0;
}
