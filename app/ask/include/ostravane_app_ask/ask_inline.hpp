#pragma once
// The inline Markdown of one text of an answer (a heading, a paragraph, a
// list item, a table cell) as the text shown and the styled runs over it:
// emphasis, strong emphasis, strikethrough, code and links. Our own small
// grammar, read in one pass:
//
// - a backslash before ASCII punctuation gives that character;
// - code spans between equal runs of backquotes (the content as written);
// - "*" and "_" emphasis (one) and strong emphasis (two), "~~"
//   strikethrough; a run opens when the character after it is no white
//   space, closes when the one before it is none, and "_" neither opens nor
//   closes inside a word; a closer pairs with the nearest opener of its
//   character, and openers left between them stay literal;
// - `[text](url)` links (an optional title in quotes is dropped; no link
//   inside a link; a target longer than kMaxUrl is no link);
// - whatever closes nothing stays as written. Spaces and line breaks are
//   kept. The parser never fails: a text without runs is shown plain.
//
// The rich text the views draw is made here from the runs alone, every
// character of the source escaped: no tag of an answer is read as markup
// and nothing is ever loaded for it.

#include <QColor>
#include <QString>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostravane_app {

struct AskInlineRun {
  enum class Kind { emphasis, strong, strikethrough, code, link };
  Kind kind = Kind::emphasis;
  // Byte offsets into the shown text; runs nest and never cross.
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string url;  // a link's target

  bool operator==(const AskInlineRun&) const = default;
};

struct AskInlineText {
  static constexpr std::size_t kMaxUrl = 4096;

  std::string text;  // as shown: delimiters gone, escapes read
  // Ordered by start, an enclosing run before the runs within it.
  std::vector<AskInlineRun> runs;

  bool operator==(const AskInlineText&) const = default;

  static AskInlineText parse(std::string_view source);

  // What the rich text is drawn with: the fill behind code and the colour
  // of links.
  struct Style {
    QColor code_fill;
    QColor link;
    double line_spacing = 0;  // points between lines
  };
  // Qt rich text of the runs: code in 12.5 pt monospaced type on its fill,
  // <i>, <b>, <s> and links; spaces and line breaks as written, the lines
  // `line_spacing` apart.
  QString rich_text(const Style& style) const;
};

}  // namespace ostravane_app
