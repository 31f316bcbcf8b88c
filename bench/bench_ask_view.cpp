// Drawing a streaming Ask answer through the markdown cache, against its
// reference in the same run, timed apart in alternating order. Each step of
// the stream asks the cache for the blocks of the text so far, then for the
// inline runs of every text those blocks hold (headings, paragraphs, list
// items, table cells, within quotes too) past the blocks the cache said
// were settled at the step before, whose runs the step keeps (as the
// view's items above the growing block keep theirs), then for the file
// references; each call with the text's lineage, as the chat model gives
// it for an answer the engine's pieces are appended to.
// - BM_AnswerStreaming: a 60 KB answer of ordinary blocks (each under
//   1 KB) in 12,000 pieces, against cmark parsing the whole current text
//   at every step (what keeping a growing answer's blocks costs without a
//   settled head). Goal: `ratio` (ours over cmark's) at most 0.25.
// - BM_AnswerGrowth: 60 KB in 12,000 pieces and 120 KB in 24,000 pieces.
//   Goal: `growth` (120 KB over 60 KB) at most 2.5.

#include <cmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_util.hpp"
#include "ostravane_app_ask/ask_markdown_cache.hpp"

namespace {

using ostravane_app::AskBlock;
using ostravane_app::AskMarkdownCache;

// An answer of ordinary blocks, about `size` bytes: headings, paragraphs
// with inline styles and file links, nested and task lists, a table, a
// fence, a quote, a rule.
std::string answer(std::size_t size) {
  std::string text;
  for (int n = 0; text.size() < size; ++n) {
    const std::string id = std::to_string(n);
    text += "## Take " + id +
            " of the harbour\n"
            "\n"
            "The harbour appears in **three takes**, mostly at *night*. Lena talks about the\n"
            "ferry and the `night shift`; see [Harbor Doc \u203A Interviews/lena-" +
            id + ".mov](ostravane://node/spc_7/nod_" + id +
            ") and ~~the old cut~~.\n"
            "\n"
            "- take 14, at 2:14\n"
            "  - the ferry leaving\n"
            "- [x] transcript checked\n"
            "- [ ] colour pass\n"
            "\n"
            "| File | Size | When |\n"
            "|:-----|-----:|:----:|\n"
            "| lena.mov | 1.2 GB | Tuesday |\n"
            "| ferry.mov | 800 MB | Monday |\n"
            "\n"
            "```json\n"
            "{\"query\": \"harbour night\", \"space\": \"spc_7\"}\n"
            "```\n"
            "\n"
            "> The night shift starts at ten.\n"
            "\n"
            "---\n"
            "\n";
  }
  return text;
}

// The ends of `pieces` pieces of `text` (at UTF-8 boundaries).
std::vector<std::size_t> piece_ends(const std::string& text, std::size_t pieces) {
  std::vector<std::size_t> ends;
  for (std::size_t p = 1; p <= pieces; ++p) {
    std::size_t n = text.size() * p / pieces;
    while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
    ends.push_back(n);
  }
  return ends;
}

std::size_t inline_texts(AskMarkdownCache& cache, const std::vector<AskBlock>& blocks,
                         std::size_t from = 0) {
  std::size_t runs = 0;
  for (std::size_t b = from; b < blocks.size(); ++b) {
    const AskBlock& block = blocks[b];
    if (const auto* h = std::get_if<AskBlock::Heading>(&block.value)) {
      runs += cache.inline_text(h->text).runs.size();
    } else if (const auto* p = std::get_if<AskBlock::Paragraph>(&block.value)) {
      runs += cache.inline_text(p->text).runs.size();
    } else if (const auto* l = std::get_if<AskBlock::List>(&block.value)) {
      for (const auto& item : l->items) runs += cache.inline_text(item.text).runs.size();
    } else if (const auto* q = std::get_if<AskBlock::Quote>(&block.value)) {
      runs += inline_texts(cache, q->blocks);
    } else if (const auto* t = std::get_if<ostravane_app::AskTable>(&block.value)) {
      for (const auto& cell : t->header) runs += cache.inline_text(cell).runs.size();
      for (const auto& row : t->rows) {
        for (const auto& cell : row) runs += cache.inline_text(cell).runs.size();
      }
    }
  }
  return runs;
}

// One answer streamed through a cache of its own.
std::size_t stream_ours(const std::string& text, const std::vector<std::size_t>& ends) {
  AskMarkdownCache cache;
  const std::string id = "answer";
  std::size_t seen = 0;
  AskMarkdownCache::Settled before;
  // The answer only grows, as the chat model tells of the engine's pieces.
  const ostravane_app::AskTextLineage lineage = ostravane_app::next_text_lineage();
  for (std::size_t end : ends) {
    const std::string_view shown(text.data(), end);
    const std::vector<AskBlock>& blocks = cache.blocks(id, shown, lineage);
    const AskMarkdownCache::Settled settled = cache.settled(id);
    seen += inline_texts(cache, blocks, before.kept_by(settled));
    before = settled;
    seen += cache.files(id, shown, lineage).size();
  }
  return seen;
}

std::size_t stream_cmark(const std::string& text, const std::vector<std::size_t>& ends) {
  std::size_t seen = 0;
  for (std::size_t end : ends) {
    cmark_node* document = cmark_parse_document(text.data(), end, CMARK_OPT_DEFAULT);
    for (cmark_node* child = cmark_node_first_child(document); child != nullptr;
         child = cmark_node_next(child)) {
      ++seen;
    }
    cmark_node_free(document);
  }
  return seen;
}

void BM_AnswerStreaming(benchmark::State& state) {
  const std::string text = answer(60 * 1024);
  const auto ends = piece_ends(text, 12'000);
  std::size_t seen = 0;
  const auto t = ostravane_bench::time_side_by_side(
      state, [&] { seen += stream_ours(text, ends); }, [&] { seen += stream_cmark(text, ends); });
  benchmark::DoNotOptimize(seen);
  ostravane_bench::count_side_by_side(state, t, "ours_ms", "cmark_ms");
  state.counters["ratio"] = ostravane_bench::ratio(t.first, t.second);
}
BENCHMARK(BM_AnswerStreaming)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_AnswerGrowth(benchmark::State& state) {
  const std::string small = answer(60 * 1024);
  const std::string large = answer(120 * 1024);
  const auto small_ends = piece_ends(small, 12'000);
  const auto large_ends = piece_ends(large, 24'000);
  std::size_t seen = 0;
  const auto t = ostravane_bench::time_side_by_side(
      state, [&] { seen += stream_ours(small, small_ends); },
      [&] { seen += stream_ours(large, large_ends); });
  benchmark::DoNotOptimize(seen);
  ostravane_bench::count_side_by_side(state, t, "ms_60k", "ms_120k");
  state.counters["growth"] = ostravane_bench::ratio(t.second, t.first);
}
BENCHMARK(BM_AnswerGrowth)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
