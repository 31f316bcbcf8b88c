// The interface language's pick: what a stored "AppleLanguages" reads as,
// what a pick stores, the text locale at start-up, and the restart.

#include "ostravane_app_settings/app_language.hpp"

#include <gtest/gtest.h>

#include "ostravane_platform/defaults.hpp"
#include "ostravane_platform/fakes.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_app {
namespace {

// Stores a language pick in a defaults suite, reads it back, and follows it into the text locale
// and the picker's labels. Each test gets its own fixture, but the text locale is set through a
// free function and outlasts the fixture, so the destructor sets it again for whichever test runs
// next.
class AppLanguageTest : public ::testing::Test {
 protected:
  ~AppLanguageTest() override { ostravane_platform::set_text_locale(""); }

  // Declared before the suite, so the home is in place when the suite opens and is torn down after
  // it.
  ostravane_testing::XdgHome xdg_;
  Prefs standard_{*ostravane_platform::Defaults::suite("language-test")};
};

TEST_F(AppLanguageTest, WhatTheStoredListReadsAs) {
  struct Case {
    const char* what;
    std::optional<std::vector<std::string>> list;
    std::optional<std::string> text;  // stored as a text instead
    AppLanguage current;
  };
  // The first entry alone decides: "zh-Hant-TW" before "en" gives zhHans, while "fr" before "en"
  // gives system instead of falling through to en. Regions don't matter, so "en-GB" reads as en.
  const std::vector<Case> cases = {
      {"nothing", std::nullopt, std::nullopt, AppLanguage::system},
      {"an empty list", std::vector<std::string>{}, std::nullopt, AppLanguage::system},
      {"a text that is no list", std::nullopt, "en", AppLanguage::system},
      {"en-GB", std::vector<std::string>{"en-GB"}, std::nullopt, AppLanguage::en},
      {"zh-Hant-TW", std::vector<std::string>{"zh-Hant-TW", "en"}, std::nullopt,
       AppLanguage::zhHans},
      {"zh-Hans", std::vector<std::string>{"zh-Hans"}, std::nullopt, AppLanguage::zhHans},
      {"system", std::vector<std::string>{"system", "en"}, std::nullopt, AppLanguage::system},
      {"fr", std::vector<std::string>{"fr", "en"}, std::nullopt, AppLanguage::system},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one key, so it is removed first; otherwise the "nothing" state would depend
    // on what ran before.
    ASSERT_TRUE(standard_.remove(kAppLanguagesKey).has_value());
    if (c.list) ASSERT_TRUE(standard_.set_strings(kAppLanguagesKey, *c.list).has_value());
    if (c.text) ASSERT_TRUE(standard_.set_string(kAppLanguagesKey, *c.text).has_value());
    EXPECT_EQ(current_app_language(standard_), c.current);
  }
}

TEST_F(AppLanguageTest, APickIsStoredAndSystemRemovesIt) {
  ASSERT_TRUE(apply_app_language(AppLanguage::en, standard_).has_value());
  EXPECT_EQ(standard_.strings(kAppLanguagesKey), std::vector<std::string>{"en"});
  ASSERT_TRUE(apply_app_language(AppLanguage::zhHans, standard_).has_value());
  EXPECT_EQ(standard_.strings(kAppLanguagesKey), std::vector<std::string>{"zh-Hans"});
  ASSERT_TRUE(apply_app_language(AppLanguage::system, standard_).has_value());
  // The system choice is stored as a missing key, not as an entry, and a missing key reads back as
  // system.
  EXPECT_FALSE(standard_.strings(kAppLanguagesKey).has_value());
  EXPECT_EQ(current_app_language(standard_), AppLanguage::system);
  // The labels: the language's own names as they are, in every language.
  ostravane_platform::set_text_locale("zh-Hans");
  EXPECT_EQ(picker_label(AppLanguage::en), "English");
  EXPECT_EQ(picker_label(AppLanguage::zhHans), "简体中文");
  // Unlike the two names above, this label is translated, so under zh-Hans it must differ from the
  // English text.
  EXPECT_NE(picker_label(AppLanguage::system), "System Language");
}

TEST_F(AppLanguageTest, TheTextLocaleAtStartUpFollowsThePick) {
  // A known starting locale, so that an unchanged one can be told from one the call has set.
  ostravane_platform::set_text_locale("en");
  use_saved_language(standard_);  // nothing stored: the environment's stays
  EXPECT_EQ(ostravane_platform::text_locale(), "en");
  ASSERT_TRUE(standard_.set_strings(kAppLanguagesKey, {"zh-Hant-TW"}).has_value());
  use_saved_language(standard_);
  EXPECT_EQ(ostravane_platform::text_locale(), "zh-Hans");
  EXPECT_EQ(ostravane_platform::localized("Check for Updates"), "检查更新");
}

TEST_F(AppLanguageTest, TheRestartAsksForTheStartThenEndsTheApplication) {
  // The fake counts the requests, so the test process itself keeps running.
  ostravane_platform::RecordingWorkspace workspace;
  relaunch_app(workspace);
  EXPECT_EQ(workspace.relaunches, 1);
  EXPECT_EQ(workspace.terminations, 1);
}

}  // namespace
}  // namespace ostravane_app
