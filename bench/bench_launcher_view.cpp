// One keystroke in the launcher's view: the query and the 50 file results
// change (five results go, five arrive), and the view model reads the root
// list again (the matching commands, the results) and diffs its lines into
// the list model the view shows. The reference, in the same run, is a
// QStandardItemModel emptied and filled with the same lines' texts (title
// and detail), as a view over a plain item model would be on each
// keystroke. `ratio` is our time over the reference's, `us` our time per
// keystroke.
// Goals: `ratio` at most 2 and `us` under 2000.

#include <QCoreApplication>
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
#include "ostravane_app_launcher_view/launcher_view_model.hpp"
#include "ostravane_platform/defaults.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/text.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kHits = 50;

std::vector<ostravane_ffi::FfiSearchHit> hits(int first) {
  std::vector<ostravane_ffi::FfiSearchHit> out;
  for (int i = first; i < first + kHits; ++i) {
    ostravane_ffi::FfiSearchHit hit;
    hit.node.id = "nod_" + std::to_string(i);
    hit.node.space_id = "spc_1";
    hit.node.name = "Interview take " + std::to_string(i) + ".mov";
    hit.node.mime = "video/quicktime";
    hit.space_name = "Studio";
    hit.folder = "Footage/Day " + std::to_string(i % 5);
    out.push_back(hit);
  }
  return out;
}

void BM_Keystroke(benchmark::State& state) {
  const auto home = std::filesystem::temp_directory_path() / "ostravane-bench-launcher-view";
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
    const auto prefs =
        ostravane_app::Prefs(*ostravane_platform::Defaults::suite("bench-launcher-view"));
    ostravane_app::AppServices services;
    services.prefs = prefs;
    ostravane_app::AppModel app(std::move(services));
    auto search = std::make_shared<ostravane_app::MemorySearchModel>();
    ostravane_app::LauncherServices ls;
    ls.search = search;
    ls.clipboard = std::make_shared<ostravane_app::MemoryClipboardHistory>();
    ls.arranger = std::make_shared<ostravane_app::RecordingArranger>();
    ls.prefs = prefs;
    ostravane_app::LauncherModel launcher(app, std::move(ls));
    ostravane_app::LauncherViewModel view(launcher);
    ostravane_app::LauncherRowListModel list;
    list.set_view(&view);

    const std::vector<ostravane_ffi::FfiSearchHit> sets[] = {hits(0), hits(5)};
    const std::string queries[] = {"e", "en"};
    QStandardItemModel reference;
    std::size_t lines = 0;
    double ours = 0;
    double theirs = 0;
    int turn = 0;
    for (auto _ : state) {
      const int at = turn++ % 2;
      const auto a = Clock::now();
      search->set_query(queries[at]);
      search->set_hits(sets[at]);
      view.refresh();
      lines += static_cast<std::size_t>(list.rowCount());
      const auto b = Clock::now();
      reference.removeRows(0, reference.rowCount());
      for (const auto& row : view.rows()) {
        const QString detail = row.kind == ostravane_app::LauncherViewRow::Kind::hit
                                   ? row.hit.value("detail").toString()
                                   : QString::fromStdString(row.subtitle);
        reference.appendRow(
            {new QStandardItem(QString::fromStdString(
                 row.kind == ostravane_app::LauncherViewRow::Kind::header ? row.section_title
                                                                          : row.title)),
             new QStandardItem(detail)});
      }
      lines += static_cast<std::size_t>(reference.rowCount());
      const auto c = Clock::now();
      ours += std::chrono::duration<double>(b - a).count();
      theirs += std::chrono::duration<double>(c - b).count();
    }
    benchmark::DoNotOptimize(lines);
    const double n = static_cast<double>(state.iterations());
    state.counters["lines"] = static_cast<double>(view.rows().size());
    state.counters["us"] = ours / n * 1e6;
    state.counters["reference_us"] = theirs / n * 1e6;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
  }
  main->stop();
  ostravane_platform::MainExecutor::install(before);
}
BENCHMARK(BM_Keystroke)->Unit(benchmark::kMicrosecond);

}  // namespace
