#pragma once
// DateTime: an instant in UTC with nanosecond resolution, read from and
// written as RFC 3339 text.
//
// The instant is held as whole seconds since 1970-01-01T00:00:00Z (signed
// 64-bit, so any year RFC 3339 text can name, and far beyond) and the
// nanoseconds within that second.  Conversions to a single count of
// milliseconds, microseconds or nanoseconds saturate at the limits of a
// signed 64-bit number instead of overflowing.

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

namespace ostravane_types::datetime {

// Why a text is not an RFC 3339 date-time.
struct DateTimeParseError {
  enum class Kind : std::uint8_t {
    Invalid,     // a character that does not belong where it stands
    TooShort,    // the text ends before the date-time is complete
    TooLong,     // characters follow the date-time
    OutOfRange,  // a field outside its range (month 13, 30 February, hour 24, ...)
  };
  Kind kind;

  // "input contains invalid characters", "premature end of input",
  // "trailing input", "input is out of range"
  std::string to_string() const;
  bool operator==(const DateTimeParseError&) const = default;
};
std::ostream& operator<<(std::ostream& os, const DateTimeParseError& e);

class DateTime {
 public:
  static constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

  // 1970-01-01T00:00:00Z.
  constexpr DateTime() = default;

  // `nanos` above a second carries into the seconds.
  static constexpr DateTime from_unix(std::int64_t seconds, std::uint32_t nanos = 0) {
    DateTime t;
    t.seconds_ = seconds + static_cast<std::int64_t>(nanos / kNanosPerSecond);
    t.nanos_ = nanos % kNanosPerSecond;
    return t;
  }
  static constexpr DateTime from_unix_ms(std::int64_t ms) {
    std::int64_t s = ms / 1000;
    std::int64_t r = ms % 1000;
    if (r < 0) {
      r += 1000;
      s -= 1;
    }
    return from_unix(s, static_cast<std::uint32_t>(r) * 1'000'000u);
  }
  static DateTime from_sys(std::chrono::system_clock::time_point tp);
  static DateTime now() { return from_sys(std::chrono::system_clock::now()); }

  // The proleptic Gregorian calendar date and time of day in UTC; nothing
  // when a field is out of its range (second 60 included).
  static std::expected<DateTime, DateTimeParseError> from_civil(std::int64_t year, unsigned month,
                                                                unsigned day, unsigned hour,
                                                                unsigned minute, unsigned second,
                                                                std::uint32_t nanos = 0);

  // RFC 3339: "YYYY-MM-DD", a separator "T", "t" or a space, "hh:mm:ss", an
  // optional fraction of one or more digits (digits past the ninth are
  // ignored), then "Z", "z" or a numeric offset "+hh:mm" / "-hh:mm".
  static std::expected<DateTime, DateTimeParseError> parse_rfc3339(std::string_view text);

  constexpr std::int64_t unix_seconds() const { return seconds_; }
  constexpr std::uint32_t subsec_nanos() const { return nanos_; }
  // Whole milliseconds (microseconds, nanoseconds) since 1970: the seconds
  // scaled plus the sub-second part cut down, saturating.
  std::int64_t unix_ms() const;
  std::int64_t unix_us() const;
  std::int64_t unix_ns() const;

  // The UTC form with the suffix "Z": "2024-03-05T14:07:09.250Z".  The
  // fraction is written only when not zero: 3 digits for whole milliseconds,
  // else 6 for whole microseconds, else 9.  Years outside 0 to 9999 are
  // written with their sign and at least four digits.
  std::string to_rfc3339_z() const;
  // The same with the offset written "+00:00": "2024-03-05T14:07:09.250+00:00".
  std::string to_rfc3339() const;

  friend constexpr bool operator==(const DateTime&, const DateTime&) = default;
  friend constexpr std::strong_ordering operator<=>(const DateTime&, const DateTime&) = default;

 private:
  std::int64_t seconds_ = 0;
  std::uint32_t nanos_ = 0;  // always below one second
};

// Writes to_rfc3339_z().
std::ostream& operator<<(std::ostream& os, const DateTime& t);

}  // namespace ostravane_types::datetime

namespace ostravane_types {
using datetime::DateTime;
}  // namespace ostravane_types
