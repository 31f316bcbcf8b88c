// The clipboard history at its caps, each against a reference in the same
// run:
// - BM_Copy/<bytes>: a copy while the history holds 500 unpinned entries
//   of that many characters (1 KB, and the worst case of 200,000): `ui_us`
//   is the UI thread's time per copy (the poll that captures it, the insert,
//   the limits and the snapshot handed to the writer); `writer_ms` the
//   writer's save of that list (encoding, a temporary file, sync, rename),
//   `reference_ms` writing the same bytes to a temporary file, syncing and
//   renaming it, and `writer_ratio` the one over the other. Goals: `ui_us`
//   under 2,000 at 1 KB and under 16,000 in the worst case; `writer_ratio`
//   at most 1.5.
// - BM_Route/<bytes>/<pinned>: the launcher's clipboard route read with a
//   query over those entries (and 2,000 pinned ones more); the reference is
//   QStringView::contains(…, Qt::CaseInsensitive) over the same search
//   texts. `speed` is the reference's time over ours (goal at least 0.5),
//   `ms` ours per read (goal under 16 at 1 KB).
// - BM_Recognize: a 1920 × 1080 image of text through the recognizer,
//   against `tesseract in.png - -l eng` on the same PNG; `ratio` ours over
//   the command's wall time (goal at most 1.1).

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/launcher_fakes.hpp"
#include "ostravane_app/launcher_model.hpp"
#include "ostravane_app_clipboard/clip_json.hpp"
#include "ostravane_app_clipboard/clipboard_history.hpp"
#include "ostravane_platform/defaults.hpp"
#include "ostravane_platform/fakes.hpp"
#include "ostravane_platform/main_executor.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ostravane_app::ClipEntry;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

QGuiApplication& app() {
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static auto* instance = new QGuiApplication(argc, argv);
  return *instance;
}

