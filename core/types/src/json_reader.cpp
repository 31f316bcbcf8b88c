/*
 * Reads JSON from text in a single pass and produces values, numbers and strings, with error
 * messages that carry a line and column. A TextReader moves one pointer forward; each parse method
 * returns false on failure, and the first failure is stored and later ones ignored. Strings
 * without escapes are returned as views of the input, the others as views of a shared scratch
 * buffer that the next such string overwrites. Nesting is limited by a budget, which ValueReader
 * also applies to values already parsed. The text helpers build the wording for type, value and
 * field errors.
 */
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ostravane_types/id.hpp"
#include "ostravane_types/json/reader.hpp"
#include "ostravane_types/json/writer.hpp"

namespace ostravane_types::json {
namespace {

// Bytes a string can hold as they are: not '"', '\\', a control character or
// the start of a multi-byte sequence.
constexpr std::array<bool, 256> make_plain_table() {
  // Everything starts as not plain, and bytes from 0x80 up stay so, which makes the string scanner
  // stop and check them as UTF-8.
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = false;
  t['\\'] = false;
  return t;
}
constexpr auto kPlain = make_plain_table();

// The first byte at or after p that a string cannot hold as it is, or end.
// Sixteen bytes at a time where the processor has SSE2 (every x86-64): a
// byte below 0x20 or from 0x80 up reads as below 0x20 in a signed compare.
const char* skip_plain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  // A block is loaded only when 16 bytes remain, so nothing is read past the end. The rest goes
  // through the table below, which accepts the same bytes.
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    // The comparison is signed, so 0x80 to 0xFF count as negative and fall below 0x20 along with
    // the control characters. One test covers both groups.
    const __m128i stop = _mm_or_si128(special, _mm_cmplt_epi8(v, space));
    const int mask = _mm_movemask_epi8(stop);
    // Bit k of the mask stands for byte k, so the number of zero bits below the lowest set one is
    // the distance: mask 0b1000 gives p + 3.
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p != end && kPlain[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the valid UTF-8 sequence at p (p < end, *p >= 0x80), or 0.
std::size_t utf8_length(const char* p, const char* end) {
  const auto b0 = static_cast<unsigned char>(p[0]);
  auto cont = [&](std::size_t k) {
    return p + k < end && (static_cast<unsigned char>(p[k]) & 0xC0) == 0x80;
  };
  // C0 and C1 are left out because they could only start an overlong form of an ASCII character.
  // Bytes 0x80 to 0xBF are continuations and cannot start a sequence; they fall through to 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    const auto b1 = static_cast<unsigned char>(p[1]);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong
    if (b0 == 0xED && b1 > 0x9F) return 0;  // surrogates
    return 3;
  }
  // F5 and above would encode values beyond U+10FFFF, so they too end at 0.
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const auto b1 = static_cast<unsigned char>(p[1]);
    if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && b1 > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Picks the shortest encoding. U+00E9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9. The caller must
// already have ruled out lone surrogates.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a number whose conversion ran out of range was too large (rather
// than too small): its decimal exponent, from the digits and the exponent
// part, is positive.
bool overflows(const char* b, const char* e) {
  // Expects text that number_syntax has accepted, since digits are assumed after an exponent sign.
  // The minus sign has no bearing on size.
  if (b != e && *b == '-') ++b;
  long long lead = 0;  // position of the first non-zero digit relative to the point
  bool seen_nonzero = false;
  bool after_point = false;
  long long int_digits = 0;
  long long zeros_after_point = 0;
  const char* p = b;
  for (; p != e && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      after_point = true;
      continue;
    }
    if (!seen_nonzero) {
      if (*p != '0') {
        seen_nonzero = true;
      } else if (after_point) {
        ++zeros_after_point;
      }
    }
    if (!after_point && seen_nonzero) ++int_digits;
  }
  // For a number with a non-zero whole part this is its count of digits, otherwise minus the zeros
  // after the point. "1e400" gives 1 + 400, too large; "0.001e-400" gives -2 - 400, too small.
  lead = seen_nonzero ? (int_digits > 0 ? int_digits : -zeros_after_point) : 0;
  long long exp = 0;
  if (p != e) {
    ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    for (; p != e; ++p) {
      // The exponent stops growing once it reaches 100000, so a long run of digits cannot overflow
      // it. By then the sign of the sum is what counts.
      if (exp < 100000) exp = exp * 10 + (*p - '0');
    }
    if (neg) exp = -exp;
  }
  return lead + exp > 0;
}

}  // namespace

// Names the number as it appears in messages, for instance "integer `5`" or "floating point
// `1.5`".
std::string describe(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::Signed:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::Float:
      return "floating point `" + format_double(n.f) + "`";
  }
  return {};
}

