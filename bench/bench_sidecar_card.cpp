// The AI information tab's card of a large sidecar (app/files).
// - BM_SidecarRows: SidecarCard::rows over a 1 MiB transcript sidecar (an
//   object holding 5,000 segments), against `jq -S .` on the same file in
//   the same run (its sorted, indented print, process start included);
//   `ratio` ours over the command's wall time (goal at most 2).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "ostravane_app_files/sidecar_card.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A transcript as a tool records it: 5,000 timed segments of speech.
std::string transcript() {
  nlohmann::json segments = nlohmann::json::array();
  for (int i = 0; i < 5000; ++i) {
    segments.push_back(
        {{"start", i * 2.5},
         {"end", i * 2.5 + 2.25},
         {"speaker", i % 3 == 0 ? "Interviewer" : "Guest"},
         {"confidence", 0.91 + (i % 7) * 0.01},
         {"text",
          "and that is when we decided to shoot the whole scene again, "
          "segment number " +
              std::to_string(i) + ", from the other side of the old harbour at dawn"}});
  }
  return nlohmann::json{{"tool", "Transcriber"},
                        {"model", "speech-large-3"},
                        {"language", "en"},
                        {"segments", segments}}
      .dump();
}

void BM_SidecarRows(benchmark::State& state) {
  const std::string text = transcript();
  const auto dir = std::filesystem::temp_directory_path() /
                   ("ostravane-bench-sidecar-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "transcript.json";
  std::ofstream(path, std::ios::binary) << text;
  const std::string command = "jq -S . " + path.string() + " >/dev/null";
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    auto rows = ostravane_app::SidecarCard::rows(text);
    const auto b = Clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("the jq command failed");
    const auto c = Clock::now();
    benchmark::DoNotOptimize(rows);
    ours += seconds(b - a);
    theirs += seconds(c - b);
  }
  std::filesystem::remove_all(dir);
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["ms"] = ours / static_cast<double>(state.iterations()) * 1e3;
  state.counters["jq_ms"] = theirs / static_cast<double>(state.iterations()) * 1e3;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_SidecarRows)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
