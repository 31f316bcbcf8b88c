// Repairing text that is not UTF-8: each maximal ill-formed subpart becomes
// one U+FFFD.

#include "ostravane_types/text.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ostravane_types {
namespace {

const std::string R = "\xEF\xBF\xBD";

struct Case {
  const char* what;
  std::string in;
  std::string out;
};

TEST(Utf8Lossy, EachMaximalIllFormedSubpartBecomesOneReplacement) {
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"ascii", "plain text", "plain text"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"edges that are well-formed", "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
       "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
      // Cut short in the middle: the started sequence is one subpart.
      {"three bytes cut in the middle",
       "a\xE2\x82"
       "b",
       "a" + R + "b"},
      {"four bytes cut after two",
       "\xF0\x9F"
       "A",
       R + "A"},
      {"four bytes cut after three",
       "\xF0\x9F\x98"
       "A",
       R + "A"},
      {"two cut sequences in a row", "\xE2\x82\xE2\x82", R + R},
      {"a lead byte before a whole character", "\xE2\xE2\x82\xAC", R + "\xE2\x82\xAC"},
      {"two bytes cut by ascii",
       "\xC3"
       "a",
       R + "a"},
      // Cut short at the end.
      {"two bytes cut at the end", "x\xC3", "x" + R},
      {"three bytes cut at the end", "x\xE2\x82", "x" + R},
      {"four bytes cut at the end", "a\xF0\x9F\x98", "a" + R},
      // Overlong forms: the lead byte or the second byte breaks them.
      {"overlong two bytes", "\xC0\xAF", R + R},
      {"overlong C1", "\xC1\xBF", R + R},
      {"overlong three bytes", "\xE0\x80\xAF", R + R + R},
      {"overlong four bytes", "\xF0\x80\x80\xAF", R + R + R + R},
      // Surrogates.
      {"high surrogate", "\xED\xA0\x80", R + R + R},
      {"low surrogate",
       "\xED\xBF\xBF"
       "z",
       R + R + R + "z"},
      // Above U+10FFFF and bytes above F4.
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"F5 lead", "\xF5\x80\x80\x80", R + R + R + R},
      {"FE and FF", "\xFE\xFF", R + R},
      // Continuation bytes with nothing before them.
      {"stray continuation", "\x80x", R + "x"},
      {"stray continuations in a row", "\x80\xBF", R + R},
      {"too many continuations", "\xC3\xA9\xA9", "\xC3\xA9" + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.what;
    std::string appended = "before:";
    append_utf8_lossy(appended, c.in);
    EXPECT_EQ(appended, "before:" + c.out) << c.what;
  }
}

}  // namespace
}  // namespace ostravane_types