std::string describe_string(std::string_view s) { return "string " + id::escape_debug(s); }

std::string describe(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      return "null";
    case T::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer:
    case T::number_unsigned:
    case T::number_float: {
      Number n;
      // The result needs no check, since these three types are the ones number_of accepts.
      number_of(v, n);
      return describe(n);
    }
    case T::string:
      return describe_string(v.get_ref<const std::string&>());
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    case T::binary:
      return "byte array";
  }
  return "null";
}

namespace {
// "{what}: {unexpected}, expected {expected}"
std::string unexpected_text(std::string_view what, std::string_view unexpected,
                            std::string_view expected) {
  std::string s(what);
  s += ": ";
  s += unexpected;
  s += ", expected ";
  s += expected;
  return s;
}
}  // namespace

std::string invalid_type_text(std::string_view unexpected, std::string_view expected) {
  return unexpected_text("invalid type", unexpected, expected);
}

std::string invalid_value_text(std::string_view unexpected, std::string_view expected) {
  return unexpected_text("invalid value", unexpected, expected);
}

std::string invalid_length_text(std::size_t len, std::string_view expected) {
  return "invalid length " + std::to_string(len) + ", expected " + std::string(expected);
}

std::string missing_field_text(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field_text(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

// The wording depends on the count: none, one name, "`a` or `b`" for two, and "one of `a`, `b`,
// `c`" from three up.
std::string unknown_variant_text(std::string_view text, const std::string_view* values,
                                 std::size_t count) {
  std::string s = "unknown variant `" + std::string(text) + "`, ";
  if (count == 0) return s + "there are no variants";
  s += "expected ";
  if (count == 1) return s + "`" + std::string(values[0]) + "`";
  if (count == 2) return s + "`" + std::string(values[0]) + "` or `" + std::string(values[1]) + "`";
  s += "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) s += ", ";
    s += "`";
    s += values[i];
    s += "`";
  }
  return s;
}

// Returns false and leaves `out` alone when the value is not a number.
bool number_of(const nlohmann::json& v, Number& out) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::number_unsigned:
      out = Number{Number::Kind::Unsigned, v.get<std::uint64_t>(), 0, 0};
      return true;
    case T::number_integer: {
      const auto i = v.get<std::int64_t>();
      // A non-negative integer is reported as Unsigned even when stored signed. TextReader::number
      // does the same, so a number has one kind whichever way it came in.
      if (i >= 0)
        out = Number{Number::Kind::Unsigned, static_cast<std::uint64_t>(i), 0, 0};
      else
        out = Number{Number::Kind::Signed, 0, i, 0};
      return true;
    }
    case T::number_float:
      out = Number{Number::Kind::Float, 0, 0, v.get<double>()};
      return true;
    default:
      return false;
  }
}

// ---- TextReader -----------------------------------------------------------

bool TextReader::fail(std::string message) {
  // The first failure is kept, since later ones are often its consequences. Returning false lets
  // callers write `return fail(...)`.
  if (!failed_) {
    failed_ = true;
    error_offset_ = static_cast<std::size_t>(p_ - base_);
    error_message_ = std::move(message);
  }
  return false;
}

