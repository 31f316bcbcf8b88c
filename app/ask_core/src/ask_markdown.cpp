/*
 * Parses Markdown into a list of blocks and keeps that list up to date while a text grows. Parser
 * goes line by line: a line that starts no other block waits in pending_ until a flush makes it
 * part of a paragraph, while headings, lists and table cells are read by static functions of their
 * types. AskMarkdownStream divides its text into a settled head, whose blocks are kept, and a
 * tail, which is parsed anew when the text changes. For that, a cut by stable_end() has to fall
 * where Parser starts a new block, so the two sets of rules must change together.
 */
#include "ostravane_app/ask_markdown.hpp"

#include <algorithm>
#include <atomic>

#include "ask_text.hpp"

namespace ostravane_app {

namespace {

using ask_text::trim_blank;

bool is_fence(std::string_view line) {
  const std::string_view t = trim_blank(line);
  return t.starts_with("```") || t.starts_with("~~~");
}

bool is_blank_line(std::string_view line) { return trim_blank(line).empty(); }

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from,
                       std::size_t to) {
  std::size_t size = 0;
  for (std::size_t i = from; i < to; ++i) size += lines[i].size() + 1;
  std::string text;
  text.reserve(size);
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) text += '\n';
    text += lines[i];
  }
  return text;
}

bool all_of_char(std::string_view t, char c) {
  return std::all_of(t.begin(), t.end(), [c](char x) { return x == c; });
}

// A rule line by the trimmed line's characters, spaces removed.
bool rule_text(std::string_view t) {
  char first = 0;
  std::size_t count = 0;
  // The first mark fixes the character: "* * *" and "---" are rules, "--" is too short and "-*-"
  // is mixed.
  for (char c : t) {
    if (c == ' ') continue;
    if (count == 0) {
      if (c != '-' && c != '*' && c != '_') return false;
      first = c;
    } else if (c != first) {
      return false;
    }
    ++count;
  }
  return count >= 3;
}

// One Parser serves one run, as run() moves the blocks out. The lines are views, also in pending_,
// so the text behind them must live until run() returns.
class Parser {
 public:
  explicit Parser(int depth) : depth_(depth) {}

  std::vector<AskBlock> run(const std::vector<std::string_view>& lines) {
    std::size_t i = 0;
    while (i < lines.size()) {
      // Each branch of step() returns an index beyond i; a new branch must do so too, or this loop
      // would not end.
      i = step(lines, i);
    }
    flush();
    return std::move(blocks_);
  }

 private:
  // Has to run before another block is pushed, or the waiting paragraph would land after it. With
  // nothing pending it adds nothing.
  void flush() {
    if (pending_.empty()) return;
    std::string text;
    for (std::size_t k = 0; k < pending_.size(); ++k) {
      if (k > 0) text += '\n';
      text += pending_[k];
    }
    pending_.clear();
    blocks_.push_back({AskBlock::Paragraph{std::move(text)}});
  }

