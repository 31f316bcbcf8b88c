// The application model's status tick with 1,000 transfers on the board,
// over ostravane_bindings::OstravaneCore and libostravane_core.so, signed in,
// on one data directory whose transfers table holds the rows (as the
// engine's benchmark writes them):
//   - unchanged: the list stays as it is, so the tick publishes nothing;
//   - advancing: one transfer moves by a byte before each tick (the write is
//     not timed), so the tick publishes the list and recomputes the state.
// Reference, in the same run: the tick's core reads alone (sync_status,
// transfers, transfer_settings).
// Goal: the tick at most 1.25 times the reads, and under 2 ms.
//
//   ostravane_bench_app_tick [--ticks N]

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
#include "ostravane_bindings/entries.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_core/core.hpp"
#include "ostravane_localdb/local_db.hpp"

// After the core's headers: Qt's "emit" keyword would rename Asio's.
#include <QCoreApplication>

#include "ostravane_app/app_model.hpp"

namespace {

namespace fs = std::filesystem;
namespace id = ostravane_types::id;
using ostravane_localdb::LocalDb;

using ostravane_bench::check;
using ostravane_bench::ulid;

constexpr int kTransfers = 1000;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

ostravane_localdb::TransferRow row(int i, std::uint64_t done) {
  const auto now = now_ms();
  return {.id = "down-ver_" + ulid('V', i),
          .space_id = *id::SpaceId::from_str("spc_" + ulid('S', 0)),
          .node_id = *id::NodeId::from_str("nod_" + ulid('N', i)),
          .name = "Interview take " + std::to_string(i) + ".mov",
          .direction = ostravane_localdb::TransferDirection::down,
          .done = done,
          .total = 1'000'000'000,
          .rate = 2'000'000,
          .state = ostravane_localdb::TransferState::active,
          .started_ms = now,
          .updated_ms = now + 3'600'000,  // running for the whole run
          .app = "Editor"};
}

void put(ostravane_core::OstravaneCore& core,
         const std::vector<ostravane_localdb::TransferRow>& rows) {
  auto written = core.engine()->db().with([&](LocalDb& db) -> ostravane_types::Result<void> {
    check(db.connection().execute("BEGIN IMMEDIATE").has_value(), "begin");
    for (const auto& r : rows) check(db.transfers().put(r).has_value(), "transfer");
    check(db.connection().execute("COMMIT").has_value(), "commit");
    return {};
  });
  check(written.has_value(), "rows");
}

using ostravane_bench::time_calls;
using Timing = ostravane_bench::CallTiming;

void report(const char* what, const Timing& tick, const Timing& reads) {
  const double ratio = tick.mean_ms / reads.mean_ms;
  std::printf(
      "%-10s tick %7.3f ms mean %7.3f p50 %7.3f p99 | reads %7.3f ms mean %7.3f p50 %7.3f p99 | "
      "tick/reads %.2fx (goal <= 1.25x, tick < 2 ms): %s\n",
      what, tick.mean_ms, tick.p50_ms, tick.p99_ms, reads.mean_ms, reads.p50_ms, reads.p99_ms,
      ratio, ratio <= 1.25 && tick.mean_ms < 2 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  int ticks = 300;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--ticks") ticks = std::max(20, std::atoi(argv[i + 1]));
  }
  ostravane_bench::keep_heap();
  const fs::path dir = ostravane_bench::bench_dir("app-tick");
  // The model reads its preferences; keep the person's own out of it.
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1);
  const fs::path data = dir / "data";
  {
    auto writer = ostravane_core::OstravaneCore::make("http://127.0.0.1:9", data.string(),
                                                      std::make_shared<ostravane_bench::Store>(),
                                                      std::make_shared<ostravane_bench::Quiet>());
    check(writer.has_value(), "core");
    // The board lists the transfers of the spaces held here.
    auto space = (*writer)->engine()->db().with([](LocalDb& db) {
      return db.spaces().upsert({.id = *id::SpaceId::from_str("spc_" + ulid('S', 0)),
                                 .name = "Film",
                                 .role = ostravane_types::model::Role::editor,
                                 .root_node_id = *id::NodeId::from_str("nod_" + ulid('R', 0)),
                                 .journal_seq = 1});
    });
    check(space.has_value(), "space");
    std::vector<ostravane_localdb::TransferRow> rows;
    for (int i = 0; i < kTransfers; ++i) rows.push_back(row(i, 1000));
    put(**writer, rows);

    // This thread is the model's main thread, as in the application.
    QCoreApplication app(argc, argv);
    auto main = std::make_shared<ostravane_platform::QtMainExecutor>();
    ostravane_platform::MainExecutor::install(main);
    ostravane_bindings::use_entries(&ostravane_bindings::library_entries());
    ostravane_app::AppServices services;
    services.main = main;
    services.scheduler = std::make_shared<ostravane_kit::ManualScheduler>();
    services.token_store = [](const std::string&) { return ostravane_bench::signed_in_store(); };
    services.data_directory = data;
    ostravane_app::AppModel model(std::move(services));
    model.make_session();
    check(model.signed_in(), "signed in");
    model.refresh_status();
    check(model.transfers().size() == kTransfers, "the model's transfers");

    auto& core = model.session()->core();
    const auto reads = [&] {
      auto status = core.sync_status();
      auto transfers = core.transfers();
      auto settings = core.transfer_settings();
      check(status && transfers && transfers->size() == kTransfers, "reads");
      (void)settings;
    };
    const auto tick = [&] { model.refresh_status(); };
    std::uint64_t done = 1000;
    const auto advance = [&] { put(**writer, {row(0, ++done)}); };

    const Timing reads_unchanged = time_calls(ticks, reads);
    const Timing tick_unchanged = time_calls(ticks, tick);
    const Timing reads_advancing = time_calls(ticks, reads, advance);
    const Timing tick_advancing = time_calls(ticks, tick, advance);
    check(std::ranges::any_of(model.transfers(), [&](const auto& t) { return t.done == done; }),
          "the tick saw the last step");
    // Where the reads' time goes.
    const Timing status_only = time_calls(ticks, [&] { (void)core.sync_status(); });
    const Timing transfers_only = time_calls(ticks, [&] { (void)core.transfers(); });
    const Timing settings_only = time_calls(ticks, [&] { (void)core.transfer_settings(); });
    std::printf("reads alone: sync_status %.3f ms, transfers %.3f ms, transfer_settings %.3f ms\n",
                status_only.mean_ms, transfers_only.mean_ms, settings_only.mean_ms);
    report("unchanged", tick_unchanged, reads_unchanged);
    report("advancing", tick_advancing, reads_advancing);
    main->stop();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
