// Drawing an Ask answer, each side against its reference in the same run,
// timed apart in alternating order:
// - BM_MarkdownUpdate: one update of an AskMarkdownStream at the end of a
//   200 KB answer of ordinary blocks streamed in 20-character pieces,
//   against md4c parsing the final text whole (tables and task lists on).
//   Goal: `ratio` (ours over md4c's) at most 0.05.
// - BM_MarkdownStreaming: streaming 200 KB and 400 KB of the same answer
//   in 20-character pieces. Goal: `growth` (400 KB over 200 KB) at most
//   2.5.
// - BM_FileRefs: AskFileRef::refs over 1 MB of answer text holding 2,000
//   links, against `grep -oP` with the same pattern over the same file
//   (the process included). Goal: `ratio` at most 2.

#include <md4c.h>

#include <QRegularExpression>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ostravane_app/ask_file_links.hpp"
#include "ostravane_app/ask_markdown.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ostravane_app::AskMarkdownStream;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// An answer of ordinary blocks: headings, paragraphs, nested lists with
// continuations, fences, tables, quotes and task lists, about `size`
// bytes.
std::string answer(std::size_t size) {
  const std::string section =
      "## Interviews on Day 2\n"
      "\n"
      "The harbour appears in three takes, mostly at night. Lena talks about the ferry and\n"
      "the night shift; [Harbor Doc \u203A Interviews/lena.mov](ostravane://node/spc_7/nod_1).\n"
      "\n"
      "- take 14, at 2:14\n"
      "  - the ferry leaving\n"
      "    with the lights on\n"
      "- take 15\n"
      "- [x] transcript checked\n"
      "- [ ] colour pass\n"
      "\n"
      "| File | Size | When |\n"
      "|:-----|-----:|:----:|\n"
      "| lena.mov | 1.2 GB | Tuesday |\n"
      "| ferry.mov | 800 MB | Monday |\n"
      "\n"
      "```json\n"
      "{\"query\": \"harbour night\",\n"
      "\n"
      " \"space\": \"spc_7\"}\n"
      "```\n"
      "\n"
      "> The night shift starts at ten.\n"
      "> > said Lena\n"
      "\n";
  std::string text;
  while (text.size() < size) text += section;
  return text;
}

// Streams `text` in 20-character pieces (bytes, at UTF-8 boundaries).
std::vector<std::size_t> piece_ends(const std::string& text) {
  std::vector<std::size_t> ends;
  std::size_t n = 0;
  while (n < text.size()) {
    n = std::min(text.size(), n + 20);
    while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
    ends.push_back(n);
  }
  return ends;
}

std::size_t stream_all(const std::string& text, const std::vector<std::size_t>& ends,
                       AskMarkdownStream& stream) {
  std::size_t blocks = 0;
  for (std::size_t end : ends) blocks += stream.blocks(std::string_view(text.data(), end)).size();
  return blocks;
}

int md4c_count(MD_BLOCKTYPE, void*, void* user) {
  ++*static_cast<std::size_t*>(user);
  return 0;
}
int md4c_leave(MD_BLOCKTYPE, void*, void*) { return 0; }
int md4c_span(MD_SPANTYPE, void*, void*) { return 0; }
int md4c_text(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; }

std::size_t md4c_parse(const std::string& text) {
  MD_PARSER parser{};
  parser.flags = MD_FLAG_TABLES | MD_FLAG_TASKLISTS;
  parser.enter_block = md4c_count;
  parser.leave_block = md4c_leave;
  parser.enter_span = md4c_span;
  parser.leave_span = md4c_span;
  parser.text = md4c_text;
  std::size_t blocks = 0;
  md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &blocks);
  return blocks;
}