bool TextReader::fail_next(std::string message) {
  if (!failed_) {
    failed_ = true;
    // For an error about the byte not yet consumed: the position is moved past it, so the column
    // names that byte counting from 1. At the end of the text there is no byte to count.
    error_offset_ = static_cast<std::size_t>(p_ - base_) + (p_ != end_ ? 1 : 0);
    error_message_ = std::move(message);
  }
  return false;
}

Error TextReader::error() const {
  // The line is one more than the line feeds before the line's start; the
  // column counts the bytes from the line's start up to the position.
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < error_offset_; ++i) {
    if (base_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return Error{error_message_, line, error_offset_ - line_start};
}

// Reports that a value of another type was found. A scalar is read in full so that it can be
// quoted, which puts the position after it; arrays and objects are only named. If the value is
// itself malformed, that error is reported instead.
bool TextReader::invalid_type(std::string_view expected) {
  const int c = peek();
  std::string unexpected;
  switch (c) {
    case 'n':
      bump();
      if (!literal("ull")) return false;
      unexpected = "null";
      break;
    case 't':
      bump();
      if (!literal("rue")) return false;
      unexpected = "boolean `true`";
      break;
    case 'f':
      bump();
      if (!literal("alse")) return false;
      unexpected = "boolean `false`";
      break;
    case '"': {
      std::string_view s;
      if (!string(s)) return false;
      unexpected = describe_string(s);
      break;
    }
    case '[':
      unexpected = "sequence";
      break;
    case '{':
      unexpected = "map";
      break;
    case -1:
      return fail_eof_value();
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!number(n)) return false;
        unexpected = describe(n);
        break;
      }
      return fail_next("expected value");
  }
  return fail(invalid_type_text(unexpected, expected));
}

TextReader::Next TextReader::next_element(bool& first) {
  const int c = peek();
  // The bracket is left in place for the caller to close, so an empty array and one that has just
  // finished end the same way.
  if (c == ']') return Next::End;
  if (c == -1) return (fail_next("EOF while parsing a list"), Next::Failed);
  // `first` belongs to the caller and lasts for the whole array; it tells the item that needs no
  // comma from those that do.
  if (first) {
    first = false;
    return Next::Item;
  }
  if (c != ',') return (fail_next("expected `,` or `]`"), Next::Failed);
  bump();
  const int d = peek();
  if (d == ']') return (fail_next("trailing comma"), Next::Failed);
  if (d == -1) return (fail_eof_value(), Next::Failed);
  return Next::Item;
}

// Closes an array whose expected items have been read. Further items are an error here, and a
// comma directly before the bracket gets its own message.
bool TextReader::end_record_array() {
  const int c = peek();
  if (c == ']') {
    bump();
    return true;
  }
  if (c == ',') {
    bump();
    if (peek() == ']') return fail_next("trailing comma");
    return fail_next("trailing characters");
  }
  if (c == -1) return fail_next("EOF while parsing a list");
  return fail_next("trailing characters");
}

// Reads the comma and the key but not the colon, which the caller consumes through colon(). The
// key may lie in the scratch buffer, so it must be used or copied before another string is read.
TextReader::Next TextReader::next_key(bool& first, std::string_view& key) {
  const int c = peek();
  if (c == '}') return Next::End;
  if (c == -1) return (fail_next("EOF while parsing an object"), Next::Failed);
  if (first) {
    first = false;
    if (c != '"') return (fail_next("key must be a string"), Next::Failed);
  } else if (c == ',') {
    bump();
    const int d = peek();
    if (d == '}') return (fail_next("trailing comma"), Next::Failed);
    if (d == -1) return (fail_eof_value(), Next::Failed);
    if (d != '"') return (fail_next("key must be a string"), Next::Failed);
  } else {
    return (fail_next("expected `,` or `}`"), Next::Failed);
  }
  return string(key) ? Next::Item : Next::Failed;
}