std::filesystem::path fresh(const char* name) {
  const auto dir = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string text_of(std::size_t size, int i) {
  std::string text = "entry " + std::to_string(i) + " ";
  while (text.size() < size) text += "the quick brown fox jumps over the lazy dog ";
  text.resize(size);
  return text;
}

std::vector<ClipEntry> full_list(std::size_t size, int unpinned, int pinned, double now) {
  std::vector<ClipEntry> list;
  for (int i = 0; i < unpinned + pinned; ++i) {
    ClipEntry e;
    e.id = "ID" + std::to_string(i);
    e.text = text_of(size, i);
    e.app_name = "Text Editor";
    e.date = now - i;
    e.pinned = i >= unpinned;
    list.push_back(std::move(e));
  }
  return list;
}

double now_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The reference write: the same bytes to a temporary file, synced, renamed.
void plain_write(const std::filesystem::path& file, const std::string& bytes) {
  std::string temp = file.string() + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  std::filesystem::rename(temp, file);
}

void BM_Copy(benchmark::State& state) {
  app();
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto dir = fresh("ostravane-bench-clipboard");
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  auto main = std::make_shared<ostravane_platform::QtMainExecutor>();
  auto before = ostravane_platform::MainExecutor::install(main);
  {
    const auto list = full_list(size, 500, 0, now_ms());
    std::filesystem::create_directories(dir / "Clipboard");
    (void)ostravane_app::save_history_file(dir / "Clipboard" / "history.json", list);
    auto pasteboard = std::make_shared<ostravane_platform::MemoryPasteboard>();
    auto scheduler = std::make_shared<ostravane_kit::ManualScheduler>();
    ostravane_app::SystemClipboardHistory history(ostravane_app::ClipboardServices{
        .pasteboard = pasteboard,
        .workspace = std::make_shared<ostravane_platform::RecordingWorkspace>(),
        .accessibility = std::make_shared<ostravane_platform::RecordingAccessibility>(),
        .scheduler = scheduler,
        .prefs = ostravane_app::Prefs(*ostravane_platform::Defaults::suite("bench-clipboard")),
        .folder = dir / "Clipboard",
        .main = main,
    });
    while (!history.loaded()) QCoreApplication::processEvents();
    history.start();
    double ui = 0;
    double writer = 0;
    double reference = 0;
    int copies = 0;
    for (auto _ : state) {
      pasteboard->set_contents({.text = text_of(size, 1000 + copies)});
      const auto a = Clock::now();
      history.tick();
      const auto b = Clock::now();
      ui += seconds(b - a);
      ++copies;
      // The writer's save of the list, then the same bytes written plainly.
      const auto c = Clock::now();
      (void)ostravane_app::save_history_file(dir / "Clipboard" / "bench.json", history.entries());
      const auto d = Clock::now();
      plain_write(dir / "Clipboard" / "reference.json",
                  ostravane_app::encode_history(history.entries()));
      const auto e = Clock::now();
      writer += seconds(d - c);
      reference += seconds(e - d);
    }
    bool done = false;
    history.after_writes([&] { done = true; });
    while (!done) QCoreApplication::processEvents();
    state.counters["ui_us"] = ui / copies * 1e6;
    state.counters["writer_ms"] = writer / copies * 1e3;
    state.counters["reference_ms"] = reference / copies * 1e3;
    state.counters["writer_ratio"] = reference > 0 ? writer / reference : 0;
  }
  main->stop();
  ostravane_platform::MainExecutor::install(before);
}
BENCHMARK(BM_Copy)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Copy)->Arg(200'000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Route(benchmark::State& state) {
  app();
  const auto size = static_cast<std::size_t>(state.range(0));
  const int pinned = static_cast<int>(state.range(1));
  const auto dir = fresh("ostravane-bench-clipboard-route");
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  auto main = std::make_shared<ostravane_platform::ThreadMainExecutor>();
  auto before = ostravane_platform::MainExecutor::install(main);
  {
    const auto prefs = ostravane_app::Prefs(*ostravane_platform::Defaults::suite("bench-route"));
    ostravane_app::AppServices services;
    services.prefs = prefs;
    ostravane_app::AppModel model(std::move(services));
    auto search = std::make_shared<ostravane_app::MemorySearchModel>();
    auto clipboard = std::make_shared<ostravane_app::MemoryClipboardHistory>();
    clipboard->set_entries(full_list(size, 500, pinned, now_ms()));
    ostravane_app::LauncherServices ls;
    ls.search = search;
    ls.clipboard = clipboard;
    ls.arranger = std::make_shared<ostravane_app::RecordingArranger>();
    ls.prefs = prefs;
    ostravane_app::LauncherModel launcher(model, std::move(ls));
    launcher.show(ostravane_app::LauncherRoute::of(ostravane_app::LauncherRoute::Kind::clipboard));
    const std::string query = "entry 4";
    search->set_query(query);
    std::vector<QString> texts;
    for (const auto& e : clipboard->entries())
      texts.push_back(QString::fromStdString(e.search_text()));
    const QString needle = QString::fromStdString(query);
    double ours = 0;
    double theirs = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
      const auto a = Clock::now();
      auto sections = launcher.sections();
      const auto b = Clock::now();
      for (const auto& s : sections) rows += s.items.size();
      for (const auto& t : texts) rows += QStringView(t).contains(needle, Qt::CaseInsensitive);
      const auto c = Clock::now();
      ours += seconds(b - a);
      theirs += seconds(c - b);
    }
    benchmark::DoNotOptimize(rows);
    const double reads = static_cast<double>(state.iterations());
    state.counters["ms"] = ours / reads * 1e3;
    state.counters["reference_ms"] = theirs / reads * 1e3;
    state.counters["speed"] = ours > 0 ? theirs / ours : 0;
  }
  main->stop();
  ostravane_platform::MainExecutor::install(before);
}
BENCHMARK(BM_Route)
    ->Args({1000, 0})
    ->Args({200'000, 0})
    ->Args({1000, 2000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_Recognize(benchmark::State& state) {
  app();
  const auto dir = fresh("ostravane-bench-recognize");
  QImage page(1920, 1080, QImage::Format_RGB32);
  page.fill(Qt::white);
  {
    QPainter painter(&page);
    QFont font("DejaVu Sans");
    font.setPixelSize(28);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int line = 0; line < 20; ++line) {
      painter.drawText(60, 60 + line * 48,
                       QString("Line %1: the quick brown fox jumps over the lazy dog").arg(line));
    }
  }
  const auto png = dir / "in.png";
  page.save(QString::fromStdString(png.string()), "PNG");
  const ostravane_platform::TesseractRecognizer recognizer;
  const std::string command = "tesseract " + png.string() + " - -l eng >/dev/null 2>&1";
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    QImage image;
    image.load(QString::fromStdString(png.string()), "PNG");
    auto text = recognizer.recognize(image);
    const auto b = Clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("the tesseract command failed");
    const auto c = Clock::now();
    benchmark::DoNotOptimize(text);
    ours += seconds(b - a);
    theirs += seconds(c - b);
  }
  state.counters["ms"] = ours / static_cast<double>(state.iterations()) * 1e3;
  state.counters["command_ms"] = theirs / static_cast<double>(state.iterations()) * 1e3;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_Recognize)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
