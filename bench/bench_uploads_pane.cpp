// The Uploads pane's lists over 1,000 transfers (700 running, 300
// finished), and a tick in which ten running ones move on: the app model
// publishes the new list, the pane recomputes In Progress and Recent and
// diffs both into their keyed list models (`tick`). The references, in the
// same run:
// - a QSortFilterProxyModel filtering by state a QStandardItemModel
//   filled with the same 1,000 rows (name, state, progress), as a plain
//   item model would take each tick's list (`reference`);
// - a full reset of the same lists: a new pane over the same transfers,
//   which builds every row of both (`reset`).
// `ratio` is `tick` over `reference`, `reset_ratio` `tick` over `reset`.
// Goals: `ratio` at most 2, `tick_us` under 2000, `reset_ratio` at most 0.2.

#include <QCoreApplication>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_uploads.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"
#include "ostravane_app_settings/uploads_pane_model.hpp"
#include "ostravane_platform/defaults.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/text.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_UploadsTick(benchmark::State& state) {
  const auto home = std::filesystem::temp_directory_path() / "ostravane-bench-uploads-pane";
  std::filesystem::create_directories(home);
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  int argc = 1;
  char name[] = "bench";
  char* argv[] = {name, nullptr};
  QCoreApplication qt(argc, argv);
  ostravane_platform::set_text_locale("en");
  auto main = std::make_shared<ostravane_platform::QtMainExecutor>();
  auto before = ostravane_platform::MainExecutor::install(main);
  {
    const auto prefs = ostravane_app::Prefs(*ostravane_platform::Defaults::suite("bench-uploads"));
    ostravane_app::AppServices services;
    services.prefs = prefs;
    ostravane_app::AppModel app(std::move(services));
    ostravane_ffi::FfiSpace space;
    space.id = "spc_1";
    space.name = "Studio";
    app.set_spaces({space});
    const auto first = ostravane_bench::uploads_transfers();
    auto second = first;
    for (int i = 0; i < 10; ++i) second[static_cast<std::size_t>(i * 67 + 1)].done += 4'000'000;
    app.set_transfers(first);
    ostravane_app::UploadsPaneModel pane(app, prefs, [] { return std::int64_t{0}; });

    double tick = 0, reference = 0, reset = 0;
    int round = 0;
    for (auto _ : state) {
      const auto& next = round++ % 2 == 0 ? second : first;
      auto start = Clock::now();
      app.set_transfers(next);
      tick += seconds(Clock::now() - start);
      benchmark::DoNotOptimize(pane.in_progress().size());

      start = Clock::now();
      {
        QStandardItemModel source;
        QSortFilterProxyModel running;
        running.setSourceModel(&source);
        running.setFilterKeyColumn(1);
        running.setFilterRegularExpression(QStringLiteral("^(?!done$|failed$|cancelled$)"));
        for (const auto& t : next) {
          source.appendRow({new QStandardItem(QString::fromStdString(t.name)),
                            new QStandardItem(QString::fromStdString(t.state)),
                            new QStandardItem(QString::number(t.done))});
        }
        benchmark::DoNotOptimize(running.rowCount());
      }
      reference += seconds(Clock::now() - start);

      start = Clock::now();
      {
        ostravane_app::UploadsPaneModel fresh(app, prefs, [] { return std::int64_t{0}; });
        benchmark::DoNotOptimize(fresh.in_progress().size());
      }
      reset += seconds(Clock::now() - start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["tick_us"] = tick / n * 1e6;
    state.counters["reference_us"] = reference / n * 1e6;
    state.counters["reset_us"] = reset / n * 1e6;
    state.counters["ratio"] = reference > 0 ? tick / reference : 0;
    state.counters["reset_ratio"] = reset > 0 ? tick / reset : 0;
  }
  main->stop();
  ostravane_platform::MainExecutor::install(before);
}
BENCHMARK(BM_UploadsTick)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
