/*
 * Checks DateTime with tables of texts and single edge values: RFC 3339 text is parsed into whole
 * seconds since 1970 plus nanoseconds, then written back and compared. Seconds and fraction are
 * checked apart because the fraction counts forward, also before 1970. A refused text has to give
 * the expected error kind, and conversions to finer units have to stop at the ends of the 64-bit
 * range. The tests share no state.
 */
#include "ostravane_types/datetime.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace {
using ostravane_types::DateTime;
using ostravane_types::datetime::DateTimeParseError;
using Kind = DateTimeParseError::Kind;

// The written form is UTC whatever offset was read: 16:07:09+02:00 loses two hours and
// 09:37:09-04:30 gains four and a half, so both are 14:07:09Z, second 1709647629.
TEST(DateTime, ParsesAnyOffsetIntoUtc) {
  struct Case {
    std::string_view text;
    std::int64_t seconds;
    std::uint32_t nanos;
    std::string_view written;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0, "1970-01-01T00:00:00Z"},
      {"2024-03-05T14:07:09Z", 1709647629, 0, "2024-03-05T14:07:09Z"},
      // A space or a lower-case t between date and time, lower-case z.
      {"2024-03-05 16:07:09+02:00", 1709647629, 0, "2024-03-05T14:07:09Z"},
      {"2024-03-05t14:07:09z", 1709647629, 0, "2024-03-05T14:07:09Z"},
      {"2024-03-05T09:37:09-04:30", 1709647629, 0, "2024-03-05T14:07:09Z"},
      {"2024-03-05T14:07:09-00:00", 1709647629, 0, "2024-03-05T14:07:09Z"},
      // Fractions: 3, 6 or 9 digits written, by what the value needs.
      {"2024-03-05T14:07:09.25Z", 1709647629, 250'000'000, "2024-03-05T14:07:09.250Z"},
      {"2024-03-05T14:07:09.000001Z", 1709647629, 1'000, "2024-03-05T14:07:09.000001Z"},
      {"2024-03-05T14:07:09.123456789Z", 1709647629, 123'456'789, "2024-03-05T14:07:09.123456789Z"},
      {"2024-03-05T14:07:09.000Z", 1709647629, 0, "2024-03-05T14:07:09Z"},
      // Digits past the ninth are ignored.
      {"2024-03-05T14:07:09.1234567899Z", 1709647629, 123'456'789,
       "2024-03-05T14:07:09.123456789Z"},
      // An offset that moves the date across a day, a month and a year.
      {"2000-01-01T01:00:00+03:00", 946677600, 0, "1999-12-31T22:00:00Z"},
      {"2024-02-29T00:00:00Z", 1709164800, 0, "2024-02-29T00:00:00Z"},
      // The ends of what four-digit years allow.
      {"0000-01-01T00:00:00Z", -62167219200, 0, "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999Z", 253402300799, 999'999'999,
       "9999-12-31T23:59:59.999999999Z"},
      {"1969-12-31T23:59:59.5Z", -1, 500'000'000, "1969-12-31T23:59:59.500Z"},
  };
  for (const auto& c : cases) {
    auto t = DateTime::parse_rfc3339(c.text);
    // ASSERT, not EXPECT: the lines below dereference t, which is undefined when it holds an
    // error. The streamed t.error() is evaluated only when the assertion fails.
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error();
    EXPECT_EQ(t->unix_seconds(), c.seconds) << c.text;
    EXPECT_EQ(t->subsec_nanos(), c.nanos) << c.text;
    EXPECT_EQ(t->to_rfc3339_z(), c.written) << c.text;
    // What is written reads back as the same instant.
    EXPECT_EQ(DateTime::parse_rfc3339(t->to_rfc3339_z()), *t) << c.text;
  }
}