  // Reads the block at lines[i]; returns the index after what it read.
  std::size_t step(const std::vector<std::string_view>& lines, std::size_t i) {
    const std::string_view line = lines[i];
    const std::string_view t = trim_blank(line);
    if (t.empty()) {
      flush();
      return i + 1;
    }
    if (t.starts_with("```") || t.starts_with("~~~")) {
      flush();
      // Only a line that begins with these same three characters closes the code. Without one the
      // code runs to the last line, so a block that is still arriving already shows as code.
      const std::string_view fence = t.substr(0, 3);
      std::string language(trim_blank(t.substr(3)));
      std::size_t end = i + 1;
      while (end < lines.size() && !trim_blank(lines[end]).starts_with(fence)) ++end;
      blocks_.push_back({AskBlock::Code{std::move(language), join_lines(lines, i + 1, end)}});
      return end < lines.size() ? end + 1 : end;
    }
    if (std::optional<AskBlock> h = AskBlock::heading(line)) {
      flush();
      blocks_.push_back(*std::move(h));
      return i + 1;
    }
    // Tested before the rule: "---" under a pending line makes that line a level 2 heading, and is
    // a rule elsewhere. Pending lines above it are flushed first as their own paragraph. A single
    // = or - is too short to underline.
    if (!pending_.empty() && t.size() >= 2 && (all_of_char(t, '=') || all_of_char(t, '-'))) {
      std::string text(pending_.back());
      pending_.pop_back();
      flush();
      blocks_.push_back({AskBlock::Heading{t.front() == '=' ? 1 : 2, std::move(text)}});
      return i + 1;
    }
    if (rule_text(t)) {
      flush();
      blocks_.push_back({AskBlock::Rule{}});
      return i + 1;
    }
    if (line.find('|') != std::string_view::npos && i + 1 < lines.size()) {
      if (auto align = AskTable::alignments(lines[i + 1])) {
        std::vector<std::string> header = AskTable::cells(line);
        const std::size_t h = header.size();
        const std::size_t a = align->size();
        // The counts may differ by one, so three header cells over two or four alignment cells
        // still make a table. With a wider gap the line goes on to the tests below.
        if (h == a || h == a + 1 || a == h + 1) {
          flush();
          return table(lines, i, std::move(header), *std::move(align));
        }
      }
    }
    // The limit bounds the recursion. At that depth the line goes on as paragraph text with its >
    // kept.
    if (t.starts_with('>') && depth_ < AskBlock::kMaxQuoteDepth) {
      flush();
      std::vector<std::string_view> quoted;
      std::size_t end = i;
      for (; end < lines.size(); ++end) {
        std::string_view q = trim_blank(lines[end]);
        if (!q.starts_with('>')) break;
        // One > and at most one space are removed per level, so "> > a" leaves "> a" for the inner
        // parser.
        q.remove_prefix(1);
        if (q.starts_with(' ')) q.remove_prefix(1);
        quoted.push_back(q);
      }
      blocks_.push_back({AskBlock::Quote{Parser(depth_ + 1).run(quoted)}});
      return end;
    }
    if (AskListItem::marker(line)) {
      flush();
      AskListItem::Parsed list = AskListItem::parse_list(lines, i);
      blocks_.push_back({AskBlock::List{std::move(list.items)}});
      return list.end;
    }
    pending_.push_back(t);
    return i + 1;
  }

  std::size_t table(const std::vector<std::string_view>& lines, std::size_t i,
                    std::vector<std::string> header, std::vector<AskTable::Align> align) {
    // Header, alignments and rows are all brought to this width: short ones are filled up and long
    // ones cut. Three header cells over two alignments give 3, with the third column leading.
    const std::size_t width =
        std::min(std::max(header.size(), align.size()), AskTable::kMaxColumns);
    AskTable table;
    header.resize(width);
    align.resize(width, AskTable::Align::leading);
    table.header = std::move(header);
    table.align = std::move(align);
    // The rows start after the header and the alignment line, and the first line without a | ends
    // them.
    std::size_t end = i + 2;
    for (; end < lines.size(); ++end) {
      const std::string_view row = lines[end];
      if (row.find('|') == std::string_view::npos || trim_blank(row).empty()) break;
      std::vector<std::string> cells = AskTable::cells(row);
      cells.resize(width);
      table.rows.push_back(std::move(cells));
    }
    blocks_.push_back({std::move(table)});
    return end;
  }

  int depth_;
  std::vector<AskBlock> blocks_;
  std::vector<std::string_view> pending_;
};

// The text of an item line after its bullet or number, none for a line
// that is no item.
std::optional<AskListItem::Marker> read_marker(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  if (at >= line.size()) return std::nullopt;
  const char first = line[at];
  if (first == '-' || first == '*' || first == '+') {
    // The space is required, so "-x" and "*bold*" stay text.
    if (at + 1 >= line.size() || line[at + 1] != ' ') return std::nullopt;
    // Without this test "* * *" would be an item with the text "* *".
    if (rule_text(trim_blank(line.substr(at)))) return std::nullopt;
    return AskListItem::Marker{std::nullopt, std::string(trim_blank(line.substr(at + 2)))};
  }
  std::size_t digits = 0;
  while (at + digits < line.size() && line[at + digits] >= '0' && line[at + digits] <= '9') {
    ++digits;
  }
  if (digits == 0 || digits > 9) return std::nullopt;
  const std::size_t delimiter = at + digits;
  if (delimiter + 1 >= line.size()) return std::nullopt;
  if ((line[delimiter] != '.' && line[delimiter] != ')') || line[delimiter + 1] != ' ') {
    return std::nullopt;
  }
  // Both delimiters come out as a dot: "3) x" gives the number "3." and the text "x".
  return AskListItem::Marker{std::string(line.substr(at, digits)) + ".",
                             std::string(trim_blank(line.substr(delimiter + 2)))};
}

}  // namespace

