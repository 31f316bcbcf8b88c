#pragma once
// An answer's Markdown as blocks: headings, paragraphs, lists, quotes, code,
// tables and rules, by a small fixed rule set (whatever it does not
// recognise is paragraph text). Inline Markdown within a block's text is
// left as written, for the views. AskMarkdownStream parses a streamed
// answer again only from where its blocks can still change. Main thread.
//
// White space is the space, the tab and the other Unicode space separators,
// never a line break; trimmed means without white space at either end. A
// fence line is one whose trimmed text begins with "```" or "~~~".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostravane_app {

// One item of a list.
struct AskListItem {
  int depth = 0;                      // 0 for the outermost level
  std::optional<std::string> number;  // an ordered item's digits and "."
  std::optional<bool> checked;        // a task box: false empty, true ticked
  std::string text;                   // with its continuation lines

  bool operator==(const AskListItem&) const = default;

  // What an item line starts with: a bullet (no number) or a number, and
  // the item's text; none for a line that is no item.
  struct Marker {
    std::optional<std::string> number;
    std::string text;
    bool operator==(const Marker&) const = default;
  };
  static std::optional<Marker> marker(std::string_view line);
  // The leading spaces and tabs, a tab counting four.
  static int indent(std::string_view line);

  // The items of the list that starts at `lines[from]` (an item line), and
  // the index of the line where it ended.
  struct Parsed {
    std::vector<AskListItem> items;
    std::size_t end = 0;
  };
  static Parsed parse_list(const std::vector<std::string_view>& lines, std::size_t from);
};

// A table: the header, the alignments and every row all of one width, at
// most kMaxColumns.
struct AskTable {
  enum class Align { leading, center, trailing };
  // Cells past this are dropped, as a row's extra cells are.
  static constexpr std::size_t kMaxColumns = 64;

  std::vector<std::string> header;
  std::vector<Align> align;
  std::vector<std::vector<std::string>> rows;

  bool operator==(const AskTable&) const = default;

  // The cells of a row, trimmed ("\|" is a "|" within a cell, a "|" in a
  // code span stays); at least one.
  static std::vector<std::string> cells(std::string_view row);
  // The alignments of an alignment row ("|---|:-:|"), none for another line.
  static std::optional<std::vector<Align>> alignments(std::string_view line);
};

struct AskBlock {
  struct Heading {
    int level = 1;  // 1 to 6
    std::string text;
    bool operator==(const Heading&) const = default;
  };
  struct Paragraph {
    std::string text;  // its lines, trimmed, joined with LF
    bool operator==(const Paragraph&) const = default;
  };
  struct List {
    std::vector<AskListItem> items;
    bool operator==(const List&) const = default;
  };
  struct Quote {
    std::vector<AskBlock> blocks;  // the quoted lines parsed again
    bool operator==(const Quote& other) const;
  };
  struct Code {
    std::string language;  // may be empty
    std::string text;      // the lines between the fences, as written, joined with LF
    bool operator==(const Code&) const = default;
  };
  struct Rule {
    bool operator==(const Rule&) const = default;
  };

  std::variant<Heading, Paragraph, List, Quote, Code, AskTable, Rule> value;

  bool operator==(const AskBlock&) const = default;

  // Quotes nest this deep at most: at the last level lines are read
  // without the quote rule, deeper ">" staying in their text.
  static constexpr int kMaxQuoteDepth = 32;

  // The blocks of `lines` (texts without line breaks).
  static std::vector<AskBlock> parse(const std::vector<std::string_view>& lines);
  // The heading a line is ("# Title", up to six "#"), none for another.
  static std::optional<AskBlock> heading(std::string_view line);
  // Whether a line is a rule: three or more of one of "-", "*" and "_",
  // spaces between them allowed.
  static bool is_rule(std::string_view line);
};

inline bool AskBlock::Quote::operator==(const Quote& other) const { return blocks == other.blocks; }

// A text's producer's word that the text only grew: every text it hands
// with one lineage begins with each shorter one it handed with that
// lineage. 0 promises nothing. A producer takes a new lineage whenever a
// text changes in any other way than by an append.
using AskTextLineage = std::uint64_t;
// A lineage no one has taken yet in this process (never 0; any thread).
AskTextLineage next_text_lineage();

// The blocks of one streamed answer. The settled head of the text (pieces
// that end before a line starting a new top-level block) is parsed once;
// each update parses only the rest. A text that no longer begins with the
// head starts over. CR LF reads as LF.
class AskMarkdownStream {
 public:
  // The blocks of the answer's whole current text (valid until the next
  // update). A text of the lineage of the previous update's text, and not
  // shorter, is taken as grown from it without comparing the two; any
  // other text is compared with the previous one.
  const std::vector<AskBlock>& blocks(std::string_view text, AskTextLineage lineage = 0);

  // The settled prefix of the (LF) text, and its blocks.
  const std::string& head() const { return head_; }
  std::vector<AskBlock> head_blocks() const;
  // The previous update's text and result.
  const std::string& last_text() const { return last_text_; }
  const std::vector<AskBlock>& last_blocks() const { return blocks_; }
  // The block parses run so far (0: never updated).
  std::int64_t parses() const { return parses_; }
  // How many leading blocks are the head's. They stay as they are, and
  // only more join them, until the head is dropped.
  std::size_t settled() const { return head_count_; }
  // How many times the head was dropped (a text that no longer began with
  // it): the settled blocks before that are no longer the ones returned.
  std::int64_t restarts() const { return restarts_; }

 private:
  std::string head_;
  std::string last_text_;
  std::string text_;  // last_text_ with CR LF read as LF
  // The head's blocks, then the rest's.
  std::vector<AskBlock> blocks_;
  std::size_t head_count_ = 0;
  std::int64_t parses_ = 0;
  std::int64_t restarts_ = 0;
  AskTextLineage lineage_ = 0;  // last_text_'s
};

}  // namespace ostravane_app