TEST(DateTime, RefusesWhatIsNotRfc3339) {
  struct Case {
    std::string_view text;
    Kind kind;
  };
  // Text that ends while more is needed is TooShort, a byte that does not fit its place is
  // Invalid, and bytes after a complete time are TooLong. So "09." is TooShort but "09.Z" is
  // Invalid. Digits in their places but outside the accepted ranges, such as 2023-02-29 or second
  // 60, are OutOfRange.
  const Case cases[] = {
      {"", Kind::TooShort},
      {"2024-03-05", Kind::TooShort},
      {"2024-03-05T14:07", Kind::TooShort},
      {"2024-03-05T14:07:09", Kind::TooShort},
      {"2024-03-05T14:07:09.", Kind::TooShort},
      {"2024-03-05T14:07:09+02", Kind::TooShort},
      {"24-03-05T14:07:09Z", Kind::Invalid},
      {"2024/03/05T14:07:09Z", Kind::Invalid},
      {"2024-03-05X14:07:09Z", Kind::Invalid},
      {"2024-03-05T14:07:09.Z", Kind::Invalid},
      {"2024-03-05T14:07:09+0200", Kind::Invalid},
      {"2024-03-05T14:07:09 UTC", Kind::Invalid},
      {"+2024-03-05T14:07:09Z", Kind::Invalid},
      {"2024-03-05T14:07:09ZZ", Kind::TooLong},
      {"2024-03-05T14:07:09Z ", Kind::TooLong},
      {"2024-13-05T14:07:09Z", Kind::OutOfRange},
      {"2024-00-05T14:07:09Z", Kind::OutOfRange},
      {"2023-02-29T14:07:09Z", Kind::OutOfRange},
      {"2024-04-31T14:07:09Z", Kind::OutOfRange},
      {"2024-03-05T24:00:00Z", Kind::OutOfRange},
      {"2024-03-05T14:60:09Z", Kind::OutOfRange},
      {"2024-03-05T14:07:60Z", Kind::OutOfRange},
      {"2024-03-05T14:07:09+24:00", Kind::OutOfRange},
  };
  for (const auto& c : cases) {
    auto t = DateTime::parse_rfc3339(c.text);
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_EQ(t.error().kind, c.kind) << c.text;
  }
  EXPECT_EQ(DateTimeParseError{Kind::Invalid}.to_string(), "input contains invalid characters");
  EXPECT_EQ(DateTimeParseError{Kind::TooShort}.to_string(), "premature end of input");
  EXPECT_EQ(DateTimeParseError{Kind::TooLong}.to_string(), "trailing input");
  EXPECT_EQ(DateTimeParseError{Kind::OutOfRange}.to_string(), "input is out of range");
}

TEST(DateTime, CountsSaturateInsteadOfOverflowing) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  auto last = DateTime::parse_rfc3339("9999-12-31T23:59:59.999999999Z").value();
  // 253402300799 s become 253402300799000 ms, plus 999 from the fraction. The microseconds fit 64
  // bits too, but nanoseconds would need about 2.5e20 against a limit near 9.2e18.
  EXPECT_EQ(last.unix_ms(), 253402300799999);
  EXPECT_EQ(last.unix_us(), 253402300799999999);
  EXPECT_EQ(last.unix_ns(), kMax);  // beyond 2262 nanoseconds do not fit
  auto first = DateTime::parse_rfc3339("0000-01-01T00:00:00Z").value();
  EXPECT_EQ(first.unix_ns(), kMin);
  EXPECT_EQ(DateTime::from_unix(kMax).unix_ms(), kMax);
  EXPECT_EQ(DateTime::from_unix(kMin).unix_ms(), kMin);
  // kMax / 1000 is 9223372036854775, and its 9223372036854775000 ms still fit; adding the 999 ms
  // of the fraction passes kMax, which ends in 5807. The sum has to saturate as well as the
  // product.
  EXPECT_EQ(DateTime::from_unix(kMax / 1000, 999'999'999).unix_ms(), kMax);

  // Sub-second parts are cut, also before 1970.
  EXPECT_EQ(DateTime::parse_rfc3339("1970-01-01T00:00:01.999999Z")->unix_ms(), 1999);
  // Held as second -1 plus 500'000'000 ns, so the count is -1000 + 500 = -500.
  EXPECT_EQ(DateTime::parse_rfc3339("1969-12-31T23:59:59.5Z")->unix_ms(), -500);
  // -1 ms is split by rounding down, into second -1 and 999 ms.
  EXPECT_EQ(DateTime::from_unix_ms(-1).to_rfc3339_z(), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(DateTime::from_unix_ms(-1).unix_ms(), -1);
}

TEST(DateTime, WritesYearsBeyondFourDigitsWithTheirSign) {
  // One second past 9999-12-31T23:59:59. A year of more than four digits gets a plus sign; a
  // negative one is padded to four digits after its minus.
  EXPECT_EQ(DateTime::from_unix(253402300800).to_rfc3339_z(), "+10000-01-01T00:00:00Z");
  EXPECT_EQ(DateTime::from_civil(-1, 12, 31, 0, 0, 0)->to_rfc3339_z(), "-0001-12-31T00:00:00Z");
  // to_rfc3339 writes UTC as +00:00 where to_rfc3339_z writes Z.
  EXPECT_EQ(DateTime::from_unix(1709647629, 250'000'000).to_rfc3339(),
            "2024-03-05T14:07:09.250+00:00");
  EXPECT_EQ(DateTime::from_unix(1709647629, 1'000).to_rfc3339(),
            "2024-03-05T14:07:09.000001+00:00");
  // The extremes of the held range format without failing.
  EXPECT_FALSE(
      DateTime::from_unix(std::numeric_limits<std::int64_t>::max()).to_rfc3339_z().empty());
  EXPECT_FALSE(
      DateTime::from_unix(std::numeric_limits<std::int64_t>::min()).to_rfc3339_z().empty());
}

TEST(DateTime, FromSystemClock) {
  using namespace std::chrono;
  system_clock::time_point tp{seconds{1709647629} + milliseconds{250}};
  EXPECT_EQ(DateTime::from_sys(tp).to_rfc3339_z(), "2024-03-05T14:07:09.250Z");
  system_clock::time_point before{milliseconds{-1}};
  EXPECT_EQ(DateTime::from_sys(before).unix_ms(), -1);
}

}  // namespace
