#include "text.hpp"

#include <charconv>
#include <cmath>

namespace ostravane_log::detail {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the UTF-8 character at the start of `s`; 0 when it is not one.
std::size_t utf8_length(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto in = [&](std::size_t i, unsigned lo, unsigned hi) { return i < s.size() && byte(i) >= lo && byte(i) <= hi; };
  unsigned b0 = byte(0);
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    return in(1, lo, hi) && in(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    unsigned lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return in(1, lo, hi) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

void append_hex_escape(std::string& out, unsigned code) {
  char digits[8];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, code, 16);
  out += "\\u{";
  out.append(digits, end);
  out += '}';
}

// Every UTF-8 character of `text` through `each(character)`, with U+FFFD
// in place of each byte that starts none.
template <typename Each>
void for_each_character(std::string_view text, Each each) {
  while (!text.empty()) {
    std::size_t n = utf8_length(text);
    if (n == 0) {
      each(replacement);
      n = 1;
    } else {
      each(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
}

void append_display(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
  } else if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
  } else {
    char digits[400];  // the longest fixed form of a double is 1 + 309 + 1 + 17 + sign
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, d, std::chars_format::fixed);
    out.append(digits, end);
  }
}

}  // namespace

void append_escaped(std::string& out, std::string_view text, bool quoted) {
  if (quoted) out += '"';
  for_each_character(text, [&](std::string_view ch) {
    unsigned code = static_cast<unsigned char>(ch[0]);
    if (ch.size() == 2) code = ((code & 0x1F) << 6) | (static_cast<unsigned char>(ch[1]) & 0x3F);
    switch (code) {
      case '\n': out += "\\n"; return;
      case '\r': out += "\\r"; return;
      case '\t': out += "\\t"; return;
      case '\0': out += "\\0"; return;
      case '"':
      case '\\':
        if (quoted) out += '\\';
        out += static_cast<char>(code);
        return;
      default:
        break;
    }
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
      append_hex_escape(out, code);
    } else {
      out += ch;
    }
  });
  if (quoted) out += '"';
}

void append_fields(std::string& out, Fields fields) {
  for (const auto& field : fields) {
    out += ' ';
    out += field.name;
    out += '=';
    const Value& v = field.value;
    switch (v.kind()) {
      case Value::Kind::text:
        append_escaped(out, v.text(), true);
        break;
      case Value::Kind::signed_integer:
      case Value::Kind::unsigned_integer: {
        char digits[24];
        auto [end, ec] = v.kind() == Value::Kind::signed_integer
                             ? std::to_chars(digits, digits + sizeof digits, v.signed_integer())
                             : std::to_chars(digits, digits + sizeof digits, v.unsigned_integer());
        out.append(digits, end);
        break;
      }
      case Value::Kind::boolean:
        out += v.boolean() ? "true" : "false";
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
  for_each_character(bytes, [&](std::string_view ch) { out += ch; });
  return out;
}

}  // namespace ostravane_log::detail
