#include "ostravane_types/id.hpp"

#include <cstdint>

namespace ostravane_types::id {
namespace {

void append_unicode_escape(std::string& out, std::uint32_t cp) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u{";
  bool started = false;
  for (int shift = 20; shift >= 0; shift -= 4) {
    unsigned nibble = (cp >> shift) & 0xF;
    if (nibble != 0 || started || shift == 0) {
      out += kHex[nibble];
      started = true;
    }
  }
  out += '}';
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the bytes
// there are not valid UTF-8.
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  // The caller guarantees that i is inside the text.
  unsigned char c = b(0);
  std::size_t len;
  std::uint32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
    // `min` is the smallest code point that needs this length. A smaller result means the encoding
    // was longer than necessary, which UTF-8 forbids.
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else
    return 0;
  // Checked before the loop, so a sequence cut off by the end of the text is not read past it.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. For E2 82 AC, cp goes from 2 to 0x82 to 0x20AC, the
    // euro sign.
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Lists characters that would be invisible or would alter the text around them, so that a message
// shows their number.
bool is_unprintable(std::uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;  // control
  if (cp == 0xAD) return true;                               // soft hyphen
  if (cp >= 0x200B && cp <= 0x200F) return true;             // zero-width, marks
  if (cp >= 0x2028 && cp <= 0x202E) return true;             // separators, embeddings
  if (cp >= 0x2060 && cp <= 0x206F) return true;             // invisible operators
  if (cp == 0xFEFF) return true;                             // byte-order mark
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return true;             // annotation controls
  if (cp >= 0xE000 && cp <= 0xF8FF) return true;             // private use
  // Matches the last two code points of every plane, such as U+FFFE and U+1FFFF.
  if ((cp & 0xFFFE) == 0xFFFE) return true;                  // non-characters
  return false;
}

}  // namespace

std::string escape_debug(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t cp = 0;
    std::size_t len = decode_utf8(text, i, cp);
    if (len == 0) {
      // Not UTF-8: show the byte itself.
      static constexpr char kHex[] = "0123456789abcdef";
      auto c = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      // Just one byte is passed over, so decoding starts afresh at the next and valid text after a
      // stray byte is shown normally.
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (is_unprintable(cp))
          append_unicode_escape(out, cp);
        else
          out.append(text.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string IdParseError::to_string() const {
  return "invalid " + std::string(kind) + " id: " + escape_debug(text);
}

std::ostream& operator<<(std::ostream& os, const IdParseError& e) { return os << e.to_string(); }

}  // namespace ostravane_types::id
