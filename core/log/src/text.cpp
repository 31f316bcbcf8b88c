/*
 * Formats messages and fields into a Buffer, and turns arbitrary bytes into valid UTF-8.
 * append_fields sends text values through append_escaped, which alternates between copying a run
 * that needs no change, found by plain_run, and handling the one character or bad byte that ended
 * it. utf8_length decides what a character is for both append_escaped and utf8_text, so the two
 * agree on which bytes are invalid.
 */
#include "text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace ostravane_log::detail {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the UTF-8 character at the start of `s`; 0 when it is not one.
std::size_t utf8_length(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto in = [&](std::size_t i, unsigned lo, unsigned hi) {
    return i < s.size() && byte(i) >= lo && byte(i) <= hi;
  };
  // Read without a length check: callers pass text that is not empty.
  unsigned b0 = byte(0);
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would be a
    // surrogate.
    unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    return in(1, lo, hi) && in(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
    // U+10FFFF.
    unsigned lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return in(1, lo, hi) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// The code point of a whole UTF-8 character.
std::uint32_t code_point(std::string_view ch) {
  static constexpr unsigned lead_bits[] = {0x7F, 0x1F, 0x0F, 0x07};
  // The mask keeps the lead byte's payload bits. E2 80 AE: 2, then 0x80, then 0x2000 | 0x2E =
  // 0x202E.
  std::uint32_t cp = static_cast<unsigned char>(ch[0]) & lead_bits[ch.size() - 1];
  for (std::size_t i = 1; i < ch.size(); ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(ch[i]) & 0x3F);
  return cp;
}

// Characters that would break the line, drive a terminal or not show:
// controls, invisible marks, line and paragraph separators, direction
// overrides, private use and non-characters.
bool unprintable(std::uint32_t cp) {
  // The last test catches the final two code points of every plane, such as U+1FFFF: the mask
  // drops the lowest bit and the plane.
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
         (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0xE000 && cp <= 0xF8FF) ||
         (cp & 0xFFFE) == 0xFFFE;
}

void append_hex(Buffer& out, std::string_view before, std::uint32_t value, int min_digits,
                std::string_view after) {
  char digits[8];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, 16);
  put(out, before);
  for (int n = static_cast<int>(end - digits); n < min_digits; ++n) out.push_back('0');
  out.append(digits, end);
  put(out, after);
}

// The length of the leading run of `text` that is written as it stands:
// printable ASCII other than '"' and '\\' (which only quoted text escapes).
std::size_t plain_run(std::string_view text, bool quoted) {
  // Eight bytes at a time while none of them needs a look of its own.
  constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
  // Nonzero exactly when some byte of v is zero. A borrow may also flag a higher byte, but only
  // above a real zero, so the yes or no holds.
  auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  std::size_t n = 0;
  for (; n + 8 <= text.size(); n += 8) {
    std::uint64_t x;
    std::memcpy(&x, text.data() + n, 8);
    // Flags bytes from 0x80 up, below 0x20, and 0x7F; the XOR turns a byte equal to the one sought
    // into zero.
    std::uint64_t special =
        (x & highs) | ((x - ones * 0x20) & ~x & highs) | has_zero(x ^ (ones * 0x7F));
    if (quoted) special |= has_zero(x ^ (ones * '"')) | has_zero(x ^ (ones * '\\'));
    if (special != 0) break;
  }
  // Finds the exact end of the run within the block that stopped the loop above, and covers a tail
  // of under eight bytes.
  for (unsigned char c : text.substr(n)) {
    if (c < 0x20 || c > 0x7E || (quoted && (c == '"' || c == '\\'))) break;
    ++n;
  }
  return n;
}

void append_display(Buffer& out, double d) {
  if (std::isnan(d)) {
    put(out, "NaN");
  } else if (std::isinf(d)) {
    put(out, d < 0 ? "-inf" : "inf");
  } else {
    char digits[400];  // a double's shortest fixed form is under 330 characters
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, d, std::chars_format::fixed);
    out.append(digits, end);
  }
}

}  // namespace

// Doubles, or takes just what is needed if that is more: 256 held and 1000 more gives 1256.
// Allocating comes before any member changes, so a throw leaves the contents whole.
void Buffer::grow(std::size_t more) {
  std::size_t capacity = capacity_ * 2;
  if (capacity < size_ + more) capacity = size_ + more;
  char* fresh = new char[capacity];
  std::memcpy(fresh, data_, size_);
  if (data_ != local_) delete[] data_;
  data_ = fresh;
  capacity_ = capacity;
}

[[gnu::hot]] void append_escaped(Buffer& out, std::string_view text, bool quoted) {
  if (quoted) out.push_back('"');
  while (!text.empty()) {
    std::size_t n = plain_run(text, quoted);
    put(out, text.substr(0, n));
    text.remove_prefix(n);
    // utf8_length needs at least one byte.
    if (text.empty()) break;
    n = utf8_length(text);
    if (n == 0) {
      append_hex(out, "\\x", static_cast<unsigned char>(text[0]), 2,
                 "");  // not UTF-8: the byte itself
      // Only one byte is dropped, so decoding resumes at the next: E2 41 gives "\xe2" and then
      // "A".
      text.remove_prefix(1);
      continue;
    }
    std::uint32_t cp = code_point(text.substr(0, n));
    switch (cp) {
      case '\n':
        put(out, "\\n");
        break;
      case '\r':
        put(out, "\\r");
        break;
      case '\t':
        put(out, "\\t");
        break;
      case '\0':
        put(out, "\\0");
        break;
      case '"':
      case '\\':
        out.push_back('\\');  // only reached when quoted
        out.push_back(static_cast<char>(cp));
        break;
      default:
        // Printable non-ASCII comes here as well, since plain_run stops at every byte from 0x80
        // up.
        if (unprintable(cp)) {
          append_hex(out, "\\u{", cp, 1, "}");
        } else {
          put(out, text.substr(0, n));
        }
    }
    text.remove_prefix(n);
  }
  if (quoted) out.push_back('"');
}

[[gnu::hot]] void append_fields(Buffer& out, Fields fields) {
  for (const auto& field : fields) {
    out.push_back(' ');
    put(out, field.name);
    out.push_back('=');
    const Value& v = field.value;
    switch (v.kind()) {
      case Value::Kind::text:
        append_escaped(out, v.text(), true);
        break;
      case Value::Kind::signed_integer:
      case Value::Kind::unsigned_integer: {
        // The longest values, such as -9223372036854775808, take 20 characters.
        char digits[24];
        auto [end, ec] = v.kind() == Value::Kind::signed_integer
                             ? std::to_chars(digits, digits + sizeof digits, v.signed_integer())
                             : std::to_chars(digits, digits + sizeof digits, v.unsigned_integer());
        out.append(digits, end);
        break;
      }
      case Value::Kind::boolean:
        put(out, v.boolean() ? "true" : "false");
        break;
      case Value::Kind::floating:
        append_display(out, v.floating());
        break;
    }
  }
}

std::string utf8_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t n = utf8_length(bytes);
    // Each bad byte becomes three, so the result can outgrow the reserved size.
    out += n == 0 ? replacement : bytes.substr(0, n);
    bytes.remove_prefix(n == 0 ? 1 : n);
  }
  return out;
}

}  // namespace ostravane_log::detail
