// The markdown cache: a message's stream is reused for the same text and
// dropped in the order streams were made, the file table is emptied past
// its bound, inline entries are shared by raw text and the least recently
// used go past the character bound.

#include "ostravane_app_ask/ask_markdown_cache.hpp"

#include <QGuiApplication>
#include <string>

#include <gtest/gtest.h>

#include "ostravane_testing/qt_app.hpp"

namespace ostravane_app {
namespace {

class GuiApplication : public ::testing::Environment {
 public:
  void SetUp() override { ostravane_testing::qt_application<QGuiApplication>("offscreen"); }
};
[[maybe_unused]] const auto* const kGui = ::testing::AddGlobalTestEnvironment(new GuiApplication);

std::string link(int n) {
  return "[Film › cut" + std::to_string(n) + ".mov](ostravane://node/spc_1/nod_" +
         std::to_string(n) + ")";
}

TEST(AskMarkdownCache, TheSameTextTwiceParsesOnce) {
  AskMarkdownCache cache;
  const std::string text = "# Title\n\nA paragraph.\n\n- one\n- two\n";
  const auto first = cache.blocks("m1", text);
  ASSERT_EQ(first.size(), 3u);
  const auto parses = cache.stream("m1")->parses();
  EXPECT_EQ(cache.blocks("m1", text), first);
  EXPECT_EQ(cache.stream("m1")->parses(), parses);
  cache.blocks("m1", text + "- three\n");
  EXPECT_GT(cache.stream("m1")->parses(), parses);
}

TEST(AskMarkdownCache, The301stMessageDropsTheFirstStreamMadeEvenIfDrawnSince) {
  AskMarkdownCache cache;
  const std::string text = "Para one.\n\nPara two.\n\nPara three.\n";
  for (int i = 0; i < 300; ++i) {
    cache.blocks("m" + std::to_string(i), text);
    cache.blocks("m0", text);  // drawn again and again: still the first made
  }
  cache.blocks("m300", text);
  EXPECT_EQ(cache.stream("m0"), nullptr);
  for (int i = 1; i <= 300; ++i) EXPECT_NE(cache.stream("m" + std::to_string(i)), nullptr) << i;
  // Drawn again: a fresh stream, which reads the whole text.
  AskMarkdownStream fresh;
  fresh.blocks(text);
  EXPECT_EQ(cache.blocks("m0", text).size(), 3u);
  EXPECT_EQ(cache.stream("m0")->parses(), fresh.parses());
  EXPECT_EQ(cache.stream("m1"), nullptr);  // the next one made went in its place
}

TEST(AskMarkdownCache, FilesAreExtractedOncePerTextAndTheTableEmptiedPastItsBound) {
  AskMarkdownCache cache;
  const std::string text = "See " + link(1) + ".";
  ASSERT_EQ(cache.files("m1", text).size(), 1u);
  EXPECT_EQ(cache.files("m1", text).front().node_id, "nod_1");
  EXPECT_EQ(cache.file_extractions(), 1);
  // The answer grew: extracted again.
  const auto grown = cache.files("m1", text + " And " + link(2));
  ASSERT_EQ(grown.size(), 2u);
  EXPECT_EQ(grown.back().node_id, "nod_2");
  EXPECT_EQ(cache.file_extractions(), 2);
  // Another text (a retried answer, or a shorter one) is read afresh:
  // nothing of the earlier one stays.
  for (const std::string& other : {"Now " + link(3), std::string("See [Film")}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(cache.files("m1", other), AskFileRef::refs(other));
  }
  EXPECT_EQ(cache.file_extractions(), 4);

  for (int i = 2; i <= 300; ++i) cache.files("m" + std::to_string(i), link(i));
  EXPECT_EQ(cache.file_entries(), 300u);
  const auto last = cache.files("m301", link(301));
  EXPECT_EQ(cache.file_entries(), 0u);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last.front().node_id, "nod_301");
}

TEST(AskMarkdownCache, AGrowingTextFindsWhatTheWholeTextHolds) {
  // Streamed in pieces of every size from 1 to 9 bytes, each step's
  // references are those of the whole text so far.
  const std::string texts[] = {
      "A " + link(1) + " then " + link(2) + " and " + link(1) + " again.",
      "[a label\nover two lines](ostravane://node/s/n1) [web](https://x.org) [bare] text",
      "[Film \u203A cut \\[x\\].mov](<ostravane://node/s/n2>) [Film](ostravane://node/s) "
      "[[nested](ostravane://node/s/n3)] and [c](ostravane://node/s/n4?action=preview)",
      "ünïcödé 日本 [日本 \u203A ファイル.mov](ostravane://node/s/n5) 🙂 "
      "[x](ostravane://node/s/n6)",
      "no links at all, just [brackets] and (parentheses)",
  };
  // With and without the producer's word that the text only grows.
  for (const bool promised : {false, true}) {
    for (const auto& text : texts) {
      for (std::size_t piece = 1; piece <= 9; ++piece) {
        SCOPED_TRACE(text + " by " + std::to_string(piece) + (promised ? ", promised" : ""));
        AskMarkdownCache cache;
        const AskTextLineage lineage = promised ? next_text_lineage() : 0;
        for (std::size_t end = piece;; end += piece) {
          const std::string_view shown(text.data(), std::min(end, text.size()));
          ASSERT_EQ(cache.files("m", shown, lineage), AskFileRef::refs(shown)) << shown;
          if (end >= text.size()) break;
        }
      }
    }
  }
}

TEST(AskMarkdownCache, ATextThatDidNotGrowIsReadAfreshWhateverItsLineage) {
  // Each case: a message streamed under one lineage, then another text
  // under its id (a retried answer, a reloaded or edited one), with the
  // lineage its producer gives it.
  const std::string before = "# Cut\n\nSee " + link(1) + " and more.\n";
  struct Case {
    const char* name;
    std::string after;
    enum { fresh, zero, same } lineage;
  };
  const std::vector<Case> cases = {
      {"as long, a new lineage", "# Cat\n\nSee " + link(2) + " and more.\n", Case::fresh},
      {"longer, a new lineage", "Retried: " + link(3) + "\n\n- a list\n", Case::fresh},
      {"as long, no lineage", "# Cat\n\nSee " + link(2) + " and more.\n", Case::zero},
      {"shorter, the same lineage", "# Cut\n\nSee", Case::same},
  };
  ASSERT_EQ(cases[0].after.size(), before.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AskMarkdownCache cache;
    const AskTextLineage grown = next_text_lineage();
    for (std::size_t end = 1; end <= before.size(); end += 7) {
      cache.blocks("m1", std::string_view(before).substr(0, end), grown);
      cache.files("m1", std::string_view(before).substr(0, end), grown);
    }
    cache.blocks("m1", before, grown);
    ASSERT_EQ(cache.files("m1", before, grown), AskFileRef::refs(before));
    const AskTextLineage lineage = c.lineage == Case::fresh  ? next_text_lineage()
                                   : c.lineage == Case::same ? grown
                                                             : 0;
    AskMarkdownStream whole;
    EXPECT_EQ(cache.blocks("m1", c.after, lineage), whole.blocks(c.after));
    EXPECT_EQ(cache.files("m1", c.after, lineage), AskFileRef::refs(c.after));
    // It grows from there under its own lineage.
    const std::string more = c.after + " " + link(4);
    AskMarkdownStream whole_more;
    EXPECT_EQ(cache.blocks("m1", more, lineage), whole_more.blocks(more));
    EXPECT_EQ(cache.files("m1", more, lineage), AskFileRef::refs(more));
  }
}

TEST(AskMarkdownCache, TwoMessagesWithOneTextShareInlineEntriesOnly) {
  AskMarkdownCache cache;
  const std::string text = "**Same** answer with " + link(7) + ".\n\n- an `item`\n";
  for (const std::string id : {"a", "b"}) {
    for (const auto& block : cache.blocks(id, text)) {
      if (const auto* p = std::get_if<AskBlock::Paragraph>(&block.value))
        cache.inline_text(p->text);
      if (const auto* l = std::get_if<AskBlock::List>(&block.value)) {
        for (const auto& item : l->items) cache.inline_text(item.text);
      }
    }
    cache.files(id, text);
  }
  EXPECT_EQ(cache.inline_entries(), 2u);
  EXPECT_NE(cache.stream("a"), cache.stream("b"));
  EXPECT_EQ(cache.stream("b")->parses(), cache.stream("a")->parses());
  EXPECT_EQ(cache.file_entries(), 2u);
  EXPECT_EQ(cache.file_extractions(), 2);
}

TEST(AskMarkdownCache, LeastRecentlyUsedInlineTextsGoPastTheBound) {
  AskMarkdownCache cache(10);
  const AskInlineText* kept = &cache.inline_text("*aaaa");
  cache.inline_text("bbbb");
  EXPECT_EQ(&cache.inline_text("*aaaa"), kept);  // used again: the newest
  cache.inline_text("cccc");                     // 13 characters: "bbbb" goes
  EXPECT_EQ(cache.inline_entries(), 2u);
  EXPECT_EQ(cache.inline_characters(), 9u);
  EXPECT_EQ(&cache.inline_text("*aaaa"), kept);
  EXPECT_EQ(cache.inline_entries(), 2u);
  // A text longer than the bound is kept alone until the next.
  cache.inline_text(std::string(50, 'x'));
  EXPECT_EQ(cache.inline_entries(), 1u);
  EXPECT_EQ(cache.inline_text("*aaaa").runs.size(), 0u);
  EXPECT_EQ(cache.inline_entries(), 1u);
}

TEST(AskMarkdownCache, RichTextOfEitherAppearanceFromTheKeptRuns) {
  AskMarkdownCache cache;
  const QString light = cache.richText("a `b`", false);
  const QString dark = cache.richText("a `b`", true);
  EXPECT_EQ(cache.inline_entries(), 1u);
  EXPECT_NE(light, dark);  // the fill follows the primary colour
  EXPECT_TRUE(light.contains("monospace"));
}

}  // namespace
}  // namespace ostravane_app
