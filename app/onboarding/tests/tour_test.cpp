// The tour's data against its fixed tables, the shortcut's label from the
// stored choice (and its change reaching the page), and the chat mock's
// bold runs.

#include "onboarding_test_support.hpp"
#include "ostravane_app_onboarding/tour_model.hpp"

namespace ostravane_app {
namespace {

TEST(TourData, TheFixedTables) {
  const auto& files = TourData::files();
  // Stops the test on a wrong count, because the loop below runs to files.size() and indexes three
  // expected lists of eight entries each; a ninth file would read past their ends.
  ASSERT_EQ(files.size(), 8u);
  const std::vector<std::string_view> names = {
      "Brand",          "Decks",        "Grade",          "launch-hero_4k.mov",
      "Pitch Deck.pdf", "VO_final.wav", "Team Photo.jpg", "edit_v12.prproj"};
  // The three lists are parallel by index: entry 3 pairs "launch-hero_4k.mov" with "24.3 GB" and
  // "purple". The first three entries expect an empty size, not a missing one.
  const std::vector<std::string_view> sizes = {"",      "",       "",       "24.3 GB",
                                               "48 MB", "2.1 GB", "8.4 MB", "184 MB"};
  const std::vector<std::string_view> tints = {"blue", "blue",   "blue", "purple",
                                               "red",  "orange", "teal", "indigo"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].name, names[i]);
    EXPECT_EQ(files[i].size, sizes[i]);
    EXPECT_EQ(files[i].tint, tints[i]);
  }
  EXPECT_EQ(files[5].symbol, "waveform");

  const auto& results = TourData::results();
  // Has to hold before results[3] is read below.
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].name, "drone-2026-1020.mp4");
  EXPECT_EQ(results[2].name, "nyc-drone");
  EXPECT_EQ(results[2].location, "Team \u203a Footage");
  EXPECT_EQ(results[3].kind, "Video");

  const auto& cards = TourData::cards();
  ASSERT_EQ(cards.size(), 6u);
  EXPECT_EQ(cards[0].title, "Every save is a version");
  EXPECT_EQ(cards[2].detail, "Drop a link, a note or a file for the whole space.");
  EXPECT_EQ(cards[5].symbol, "link");
}

class TourTest : public OnboardingTest {};

TEST_F(TourTest, TheShortcutsLabel) {
  struct Case {
    std::optional<std::string> stored;
    std::string shown;
  };
  const Case cases[] = {
      {std::nullopt, "\u2325 Space"},
      {"optionSpace", "\u2325 Space"},
      {"x", "\u2325 Space"},
      {"OptionSpace", "\u2325 Space"},  // only the exact raw value
      {"controlOptionSpace", "\u2303\u2325 Space"},
      {"shiftCommandSpace", "\u21e7\u2318 Space"},
      {"off", "Off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(nothing)"));
    // The stored value carries over from one case to the next, so a case with nothing stored has
    // to remove the key rather than skip the write.
    if (c.stored) {
      ASSERT_TRUE(prefs_.set_string("searchShortcut", *c.stored).has_value());
    } else {
      ASSERT_TRUE(prefs_.remove("searchShortcut").has_value());
    }
    EXPECT_EQ(shortcut_label(prefs_), c.shown);
  }
  // Through the string table.
  ostravane_platform::set_text_locale("zh-Hans");
  // The last case left "off" stored, so the label is compared with the translation of "Off" under
  // the same locale, without fixing the translated text here.
  EXPECT_EQ(shortcut_label(prefs_), ostravane_platform::localized("Off"));
  // Put back before the model's part, which goes on to read a label again.
  ostravane_platform::set_text_locale("en");

  // A choice made in the model reaches the page.
  started(false);
  TourModel tour;
  tour.set_context(&context());
  // Attached after set_context(), so a signal sent during the set-up can't satisfy the count
  // below.
  QSignalSpy changes(&tour, &TourModel::shortcutChanged);
  model().set_search_shortcut(ostravane_platform::HotKeyChoice::control_option_space);
  // At least one signal is required; repeated ones are accepted.
  EXPECT_GE(changes.count(), 1);
  EXPECT_EQ(tour.shortcut_text(), "\u2303\u2325 Space");
}

TEST(TourAnswer, BoldRunsWithoutAsterisks) {
  const QString html = emphasis_html(TourModel::kAnswer);
  EXPECT_TRUE(html.contains("<b>interview_dock.mp4</b>"));
  EXPECT_TRUE(html.contains("<b>Selects</b>"));
  EXPECT_FALSE(html.contains('*'));
  // Markup already in the text is escaped, while the tags made from the asterisks stay real;
  // escaping after inserting them would turn them into visible text.
  EXPECT_EQ(emphasis_html("a <b> & **c**"), "a &lt;b&gt; &amp; <b>c</b>");
  // An unclosed run ends at the end.
  EXPECT_EQ(emphasis_html("**x"), "<b>x</b>");
}

}  // namespace
}  // namespace ostravane_app
