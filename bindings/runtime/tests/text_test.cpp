#include "ostravane_bindings/text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace ostravane_bindings {
namespace {

// R is where a U+FFFD must fall.
const std::string R = "\xEF\xBF\xBD";

struct RepairCase {
  const char* name;
  std::string in;
  std::string out;
};
void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }

class Repair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(Repair, EachMaximalIllFormedSubpartBecomesOneReplacement) {
  EXPECT_EQ(repair_utf8(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Repair,
    ::testing::Values(
        // Well-formed text, of every width, comes back unchanged.
        RepairCase{"empty", "", ""},
        RepairCase{"ascii_long", "a plain name that runs past a word.txt",
                   "a plain name that runs past a word.txt"},
        RepairCase{"every_width", "a\xC3\xA9\xE2\x9C\x93\xF0\x9F\x8E\xAC\xF4\x8F\xBF\xBF",
                   "a\xC3\xA9\xE2\x9C\x93\xF0\x9F\x8E\xAC\xF4\x8F\xBF\xBF"},
        RepairCase{"nul_kept", std::string("a\0b", 3), std::string("a\0b", 3)},
        // Bytes that start nothing stand alone.
        RepairCase{"ff_between_letters",
                   "a\xFF"
                   "b",
                   "a" + R + "b"},
        RepairCase{"stray_continuation", "x\x80y", "x" + R + "y"},
        RepairCase{"two_stray_continuations", "\x80\xBF", R + R},
        RepairCase{"c0_c1_lead", "\xC0\xAF\xC1\xBF", R + R + R + R},
        RepairCase{"above_f4", "\xF5\x80\x80\x80z", R + R + R + R + "z"},
        // Cut short: the good start is one subpart.
        RepairCase{"truncated_at_end_3", "ok\xE2\x9C", "ok" + R},
        RepairCase{"truncated_at_end_4", "ok\xF0\x9F\x8E", "ok" + R},
        RepairCase{"truncated_in_middle",
                   "a\xE2\x9C"
                   "b\xC3"
                   "c",
                   "a" + R + "b" + R + "c"},
        RepairCase{"truncated_before_lead", "\xF0\x9F\xC3\xA9", R + "\xC3\xA9"},
        // Broken at the second byte: overlong, surrogate, past U+10FFFF.
        RepairCase{"overlong_3", "\xE0\x80\xAF", R + R + R},
        RepairCase{"overlong_4", "\xF0\x8F\xBF\xBF", R + R + R + R},
        RepairCase{"surrogate", "\xED\xA0\x80!", R + R + R + "!"},
        RepairCase{"above_10ffff", "\xF4\x90\x80\x80", R + R + R + R},
        // Broken at a later byte: the good start, then the byte afresh.
        RepairCase{"broken_third_byte",
                   "\xE2\x9C"
                   "A",
                   R + "A"},
        RepairCase{"broken_fourth_byte", "\xF0\x9F\x8E\xE2\x9C\x93", R + "\xE2\x9C\x93"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostravane_bindings