std::optional<AskListItem::Marker> AskListItem::marker(std::string_view line) {
  return read_marker(line);
}

// A tab counts as four wherever it stands, not as a step to the next tab stop.
int AskListItem::indent(std::string_view line) {
  int width = 0;
  for (char c : line) {
    if (c == ' ') {
      width += 1;
    } else if (c == '\t') {
      width += 4;
    } else {
      break;
    }
  }
  return width;
}

// lines[from] should be an item, which step() makes sure of. The end returned is the first line
// the list did not take, and that may be a blank one.
AskListItem::Parsed AskListItem::parse_list(const std::vector<std::string_view>& lines,
                                            std::size_t from) {
  Parsed list;
  // The indents of the open levels, outermost first; the size of the stack gives an item's depth.
  std::vector<int> open;
  std::size_t i = from;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    if (std::optional<Marker> m = marker(line)) {
      const int w = indent(line);
      while (!open.empty() && w < open.back() - 1) open.pop_back();
      // Two or more columns further in opens a level, while one column either way is still a
      // sibling. Indents 0, 2, 4, 2 give the depths 0, 1, 2, 1.
      if (open.empty() || w >= open.back() + 2) {
        open.push_back(w);
      } else {
        // A sibling further left lowers its level: after 0 and 2, an indent of 1 makes the level
        // 1, so that an indent of 3 then nests below it.
        open.back() = std::min(w, open.back());
      }
      AskListItem item;
      item.depth = static_cast<int>(open.size()) - 1;
      item.number = std::move(m->number);
      std::string_view text = m->text;
      for (const auto& [box, value] : {std::pair{"[ ] ", false}, {"[x] ", true}, {"[X] ", true}}) {
        if (text.starts_with(box)) {
          text.remove_prefix(4);
          item.checked = value;
        }
      }
      item.text = std::string(text);
      list.items.push_back(std::move(item));
      ++i;
      continue;
    }
    const std::string_view t = trim_blank(line);
    if (!t.empty()) {
      const bool after_blank = i != from && is_blank_line(lines[i - 1]);
      if (list.items.empty()) break;
      // Near the margin, a blank line before or the start of another block ends the list, while
      // plain text right under an item joins it. Text indented by two or more stays in the item
      // even after a blank line.
      if (indent(line) <= 1 && (after_blank || is_fence(line) || AskBlock::heading(line) ||
                                AskBlock::is_rule(line) || t.starts_with('>'))) {
        break;
      }
      // A fence ends the list at any indent, so that step() reads its lines as code and not as
      // item text.
      if (is_fence(line)) break;
      std::string& text = list.items.back().text;
      text += after_blank ? "\n\n" : "\n";
      text += t;
      ++i;
      continue;
    }
    // Blank lines belong to the list only when an item or a line indented by two or more follows
    // them. Otherwise i stays on the first blank one and the list ends there.
    std::size_t next = i + 1;
    while (next < lines.size() && is_blank_line(lines[next])) ++next;
    if (next >= lines.size()) break;
    if (marker(lines[next])) {
      i = next;
      continue;
    }
    if (indent(lines[next]) < 2 || list.items.empty()) break;
    i = next;
  }
  list.end = i;
  return list;
}

