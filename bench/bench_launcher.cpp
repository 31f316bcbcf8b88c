// The launcher's root list as the panel reads it on every change: 50 file
// results and a 200-character query, so that each read evaluates the
// calculator, matches the commands and the window rows and builds a row per
// result. The reference, in the same run, is QSortFilterProxyModel filtering
// the same titles and subtitles (case-insensitive, fixed string) in a
// QStandardItemModel, refiltered on each read. `speed` is the proxy's time
// over ours (1 is as fast), `us` our time per read.
// Goals: `speed` at least 0.5 (at most twice the proxy's time) and `us`
// under 1000.

#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/launcher_fakes.hpp"
#include "ostravane_app/launcher_model.hpp"
#include "ostravane_platform/defaults.hpp"
#include "ostravane_platform/main_executor.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kHits = 50;
constexpr int kBatch = 32;

std::string long_query() {
  std::string q;
  while (q.size() < 200) q += "interview take ";
  q.resize(200);
  return q;
}

void BM_Sections(benchmark::State& state) {
  const auto home = std::filesystem::temp_directory_path() / "ostravane-bench-launcher";
  std::filesystem::create_directories(home);
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  auto main = std::make_shared<ostravane_platform::ThreadMainExecutor>();
  auto before = ostravane_platform::MainExecutor::install(main);
  {
    const auto prefs = ostravane_app::Prefs(*ostravane_platform::Defaults::suite("bench-launcher"));
    ostravane_app::AppServices services;
    services.prefs = prefs;
    ostravane_app::AppModel app(std::move(services));
    auto search = std::make_shared<ostravane_app::MemorySearchModel>();
    std::vector<ostravane_ffi::FfiSearchHit> hits;
    for (int i = 0; i < kHits; ++i) {
      ostravane_ffi::FfiSearchHit hit;
      hit.node.id = "nod_" + std::to_string(i);
      hit.node.space_id = "spc_1";
      hit.node.name = "Interview take " + std::to_string(i) + ".mov";
      hit.space_name = "Studio";
      hit.folder = "Footage/Day " + std::to_string(i % 5);
      hits.push_back(hit);
    }
    search->set_hits(hits);
    search->set_query(long_query());
    ostravane_app::LauncherServices ls;
    ls.search = search;
    ls.clipboard = std::make_shared<ostravane_app::MemoryClipboardHistory>();
    ls.arranger = std::make_shared<ostravane_app::RecordingArranger>();
    ls.prefs = prefs;
    ostravane_app::LauncherModel launcher(app, std::move(ls));

    // The same rows' texts in a Qt item model.
    QStandardItemModel model;
    auto add = [&](const ostravane_app::LauncherItem& item) {
      model.appendRow({new QStandardItem(QString::fromStdString(item.title)),
                       new QStandardItem(QString::fromStdString(item.subtitle.value_or("")))});
    };
    for (const auto& item : launcher.commands()) add(item);
    for (const auto& item : launcher.window_items()) add(item);
    for (const auto& hit : hits) add(launcher.file_item(hit));
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxy.setFilterKeyColumn(-1);
    proxy.setFilterFixedString(QString::fromStdString(long_query()));

    double ours = 0;
    double theirs = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
      const auto a = Clock::now();
      for (int i = 0; i < kBatch; ++i) {
        auto sections = launcher.sections();
        rows += sections.size();
        benchmark::DoNotOptimize(sections);
      }
      const auto b = Clock::now();
      for (int i = 0; i < kBatch; ++i) {
        proxy.invalidate();
        rows += static_cast<std::size_t>(proxy.rowCount());
      }
      const auto c = Clock::now();
      ours += std::chrono::duration<double>(b - a).count();
      theirs += std::chrono::duration<double>(c - b).count();
    }
    benchmark::DoNotOptimize(rows);
    const double reads = static_cast<double>(state.iterations()) * kBatch;
    state.counters["us"] = ours / reads * 1e6;
    state.counters["proxy_us"] = theirs / reads * 1e6;
    state.counters["speed"] = ours > 0 ? theirs / ours : 0;
  }
  main->stop();
  ostravane_platform::MainExecutor::install(before);
}
BENCHMARK(BM_Sections)->Unit(benchmark::kMicrosecond);

}  // namespace
