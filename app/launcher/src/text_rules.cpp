/*
 * Prepares calculator input: strips outer separators, bounds the length and turns plain ASCII
 * numbers into doubles. The functions keep no state and can be called on their own.
 */
#include "text_rules.hpp"

#include <QTextBoundaryFinder>
#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <system_error>

namespace ostravane_app::calculator_text {
namespace {

// Below 0x80 only blank and tab count, so a line feed stays; above it the Unicode category
// decides.
bool is_trimmed(QChar c) {
  if (c == u' ' || c == u'\t') return true;
  return c.unicode() >= 0x80 && c.category() == QChar::Separator_Space;
}

std::optional<double> read_ascii(const char* first, const char* last) {
  double value = 0;
  auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  // The whole text must be consumed: "1.5x" stops at the x and gives none.
  if (end != last) return std::nullopt;
  if (ec == std::errc{}) return value;
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range: within the length limit only an exponent reaches that
  // far, and its sign says whether the magnitude was too large or too small.
  for (const char* p = first; p != last; ++p) {
    if (*p == 'e' || *p == 'E') {
      // from_chars leaves value unset here, so the result is chosen by hand: "1e-400" gives 0,
      // "-1e400" gives minus infinity.
      if (p + 1 != last && p[1] == '-') return *first == '-' ? -0.0 : 0.0;
      break;
    }
  }
  double inf = std::numeric_limits<double>::infinity();
  return *first == '-' ? -inf : inf;
}

}  // namespace

QStringView trim(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && is_trimmed(text[begin])) ++begin;
  while (end > begin && is_trimmed(text[end - 1])) --end;
  return text.sliced(begin, end - begin);
}

// 150 letters with one combining accent each are 300 code units but 150 clusters, so they pass.
// Counting stops at the 201st cluster.
bool too_long(QStringView text) {
  // A cluster has at least one code unit.
  if (text.size() <= kMaxCharacters) return false;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
  qsizetype clusters = 0;
  while (finder.toNextBoundary() >= 0) {
    if (++clusters > kMaxCharacters) return true;
  }
  return false;
}

std::optional<double> read_decimal(QStringView text) {
  std::array<char, 256> small;
  std::string large;
  char* buffer = small.data();
  if (text.size() > qsizetype(small.size())) {
    large.resize(std::size_t(text.size()));
    buffer = large.data();
  }
  if (text.isEmpty()) return std::nullopt;
  for (qsizetype i = 0; i < text.size(); ++i) {
    char16_t c = text[i].unicode();
    // Must come before the narrowing below, which would turn U+0131 into 0x31, the digit 1.
    if (c >= 0x80) return std::nullopt;
    buffer[i] = char(c);
  }
  return read_ascii(buffer, buffer + text.size());
}

}  // namespace ostravane_app::calculator_text
