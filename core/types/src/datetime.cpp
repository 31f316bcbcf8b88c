/*
 * Converts between calendar dates, RFC 3339 text and an instant kept as seconds since 1970 plus
 * nanoseconds. Parsing runs a cursor over the text field by field, hands the fields to from_civil,
 * which turns them into days and then seconds, and last subtracts the zone offset. Formatting goes
 * the other way: seconds are split into a day number and a time of day, and the day number becomes
 * a year, month and day. The day arithmetic is pure integer work and holds before 1970 too, so the
 * rounding of negative values matters throughout.
 */
#include "ostravane_types/datetime.hpp"

#include <limits>

namespace ostravane_types::datetime {
namespace {

using Kind = DateTimeParseError::Kind;
constexpr std::int64_t kSecondsPerDay = 86'400;
// Years beyond this are refused by from_civil: their seconds would not fit.
constexpr std::int64_t kMaxCivilYear = 1'000'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day comes last. For 1970-01-01 this makes y 1969.
  y -= m <= 2 ? 1 : 0;
  // An era is 400 years. Division truncates toward zero, so a negative year is first lowered by
  // 399 to get the floor: year -1 falls in era -1, not era 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<std::int64_t>(y - era * 400);
  const auto mm = static_cast<std::int64_t>(m);
  // Day of the March-based year, from 0. The 153/5 step reproduces the pattern of 31 and 30 day
  // months: January gives (153 * 10 + 2) / 5 = 306, so 1 January is day 306.
  const std::int64_t doy =
      (153 * (mm > 2 ? mm - 3 : mm + 9) + 2) / 5 + static_cast<std::int64_t>(d) - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, and 719468 moves the zero point to 1970. For
  // 1970-01-01, 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// A calendar date as civil_from_days returns it: month from 1 to 12, day from 1, and a year that
// may be negative.
struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil, undoing its steps in reverse order. Day 0 becomes era 4, day
// 135080 of that era, year 369 of it and day 306 of that year, which reads back as 1970-01-01.
constexpr Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // The three corrections take out the leap days passed so far in the era, so that dividing by 365
  // gives a year from 0 to 399 even on the era's last day.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted with the year before, so they get the one back.
  return Civil{yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

constexpr bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be from 1 to 12, because it indexes the table directly.
constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Computes seconds * per_second + part, clamped to the ends of the 64-bit range. `part` is never
// negative, which is why an overflow in the addition can only be upward. One second before 1970
// with 250 ms gives -1000 + 250 = -750.
std::int64_t scaled_saturating(std::int64_t seconds, std::int64_t per_second, std::int64_t part) {
  std::int64_t scaled;
  if (__builtin_mul_overflow(seconds, per_second, &scaled)) {
    return seconds < 0 ? std::numeric_limits<std::int64_t>::min()
                       : std::numeric_limits<std::int64_t>::max();
  }
  std::int64_t sum;
  if (__builtin_add_overflow(scaled, part, &sum)) return std::numeric_limits<std::int64_t>::max();
  return sum;
}

// Appends v in decimal, padded with zeros to at least `width` digits; a longer number is written
// in full. Digits are collected lowest first and emitted backwards, so 5 with width 3 gives "005".
// The do loop makes zero yield one digit.
void put_digits(std::string& out, std::uint64_t v, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += buf[--n];
}

std::string format(const DateTime& t, std::string_view utc_suffix) {
  std::int64_t days = t.unix_seconds() / kSecondsPerDay;
  std::int64_t secs = t.unix_seconds() % kSecondsPerDay;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. Second -1
  // becomes day -1 and 86399, which is 1969-12-31T23:59:59.
  if (secs < 0) {
    secs += kSecondsPerDay;
    days -= 1;
  }
  const Civil c = civil_from_days(days);
  std::string out;
  out.reserve(40);
  if (c.year >= 0 && c.year <= 9999) {
    put_digits(out, static_cast<std::uint64_t>(c.year), 4);
  } else {
    // A year outside four digits carries a sign, so that a reader can tell where it ends: 12026 is
    // written "+12026" and -5 is written "-0005".
    out += c.year < 0 ? '-' : '+';
    // The negation is done in unsigned arithmetic, where it is defined for every value.
    const std::uint64_t mag =
        c.year < 0 ? 0 - static_cast<std::uint64_t>(c.year) : static_cast<std::uint64_t>(c.year);
    put_digits(out, mag, 4);
  }
  out += '-';
  put_digits(out, c.month, 2);
  out += '-';
  put_digits(out, c.day, 2);
  out += 'T';
  put_digits(out, static_cast<std::uint64_t>(secs / 3600), 2);
  out += ':';
  put_digits(out, static_cast<std::uint64_t>(secs / 60 % 60), 2);
  out += ':';
  put_digits(out, static_cast<std::uint64_t>(secs % 60), 2);
  const std::uint32_t ns = t.subsec_nanos();
  // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing, and is left out when
  // zero: 120,000,000 ns gives ".120" and 1,500 ns gives ".000001500".
  if (ns != 0) {
    out += '.';
    if (ns % 1'000'000 == 0)
      put_digits(out, ns / 1'000'000, 3);
    else if (ns % 1'000 == 0)
      put_digits(out, ns / 1'000, 6);
    else
      put_digits(out, ns, 9);
  }
  out += utc_suffix;
  return out;
}

// A small cursor over the text being parsed.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // peek and skip do not check for the end themselves, so callers ask at_end first.
  bool at_end() const { return i_ == s_.size(); }
  char peek() const { return s_[i_]; }
  void skip() { ++i_; }

  // Exactly `n` decimal digits.
  std::expected<unsigned, Kind> digits(int n) {
    unsigned v = 0;
    for (int k = 0; k < n; ++k) {
      // Running out of text and meeting a wrong character are told apart here, and the parser
      // passes that kind on unchanged.
      if (at_end()) return std::unexpected(Kind::TooShort);
      const char c = s_[i_];
      if (c < '0' || c > '9') return std::unexpected(Kind::Invalid);
      v = v * 10 + static_cast<unsigned>(c - '0');
      ++i_;
    }
    return v;
  }

  std::expected<void, Kind> literal(char want) {
    if (at_end()) return std::unexpected(Kind::TooShort);
    if (s_[i_] != want) return std::unexpected(Kind::Invalid);
    ++i_;
    return {};
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::string DateTimeParseError::to_string() const {
  switch (kind) {
    case Kind::Invalid:
      return "input contains invalid characters";
    case Kind::TooShort:
      return "premature end of input";
    case Kind::TooLong:
      return "trailing input";
    case Kind::OutOfRange:
      return "input is out of range";
  }
  // Reached only when `kind` holds a value outside the enumerators.
  return "input contains invalid characters";
}

std::ostream& operator<<(std::ostream& os, const DateTimeParseError& e) {
  return os << e.to_string();
}

DateTime DateTime::from_sys(std::chrono::system_clock::time_point tp) {
  const auto since = tp.time_since_epoch();
  // Rounding down rather than toward zero keeps the remainder non-negative, as the unsigned
  // nanosecond count requires: 0.25 s before 1970 becomes second -1 with 750,000,000 ns.
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return from_unix(secs.count(), static_cast<std::uint32_t>(ns.count()));
}

std::expected<DateTime, DateTimeParseError> DateTime::from_civil(std::int64_t year, unsigned month,
                                                                 unsigned day, unsigned hour,
                                                                 unsigned minute, unsigned second,
                                                                 std::uint32_t nanos) {
  // The month is tested before days_in_month is called, since that call indexes a table with it. A
  // leap second, written as 60, is refused.
  if (year < -kMaxCivilYear || year > kMaxCivilYear || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month) || hour > 23 || minute > 59 || second > 59 ||
      nanos >= kNanosPerSecond) {
    return std::unexpected(DateTimeParseError{Kind::OutOfRange});
  }
  const std::int64_t days = days_from_civil(year, month, day);
  return from_unix(days * kSecondsPerDay + hour * 3600 + minute * 60 + second, nanos);
}

std::expected<DateTime, DateTimeParseError> DateTime::parse_rfc3339(std::string_view text) {
  auto fail = [](Kind k) { return std::unexpected(DateTimeParseError{k}); };
  Scanner sc(text);
  // Each field is range-checked as soon as it is read; whether the day
  // exists in its month is checked last, once the whole text was accepted.
  auto year = sc.digits(4);
  if (!year) return fail(year.error());
  if (auto r = sc.literal('-'); !r) return fail(r.error());
  auto month = sc.digits(2);
  if (!month) return fail(month.error());
  if (*month < 1 || *month > 12) return fail(Kind::OutOfRange);
  if (auto r = sc.literal('-'); !r) return fail(r.error());
  auto day = sc.digits(2);
  if (!day) return fail(day.error());
  if (*day < 1 || *day > 31) return fail(Kind::OutOfRange);

  // The separator may be 'T', 't' or a space; peek needs the end check before it.
  if (sc.at_end()) return fail(Kind::TooShort);
  if (char c = sc.peek(); c == 'T' || c == 't' || c == ' ')
    sc.skip();
  else
    return fail(Kind::Invalid);

  auto hour = sc.digits(2);
  if (!hour) return fail(hour.error());
  if (*hour > 23) return fail(Kind::OutOfRange);
  if (auto r = sc.literal(':'); !r) return fail(r.error());
  auto minute = sc.digits(2);
  if (!minute) return fail(minute.error());
  if (*minute > 59) return fail(Kind::OutOfRange);
  if (auto r = sc.literal(':'); !r) return fail(r.error());
  auto second = sc.digits(2);
  if (!second) return fail(second.error());
  if (*second > 59) return fail(Kind::OutOfRange);

  std::uint32_t nanos = 0;
  if (!sc.at_end() && sc.peek() == '.') {
    sc.skip();
    int n = 0;
    // The weight of the next fraction digit in nanoseconds. ".25" adds 2 * 100,000,000 and 5 *
    // 10,000,000.
    std::uint32_t scale = 100'000'000;
    while (!sc.at_end() && sc.peek() >= '0' && sc.peek() <= '9') {
      // Digits past the ninth are consumed but dropped, so a finer fraction is cut off and not
      // rounded.
      if (n < 9) {
        nanos += static_cast<std::uint32_t>(sc.peek() - '0') * scale;
        scale /= 10;
      }
      ++n;
      sc.skip();
    }
    // A point needs at least one digit after it.
    if (n == 0) return fail(sc.at_end() ? Kind::TooShort : Kind::Invalid);
  }

  std::int64_t offset_seconds = 0;
  if (sc.at_end()) return fail(Kind::TooShort);
  const char z = sc.peek();
  if (z == 'Z' || z == 'z') {
    sc.skip();
  } else if (z == '+' || z == '-') {
    sc.skip();
    auto oh = sc.digits(2);
    if (!oh) return fail(oh.error());
    if (auto r = sc.literal(':'); !r) return fail(r.error());
    auto om = sc.digits(2);
    if (!om) return fail(om.error());
    // The offset's ranges are checked after both numbers are read, so a malformed minute is
    // reported before an hour above 23.
    if (*oh > 23 || *om > 59) return fail(Kind::OutOfRange);
    offset_seconds = (z == '+' ? 1 : -1) * static_cast<std::int64_t>(*oh * 3600 + *om * 60);
  } else {
    return fail(Kind::Invalid);
  }
  if (!sc.at_end()) return fail(Kind::TooLong);

  // The earlier checks leave one thing for from_civil to refuse: a day its month does not have,
  // such as 30 February.
  auto local = from_civil(*year, *month, *day, *hour, *minute, *second, nanos);
  if (!local) return local;
  // The text gives local time, which is ahead of UTC by the offset, hence the subtraction: 01:00
  // at +02:00 is 23:00 UTC on the day before.
  return from_unix(local->unix_seconds() - offset_seconds, local->subsec_nanos());
}

std::int64_t DateTime::unix_ms() const {
  return scaled_saturating(seconds_, 1'000, static_cast<std::int64_t>(nanos_ / 1'000'000));
}

std::int64_t DateTime::unix_us() const {
  return scaled_saturating(seconds_, 1'000'000, static_cast<std::int64_t>(nanos_ / 1'000));
}

std::int64_t DateTime::unix_ns() const {
  return scaled_saturating(seconds_, kNanosPerSecond, static_cast<std::int64_t>(nanos_));
}

std::string DateTime::to_rfc3339_z() const { return format(*this, "Z"); }

std::string DateTime::to_rfc3339() const { return format(*this, "+00:00"); }

std::ostream& operator<<(std::ostream& os, const DateTime& t) { return os << t.to_rfc3339_z(); }

}  // namespace ostravane_types::datetime
