// Lines per second through the core's log into its file, against a plain
// write(2) loop writing the same lines, formatted beforehand.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "ostravane_log/log.hpp"

namespace {

const std::filesystem::path& bench_dir() {
  static const std::filesystem::path dir = [] {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "ostravane-bench-log-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    std::atexit([] { std::filesystem::remove_all(bench_dir()); });
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

void start() {
  static const std::string path =
      ostravane_log::start_logging(bench_dir().string(), "bench", "info");
}

constexpr std::string_view space = "01HXZ5V3M6W8QK0JXG7T2C9B4D";

void log_one() {
  ostravane_log::info("ostravane_sync::engine", "chunk stored",
                      {{"space", space}, {"bytes", 1048576}, {"cached", true}});
}

// The line the log writes for log_one (the time differs, not its length).
const std::string plain_line =
    "2026-01-02T03:04:05.678901Z  INFO ostravane_sync::engine: chunk stored "
    "space=\"01HXZ5V3M6W8QK0JXG7T2C9B4D\" bytes=1048576 cached=true\n";

void BM_LogLine(benchmark::State& state) {
  start();
  for (auto _ : state) log_one();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLine)->Threads(1)->Threads(4)->UseRealTime();

void BM_LogLineInTwoSpans(benchmark::State& state) {
  start();
  ostravane_log::Span pull("pull", {{"space", space}});
  ostravane_log::Span page("page", {{"cursor", 1234}});
  for (auto _ : state) log_one();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLineInTwoSpans)->UseRealTime();

void BM_PlainWrite(benchmark::State& state) {
  static int fd = -1;
  if (state.thread_index() == 0) {
    fd = ::open((bench_dir() / "plain.log").c_str(),
                O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(::write(fd, plain_line.data(), plain_line.size()));
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) ::close(fd);
}
BENCHMARK(BM_PlainWrite)->Threads(1)->Threads(4)->UseRealTime();

// The least any log pays per line on top of the plain loop: the clock read,
// the line copied and a mutex around the write.
void BM_PlainWriteStampedAndLocked(benchmark::State& state) {
  int fd = ::open((bench_dir() / "stamped.log").c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  std::mutex mutex;
  char line[256];
  for (auto _ : state) {
    auto now = std::chrono::system_clock::now().time_since_epoch().count();
    std::memcpy(line, plain_line.data(), plain_line.size());
    line[25] = static_cast<char>('0' + now % 10);
    std::lock_guard lock(mutex);
    benchmark::DoNotOptimize(::write(fd, line, plain_line.size()));
  }
  state.SetItemsProcessed(state.iterations());
  ::close(fd);
}
BENCHMARK(BM_PlainWriteStampedAndLocked)->UseRealTime();

// What a call costs when the filter keeps its level out.
void BM_LogFilteredOut(benchmark::State& state) {
  start();
  for (auto _ : state) {
    ostravane_log::debug("ostravane_sync::engine", "chunk stored",
                         {{"space", space}, {"bytes", 1048576}, {"cached", true}});
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogFilteredOut);

}  // namespace