bool TextReader::colon() {
  const int c = peek();
  if (c == ':') {
    bump();
    return true;
  }
  if (c == -1) return fail_next("EOF while parsing an object");
  return fail_next("expected `:`");
}

bool TextReader::literal(std::string_view rest) {
  for (char want : rest) {
    if (p_ == end_) return fail("EOF while parsing a value");
    // The byte is consumed before it is compared, so the reported column is that of the first
    // letter that does not fit.
    const char got = *p_++;
    if (got != want) return fail("expected ident");
  }
  return true;
}

bool TextReader::string(std::string_view& out) {
  // The caller has already seen the quote, so it is skipped without a check.
  ++p_;  // the opening quote
  const char* start = p_;
  // Invalid UTF-8 is remembered and reported at the closing quote. An error found before that,
  // such as a missing quote or a control character, is reported in its place.
  bool bad_utf8 = false;
  for (;;) {
    p_ = skip_plain(p_, end_);
    if (p_ == end_) return fail("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      out = std::string_view(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      if (bad_utf8) return fail("invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      if (bad_utf8) {
        // Keep scanning for the string's end before reporting.
        scratch_.clear();
        // Here p_ is passed as the start, so nothing before the backslash is copied: the string is
        // going to be refused and only its end is wanted.
        if (!string_slow(p_, out)) return false;
        return fail("invalid unicode code point");
      }
      // An escape means the text differs from the input, so from here the string has to be built
      // in the buffer.
      return string_slow(start, out);
    }
    if (c < 0x20) {
      ++p_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    const std::size_t n = utf8_length(p_, end_);
    if (n == 0) {
      bad_utf8 = true;
      ++p_;
    } else {
      p_ += n;
    }
  }
}

// From the first backslash on: decodes into the scratch buffer.  `start` is
// where the string's text began; p_ is at the backslash.
bool TextReader::string_slow(const char* start, std::string_view& out) {
  // Copies the part already scanned, which string() found to be valid UTF-8 or passed as empty.
  scratch_.assign(start, static_cast<std::size_t>(p_ - start));
  bool bad_utf8 = false;
  for (;;) {
    const char* run = p_;
    p_ = skip_plain(p_, end_);
    scratch_.append(run, static_cast<std::size_t>(p_ - run));
    if (p_ == end_) return fail("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      if (bad_utf8) return fail("invalid unicode code point");
      // The view stays good until the scratch buffer is next written.
      out = scratch_;
      return true;
    }
    if (c == '\\') {
      ++p_;
      if (!escape()) return false;
      continue;
    }
    if (c < 0x20) {
      ++p_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    const std::size_t n = utf8_length(p_, end_);
    if (n == 0) {
      bad_utf8 = true;
      ++p_;
    } else {
      scratch_.append(p_, n);
      p_ += n;
    }
  }
}

// After a backslash: one escape, appended to the scratch buffer.
bool TextReader::escape() {
  if (p_ == end_) return fail("EOF while parsing a string");
  const char e = *p_++;
  switch (e) {
    case '"':
      scratch_ += '"';
      return true;
    case '\\':
      scratch_ += '\\';
      return true;
    case '/':
      scratch_ += '/';
      return true;
    case 'b':
      scratch_ += '\b';
      return true;
    case 'f':
      scratch_ += '\f';
      return true;
    case 'n':
      scratch_ += '\n';
      return true;
    case 'r':
      scratch_ += '\r';
      return true;
    case 't':
      scratch_ += '\t';
      return true;
    case 'u':
      break;
    default:
      return fail("invalid escape");
  }
  auto hex4 = [&](std::uint32_t& v) {
    if (end_ - p_ < 4) {
      // Moving to the end makes the error point at the end of the input, where the missing digits
      // were expected.
      p_ = end_;
      return fail("EOF while parsing a string");
    }
    v = 0;
    // The four characters are consumed even if one is wrong, so the error position is the same
    // wherever in the group the bad one stands.
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(p_[k]);
      if (h < 0) ok = false;
      v = (v << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
    }
    p_ += 4;
    return ok ? true : fail("invalid escape");
  };
  std::uint32_t cp = 0;
  if (!hex4(cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // A high surrogate must be followed by an escaped low one.
    if (p_ == end_) return fail("EOF while parsing a string");
    if (*p_ != '\\') {
      ++p_;
      return fail("unexpected end of hex escape");
    }
    ++p_;
    if (p_ == end_) return fail("EOF while parsing a string");
    if (*p_ != 'u') {
      ++p_;
      return fail("unexpected end of hex escape");
    }
    ++p_;
    std::uint32_t low = 0;
    if (!hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
    // Each half of a pair carries ten bits. D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(scratch_, cp);
  return true;
}

// Checks the form of a number and moves past it, with p_ at a digit or a minus sign on entry.
// `sig` receives the digits without the sign and means something only if `is_float` ends up false.
bool TextReader::number_syntax(std::uint64_t& sig, bool& is_float) {
  sig = 0;
  is_float = false;
  if (*p_ == '-') ++p_;
  if (p_ == end_) return fail("EOF while parsing a value");
  const char first = *p_;
  if (first == '0') {
    ++p_;
    // JSON allows no digit after a leading zero, so "01" is refused.
    if (p_ != end_ && is_digit(*p_)) return fail_next("invalid number");
  } else if (first >= '1' && first <= '9') {
    while (p_ != end_ && is_digit(*p_)) {
      const auto d = static_cast<std::uint64_t>(*p_ - '0');
      if (!is_float) {
        // Tests whether sig * 10 + d would pass the 64-bit maximum without computing it. With sig
        // 1844674407370955161, d = 5 still fits exactly and d = 6 does not. The remaining digits
        // are then consumed but no longer added.
        if (sig > (UINT64_MAX - d) / 10)
          is_float = true;  // too large for 64 bits
        else
          sig = sig * 10 + d;
      }
      ++p_;
    }
  } else {
    ++p_;
    return fail("invalid number");
  }
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_) return fail_next("EOF while parsing a value");
    if (!is_digit(*p_)) return fail_next("invalid number");
    while (p_ != end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return fail("EOF while parsing a value");
    if (!is_digit(*p_)) {
      ++p_;
      return fail("invalid number");
    }
    while (p_ != end_ && is_digit(*p_)) ++p_;
    // The form decides, not the value: 1e2 is a float although it is a whole number.
    is_float = true;
  }
  return true;
}

bool TextReader::number(Number& out) {
  // Kept because a float is converted from the original characters, sign included.
  const char* start = p_;
  const bool negative = *p_ == '-';
  std::uint64_t sig = 0;
  bool is_float = false;
  if (!number_syntax(sig, is_float)) return false;
  if (!is_float) {
    if (!negative) {
      out = Number{Number::Kind::Unsigned, sig, 0, 0};
      return true;
    }
    // The limit is 2^63, one more than the largest positive value, so that the lowest signed
    // number is still an integer.
    if (sig <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      // Negating in unsigned arithmetic avoids overflow at that lowest number: 0 - 2^63 is 2^63
      // again, which the cast turns into -2^63.
      out = Number{Number::Kind::Signed, 0, static_cast<std::int64_t>(0 - sig), 0};
      if (sig == 0) out = Number{Number::Kind::Unsigned, 0, 0, 0};  // "-0" is zero
      return true;
    }
    // Below the signed range: a float, as for integers above 2^64 - 1.
  }
  double d = 0;
  const auto res = std::from_chars(start, p_, d);
  // from_chars uses one error for both too large and too small and leaves d unset, so the text is
  // examined to tell them apart. A number too small becomes zero with its sign kept: "-1e-400"
  // gives -0.0.
  if (res.ec == std::errc::result_out_of_range) {
    if (overflows(start, p_)) return fail("number out of range");
    d = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || res.ptr != p_) {
    return fail("invalid number");
  }
  out = Number{Number::Kind::Float, 0, 0, d};
  return true;
}

// Passes over one whole value, checking its syntax without building anything. Open brackets are
// kept on stack_ instead of in recursive calls, so deep nesting uses heap memory and not the call
// stack. With `budgeted` set, depth counts against the same budget as elsewhere.
bool TextReader::skip(bool budgeted) {
  // Entries already on the stack belong to someone else; this call is done when the stack is back
  // to this height.
  const std::size_t floor = stack_.size();
  auto open = [&](char kind) {
    // Opening fails when the count reaches zero, and close_top gives the unit back, so the budget
    // limits depth and not the number of containers.
    if (budgeted && --budget_ == 0) return fail_next("recursion limit exceeded");
    ++p_;
    stack_.push_back(kind);
    return true;
  };
  auto close_top = [&] {
    ++p_;
    stack_.pop_back();
    if (budgeted) ++budget_;
  };
  // An object's key and colon.
  auto key = [&] {
    const int c = peek();
    if (c == -1) return fail_next("EOF while parsing an object");
    if (c != '"') return fail_next("key must be a string");
    // The key is read for its syntax and then dropped.
    std::string_view k;
    return string(k) && colon();
  };
  for (;;) {
    // A value.
    const int c = peek();
    switch (c) {
      case 'n':
        bump();
        if (!literal("ull")) return false;
        break;
      case 't':
        bump();
        if (!literal("rue")) return false;
        break;
      case 'f':
        bump();
        if (!literal("alse")) return false;
        break;
      case '"': {
        std::string_view s;
        if (!string(s)) return false;
        break;
      }
      case '[':
        if (!open('[')) return false;
        if (peek() == ']') {
          close_top();
          break;
        }
        // A non-empty container has been opened, so go round again for its first element; a
        // completed value uses break instead and reaches the loop below.
        continue;
      case '{':
        if (!open('{')) return false;
        if (peek() == '}') {
          close_top();
          break;
        }
        if (!key()) return false;
        continue;
      case -1:
        return fail_eof_value();
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          // Only the form counts: a skipped number is never converted, so
          // one beyond every numeric range is as good as any other.
          std::uint64_t sig = 0;
          bool is_float = false;
          if (!number_syntax(sig, is_float)) return false;
          break;
        }
        return fail_next("expected value");
    }
    // After a value: close what ends here, or move to the next element.
    for (;;) {
      // For a scalar at the top this is true at once. Otherwise it becomes true when the bracket
      // opened first has closed.
      if (stack_.size() == floor) return true;
      const char top = stack_.back();
      const char closer = top == '[' ? ']' : '}';
      const int d = peek();
      if (d == closer) {
        close_top();
        continue;
      }
      if (d == ',') {
        bump();
        if (peek() == closer) return fail_next("trailing comma");
        if (top == '{' && !key()) return false;
        // Leaves the inner loop only, so that the outer one reads the element after the comma.
        break;
      }
      if (d == -1) {
        return fail_next(top == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      }
      return fail_next(top == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
    }
  }
}

// Builds the value recursively, one call for each level; enter() can refuse a level, which bounds
// the recursion. On failure `out` may hold a partly filled container.
bool TextReader::value(nlohmann::json& out) {
  const int c = peek();
  switch (c) {
    case 'n':
      bump();
      if (!literal("ull")) return false;
      out = nullptr;
      return true;
    case 't':
      bump();
      if (!literal("rue")) return false;
      out = true;
      return true;
    case 'f':
      bump();
      if (!literal("alse")) return false;
      out = false;
      return true;
    case '"': {
      std::string_view s;
      if (!string(s)) return false;
      // Copied, because the view may point into the scratch buffer.
      out = std::string(s);
      return true;
    }
    case '[': {
      if (!enter()) return false;
      out = nlohmann::json::array();
      auto& arr = out.get_ref<nlohmann::json::array_t&>();
      bool first = true;
      for (;;) {
        const Next k = next_element(first);
        if (k == Next::Failed || failed_) return false;
        if (k == Next::End) break;
        nlohmann::json element;
        if (!value(element)) return false;
        arr.push_back(std::move(element));
      }
      // next_element and next_key stop at the closing bracket without consuming it, so it is
      // consumed here, before the level is given back.
      close();
      leave();
      return true;
    }
    case '{': {
      if (!enter()) return false;
      out = nlohmann::json::object();
      auto& obj = out.get_ref<nlohmann::json::object_t&>();
      bool first = true;
      for (;;) {
        std::string_view key;
        const Next k = next_key(first, key);
        if (k == Next::Failed || failed_) return false;
        if (k == Next::End) break;
        // The key is copied before its value is read, because a string with an escape inside that
        // value would overwrite the scratch buffer the key may lie in.
        std::string name(key);
        if (!colon()) return false;
        nlohmann::json element;
        if (!value(element)) return false;
        // When a key occurs twice, the later value replaces the earlier one.
        obj.insert_or_assign(std::move(name), std::move(element));
      }
      close();
      leave();
      return true;
    }
    case -1:
      return fail_eof_value();
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!number(n)) return false;
        switch (n.kind) {
          case Number::Kind::Unsigned:
            out = n.u;
            break;
          case Number::Kind::Signed:
            out = n.i;
            break;
          case Number::Kind::Float:
            out = n.f;
            break;
        }
        return true;
      }
      return fail_next("expected value");
  }
}

// To be called after the value: anything left over is an error. An earlier failure is kept as it
// stands.
bool TextReader::finish() {
  if (failed_) return false;
  if (peek() != -1) return fail_next("trailing characters");
  return true;
}

// ---- ValueReader ------------------------------------------------------------

bool ValueReader::within_budget(const nlohmann::json& v) {
  // Only arrays and objects use the budget; a scalar passes at once.
  if (!v.is_structured()) return true;
  // The containers entered, innermost last, each with its next child.
  struct Level {
    nlohmann::json::const_iterator next;
    nlohmann::json::const_iterator end;
  };
  // An explicit stack, so checking a deeply nested value does not itself recurse.
  std::vector<Level> open;
  auto enter_value = [&](const nlohmann::json& c) {
    if (!enter()) return false;
    open.push_back(Level{c.cbegin(), c.cend()});
    return true;
  };
  if (!enter_value(v)) return false;
  while (!open.empty()) {
    Level& top = open.back();
    if (top.next == top.end) {
      open.pop_back();
      // Gives the level back once its children are done, so containers side by side do not add up
      // and depth alone is measured.
      leave();
      continue;
    }
    const nlohmann::json& child = *top.next;
    // The iterator moves on before the child is entered, because entering may grow the vector and
    // leave `top` dangling. `child` refers into the JSON value and is not affected.
    ++top.next;
    if (child.is_structured() && !enter_value(child)) return false;
  }
  return true;
}

// ---- errors and UTF-8 -------------------------------------------------------

std::string Error::to_string() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.to_string(); }

// Uses the same sequence rules as the string reader, so surrogates and overlong forms are refused.
// Empty text passes.
bool is_utf8(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p != end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    const std::size_t n = utf8_length(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

// `what` names the text in the message. The error is an invalid request whose message begins with
// "json: ", like other JSON failures.
Result<void> require_utf8(std::string_view text, std::string_view what) {
  if (is_utf8(text)) return {};
  return std::unexpected(CoreError::from_json_error(std::string(what) + " is not valid UTF-8"));
}

}  // namespace ostravane_types::json
