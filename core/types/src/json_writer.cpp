/*
 * Builds JSON text by appending to out_. TextWriter::value walks a parsed JSON tree and hands each
 * scalar to the method for its kind, recursing into arrays and objects. Finite floating-point
 * numbers pass through format_double or format_float to layout, which picks plain or exponent
 * form. The number and string methods write no separators, so a caller composing arrays or objects
 * must place the commas, as value does.
 */
#include <charconv>
#include <cmath>

#include "ostravane_types/json/writer.hpp"

namespace ostravane_types::json {
namespace {

// Lays out the shortest digits of a finite non-zero value.  `wide` is the
// largest power of ten still written without an exponent (16 for doubles,
// 13 for floats); `small` the smallest negative one written as 0.00..
// (-5 for doubles, -6 for floats).
template <class F>
std::string layout(F v, int wide, int small) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (!sci.empty() && sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  // from_chars rejects a leading '+', so it is skipped; a '-' is parsed as part of the number.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= v < 10^kk
  const int k = kk - length;
  // Whole numbers: 1500 has digits "15", kk 4 and k 2, giving "1500.0". The ".0" keeps the text
  // recognisable as floating point.
  if (k >= 0 && kk <= wide) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    // The point falls inside the digits: 12.5 has digits "125" and kk 2.
    out += ".0";
  } else if (kk > 0 && kk <= wide) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > small && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

constexpr char kHex[] = "0123456789abcdef";

// The length of the valid UTF-8 sequence at p (*p >= 0x80), or 0.
std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  // The bounds test comes first, so a sequence cut off at the end is never read past.
  auto cont = [&](std::size_t k) { return p + k < end && (p[k] & 0xC0) == 0x80; };
  const unsigned char b0 = p[0];
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    // The second-byte limits refuse overlong forms after E0 and F0, surrogates after ED, and code
    // points above U+10FFFF after F4.
    if (b0 == 0xE0 && p[1] < 0xA0) return 0;
    if (b0 == 0xED && p[1] > 0x9F) return 0;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (b0 == 0xF0 && p[1] < 0x90) return 0;
    if (b0 == 0xF4 && p[1] > 0x8F) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

std::string format_double(double v) {
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  return layout(v, 16, -5);
}

// Stays in float so that the shortest digits are those of a float: 0.1f gives "0.1", where
// widening to double first would give "0.10000000149011612".
std::string format_float(float v) {
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  return layout(v, 13, -6);
}

void TextWriter::u64(std::uint64_t v) {
  // The longest 64-bit values take 20 characters, sign included, so the conversion cannot run out
  // of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void TextWriter::i64(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void TextWriter::f64(double v) {
  // JSON has no NaN or infinity, so both become null.
  if (!std::isfinite(v)) return null();
  out_ += format_double(v);
}

void TextWriter::f32(float v) {
  if (!std::isfinite(v)) return null();
  out_ += format_float(v);
}

void TextWriter::string(std::string_view s) {
  out_ += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  // Bytes from run up to p are accepted but not yet copied. Each escape or replacement flushes
  // them first, then moves run past the handled byte; otherwise text would be lost or written
  // twice.
  const auto* run = p;
  auto flush = [&] {
    out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
  };
  while (p != end) {
    const unsigned char c = *p;
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t n = utf8_length(p, end);
      if (n != 0) {
        p += n;
        continue;
      }
      flush();
      out_ += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
      // Only one byte is skipped, so a truncated E2 82 yields two replacement characters, whereas
      // append_utf8_lossy yields one.
      run = ++p;
      continue;
    }
    flush();
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        out_ += "\\u00";
        out_ += kHex[c >> 4];
        out_ += kHex[c & 0xF];
    }
    run = ++p;
  }
  flush();
  out_ += '"';
}

void TextWriter::value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      return null();
    case T::boolean:
      return boolean(v.get<bool>());
    case T::number_integer:
      return i64(v.get<std::int64_t>());
    case T::number_unsigned:
      return u64(v.get<std::uint64_t>());
    case T::number_float:
      return f64(v.get<double>());
    case T::string:
      return string(v.get_ref<const std::string&>());
    case T::array: {
      out_ += '[';
      bool first = true;
      for (const auto& e : v.get_ref<const nlohmann::json::array_t&>()) {
        if (!first) out_ += ',';
        first = false;
        value(e);
      }
      out_ += ']';
      return;
    }
    case T::object: {
      out_ += '{';
      bool first = true;
      for (const auto& [k, e] : v.get_ref<const nlohmann::json::object_t&>()) {
        if (!first) out_ += ',';
        first = false;
        key(k);
        value(e);
      }
      out_ += '}';
      return;
    }
    // JSON has no byte type, so bytes 1 and 255 are written as [1,255].
    case T::binary: {
      out_ += '[';
      bool first = true;
      for (auto b : v.get_binary()) {
        if (!first) out_ += ',';
        first = false;
        u64(b);
      }
      out_ += ']';
      return;
    }
  }
}

}  // namespace ostravane_types::json
