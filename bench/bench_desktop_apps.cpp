// The applications' scan (XdgDesktopApps over 2,000 generated desktop
// entries: listing, the bounded read of each, its [Desktop Entry] group)
// against reading the same files whole with std::ifstream, in the same run.
// Goal: at most 2 times the reference's time.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "ostravane_platform/desktop_apps.hpp"

namespace {

namespace stdfs = std::filesystem;

// 2,000 entries of the size installed ones have (a few localised names,
// actions), made once per run.
const stdfs::path& folder() {
  static const stdfs::path path = [] {
    std::string dir = (stdfs::temp_directory_path() / "ostravane-apps-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    const stdfs::path apps = stdfs::path(dir) / "applications";
    stdfs::create_directories(apps);
    for (int i = 0; i < 2000; ++i) {
      std::ofstream out(apps / ("org.example.App" + std::to_string(i) + ".desktop"));
      out << "[Desktop Entry]\nType=Application\nName=Example " << i << "\n";
      for (const char* lang : {"de", "fr", "es", "it", "ja", "zh_CN", "pt_BR", "ru"}) {
        out << "Name[" << lang << "]=Example " << i << " (" << lang << ")\n";
        out << "Comment[" << lang << "]=An application that shows what an entry holds\n";
      }
      out << "Exec=example-" << i << " %U\nIcon=example-" << i << "\nStartupWMClass=example-" << i
          << "\nCategories=Utility;\nMimeType=text/plain;\n"
          << "[Desktop Action new-window]\nName=New Window\nExec=example-" << i << " --new\n";
    }
    std::atexit([] {
      std::error_code ec;
      stdfs::remove_all(folder().parent_path(), ec);
    });
    return apps;
  }();
  return path;
}

void BM_DesktopAppsScan(benchmark::State& state) {
  ostravane_platform::XdgDesktopApps apps({folder()});
  for (auto _ : state) {
    auto found = apps.scan("zh-Hans");
    if (found.size() != 2000) state.SkipWithError("not every entry was found");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_DesktopAppsScan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IfstreamWhole(benchmark::State& state) {
  const auto& apps = folder();
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& entry : stdfs::directory_iterator(apps)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      bytes += text.str().size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_IfstreamWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
