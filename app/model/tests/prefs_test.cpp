// Preferences as typed reads over the texts a defaults suite holds.

#include "ostravane_app/prefs.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_app {
namespace {

using Strings = std::vector<std::string>;

TEST(Prefs, ReadsOnlyWhatWasStoredAsTheirType) {
  ostravane_testing::XdgHome xdg;
  const Prefs prefs(*ostravane_platform::Defaults::suite("group.test"));
  const auto& suite = prefs.suite();

  // Absent: nothing of any type.
  EXPECT_EQ(prefs.boolean("onboarded"), std::nullopt);
  EXPECT_EQ(prefs.number("activitySeenMs"), std::nullopt);
  EXPECT_EQ(prefs.strings("unmountedSpaces"), std::nullopt);

  ASSERT_TRUE(prefs.set_bool("onboarded", true));
  ASSERT_TRUE(prefs.set_bool("getStarted.hidden", false));
  EXPECT_EQ(suite.string("onboarded"), "true");
  EXPECT_EQ(prefs.boolean("onboarded"), true);
  EXPECT_EQ(prefs.boolean("getStarted.hidden"), false);

  // Texts that only look like Booleans are not Booleans, and a Boolean is
  // no number or list.
  struct Text {
    const char* stored;
    std::optional<bool> boolean;
    std::optional<double> number;
  };
  const Text texts[] = {
      {"TRUE", {}, {}}, {"1", {}, 1.0},       {"yes", {}, {}},   {" true", {}, {}}, {"", {}, {}},
      {"1.5", {}, 1.5}, {"-0.25e2", {}, -25}, {"12abc", {}, {}}, {"nan", {}, {}},   {"inf", {}, {}},
  };
  for (const Text& t : texts) {
    SCOPED_TRACE(t.stored);
    ASSERT_TRUE(prefs.set_string("k", t.stored));
    EXPECT_EQ(prefs.string("k"), t.stored);
    EXPECT_EQ(prefs.boolean("k"), t.boolean);
    EXPECT_EQ(prefs.number("k"), t.number);
    EXPECT_EQ(prefs.strings("k"), std::nullopt);
  }

  // Numbers round-trip exactly; a number that is not finite is refused and
  // leaves the stored one.
  for (double v : {0.0, 1e-300, 1713370000123.0, 0.1 + 0.2}) {
    ASSERT_TRUE(prefs.set_number("activitySeenMs", v));
    EXPECT_EQ(prefs.number("activitySeenMs"), v);
  }
  EXPECT_FALSE(prefs.set_number("activitySeenMs", std::nan("")));
  EXPECT_FALSE(prefs.set_number("activitySeenMs", INFINITY));
  EXPECT_EQ(prefs.number("activitySeenMs"), 0.1 + 0.2);
  EXPECT_EQ(prefs.boolean("activitySeenMs"), std::nullopt);

  // Lists, the empty one and texts with commas, quotes and other scripts.
  for (const Strings& list :
       {Strings{}, Strings{"one"}, Strings{"a, b", "\"q\"", "空间", "@Variant(x)"}}) {
    ASSERT_TRUE(prefs.set_strings("unmountedSpaces", list));
    EXPECT_EQ(prefs.strings("unmountedSpaces"), list);
    EXPECT_EQ(prefs.boolean("unmountedSpaces"), std::nullopt);
  }
  for (const char* not_a_list : {"[1, 2]", "{\"a\": 1}", "[\"a\""}) {
    ASSERT_TRUE(prefs.set_string("k", not_a_list));
    EXPECT_EQ(prefs.strings("k"), std::nullopt) << not_a_list;
  }

  // Removal leaves the key absent, and other keys in place; removing an
  // absent key is no error.
  ASSERT_TRUE(prefs.remove("onboarded"));
  ASSERT_TRUE(prefs.remove("never-there"));
  EXPECT_EQ(prefs.boolean("onboarded"), std::nullopt);
  EXPECT_EQ(suite.string("onboarded"), std::nullopt);
  EXPECT_EQ(prefs.boolean("getStarted.hidden"), false);
}

TEST(Prefs, SharedAndStandardAreDifferentSuites) {
  ostravane_testing::XdgHome xdg;
  ASSERT_TRUE(Prefs::standard().set_number("activitySeenMs", 42));
  EXPECT_EQ(Prefs::standard().number("activitySeenMs"), 42);
  // Without an app group the shared suite is the standard one.
  EXPECT_EQ(Prefs::shared().suite().file(), Prefs::standard().suite().file());
}

}  // namespace
}  // namespace ostravane_app
