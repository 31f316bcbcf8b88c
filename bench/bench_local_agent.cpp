// The local agents' line parser on a long Claude Code run. A timed command,
// not a Google Benchmark.
//
// `LocalAgent::LineParser` reads 100,000 Claude Code stream-json lines
// (text deltas, assistant lines with their text and tool uses, tool
// results; about 40 MB) one after the other, against
//   jq -c . < file > /dev/null
// over the same file: both read every line as JSON. Goal: at most jq's
// time.
//
// Options: --rounds N (default 5); figures are the best of the rounds.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_app/local_agent.hpp"

namespace {

using json = nlohmann::json;
using Steady = std::chrono::steady_clock;
constexpr std::size_t kLines = 100'000;

std::string words(std::size_t bytes, std::size_t seed) {
  static constexpr std::string_view kWords[] = {"the ",   "report ",  "for ",   "March ",
                                                "lists ", "three ",   "open ",  "items, ",
                                                "see ",   "/Design/", "a.png ", "\u00e9t\u00e9 "};
  std::string out;
  for (std::size_t i = seed; out.size() < bytes; ++i) out += kWords[i % std::size(kWords)];
  return out;
}

// One line of a kind chosen by its index, about 400 bytes on average.
std::string line(std::size_t i) {
  switch (i % 10) {
    case 0:
      return json{{"type", "stream_event"}, {"event", {{"type", "message_start"}}}}.dump();
    case 7: {
      json content = json::array();
      content.push_back({{"type", "text"}, {"text", words(1000, i)}});
      content.push_back({{"type", "tool_use"},
                         {"id", "toolu_" + std::to_string(i)},
                         {"name", "mcp__ostravane__read_text"},
                         {"input", {{"space", "spc_1"}, {"path", "/Design/" + words(60, i)}}}});
      return json{{"type", "assistant"},
                  {"message", {{"model", "claude-sonnet-4-5"}, {"content", content}}},
                  {"session_id", "0f8fad5b-d9cb-469f-a165-70867728950e"}}
          .dump();
    }
    case 8:
      return json{
          {"type", "user"},
          {"message",
           {{"content", json::array({{{"type", "tool_result"},
                                      {"tool_use_id", "toolu_" + std::to_string(i - 1)},
                                      {"is_error", i % 20 == 8},
                                      {"content", json::array({{{"type", "text"},
                                                                {"text", words(1200, i)}}})}}})}}}}
          .dump();
    default:
      return json{{"type", "stream_event"},
                  {"event",
                   {{"type", "content_block_delta"},
                    {"index", 0},
                    {"delta", {{"type", "text_delta"}, {"text", words(64, i)}}}}},
                  {"session_id", "0f8fad5b-d9cb-469f-a165-70867728950e"}}
          .dump();
  }
}

double seconds_since(Steady::time_point t0) {
  return std::chrono::duration<double>(Steady::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));

  std::vector<std::string> lines;
  lines.reserve(kLines);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < kLines; ++i) {
    lines.push_back(line(i));
    bytes += lines.back().size() + 1;
  }
  char path[] = "/tmp/ostravane-bench-agent-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return 1;
  ::close(fd);
  {
    std::ofstream out(path, std::ios::binary);
    for (const auto& l : lines) out << l << '\n';
  }

  double parser = 1e9, jq = 1e9;
  std::size_t events = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Steady::now();
    ostravane_app::LocalAgent::LineParser p(ostravane_app::LocalAgent::Kind::claude_code);
    std::size_t n = 0;
    for (const auto& l : lines) n += p.parse(l).size();
    parser = std::min(parser, seconds_since(t0));
    events = n;

    t0 = Steady::now();
    const std::string cmd = std::string("jq -c . < ") + path + " > /dev/null";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "jq failed\n");
      ::unlink(path);
      return 1;
    }
    jq = std::min(jq, seconds_since(t0));
  }
  ::unlink(path);
  std::printf("%zu Claude Code lines, %.1f MB, %zu events; best of %d\n", kLines, bytes / 1e6,
              events, rounds);
  std::printf("  LineParser      %7.3f s\n", parser);
  std::printf("  jq -c .         %7.3f s\n", jq);
  std::printf("  ratio           %7.2f (goal <= 1)\n", parser / jq);
  return 0;
}
