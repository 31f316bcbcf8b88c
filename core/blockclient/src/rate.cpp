/*
 * Turns a rate as text into bytes per second. parse_rate trims the text, takes off a unit letter,
 * trims again and hands the rest to parse_number, which checks the grammar itself before
 * std::from_chars converts it. Results too large for a double or for 64 bits saturate instead of
 * failing, and text outside the grammar gives nothing.
 */
#include "ostravane_blockclient/rate.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace ostravane_blockclient {

namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// The code point starting at `s[i]` and its length in bytes; a byte that
// does not start a well-formed sequence counts as itself (never a space).
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's top bits give the length: 110 means two bytes, 1110 three, 11110 four. A
  // continuation byte gives 0 and is refused below.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return {0xfffd, 1};
  // The mask keeps the lead byte's payload bits, five of them for n = 2. C2 A0 gives 2, then 2 *
  // 64 + 0x20 = 0xa0, the no-break space.
  char32_t c = n == 1 ? b : b & (0x7f >> n);
  for (std::size_t k = 1; k < n; ++k) {
    auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont >> 6) != 2) return {0xfffd, 1};
    c = (c << 6) | (cont & 0x3f);
  }
  return {c, n};
}

// Where the code point that ends at `end` starts.
std::size_t start_of_last(std::string_view s, std::size_t end) {
  // Steps back over at most three continuation bytes, the most a four-byte sequence has. The
  // sequence found must end exactly at `end`, otherwise the last byte stands alone.
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) >> 6) == 2) --i;
  if (decode_at(s, i).second == end - i) return i;
  return end - 1;
}

std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    auto [c, n] = decode_at(s, 0);
    if (!is_unicode_space(c)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    auto start = start_of_last(s, s.size());
    auto [c, n] = decode_at(s, start);
    if (n != s.size() - start || !is_unicode_space(c)) break;
    s.remove_suffix(n);
  }
  return s;
}

// Only `a` is folded to lower case, so `word` must be given in lower case.
bool ieq(std::string_view a, std::string_view word) {
  if (a.size() != word.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// The decimal grammar: digits with an optional fraction (at least one
// digit on either side of the point), an optional exponent; or a word.
bool is_number(std::string_view s) {
  if (ieq(s, "inf") || ieq(s, "infinity") || ieq(s, "nan")) return true;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0, before = 0, after = 0;
  while (i < s.size() && digit(s[i])) ++i, ++before;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && digit(s[i])) ++i, ++after;
  }
  // "5." and ".5" pass; a lone "." and the empty string do not.
  if (before + after == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && digit(s[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

// The power of ten of the first significant digit of a number in the
// grammar above (its exponent saturated); for telling an overflow from an
// underflow.
long magnitude(std::string_view s) {
  auto e = s.find_first_of("eE");
  auto mantissa = s.substr(0, e);
  long exp = 0;
  if (e != std::string_view::npos) {
    auto digits = s.substr(e + 1);
    bool neg = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
      digits.remove_prefix(1);
    // The cap is applied at every digit, so an exponent of any length cannot overflow.
    for (char c : digits) exp = std::min(exp * 10 + (c - '0'), 100'000L);
    if (neg) exp = -exp;
  }
  auto point = mantissa.find('.');
  auto whole = mantissa.substr(0, point);
  auto first = whole.find_first_not_of('0');
  // "1200" gives 3 and "0012" gives 1, since leading zeros do not count.
  if (first != std::string_view::npos) return static_cast<long>(whole.size() - first - 1) + exp;
  auto fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  auto lead = fraction.find_first_not_of('0');
  if (lead == std::string_view::npos) return -100'000L;  // zero
  // ".00123" has two leading zeros, so its first significant digit stands at 10^-3.
  return -static_cast<long>(lead + 1) + exp;
}

std::optional<double> parse_number(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // The sign is already gone, so a second one, as in "+-5", is refused here. std::from_chars takes
  // no leading plus, which is why the sign is handled apart.
  if (!is_number(s)) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves `value` unchanged when out of range and does not say in which direction:
    // "1e400" has magnitude 400 and becomes infinity, "1e-400" becomes 0.
    value = magnitude(s) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace

std::optional<std::uint64_t> parse_rate(std::string_view text) {
  auto s = trim(text);
  if (s.empty()) return std::nullopt;
  double multiplier = 1;
  // None of the words inf, infinity and nan ends in a unit letter, so looking at the last
  // character first cannot cut one short.
  switch (s.back()) {
    case 'k':
    case 'K':
      multiplier = 1024.0;
      break;
    case 'm':
    case 'M':
      multiplier = 1048576.0;
      break;
    case 'g':
    case 'G':
      multiplier = 1073741824.0;
      break;
    default:
      break;
  }
  if (multiplier != 1) s = trim(s.substr(0, s.size() - 1));
  auto number = parse_number(s);
  // Written as a negated comparison so that NaN, which compares false with everything, is refused
  // along with zero and negative numbers.
  if (!number || !(*number > 0)) return std::nullopt;
  double bytes = *number * multiplier;
  constexpr double kTop = 18446744073709551616.0;  // 2^64
  // Converting a double of 2^64 or more to a 64-bit integer is undefined, so such values, infinity
  // included, stop here. Below that the cast drops the fraction: "1.5K" gives 1536.
  if (bytes >= kTop) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bytes);
}

std::uint64_t rate_from_env(const char* name) {
  const char* value = std::getenv(name);
  // Checked first because a string_view cannot be built from a null pointer.
  if (!value) return 0;
  return parse_rate(value).value_or(0);
}

}  // namespace ostravane_blockclient