void BM_MarkdownUpdate(benchmark::State& state) {
  const std::string text = answer(200 * 1024);
  const std::vector<std::size_t> ends = piece_ends(text);
  const std::vector<std::size_t> before(ends.begin(), ends.end() - 1);
  double ours = 0;
  double theirs = 0;
  std::size_t blocks = 0;
  bool ours_first = true;
  for (auto _ : state) {
    // Untimed: a stream that has seen every piece but the last, as the
    // last update finds it.
    AskMarkdownStream stream;
    stream_all(text, before, stream);
    const auto run_ours = [&] {
      const auto start = Clock::now();
      blocks += stream.blocks(text).size();
      ours += seconds_since(start);
    };
    const auto run_theirs = [&] {
      const auto start = Clock::now();
      blocks += md4c_parse(text);
      theirs += seconds_since(start);
    };
    if (ours_first) {
      run_ours();
      run_theirs();
    } else {
      run_theirs();
      run_ours();
    }
    ours_first = !ours_first;
  }
  benchmark::DoNotOptimize(blocks);
  const double n = static_cast<double>(state.iterations());
  state.counters["update_us"] = ours / n * 1e6;
  state.counters["md4c_us"] = theirs / n * 1e6;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_MarkdownUpdate)->Unit(benchmark::kMicrosecond)->Iterations(40);

void BM_MarkdownStreaming(benchmark::State& state) {
  const std::string small = answer(200 * 1024);
  const std::string large = answer(400 * 1024);
  const std::vector<std::size_t> small_ends = piece_ends(small);
  const std::vector<std::size_t> large_ends = piece_ends(large);
  double t_small = 0;
  double t_large = 0;
  std::size_t blocks = 0;
  bool small_first = true;
  for (auto _ : state) {
    const auto run_small = [&] {
      AskMarkdownStream stream;
      const auto start = Clock::now();
      blocks += stream_all(small, small_ends, stream);
      t_small += seconds_since(start);
    };
    const auto run_large = [&] {
      AskMarkdownStream stream;
      const auto start = Clock::now();
      blocks += stream_all(large, large_ends, stream);
      t_large += seconds_since(start);
    };
    if (small_first) {
      run_small();
      run_large();
    } else {
      run_large();
      run_small();
    }
    small_first = !small_first;
  }
  benchmark::DoNotOptimize(blocks);
  const double n = static_cast<double>(state.iterations());
  state.counters["ms_200k"] = t_small / n * 1e3;
  state.counters["ms_400k"] = t_large / n * 1e3;
  state.counters["growth"] = t_small > 0 ? t_large / t_small : 0;
}
BENCHMARK(BM_MarkdownStreaming)->Unit(benchmark::kMillisecond);

void BM_FileRefs(benchmark::State& state) {
  std::string text;
  int links = 0;
  while (links < 2000) {
    text +=
        "Lena talks about the ferry and the night shift in [Harbor Doc \u203A Interviews/take-" +
        std::to_string(links) + ".mov](ostravane://node/spc_7/nod_" + std::to_string(links) +
        "), and about the harbour at ten; ";
    text += std::string(380, 'x');
    text += " [a web link](https://example.com) and [brackets] too.\n";
    ++links;
  }
  const auto file = std::filesystem::temp_directory_path() / "ostravane-bench-ask-refs.txt";
  std::ofstream(file, std::ios::binary) << text;
  const std::string command =
      "LC_ALL=C.UTF-8 grep -oP "
      "'\\[((?:[^\\[\\]\\\\]|\\\\.)+)\\]\\(<?(ostravane://node/[^\\s)>]+)>?\\)' '" +
      file.string() + "' > /dev/null";
  double ours = 0;
  double theirs = 0;
  std::size_t found = 0;
  bool ours_first = true;
  for (auto _ : state) {
    const auto run_ours = [&] {
      const auto start = Clock::now();
      found += ostravane_app::AskFileRef::refs(text).size();
      ours += seconds_since(start);
    };
    const auto run_theirs = [&] {
      const auto start = Clock::now();
      if (std::system(command.c_str()) != 0) state.SkipWithError("grep failed");
      theirs += seconds_since(start);
    };
    if (ours_first) {
      run_ours();
      run_theirs();
    } else {
      run_theirs();
      run_ours();
    }
    ours_first = !ours_first;
  }
  std::filesystem::remove(file);
  benchmark::DoNotOptimize(found);
  const double n = static_cast<double>(state.iterations());
  state.counters["ms"] = ours / n * 1e3;
  state.counters["grep_ms"] = theirs / n * 1e3;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
  state.counters["mb"] = static_cast<double>(text.size()) / 1e6;
  state.counters["refs"] = static_cast<double>(found) / n;
}
BENCHMARK(BM_FileRefs)->Unit(benchmark::kMillisecond);

}  // namespace
