#pragma once
// Dates as the windows write them: the abbreviated date with the short
// time, in the person's locale ("Dec 19, 2025 at 9:46 AM"; in Chinese
// "2025年12月19日 09:46"), in local time. Every "abbreviated date and short
// time" of the windows comes from here (the clipboard's entries, the file
// window's share links and versions).

#include <cstdint>
#include <string>

namespace ostravane_platform {

// `ms` milliseconds since 1970. Chinese when the texts are Chinese
// (text_locale), else the default QLocale's month names and time format.
std::string abbreviated_date_time(double ms);

}  // namespace ostravane_platform

namespace ostravane_platform {

// The moment `ms` relative to `now_ms` (both milliseconds since 1970), in
// full words with the named forms where the language has them: "now",
// "2 minutes ago", "yesterday", "last week", "in 3 days"; in Chinese
// "现在", "2分钟前", "昨天", "上周", "3天后". The largest whole unit of the
// distance is used (years, months, weeks, days, hours, minutes, seconds).
// The language is that of the texts (text_locale).
std::string named_relative_time(double ms, double now_ms);

}  // namespace ostravane_platform

namespace ostravane_platform {

// A duration in short units: minutes below an hour ("2 min"), hours and
// minutes from one hour on ("1 hr, 5 min"; a unit of zero is left out:
// "1 hr"); whole units, the rest dropped. Chinese: "2分钟", "1小时5分钟".
std::string short_duration(std::uint64_t seconds);

}  // namespace ostravane_platform
