#pragma once
// Text rules the chat engine shares: trimming, and cutting UTF-8 text at
// user-perceived characters (grapheme clusters), never inside one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostravane_app::ask_text {

// White space and line breaks: the Unicode separators, the tab, the line
// feed and the other ASCII controls that break lines, U+0085.
bool is_space_or_break(char32_t c);
// `text` without white space and line breaks at either end.
std::string_view trim(std::string_view text);

// Space separators only (the space, the tab, category Zs), no line break.
bool is_blank_space(char32_t c);
// `text` without blank space at either end; line breaks stay.
std::string_view trim_blank(std::string_view text);

// The code point starting at `text[at]` and its length in bytes; an
// invalid byte reads as U+FFFD of length 1.
struct CodePoint {
  char32_t value;
  std::size_t size;
};
CodePoint code_point_at(std::string_view text, std::size_t at);

// The first `count` characters of `text`, or none when it has no more than
// `count`.
std::optional<std::string> first_characters(std::string_view text, std::size_t count);
// The last `count` characters of `text`, or none when it has no more than
// `count`.
std::optional<std::string> last_characters(std::string_view text, std::size_t count);

}  // namespace ostravane_app::ask_text
