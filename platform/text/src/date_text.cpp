/*
 * Turns moments and spans of seconds into readable text. The functions read text_locale() anew on
 * each call, so a language switch shows in the next text. Outside Chinese, dates and relative
 * times also follow the default QLocale, through Qt and ICU, while durations use fixed English
 * units.
 */
#include "ostravane_platform/date_text.hpp"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <QDateTime>
#include <QLocale>
#include <cmath>

#include "ostravane_platform/text.hpp"

namespace ostravane_platform {

std::string abbreviated_date_time(double ms) {
  // Rounding down keeps moments before 1970 in order too: -0.5 becomes -1, where a plain cast
  // would give 0.
  const QDateTime when =
      QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(ms))).toLocalTime();
  if (text_locale() == "zh-Hans") {
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    return chinese.toString(when, QStringLiteral("yyyy年M月d日 HH:mm")).toStdString();
  }
  const QLocale locale;
  // The order of month, day and year is fixed here; the locale supplies only the month's name and,
  // below, the form of the time.
  const QString date = locale.toString(when.date(), QStringLiteral("MMM d, yyyy"));
  const QString time = locale.toString(when.time(), QLocale::ShortFormat);
  return (date + QStringLiteral(" at ") + time).toStdString();
}

}  // namespace ostravane_platform

namespace ostravane_platform {

std::string named_relative_time(double ms, double now_ms) {
  const double seconds = (ms - now_ms) / 1000.0;
  const double distance = std::fabs(seconds);
  struct Step {
    double seconds;
    URelativeDateTimeUnit unit;
  };
  // Months and years as calendar averages: the text names whole units only.
  static constexpr Step steps[] = {
      {365.2425 * 86400, UDAT_REL_UNIT_YEAR}, {30.436875 * 86400, UDAT_REL_UNIT_MONTH},
      {7 * 86400.0, UDAT_REL_UNIT_WEEK},      {86400.0, UDAT_REL_UNIT_DAY},
      {3600.0, UDAT_REL_UNIT_HOUR},           {60.0, UDAT_REL_UNIT_MINUTE},
  };
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  double amount = std::trunc(seconds);
  for (const Step& step : steps) {
    // The steps run from largest to smallest, so the first match is the largest whole unit. For 36
    // hours ago, 129,600 s reaches the day step and -1.5 truncates to -1 day, "yesterday". Below
    // 60 s the unit stays seconds.
    if (distance >= step.seconds) {
      unit = step.unit;
      amount = std::trunc(seconds / step.seconds);
      break;
    }
  }
  // Truncating -0.5 gives -0.0, which compares equal to 0, so this assignment clears its sign.
  if (amount == 0) amount = 0;  // no "-0"

  const icu::Locale locale = text_locale() == "zh-Hans"
                                 ? icu::Locale("zh", "CN")
                                 : icu::Locale(QLocale().name().toStdString().c_str());
  UErrorCode status = U_ZERO_ERROR;
  icu::RelativeDateTimeFormatter formatter(locale, nullptr, UDAT_STYLE_LONG,
                                           UDISPCTX_CAPITALIZATION_NONE, status);
  if (U_FAILURE(status)) return {};
  icu::UnicodeString out;
  formatter.format(amount, unit, out, status);
  if (U_FAILURE(status)) return {};
  std::string text;
  out.toUTF8String(text);
  return text;
}

}  // namespace ostravane_platform

namespace ostravane_platform {

std::string short_duration(std::uint64_t seconds) {
  const std::uint64_t hours = seconds >= 3600 ? seconds / 3600 : 0;
  const std::uint64_t minutes = (seconds - hours * 3600) / 60;
  const bool chinese = text_locale() == "zh-Hans";
  std::string out;
  if (hours > 0) out = std::to_string(hours) + (chinese ? "小时" : " hr");
  // Without the test for zero hours, a span under a minute would give an empty text instead of "0
  // min".
  if (minutes > 0 || hours == 0) {
    if (!out.empty() && !chinese) out += ", ";
    out += std::to_string(minutes) + (chinese ? "分钟" : " min");
  }
  return out;
}

}  // namespace ostravane_platform