// The row "| a | b\|c |" gives "a" and "b|c". The result has at least one cell, since the last
// finish() runs even for an empty row.
std::vector<std::string> AskTable::cells(std::string_view row) {
  std::string_view r = trim_blank(row);
  if (r.starts_with('|')) r.remove_prefix(1);
  // An escaped | at the end is part of the last cell and not the row's border.
  if (r.ends_with('|') && !r.ends_with("\\|")) r.remove_suffix(1);
  std::vector<std::string> cells;
  std::string cell;
  bool code = false;
  const auto finish = [&] {
    cells.emplace_back(trim_blank(cell));
    cell.clear();
  };
  for (std::size_t i = 0; i < r.size(); ++i) {
    const char c = r[i];
    if (c == '\\') {
      if (i + 1 < r.size()) {
        // The next character whole, whatever it is.
        const std::size_t size = ask_text::code_point_at(r, i + 1).size;
        cell += r.substr(i + 1, size);
        // Leaves i on the last byte of that character; the loop's own ++i moves past it.
        i += size;
      } else {
        cell += c;
      }
    } else if (c == '`') {
      // A | between two backticks is part of the cell, and the backticks themselves are kept in
      // its text.
      code = !code;
      cell += c;
    } else if (c == '|' && !code) {
      finish();
    } else {
      cell += c;
    }
  }
  finish();
  return cells;
}

// The line "|:--|:-:|--:|" gives leading, center and trailing.
std::optional<std::vector<AskTable::Align>> AskTable::alignments(std::string_view line) {
  const std::string_view t = trim_blank(line);
  // The | is required, so a plain "---" is left to be a rule or an underline.
  if (t.find('-') == std::string_view::npos || t.find('|') == std::string_view::npos) {
    return std::nullopt;
  }
  for (char c : t) {
    if (c != '|' && c != '-' && c != ':' && c != ' ' && c != '\t') return std::nullopt;
  }
  std::vector<Align> align;
  for (const std::string& cell : cells(t)) {
    // One cell without a dash refuses the whole line, as the empty second cell of "|--||" does.
    if (cell.find('-') == std::string::npos) return std::nullopt;
    for (char c : cell) {
      if (c != '-' && c != ':') return std::nullopt;
    }
    if (cell.ends_with(':')) {
      align.push_back(cell.starts_with(':') ? Align::center : Align::trailing);
    } else {
      align.push_back(Align::leading);
    }
  }
  return align;
}

std::vector<AskBlock> AskBlock::parse(const std::vector<std::string_view>& lines) {
  return Parser(0).run(lines);
}

std::optional<AskBlock> AskBlock::heading(std::string_view line) {
  const std::string_view t = trim_blank(line);
  std::size_t level = 0;
  while (level < t.size() && t[level] == '#') ++level;
  if (level < 1 || level > 6) return std::nullopt;
  std::string_view rest = t.substr(level);
  // "#tag" has no space after the marks and stays text, while "#" alone is a heading without text.
  // "## Setup ##" gives level 2 and "Setup".
  if (!rest.empty() && rest.front() != ' ') return std::nullopt;
  rest = trim_blank(rest);
  while (rest.ends_with('#')) rest.remove_suffix(1);
  return AskBlock{Heading{static_cast<int>(level), std::string(trim_blank(rest))}};
}

bool AskBlock::is_rule(std::string_view line) { return rule_text(trim_blank(line)); }

// The stream.

namespace {

// What follows the last LF is a line too, so "a\n" gives "a" and an empty line, and an empty text
// gives one empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

bool starts_at_margin(std::string_view line) {
  return !line.empty() && line.front() != ' ' && line.front() != '\t';
}

// Where the tail's settled part ends: the start of the last complete line
// that begins a new top-level block (at the margin, after a blank line, not
// in a fence, not an item); none when there is no such line.
std::optional<std::size_t> stable_end(std::string_view tail) {
  std::optional<std::size_t> end;
  bool after_blank = false;
  bool in_fence = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = tail.find('\n', start);
    // A line without its LF is not judged, as it can still change its kind: "1" may grow into the
    // item "1. x".
    if (lf == std::string_view::npos) break;
    const std::string_view line = tail.substr(start, lf - start);
    const bool first = start == 0;
    if (is_fence(line)) {
      if (after_blank && !in_fence && starts_at_margin(line) && !first) end = start;
      after_blank = false;
      in_fence = !in_fence;
    } else if (in_fence) {
      // A blank line inside code must not count, or the code line after it would be taken for the
      // start of a new block.
      after_blank = false;
    } else if (!is_blank_line(line)) {
      // An item is left out because a blank line between items does not end a list. Each later
      // find replaces the earlier one, which makes the settled part as long as these rules allow.
      if (after_blank && starts_at_margin(line) && !first && !AskListItem::marker(line)) {
        end = start;
      }
      after_blank = false;
    } else {
      after_blank = true;
    }
    start = lf + 1;
  }
  return end;
}

}  // namespace

