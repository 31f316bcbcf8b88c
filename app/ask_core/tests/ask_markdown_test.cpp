// Answer Markdown: the block parse by its rules, the stream against a whole
// parse, and the limits that keep hostile answers from crashing the
// application.

#include "ostravane_app/ask_markdown.hpp"

#include <sys/resource.h>

#include <random>
#include <sstream>

#include <gtest/gtest.h>

namespace ostravane_app {
namespace {

using Align = AskTable::Align;

// The short builders H, P, L, Q, C, T and R each wrap one alternative of the block variant, so an
// expected parse can be written as a nested value and compared with == against what the parser
// returns.
AskBlock H(int level, std::string text) { return {AskBlock::Heading{level, std::move(text)}}; }
AskBlock P(std::string text) { return {AskBlock::Paragraph{std::move(text)}}; }
AskBlock L(std::vector<AskListItem> items) { return {AskBlock::List{std::move(items)}}; }
AskBlock Q(std::vector<AskBlock> blocks) { return {AskBlock::Quote{std::move(blocks)}}; }
AskBlock C(std::string language, std::string text) {
  return {AskBlock::Code{std::move(language), std::move(text)}};
}
// Nothing is padded or cut here, so a case has to spell out rows the way the parser leaves them.
// The row "| only |" under two header cells is expected as {"only", ""}, and "| 1 | 2 | 3 |" under
// two as {"1", "2"}.
AskBlock T(std::vector<std::string> header, std::vector<Align> align,
           std::vector<std::vector<std::string>> rows) {
  return {AskTable{std::move(header), std::move(align), std::move(rows)}};
}
AskBlock R() { return {AskBlock::Rule{}}; }
// No number means a bullet, and no checked value means an item without a task box. An unticked box
// is false, which is not the same as no box, so cases pass {} for the number and then the box
// state.
AskListItem I(int depth, std::string text, std::optional<std::string> number = std::nullopt,
              std::optional<bool> checked = std::nullopt) {
  return {depth, std::move(number), checked, std::move(text)};
}

// Declared ahead because the two overloads call each other: a list of blocks prints each block,
// and a quote prints its own list of blocks.
void describe(std::ostream& os, const std::vector<AskBlock>& blocks);

void describe(std::ostream& os, const AskBlock& block) {
  // std::visit needs a call operator for each alternative of the variant, so a new kind of block
  // won't compile here until it has one.
  struct Describe {
    std::ostream& os;
    void operator()(const AskBlock::Heading& h) const {
      os << "H" << h.level << "(" << h.text << ")";
    }
    void operator()(const AskBlock::Paragraph& p) const { os << "P(" << p.text << ")"; }
    void operator()(const AskBlock::List& l) const {
      os << "L[";
      for (const AskListItem& i : l.items) {
        // A missing number or box prints as "-", so it can be told from an empty or false one.
        // I(1, "b", "2.", true) prints as {1,2.,x,b}, and the bullet I(0, "a") as {0,-,-,a}.
        os << "{" << i.depth << "," << i.number.value_or("-") << ","
           << (i.checked ? (*i.checked ? "x" : "o") : "-") << "," << i.text << "}";
      }
      os << "]";
    }
    void operator()(const AskBlock::Quote& q) const {
      os << "Q";
      describe(os, q.blocks);
    }
    void operator()(const AskBlock::Code& c) const {
      os << "C(" << c.language << "|" << c.text << ")";
    }
    void operator()(const AskTable& t) const {
      os << "T(" << t.header.size() << " wide:";
      for (const auto& h : t.header) os << h << ";";
      os << " align";
      // Alignments print as the bare integers of their enumerators, one digit run with no
      // separator, in column order.
      for (Align a : t.align) os << static_cast<int>(a);
      os << " rows:";
      for (const auto& r : t.rows) {
        for (const auto& c : r) os << c << ";";
        os << "/";
      }
      os << ")";
    }
    void operator()(const AskBlock::Rule&) const { os << "R"; }
  };
  std::visit(Describe{os}, block.value);
}

void describe(std::ostream& os, const std::vector<AskBlock>& blocks) {
  os << "[";
  for (const AskBlock& b : blocks) {
    describe(os, b);
    os << " ";
  }
  os << "]";
}

// Used as the message of failed comparisons, so that a mismatch shows the block structure in a
// readable form.
std::string describe(const std::vector<AskBlock>& blocks) {
  std::ostringstream os;
  describe(os, blocks);
  return os.str();
}

// Splits at LF only and keeps a CR as part of its line. The views point into the text, which must
// outlive them. There is one more line than there are LFs: "a\n" gives "a" and "", and an empty
// text gives one empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t lf = text.find('\n'); lf != std::string_view::npos;
       lf = text.find('\n', start)) {
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  // The rest after the last LF is pushed even when it is empty, so a text that ends in LF differs
  // from one that doesn't.
  lines.push_back(text.substr(start));
  return lines;
}

// The whole parse in one go. The stream tests below take its result as the truth that an
// incremental parse has to match.
std::vector<AskBlock> parse(std::string_view text) { return AskBlock::parse(lines_of(text)); }

// Many cases come in pairs that pin a boundary. "Para\n---" is a level 2 heading, while "Para\n- -
// -" is a paragraph and a rule, because spaced dashes don't underline. Nine digits make a list
// number and ten make a paragraph. One space of indent leaves an item at depth 0, two put it at
// depth 1. After a blank line, an indented line continues the item, and an unindented one ends the
// list unless it is an item itself.
TEST(AskBlockParse, TextsAndTheBlocksTheyGive) {
  const struct {
    const char* name;
    const char* text;
    // The complete result in order, so a block too many fails the case as much as a wrong one
    // does.
    std::vector<AskBlock> blocks;
  } cases[] = {
      {"nothing", "", {}},
      {"blank lines only", "\n  \n\t\n", {}},
      // headings
      {"trailing #", "## Title ##", {H(2, "Title")}},
      {"a word followed by #", "# C#", {H(1, "C")}},
      {"# alone", "#", {H(1, "")}},
      {"#x", "#x", {P("#x")}},
      {"seven #", "####### x", {P("####### x")}},
      // setext and rules
      {"a setext underline", "Para\n---", {H(2, "Para")}},
      {"a setext = under the last of two lines", "One\nTwo\n==", {P("One"), H(1, "Two")}},
      {"a rule with nothing pending", "---", {R()}},
      {"- - - after a paragraph", "Para\n- - -", {P("Para"), R()}},
      {"*** after a paragraph", "Para\n***", {P("Para"), R()}},
      {"= alone", "=", {P("=")}},
      // code fences
      {"an unclosed fence, and the language",
       "``` swift \nlet a = 1\n\n  b",
       {C("swift", "let a = 1\n\n  b")}},
      {"four backquotes close three", "```\ncode\n````\nafter", {C("", "code"), P("after")}},
      {"~~~ does not close a backquote fence", "```\na\n~~~\nb\n```", {C("", "a\n~~~\nb")}},
      {"indentation kept in code",
       "Intro\n~~~py\n    x = 1\n\tend  \n~~~",
       {P("Intro"), C("py", "    x = 1\n\tend  ")}},
      // tables
      {"two header cells over - and :-:, a row of three",
       "| a | b |\n|---|:-:|\n| 1 | 2 | 3 |",
       {T({"a", "b"}, {Align::leading, Align::center}, {{"1", "2"}})}},
      {"a one-cell row, padded",
       "| a | b |\n| --- | ---: |\n| only |",
       {T({"a", "b"}, {Align::leading, Align::trailing}, {{"only", ""}})}},
      {"three header cells over two alignments",
       "a | b | c\n:-- | --:\n1 | 2 | 3",
       {T({"a", "b", "c"}, {Align::leading, Align::trailing, Align::leading}, {{"1", "2", "3"}})}},
      {"a code span holding |",
       "| code | x |\n|---|---|\n| `a|b` | y |",
       {T({"code", "x"}, {Align::leading, Align::leading}, {{"`a|b`", "y"}})}},
      {"\\|", "| a\\|b | c |\n|---|---|", {T({"a|b", "c"}, {Align::leading, Align::leading}, {})}},
      {"a row with | over dashes without |", "a | b\n---", {H(2, "a | b")}},
      {"the first line without | ends the table",
       "|a|\n|-|\n|1|\nafter",
       {T({"a"}, {Align::leading}, {{"1"}}), P("after")}},
      {"a space within an alignment cell", "| a | b |\n|- -|---|", {P("| a | b |\n|- -|---|")}},
      // lists
      {"task boxes",
       "- [ ] todo\n- [x] done\n* [X] Done\n+ [ ]",
       {L({I(0, "todo", {}, false), I(0, "done", {}, true), I(0, "Done", {}, true), I(0, "[ ]")})}},
      {") numbers", "1) one\n22. two", {L({I(0, "one", "1."), I(0, "two", "22.")})}},
      {"ten digits", "1234567890. x", {P("1234567890. x")}},
      {"nine digits", "123456789. x", {L({I(0, "x", "123456789.")})}},
      {"depths by indent",
       "- a\n  - b\n    - c\n- d",
       {L({I(0, "a"), I(1, "b"), I(2, "c"), I(0, "d")})}},
      {"an item indented by 1 stays at 0", "- a\n - b", {L({I(0, "a"), I(0, "b")})}},
      {"a tab counts as four spaces", "- a\n  - b\n\t- c", {L({I(0, "a"), I(1, "b"), I(2, "c")})}},
      {"continuation lines after LF and after LF LF",
       "- a\ncontinued\n\n  after blank",
       {L({I(0, "a\ncontinued\n\nafter blank")})}},
      {"an unindented line after a blank ends the list",
       "- a\n\nPara",
       {L({I(0, "a")}), P("Para")}},
      {"a blank line, then an item, continues it", "- a\n\n- b", {L({I(0, "a"), I(0, "b")})}},
      {"a heading under an item ends the list", "- a\n# H", {L({I(0, "a")}), H(1, "H")}},
      {"a fence under an item ends the list, at any indent",
       "- a\n  ```\n  x",
       {L({I(0, "a")}), C("", "  x")}},
      {"a bullet whose rest is a rule is a rule", "* * *", {R()}},
      {"four-space lines after a blank are paragraph text",
       "Para\n\n    indented\n    more",
       {P("Para"), P("indented\nmore")}},
      // quotes
      {"quotes, nested", "> a\n> > b\n>c\nafter", {Q({P("a"), Q({P("b")}), P("c")}), P("after")}},
      {"a blank line ends a quote", "> a\n\n> b", {Q({P("a")}), Q({P("b")})}},
      // white space
      {"Unicode space separators are trimmed, line breaks are not white space",
       "\u3000Para\u00A0\n\u2003text",
       {P("Para\ntext")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<AskBlock> blocks = parse(c.text);
    // The trace names the case and the message shows what was parsed. EXPECT rather than ASSERT
    // lets the remaining cases run after a mismatch.
    EXPECT_EQ(blocks, c.blocks) << describe(blocks);
  }
}

TEST(AskBlockParse, LineTests) {
  // The indent before the marker and the space after the text are both dropped, so the depth has
  // to come from indent() instead.
  EXPECT_EQ(AskListItem::marker("  - x "), (AskListItem::Marker{std::nullopt, "x"}));
  // A number written with ")" is stored with ".", so "3)" and "3." give equal items.
  EXPECT_EQ(AskListItem::marker("3) x"), (AskListItem::Marker{"3.", "x"}));
  // A marker needs a space and some text after it. Bare "-" and "1." are no items, and neither is
  // "1.x", where the space is missing.
  EXPECT_EQ(AskListItem::marker("-"), std::nullopt);
  EXPECT_EQ(AskListItem::marker("1."), std::nullopt);
  EXPECT_EQ(AskListItem::marker("1.x"), std::nullopt);
  // This would also read as a bullet with the text "- -", but the rule wins. The block parse
  // relies on the same order for "* * *".
  EXPECT_EQ(AskListItem::marker("- - -"), std::nullopt);
  // One space, a tab and one space make 1 + 4 + 1 = 6. The tab adds a fixed four columns;
  // advancing to the next multiple of four would give 5.
  EXPECT_EQ(AskListItem::indent(" \t x"), 6);
  // The outer | is optional on either side, and a backslash with nothing to escape after it stays
  // in the cell.
  EXPECT_EQ(AskTable::cells("| a | b \\"), (std::vector<std::string>{"a", "b \\"}));
  EXPECT_EQ(AskTable::cells("|"), (std::vector<std::string>{""}));
  // An escaped | neither splits a cell nor closes the row, even at the end of the line, so the
  // whole line is one cell.
  EXPECT_EQ(AskTable::cells("a \\| b \\|"), (std::vector<std::string>{"a | b |"}));
  EXPECT_EQ(AskTable::alignments("|:--|"), (std::vector<Align>{Align::leading}));
  // Colons alone are no alignment, since a cell needs a dash, and one bad cell rejects the whole
  // line.
  EXPECT_EQ(AskTable::alignments("--- | :::"), std::nullopt);
  // Without a | the line is no alignment row, which leaves it free to be a rule or a setext
  // underline. That is why "a | b" over "---" comes out as a heading.
  EXPECT_EQ(AskTable::alignments("---"), std::nullopt);
  EXPECT_TRUE(AskBlock::is_rule(" _ _ _ "));
  // Spaces may stand between the characters of a rule, but tabs may not, and at least three of the
  // characters are needed.
  EXPECT_FALSE(AskBlock::is_rule("-\t-\t-"));
  EXPECT_FALSE(AskBlock::is_rule("--"));
}

// Ordinary answers: paragraphs, nested lists with continuations, fences
// with blank lines inside, tables, quotes, headings.
std::string corpus() {
  // The last lines hold characters of two and three bytes, so a prefix cut at any byte can end
  // within a character. The row with `a|b` has two cells under three headers and needs padding,
  // and the loose "continued after a blank" line tests an item that spans a blank line.
  return "Here is what I found in **Harbor Doc**.\n"
         "It spans two lines.\n"
         "\n"
         "## Interviews\n"
         "\n"
         "- [Harbor Doc \u203A Interviews/lena.mov](ostravane://node/spc_7/nod_1), 2:14\n"
         "  - mentions the harbour at night\n"
         "    and the ferry\n"
         "\n"
         "  continued after a blank\n"
         "- second take\n"
         "\n"
         "1. first\n"
         "2) second\n"
         "\n"
         "```json\n"
         "{\"a\": 1}\n"
         "\n"
         "  {\"b\": 2}\n"
         "```\n"
         "\n"
         "| File | Size | When |\n"
         "|:-----|-----:|:----:|\n"
         "| lena.mov | 1.2 GB | Tuesday |\n"
         "| `a|b` | 3 KB |\n"
         "\n"
         "> A quote\n"
         "> > nested\n"
         "\n"
         "Summary\n"
         "-------\n"
         "\n"
         "---\n"
         "\n"
         "Last paragraph, with \u00E9 and \u6E2F\u53E3.\n";
}

TEST(AskMarkdownStreamTest, StreamingGivesTheBlocksOfAWholeParseAtEveryStep) {
  const std::string text = corpus();
  {
    SCOPED_TRACE("one character at a time");
    AskMarkdownStream stream;
    // Each step adds one byte and reads the whole prefix again, beginning with the empty text.
    // Every place where a construct is only half there is visited, such as "``" before it becomes
    // a fence.
    for (std::size_t n = 0; n <= text.size(); ++n) {
      const std::string_view prefix(text.data(), n);
      const std::vector<AskBlock>& streamed = stream.blocks(prefix);
      // ASSERT stops at the first differing prefix, because later prefixes would mostly repeat the
      // same mismatch.
      ASSERT_EQ(streamed, parse(prefix)) << n << ": " << describe(streamed);
    }
    // A stream that parsed everything anew at each step would pass the loop as well. A head that
    // isn't empty shows that part of the text was really settled on the way.
    EXPECT_FALSE(stream.head().empty());
    EXPECT_TRUE(text.starts_with(stream.head()));
  }
  {
    SCOPED_TRACE("pieces of random length");
    // The fixed seed makes a failing round repeat when the test runs again.
    std::mt19937 random(20260105);
    for (int round = 0; round < 5; ++round) {
      AskMarkdownStream stream;
      std::size_t n = 0;
      while (n < text.size()) {
        // Each piece has at least one byte, so the loop ends, and the last piece is cut to what is
        // left of the text.
        n = std::min(text.size(), n + std::uniform_int_distribution<std::size_t>(1, 40)(random));
        const std::string_view prefix(text.data(), n);
        ASSERT_EQ(stream.blocks(prefix), parse(prefix)) << round << " at " << n;
      }
    }
  }
  {
    SCOPED_TRACE("CR LF");
    std::string crlf;
    for (char c : text) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    AskMarkdownStream stream;
    // The blocks must equal those of the LF text, so no CR may be left in them, while last_text()
    // still gives back the raw bytes with each CR.
    EXPECT_EQ(stream.blocks(crlf), parse(text));
    EXPECT_EQ(stream.last_text(), crlf);
  }
}

TEST(AskMarkdownStreamTest, ALineageIsTrustedOnlyForTheTextsOfIt) {
  std::string crlf;
  for (char c : corpus()) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // Drops the CR of each CR LF pair. A CR at the very end of a prefix has no LF yet and stays, so
  // at that step the stream too has to treat it as part of the line.
  const auto lf = [](std::string_view raw) {
    std::string out(raw);
    for (std::size_t at; (at = out.find("\r\n")) != std::string::npos;) out.erase(at, 1);
    return out;
  };
  {
    SCOPED_TRACE("grown one character at a time, CR LF split between pieces");
    AskMarkdownStream stream;
    const AskTextLineage lineage = next_text_lineage();
    // Every second step at a line end stops between CR and LF, so the stream has to take back a CR
    // it has already seen once the LF arrives.
    for (std::size_t n = 0; n <= crlf.size(); ++n) {
      const std::string_view prefix(crlf.data(), n);
      ASSERT_EQ(stream.blocks(prefix, lineage), parse(lf(prefix))) << n;
    }
    EXPECT_EQ(stream.last_text(), crlf);
  }
  // Texts that did not grow from the last one, each after a stream that
  // read "Intro\n\nSecond para\n" with lineage `grown` (its head is
  // "Intro\n\n"): each is read afresh.
  const std::string before = "Intro\n\nSecond para\n";
  struct Case {
    const char* name;
    std::string text;
    bool same_lineage;  // else a new one
    // Takes precedence over same_lineage: with it set, lineage 0 is passed.
    bool zero;          // no lineage at all
  };
  // "Other\n\nSecond para\n" has as many bytes as the text before it, so comparing lengths can't
  // reveal the replacement. The last case breaks the growth the other way, by getting shorter
  // under an unchanged lineage.
  const std::vector<Case> cases = {
      {"replaced, as long, new lineage", "Other\n\nSecond para\n", false, false},
      {"replaced, longer, new lineage", "Retried answer\n\nwith more text\n", false, false},
      {"replaced, without a lineage", "Other\n\nSecond para\n", false, true},
      {"shorter, same lineage", "Intro\n\nSec", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AskMarkdownStream stream;
    const AskTextLineage grown = next_text_lineage();
    // Two calls are needed to set up the state: the head moves past the blank line only once
    // "Second para" is closed by its LF.
    stream.blocks("Intro\n\nSecond", grown);
    stream.blocks(before, grown);
    ASSERT_EQ(stream.head(), "Intro\n\n");
    const AskTextLineage lineage = c.zero ? 0 : c.same_lineage ? grown : next_text_lineage();
    EXPECT_EQ(stream.blocks(c.text, lineage), parse(c.text));
    EXPECT_EQ(stream.last_text(), c.text);
    // A restart is counted only when the new text doesn't begin with the head. "Intro\n\nSec"
    // still does, so it expects 0, and the three replaced texts expect 1.
    EXPECT_EQ(stream.restarts(), c.text.starts_with("Intro\n\n") ? 0 : 1);
    // And it grows again from there under that lineage.
    const std::string more = c.text + "\n- item";
    EXPECT_EQ(stream.blocks(more, lineage), parse(more));
  }
  {
    SCOPED_TRACE("a lineage seen before another one's text");
    AskMarkdownStream stream;
    const AskTextLineage first = next_text_lineage();
    const AskTextLineage second = next_text_lineage();
    EXPECT_NE(first, second);
    stream.blocks("One\n\nTwo", first);
    stream.blocks("Else", second);
    // This text extends the first one of its lineage, but the stream has read "Else" in between.
    // What it holds belongs to the second lineage, so taking the growth on trust would join the
    // wrong texts.
    EXPECT_EQ(stream.blocks("One\n\nTwo and three", first), parse("One\n\nTwo and three"));
  }
}

TEST(AskMarkdownStreamTest, TheHeadGrowsOnlyAtAStableEnd) {
  AskMarkdownStream stream;
  EXPECT_EQ(stream.parses(), 0);
  EXPECT_EQ(stream.blocks("First para.\n\nSecond"),
            (std::vector<AskBlock>{P("First para."), P("Second")}));
  // The blank line alone doesn't settle the paragraph before it. Until the next line ends, its
  // kind can still change: "-" is plain text, but "- b" is an item that would carry a list on
  // across the blank.
  EXPECT_EQ(stream.head(), "");
  stream.blocks("First para.\n\nSecond line");
  EXPECT_EQ(stream.head(), "");
  stream.blocks("First para.\n\nSecond line\n");
  // With the LF the second line is final, so the head moves to just before it. That line itself
  // stays outside, since more lines may join its paragraph.
  EXPECT_EQ(stream.head(), "First para.\n\n");
  EXPECT_EQ(stream.head_blocks(), (std::vector<AskBlock>{P("First para.")}));
  // Counts the blocks that belong to the head, here the first paragraph alone.
  EXPECT_EQ(stream.settled(), 1u);

  // The same text again parses nothing.
  const std::int64_t parses = stream.parses();
  EXPECT_EQ(stream.blocks("First para.\n\nSecond line\n"),
            (std::vector<AskBlock>{P("First para."), P("Second line")}));
  EXPECT_EQ(stream.parses(), parses);

  // A text changed after the head keeps it and its settled blocks.
  EXPECT_EQ(stream.blocks("First para.\n\nOther line\n"),
            (std::vector<AskBlock>{P("First para."), P("Other line")}));
  EXPECT_EQ(stream.settled(), 1u);
  // Only losing the head counts as a restart. Changing the text behind it parses that tail again
  // and leaves the count alone.
  EXPECT_EQ(stream.restarts(), 0);

  // A retried answer no longer begins with the head.
  EXPECT_EQ(stream.blocks("Another"), (std::vector<AskBlock>{P("Another")}));
  EXPECT_EQ(stream.head(), "");
  EXPECT_EQ(stream.last_blocks(), (std::vector<AskBlock>{P("Another")}));
  EXPECT_EQ(stream.settled(), 0u);
  EXPECT_EQ(stream.restarts(), 1);

  // A fence after a blank line is a stable end; blank lines within it are
  // not.
  AskMarkdownStream fenced;
  // The opening fence line settles "Intro", but the head stops there. The fence is still open, and
  // its inner blank line is code.
  fenced.blocks("Intro\n\n```\na\n\nb\n");
  EXPECT_EQ(fenced.head(), "Intro\n\n");
  // An item after a blank line continues the list.
  AskMarkdownStream listed;
  // Even the blank line after the second item settles nothing, as a third item or an indented line
  // could still belong to the list.
  listed.blocks("- a\n\n- b\n\n");
  EXPECT_EQ(listed.head(), "");
}

// Walks down while a level consists of exactly one block and that block is a quote, and counts the
// levels passed. The walk is a loop, so its stack use doesn't grow with the depth. innermost
// receives the first block of the level where it stopped, or null if that level is empty; it
// points into blocks and is valid only as long as they are.
int quote_depth(const std::vector<AskBlock>& blocks, const AskBlock** innermost) {
  int depth = 0;
  const std::vector<AskBlock>* level = &blocks;
  for (;;) {
    if (level->size() != 1) break;
    const auto* quote = std::get_if<AskBlock::Quote>(&level->front().value);
    if (quote == nullptr) break;
    ++depth;
    level = &quote->blocks;
  }
  *innermost = level->empty() ? nullptr : &level->front();
  return depth;
}

TEST(AskBlockLimits, DeepQuotesNestAtMost32Levels) {
  // Parsing one level per ">" by recursion would go 100,000 calls deep and could exhaust the
  // stack.
  const std::string line(100000, '>');
  const std::vector<AskBlock> blocks = parse(line);
  const AskBlock* innermost = nullptr;
  EXPECT_EQ(quote_depth(blocks, &innermost), AskBlock::kMaxQuoteDepth);
  ASSERT_NE(innermost, nullptr);
  // The markers past the limit are kept as plain text. With a limit of 32, the innermost paragraph
  // holds the other 99,968 characters.
  EXPECT_EQ(*innermost, P(std::string(100000 - AskBlock::kMaxQuoteDepth, '>')));

  std::string growing;
  // Line i carries i markers, so the text has about 50 million of them. Handling each marker at
  // its full depth would be far too slow as well as too deep.
  for (int i = 1; i <= 10000; ++i) {
    growing += std::string(static_cast<std::size_t>(i), '>') + " line\n";
  }
  const std::vector<AskBlock> deep = parse(growing);
  EXPECT_EQ(deep.size(), 1U);
  // The outer quote holds the paragraph "line" and then a nested quote. Those are two blocks, so
  // the walk stops after one level although the nesting goes on.
  EXPECT_EQ(quote_depth(deep, &innermost), 1);
}

// The peak resident size of the process so far, in kilobytes on Linux. It doesn't fall when memory
// is freed, so a difference of two readings shows only growth beyond the earlier peak.
long max_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(AskBlockLimits, AWideHeaderGivesA64ColumnTable) {
  constexpr int kCells = 50000;
  std::string text;
  for (int i = 0; i < kCells; ++i) text += "|h";
  text += "|\n";
  for (int i = 0; i < kCells; ++i) text += "|-";
  text += "|\n";
  // Each row has a single cell, so all of its other columns come from padding to the width of the
  // header.
  for (int i = 0; i < kCells; ++i) text += "|x|\n";
  // Read after the text is built, so that the input itself isn't charged to the parse.
  const long before = max_rss_kb();
  const std::vector<AskBlock> blocks = parse(text);
  // Padded to 50,000 columns the rows would hold 2.5 billion cells.
  EXPECT_LT(max_rss_kb() - before, 1024L * 1024L);  // KB: 1 GB
  ASSERT_EQ(blocks.size(), 1U);
  const auto* table = std::get_if<AskTable>(&blocks[0].value);
  ASSERT_NE(table, nullptr);
  // The header is cut to the limit first, and the rows are padded to that width. At 64 columns
  // that makes 3.2 million cells.
  EXPECT_EQ(table->header.size(), AskTable::kMaxColumns);
  EXPECT_EQ(table->align.size(), AskTable::kMaxColumns);
  ASSERT_EQ(table->rows.size(), static_cast<std::size_t>(kCells));
  // ASSERT, so that a wrong width is reported once and not for 50,000 rows.
  for (const auto& row : table->rows) ASSERT_EQ(row.size(), AskTable::kMaxColumns);
  EXPECT_EQ(table->rows[0][0], "x");
}

}  // namespace
}  // namespace ostravane_app
