/*
 * Trims UTF-8 text and cuts it to a number of user-perceived characters. Trimming decodes code
 * points straight from the bytes, from both ends, and returns a view into the caller's text, which
 * must outlive it. Cutting goes through QString and Qt's grapheme finder and returns a new string,
 * or none when there is nothing to cut off.
 */
#include "ask_text.hpp"

#include <QChar>
#include <QString>
#include <QTextBoundaryFinder>

namespace ostravane_app::ask_text {

bool is_space_or_break(char32_t c) {
  // QChar::isSpace: the separators (Zs, Zl, Zp), \t to \r and U+0085.
  return QChar::isSpace(static_cast<char32_t>(c));
}

bool is_blank_space(char32_t c) {
  // The tab is named on its own because its Unicode category is control, not space separator.
  return c == U'\t' || (c != U'\n' && QChar::category(c) == QChar::Separator_Space);
}

// `at` must be less than text.size(). The returned size is at least 1 even for broken input, so a
// loop that steps by it always moves on. The bytes E2 82 AC give 2, then 0x82, then 0x20AC.
CodePoint code_point_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    return {lead, 1};
  }
  std::size_t size = 0;
  char32_t value = 0;
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    size = 2, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    size = 3, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    size = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (at + size > text.size()) {
    return {0xFFFD, 1};
  }
  for (std::size_t i = 1; i < size; ++i) {
    const unsigned char b = byte(at + i);
    if ((b & 0xC0) != 0x80) {
      return {0xFFFD, 1};
    }
    value = (value << 6) | (b & 0x3F);
  }
  // `least` rejects overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogates and values
  // above U+10FFFF are not valid in UTF-8 either.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {0xFFFD, 1};
  }
  return {value, size};
}

namespace {

// The byte where the code point that ends at `end` (exclusive) starts.
std::size_t previous_start(std::string_view text, std::size_t end) {
  // `end` must be at least 1; trim_by() ensures it by calling only while end > begin.
  std::size_t at = end - 1;
  std::size_t back = 0;
  while (at > 0 && back < 3 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
    --at;
    ++back;
  }
  // The sequence must reach exactly to `end`. In "a" followed by a stray 0x80 the step back lands
  // on "a", whose size is 1 and not 2, so the stray byte is taken alone.
  if (code_point_at(text, at).size == end - at) {
    return at;
  }
  return end - 1;
}

template <class Pred>
std::string_view trim_by(std::string_view text, Pred is_trimmed) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const CodePoint c = code_point_at(text, begin);
    if (!is_trimmed(c.value)) {
      break;
    }
    begin += c.size;
  }
  // The second loop stops at `begin`, so a text that is trimmed entirely gives an empty view.
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    if (!is_trimmed(code_point_at(text, start).value)) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

QString from_utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string to_utf8(QStringView text) {
  const QByteArray bytes = text.toUtf8();
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

}  // namespace

std::string_view trim(std::string_view text) { return trim_by(text, is_space_or_break); }

std::string_view trim_blank(std::string_view text) { return trim_by(text, is_blank_space); }

std::optional<std::string> first_characters(std::string_view text, std::size_t count) {
  if (text.size() <= count) {
    return std::nullopt;  // every character takes a byte at least
  }
  const QString all = from_utf8(text);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, all);
  qsizetype end = 0;
  for (std::size_t n = 0; n < count; ++n) {
    end = finder.toNextBoundary();
    if (end < 0) {
      return std::nullopt;
    }
  }
  // Ending exactly at the end means the text has just `count` characters, as "ééé" does for 3: it
  // passes the byte test above with 6 bytes, but nothing is cut.
  if (end >= all.size()) {
    return std::nullopt;
  }
  return to_utf8(QStringView(all).first(end));
}

std::optional<std::string> last_characters(std::string_view text, std::size_t count) {
  if (text.size() <= count) {
    return std::nullopt;
  }
  // Only the end of the text is read: a window of it, grown until the cut
  // lies well after the window's start, so that the characters around the
  // cut are read with what comes before them.
  constexpr qsizetype kContext = 1024;
  // A first guess of four bytes a character plus some room; characters made of many code points
  // may need more, which the doubling below provides.
  std::size_t window = count * 4 + 4096;
  for (;;) {
    std::size_t start = 0;
    if (window < text.size()) {
      start = text.size() - window;
      // Steps back to a lead byte, so that the window does not open in the middle of a code point.
      while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
      }
    }
    const QString tail = from_utf8(text.substr(start));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, tail);
    finder.toEnd();
    qsizetype cut = tail.size();
    std::size_t n = 0;
    for (; n < count; ++n) {
      cut = finder.toPreviousBoundary();
      if (cut <= 0) {
        break;
      }
    }
    // The window now covers the whole text, so the count is final and the loop ends here at the
    // latest.
    if (start == 0) {
      if (n < count || cut <= 0) {
        return std::nullopt;  // the whole text has no more than `count`
      }
      return to_utf8(QStringView(tail).sliced(cut));
    }
    // `cut` counts UTF-16 units from the window's start, where a grapheme may have been split; a
    // cut nearer than kContext is tried again with a larger window.
    if (n == count && cut >= kContext) {
      return to_utf8(QStringView(tail).sliced(cut));
    }
    window *= 2;
  }
}

}  // namespace ostravane_app::ask_text
