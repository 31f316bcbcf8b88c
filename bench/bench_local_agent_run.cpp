// One local agent process through LocalAgent::run_process. A timed
// command, not a Google Benchmark.
//
// A fake agent (a shell script that cats a file) prints 100,000 Claude Code
// stream-json lines; run_process pumps them through the parser, each event
// delivered to a counting sink on a ThreadMainExecutor and waited for, as a
// turn's worker does. Against jq -c . < file > /dev/null over the same
// lines. Goal: at most 2x jq's time.
// Then an agent that writes 100 MB to standard error: the process's peak
// resident size grows by less than 1 MiB over the run (the reader keeps
// only the last 64 KiB).
//
// Options: --rounds N (default 5); figures are the best of the rounds.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_app/ask_services.hpp"
#include "ostravane_app/local_agent.hpp"
#include "ostravane_bindings/objects.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/main_executor.hpp"

namespace {

using json = nlohmann::json;
using Steady = std::chrono::steady_clock;
constexpr std::size_t kLines = 100'000;

class NeverCancelled final : public ostravane_bindings::FfiCancel {
 public:
  NeverCancelled() : FfiCancel(ostravane_bindings::NoHandle{}) {}
  void cancel() override {}
  bool isCancelled() override { return false; }
};

std::string line(std::size_t i) {
  const std::string text = "the report for March lists three open items " + std::to_string(i);
  switch (i % 10) {
    case 0:
      return json{{"type", "stream_event"}, {"event", {{"type", "message_start"}}}}.dump();
    case 8:
      return json{{"type", "assistant"},
                  {"message", {{"content", json::array({{{"type", "text"}, {"text", text}}})}}}}
          .dump();
    case 9:
      return json{{"type", "user"},
                  {"message",
                   {{"content", json::array({{{"type", "tool_result"},
                                              {"tool_use_id", "toolu_" + std::to_string(i)},
                                              {"content", text}}})}}}}
          .dump();
    default:
      return json{
          {"type", "stream_event"},
          {"event",
           {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", text}}}}}}
          .dump();
  }
}

double seconds_since(Steady::time_point t0) {
  return std::chrono::duration<double>(Steady::now() - t0).count();
}

long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void write_script(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0700);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));

  char dir[] = "/tmp/ostravane-bench-agent-run-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 1;
  const std::string folder = dir;
  const std::string lines_file = folder + "/lines.jsonl";
  {
    std::ofstream out(lines_file, std::ios::binary);
    for (std::size_t i = 0; i < kLines; ++i) out << line(i) << '\n';
  }
  const std::string agent = folder + "/claude";
  write_script(agent, "exec cat '" + lines_file + "'");
  const std::string noisy = folder + "/noisy";
  write_script(noisy, "head -c 100000000 /dev/zero | tr '\\0' x >&2; echo tail >&2; exit 1");

  auto main_executor = std::make_shared<ostravane_platform::ThreadMainExecutor>();
  auto before = ostravane_platform::MainExecutor::install(main_executor);
  ostravane_app::AskServices services;
  services.scheduler = std::make_shared<ostravane_kit::ManualScheduler>();
  ostravane_app::AskServices::install(std::move(services));

  NeverCancelled cancel;
  std::atomic<std::size_t> events = 0;
  const ostravane_app::AskSink sink = [&](const ostravane_app::AskEvent&) { ++events; };
  double run = 1e9, jq = 1e9;
  for (int r = 0; r < rounds; ++r) {
    events = 0;
    auto t0 = Steady::now();
    auto outcome = ostravane_app::LocalAgent::run_process(
        ostravane_app::LocalAgent::Kind::claude_code, agent, {}, folder, "tok", cancel, sink);
    if (!outcome) {
      std::fprintf(stderr, "the run failed\n");
      return 1;
    }
    run = std::min(run, seconds_since(t0));

    t0 = Steady::now();
    const std::string cmd = "jq -c . < '" + lines_file + "' > /dev/null";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "jq failed\n");
      return 1;
    }
    jq = std::min(jq, seconds_since(t0));
  }

  const long peak_before = peak_kib();
  auto noisy_outcome = ostravane_app::LocalAgent::run_process(
      ostravane_app::LocalAgent::Kind::claude_code, noisy, {}, folder, "tok", cancel, sink);
  const long growth = peak_kib() - peak_before;
  const bool tail_kept = noisy_outcome && noisy_outcome->stderr_text.ends_with("tail");

  main_executor->stop();
  ostravane_platform::MainExecutor::install(before);
  ostravane_app::AskServices::install({});
  std::system(("rm -rf '" + folder + "'").c_str());

  std::printf("%zu Claude Code lines, %zu events delivered and waited for; best of %d\n", kLines,
              events.load(), rounds);
  std::printf("  run_process     %7.3f s\n", run);
  std::printf("  jq -c .         %7.3f s\n", jq);
  std::printf("  ratio           %7.2f (goal <= 2)\n", run / jq);
  std::printf("100 MB of standard error: peak grew %ld KiB (goal < 1024), tail %s\n", growth,
              tail_kept ? "kept" : "LOST");
  return 0;
}
