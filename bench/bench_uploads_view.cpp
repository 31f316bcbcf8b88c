// The Uploads pane drawn offscreen (Qt Quick's software renderer, in a
// window of the settings window's size) over 1,000 transfers (700 running,
// 300 finished), and a tick in which ten running ones move on: the app
// model publishes the list, the pane's keyed list model tells the ten
// rows, and the window is drawn again (`tick_us`). The reference, in the
// same run, is the same view redrawn after its list was emptied and filled
// again, so that every row's delegate is made anew as after a reset
// (`reset_us`). `ratio` is the tick over the reset; `draw_us` is a redraw
// with nothing changed, the floor of both.
// Goals: `ratio` at most 0.25, `tick_us` under 16,000.

#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_uploads.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app_settings/settings_qml.hpp"
#include "ostravane_app_settings/settings_window_model.hpp"
#include "ostravane_platform/defaults.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/symbol_catalog.hpp"
#include "ostravane_platform/text.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_UploadsViewTick(benchmark::State& state) {
  const auto home = std::filesystem::temp_directory_path() / "ostravane-bench-uploads-view";
  std::filesystem::create_directories(home);
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QT_QUICK_BACKEND", "software", 1);
  int argc = 1;
  char name[] = "bench";
  char* argv[] = {name, nullptr};
  QGuiApplication qt(argc, argv);
  ostravane_platform::set_text_locale("en");
  auto main = std::make_shared<ostravane_platform::QtMainExecutor>();
  auto before = ostravane_platform::MainExecutor::install(main);
  {
    const auto prefs =
        ostravane_app::Prefs(*ostravane_platform::Defaults::suite("bench-uploads-view"));
    ostravane_app::AppServices services;
    services.prefs = prefs;
    ostravane_app::AppModel app(std::move(services));
    ostravane_app::SettingsServices settings_services;
    settings_services.prefs = prefs;
    ostravane_app::SettingsWindowModel settings(app, std::move(settings_services));
    ostravane_app::register_settings_types();
    QQmlEngine engine;
    ostravane_platform::SymbolCatalog::install(engine);
    QQmlComponent component(&engine,
                            QUrl("qrc:/qt-project.org/imports/Ostravane/Settings/UploadsPane.qml"));
    if (!component.isReady()) {
      state.SkipWithError(component.errorString().toStdString().c_str());
      return;
    }
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{"settings", QVariant::fromValue<QObject*>(&settings)}}));
    auto* pane = qobject_cast<QQuickItem*>(object.get());
    if (pane == nullptr) {
      state.SkipWithError(component.errorString().toStdString().c_str());
      return;
    }
    QQuickWindow window;
    pane->setParentItem(window.contentItem());
    pane->setSize({700, 760});
    window.resize(700, 760);
    window.show();
    const auto drawn = [&] {
      QCoreApplication::processEvents();
      benchmark::DoNotOptimize(window.grabWindow().width());
    };
    app.set_transfers(ostravane_bench::uploads_transfers(0));
    drawn();

    double tick = 0, reset = 0, draw = 0;
    std::uint64_t step = 0;
    for (auto _ : state) {
      auto start = Clock::now();
      app.set_transfers(ostravane_bench::uploads_transfers(++step));
      drawn();
      tick += seconds(Clock::now() - start);

      start = Clock::now();
      window.update();
      drawn();
      draw += seconds(Clock::now() - start);

      start = Clock::now();
      app.set_transfers({});
      app.set_transfers(ostravane_bench::uploads_transfers(step));
      drawn();
      reset += seconds(Clock::now() - start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["tick_us"] = tick / n * 1e6;
    state.counters["reset_us"] = reset / n * 1e6;
    state.counters["draw_us"] = draw / n * 1e6;
    state.counters["ratio"] = reset > 0 ? tick / reset : 0;
    object.reset();
  }
  main->stop();
  ostravane_platform::MainExecutor::install(before);
}
// One run of a fixed count: the application and its window are made once
// per process.
BENCHMARK(BM_UploadsViewTick)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
