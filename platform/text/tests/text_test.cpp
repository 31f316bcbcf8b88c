/*
 * Pins the exact wording of the text and date functions in English and Chinese, including the
 * values at which a unit changes. The text locale and the default QLocale are shared by the whole
 * process, so tests set what they depend on and those that change it put it back, through the
 * fixture or in their last lines.
 */
#include "ostravane_platform/text.hpp"

#include <QDateTime>
#include <QLocale>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "ostravane_platform/date_text.hpp"
#include "tables.hpp"

namespace {

using ostravane_platform::abbreviated_date_time;
using ostravane_platform::format_byte_count;
using ostravane_platform::localized;
using ostravane_platform::set_text_locale;

class TextTest : public ::testing::Test {
 protected:
  // Runs after a failed expectation too, so a Chinese locale doesn't leak into the next test.
  void TearDown() override { set_text_locale("en"); }
};

TEST_F(TextTest, FillsSpecifiersInOrderInEitherLocale) {
  struct Case {
    const char* locale;
    std::string expected;
  };
  // The same pattern is asked for under a POSIX name with an encoding suffix and under a language
  // tag; both must reach the Chinese table.
  for (const Case& c : {Case{"en", "7 h 3 min left"}, Case{"zh_CN.UTF-8", "还剩 7 小时 3 分钟"},
                        Case{"zh-Hans", "还剩 7 小时 3 分钟"}}) {
    set_text_locale(c.locale);
    EXPECT_EQ(localized("%llu h %llu min left", {std::uint64_t{7}, std::uint64_t{3}}), c.expected)
        << c.locale;
  }
  set_text_locale("en");
  EXPECT_EQ(localized("Failed: %@", {std::string_view("disk full")}), "Failed: disk full");
  // A negative count must keep its sign, which shows that the signed alternative is the one
  // written.
  EXPECT_EQ(localized("%lld files couldn't upload", {std::int64_t{-2}}),
            "-2 files couldn't upload");
  // Missing values leave the place empty; "%%" is a percent sign.
  EXPECT_EQ(localized("%@ of %@", {std::string_view("1 KB")}), "1 KB of ");
  EXPECT_EQ(localized("100%% done"), "100% done");
}

// The English table holds only the keys that are not their own text: a
// Chinese entry that lands there shows Chinese to everyone.
TEST(TextTables, EnglishHoldsNoChinese) {
  const auto chinese = [](std::string_view text) {
    // Any character of the CJK blocks starts with one of these UTF-8 bytes.
    for (const unsigned char c : text) {
      // These lead bytes cover U+3000 to U+9FFF. Continuation bytes stop at 0xBF and "…" starts
      // with 0xE2, so neither sets off a false match.
      if (c >= 0xE3 && c <= 0xE9) return true;
    }
    return false;
  };
  for (const auto& [key, value] : ostravane_platform::text_tables::en()) {
    EXPECT_FALSE(chinese(value)) << key;
  }
}

TEST_F(TextTest, MissingKeyGivesTheEnglish) {
  set_text_locale("zh-Hans");
  EXPECT_EQ(localized("Not in any table %lld", {std::int64_t{3}}), "Not in any table 3");
  EXPECT_EQ(localized("Offline"), "离线");
  // A language without a table falls back to English even straight after Chinese was in effect.
  set_text_locale("fr_FR");
  EXPECT_EQ(localized("Offline"), "Offline");
}

TEST(ByteCountTest, DecimalUnitsInFileStyle) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  // The pairs around a limit matter most: 999,499 still rounds to 999 KB, while 999,500 would read
  // 1000 and moves up to 1 MB. The two extremes of the type check that the magnitude is taken
  // without overflow.
  const Case cases[] = {
      {0, "Zero KB"},
      {1, "1 byte"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {1499, "1 KB"},
      {999'499, "999 KB"},
      {999'500, "1 MB"},
      {1'000'000, "1 MB"},
      {1'550'000, "1.6 MB"},
      {5'368'709'120, "5.37 GB"},
      {2'000'000'000'000, "2 TB"},
      {-1500, "-2 KB"},
      {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
      {std::numeric_limits<std::int64_t>::min(), "-9.22 EB"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_byte_count(c.bytes), c.text) << c.bytes;
}

TEST(DateText, AbbreviatedDateWithTheShortTime) {
  // Fixes the month names and the AM/PM form, which otherwise would follow the machine's settings.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const auto at = [](int h, int m) {
    // Built in local time and turned back to local time by the function, so the expected texts
    // hold in whatever time zone the test runs.
    return static_cast<double>(QDateTime(QDate(2025, 12, 19), QTime(h, m)).toMSecsSinceEpoch());
  };
  set_text_locale("en");
  // The added 0.75 ms checks that a fraction of a millisecond doesn't disturb the result.
  EXPECT_EQ(abbreviated_date_time(at(9, 46) + 0.75), "Dec 19, 2025 at 9:46 AM");
  EXPECT_EQ(abbreviated_date_time(at(21, 5)), "Dec 19, 2025 at 9:05 PM");
  set_text_locale("zh-Hans");
  EXPECT_EQ(abbreviated_date_time(at(9, 46)), "2025年12月19日 09:46");
  set_text_locale("");
  QLocale::setDefault(QLocale::system());
}

// Whole units of the distance, the named forms for one day or week away,
// either side of now, in both languages.
TEST(DateText, NamedRelativeTimeInWideUnits) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const double now = 1'766'000'000'000.0;
  // Offsets are in milliseconds, like the arguments of the function; negative ones lie in the
  // past.
  constexpr double s = 1000, m = 60 * s, h = 60 * m, d = 24 * h;
  struct Case {
    double offset;
    const char* english;
    const char* chinese;
  };
  // Amounts are cut, not rounded: 125 s is 2.08 minutes and gives 2, a day and a half gives one
  // day, and 400 days is 1.095 average years, so "last year".
  const Case cases[] = {
      {0, "now", "现在"},
      {-2 * m - 5 * s, "2 minutes ago", "2分钟前"},
      {-2 * h, "2 hours ago", "2小时前"},
      {-d, "yesterday", "昨天"},
      {-1.5 * d, "yesterday", "昨天"},
      {-7 * d, "last week", "上周"},
      {3 * d, "in 3 days", "3天后"},
      {-400 * d, "last year", "去年"},
  };
  for (const Case& c : cases) {
    set_text_locale("en");
    EXPECT_EQ(ostravane_platform::named_relative_time(now + c.offset, now), c.english) << c.offset;
    set_text_locale("zh-Hans");
    EXPECT_EQ(ostravane_platform::named_relative_time(now + c.offset, now), c.chinese) << c.offset;
  }
  set_text_locale("");
  QLocale::setDefault(QLocale::system());
}

TEST(DateText, ShortDurationsDropUnitsOfZero) {
  struct Case {
    std::uint64_t seconds;
    const char* english;
    const char* chinese;
  };
  // Hours are not gathered into days: 90,061 s is 25 hours and 61 s, of which one whole minute is
  // written and the last second dropped.
  const Case cases[] = {{59, "0 min", "0分钟"},
                        {60, "1 min", "1分钟"},
                        {3'599, "59 min", "59分钟"},
                        {3'600, "1 hr", "1小时"},
                        {3'900, "1 hr, 5 min", "1小时5分钟"},
                        {90'061, "25 hr, 1 min", "25小时1分钟"}};
  for (const auto& c : cases) {
    set_text_locale("en");
    EXPECT_EQ(ostravane_platform::short_duration(c.seconds), c.english) << c.seconds;
    set_text_locale("zh-Hans");
    EXPECT_EQ(ostravane_platform::short_duration(c.seconds), c.chinese) << c.seconds;
  }
  set_text_locale("");
}

}  // namespace
