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
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_util.hpp"
#include "ostravane_app/ask_file_links.hpp"
#include "ostravane_app/ask_markdown.hpp"

namespace {

using ostravane_app::AskMarkdownStream;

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
  const std::vector<std::size_t> all_but_last(ends.begin(), ends.end() - 1);
  std::optional<AskMarkdownStream> stream;
  std::size_t blocks = 0;
  const auto t = ostravane_bench::time_side_by_side(
      state, [&] { blocks += stream->blocks(text).size(); }, [&] { blocks += md4c_parse(text); },
      // Untimed: a stream that has seen every piece but the last, as the
      // last update finds it.
      [&] { stream_all(text, all_but_last, stream.emplace()); });
  benchmark::DoNotOptimize(blocks);
  ostravane_bench::count_side_by_side(state, t, "update_us", "md4c_us", 1e6);
  state.counters["ratio"] = ostravane_bench::ratio(t.first, t.second);
}
BENCHMARK(BM_MarkdownUpdate)->Unit(benchmark::kMicrosecond)->Iterations(40);

void BM_MarkdownStreaming(benchmark::State& state) {
  const std::string small = answer(200 * 1024);
  const std::string large = answer(400 * 1024);
  const std::vector<std::size_t> small_ends = piece_ends(small);
  const std::vector<std::size_t> large_ends = piece_ends(large);
  // New streams each iteration, made and dropped untimed.
  std::optional<AskMarkdownStream> small_stream, large_stream;
  std::size_t blocks = 0;
  const auto t = ostravane_bench::time_side_by_side(
      state, [&] { blocks += stream_all(small, small_ends, *small_stream); },
      [&] { blocks += stream_all(large, large_ends, *large_stream); },
      [&] {
        small_stream.emplace();
        large_stream.emplace();
      });
  benchmark::DoNotOptimize(blocks);
  ostravane_bench::count_side_by_side(state, t, "ms_200k", "ms_400k");
  state.counters["growth"] = ostravane_bench::ratio(t.second, t.first);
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
  std::size_t found = 0;
  const auto t = ostravane_bench::time_side_by_side(
      state, [&] { found += ostravane_app::AskFileRef::refs(text).size(); },
      [&] {
        if (std::system(command.c_str()) != 0) state.SkipWithError("grep failed");
      });
  std::filesystem::remove(file);
  benchmark::DoNotOptimize(found);
  const double n = static_cast<double>(state.iterations());
  ostravane_bench::count_side_by_side(state, t, "ms", "grep_ms");
  state.counters["ratio"] = ostravane_bench::ratio(t.first, t.second);
  state.counters["mb"] = static_cast<double>(text.size()) / 1e6;
  state.counters["refs"] = static_cast<double>(found) / n;
}
BENCHMARK(BM_FileRefs)->Unit(benchmark::kMillisecond);

}  // namespace