std::vector<AskBlock> AskMarkdownStream::head_blocks() const {
  return {blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(head_count_)};
}

namespace {

// Appends `raw` to `out` with every CR LF read as LF. A CR that ends `out`
// and an LF that starts `raw` are one pair.
void append_lf(std::string& out, std::string_view raw) {
  if (raw.starts_with('\n') && out.ends_with('\r')) out.pop_back();
  std::size_t start = 0;
  for (std::size_t cr = raw.find('\r'); cr != std::string_view::npos; cr = raw.find('\r', start)) {
    if (cr + 1 < raw.size() && raw[cr + 1] == '\n') {
      out.append(raw.substr(start, cr - start));
      // start stays on the LF, so the next append writes it: "a\r\nb" becomes "a\nb". A CR without
      // an LF is kept.
      start = cr + 1;
    } else {
      out.append(raw.substr(start, cr + 1 - start));
      start = cr + 1;
    }
  }
  out.append(raw.substr(start));
}

}  // namespace

AskTextLineage next_text_lineage() {
  static std::atomic<AskTextLineage> last{0};
  // The first value given is 1, which leaves 0 to mean no lineage in blocks(). The counter is
  // atomic, so threads that call at once get different values.
  return ++last;
}

// raw is the whole text so far, not just the addition. The result refers to the stream's own list,
// which the next call may change.
const std::vector<AskBlock>& AskMarkdownStream::blocks(std::string_view raw,
                                                       AskTextLineage lineage) {
  // The producer's word, for a text of the lineage last read: it begins
  // with the text last read.
  const bool promised =
      parses_ > 0 && lineage != 0 && lineage == lineage_ && raw.size() >= last_text_.size();
  lineage_ = lineage;
  // Under a promise, equal sizes are taken for equal texts and the comparison is spared. The
  // promise is not checked, so a producer that breaks it gets the old blocks back.
  if (parses_ > 0 && raw.size() == last_text_.size() && (promised || raw == last_text_)) {
    return blocks_;
  }
  // A streamed answer only grows: then the text read so far stays as it is
  // (the head still begins it) and only what was added is read. Any other
  // text is read afresh and must begin with the head.
  if (promised || (parses_ > 0 && raw.starts_with(last_text_))) {
    // last_text_ keeps the raw bytes because raw is compared with it; text_ has its line ends
    // changed and would no longer match after a CR LF.
    append_lf(text_, raw.substr(last_text_.size()));
    last_text_.append(raw.substr(last_text_.size()));
  } else {
    text_.clear();
    append_lf(text_, raw);
    last_text_.assign(raw);
    // A replaced text may still begin with the head, and then the head's blocks are kept. If not,
    // a head_count_ of 0 makes the erase below drop all blocks.
    if (!std::string_view(text_).starts_with(head_)) {
      head_.clear();
      head_count_ = 0;
      ++restarts_;
    }
  }
  const std::string_view text = text_;
  blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(head_count_), blocks_.end());
  // The end counts from the start of the tail. In "# A\n\nOne\n\nTwo" the last complete line that
  // qualifies is "One", so "# A\n\n" joins the head and the rest is parsed as the tail.
  if (std::optional<std::size_t> end = stable_end(text.substr(head_.size()))) {
    const std::string_view piece = text.substr(head_.size(), *end);
    for (AskBlock& block : AskBlock::parse(split_lines(piece))) {
      blocks_.push_back(std::move(block));
    }
    head_count_ = blocks_.size();
    ++parses_;
    // head_ and head_count_ must grow together: the tail parsed below starts at the new size of
    // head_, and the next call keeps just head_count_ blocks.
    head_ += piece;
  }
  for (AskBlock& block : AskBlock::parse(split_lines(text.substr(head_.size())))) {
    blocks_.push_back(std::move(block));
  }
  ++parses_;
  return blocks_;
}

}  // namespace ostravane_app
