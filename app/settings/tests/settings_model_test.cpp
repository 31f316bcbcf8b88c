// The settings window's models without a display: the catalogue, the
// filter and the sidebar it leaves, who writes the shown pane, the account
// card, the avatar's initial, the step slider's rules and the About pane.

#include <QSignalSpy>
#include <QUrl>

#include "ostravane_app_settings/about_pane_model.hpp"
#include "ostravane_app_settings/settings_pane.hpp"
#include "ostravane_app_settings/step_slider.hpp"
#include "ostravane_platform/bundle.hpp"
#include "settings_test_support.hpp"

namespace ostravane_app {
namespace {

using P = SettingsPane;
using G = SettingsGroup;

// Each row gives a pane's full entry, and the rows stand in the catalogue's order, since both are
// walked by the same index. A pane added, moved or reworded in the catalogue needs the same change
// here.
TEST(SettingsCatalogueTest, EveryPaneAsTheTableGivesIt) {
  struct Row {
    P pane;
    const char* raw;
    const char* title;
    const char* symbol;
    G group;
    const char* keywords;
  };
  const Row table[] = {
      {P::account, "account", "Account", "person.crop.circle", G::ostravane,
       "profile email sign out subscription plan trial"},
      {P::general, "general", "General", "gearshape", G::ostravane,
       "login startup hotkey appearance dark light theme logo motion clipboard history retention "
       "updates version diagnostics failure reports"},
      {P::spaces, "spaces", "Spaces", "folder", G::ostravane,
       "folder create rename finder forks branch copy merge"},
      {P::search, "search", "Search", "magnifyingglass", G::ostravane,
       "launcher spotlight index get started clipboard history paste copy retention password"},
      {P::ai, "ai", "AI Apps", "sparkles", G::ostravane,
       "ai mcp claude code codex cursor connector connected apps oauth integrations"},
      {P::shortcuts, "shortcuts", "Shortcuts", "command", G::ostravane,
       "keys keyboard hotkey launcher"},
      {P::workspace, "workspace", "Workspace", "building.2", G::workspace,
       "organization org automations pipelines actions sso"},
      {P::uploads, "uploads", "Uploads", "arrow.up.circle", G::workspace,
       "transfers speed bandwidth limit pause"},
      {P::team, "team", "Team", "person.2", G::workspace,
       "members people invite roles share presence viewing editing"},
      {P::plan, "plan", "Plan & Storage", "chart.bar", G::workspace,
       "storage usage billing trial quota limit upgrade"},
      {P::permissions, "permissions", "Permissions", "hand.raised", G::system,
       "notifications accessibility finder extension login"},
      {P::cache, "cache", "Cache", "internaldrive", G::system,
       "disk downloaded offline pinned clear"},
      {P::advanced, "advanced", "Advanced", "slider.horizontal.3", G::system,
       "server logs troubleshooting devices computers uninstall"},
      {P::about, "about", "About", "info.circle", G::system,
       "version update changelog web welcome tour onboarding"},
  };
  // Asserted, not just expected: the loop indexes the catalogue with the table's positions, so the
  // sizes must agree first.
  ASSERT_EQ(std::size(table), kSettingsPanes.size());
  for (std::size_t i = 0; i < std::size(table); ++i) {
    const auto& row = table[i];
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(kSettingsPanes[i], row.pane);  // catalogue order
    EXPECT_EQ(raw_value(row.pane), row.raw);
    // The raw value has to lead back to its pane, as links and the views name panes by it.
    EXPECT_EQ(settings_pane(row.raw), row.pane);
    EXPECT_EQ(title(row.pane), row.title);
    EXPECT_EQ(symbol(row.pane), row.symbol);
    EXPECT_EQ(group(row.pane), row.group);
    EXPECT_EQ(keywords(row.pane), row.keywords);
  }
  // The lookup takes raw values with their exact case: "team" is one, "Team" is only the title.
  // For groups it is the other way round, "System" being the raw value.
  EXPECT_EQ(settings_pane("Team"), std::nullopt);
  EXPECT_EQ(raw_value(G::ostravane), "Ostravane");
  EXPECT_EQ(raw_value(G::workspace), "Workspace");
  EXPECT_EQ(raw_value(G::system), "System");
  EXPECT_EQ(settings_group("System"), G::system);
  EXPECT_EQ(settings_group("system"), std::nullopt);
}

TEST(SettingsCatalogueTest, TabsAndTheirViews) {
  EXPECT_EQ(layout(P::spaces).tabs, (std::vector<std::string>{"Spaces", "Forks"}));
  EXPECT_EQ(layout(P::search).tabs, (std::vector<std::string>{"Search", "Clipboard"}));
  EXPECT_EQ(layout(P::workspace).tabs, (std::vector<std::string>{"Workspace", "Automations"}));
  EXPECT_EQ(layout(P::advanced).tabs, (std::vector<std::string>{"General", "Devices"}));
  EXPECT_TRUE(layout(P::about).tabs.empty());
  // Index 1 is the second view; any other index the first.
  EXPECT_EQ(place(P::advanced, 1), "advanced/devices");
  for (const int tab : {0, 2, -1}) EXPECT_EQ(place(P::advanced, tab), "advanced");
  // About has no tabs, so even index 1 stays at the pane itself.
  EXPECT_EQ(place(P::about, 1), "about");
}

TEST_F(SettingsTest, FilterListsRowsAndMovesTheShownPane) {
  struct Row {
    const char* name;
    std::string filter;
    P shown_before;
    std::vector<std::string> listed;  // empty: not checked
    P shown_after;
  };
  // The whole sidebar in order, with "# " before a group's heading. Account is missing because the
  // card above the list stands for it.
  const std::vector<std::string> everything = {
      "# Ostravane", "general",   "spaces",   "search", "ai",   "shortcuts",
      "# Workspace", "workspace", "uploads",  "team",   "plan", "# System",
      "permissions", "cache",     "advanced", "about"};
  // The shown pane moves only if it doesn't match and some other pane does, and then to the first
  // match. "bandwidth" moves General to Uploads; "clipboard" leaves General, whose keywords have
  // it; "zzz" matches nothing and leaves Plan. "email" keeps Account shown although no row is
  // listed.
  const Row table[] = {
      {"empty", "", P::cache, everything, P::cache},
      {"spaces around", "  TEAM  ", P::general, {"# Workspace", "team"}, P::team},
      {"tab and no-break space",
       "\t\u00a0team\u3000",
       P::general,
       {"# Workspace", "team"},
       P::team},
      {"bandwidth", "bandwidth", P::general, {"# Workspace", "uploads"}, P::uploads},
      {"clipboard", "clipboard", P::general, {"# Ostravane", "general", "search"}, P::general},
      {"ai", "ai", P::general, {"# Ostravane", "general", "ai"}, P::general},
      {"no match", "zzz", P::plan, {"-"}, P::plan},
      {"line break kept", "team\n", P::general, {"-"}, P::general},
      {"account keeps email", "email", P::account, {"-"}, P::account},
      {"account leaves for team", "team", P::account, {"# Workspace", "team"}, P::team},
  };
  SidebarListModel rows;
  rows.set_window(&window());
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    // The order matters: the last row's filter is cleared before the starting pane is set, so that
    // only the filter set afterwards can move the pane.
    window().set_filter({});
    model().set_settings_pane(row.shown_before);
    window().set_filter(QString::fromStdString(row.filter));
    EXPECT_EQ(model().settings_pane(), row.shown_after);
    auto listed = sidebar_rows(rows);
    // A trailing star marks the filled row. It is taken off because the table gives names only and
    // the shown pane is checked by itself.
    for (auto& r : listed) {
      if (r.ends_with('*')) r.pop_back();
    }
    // A lone "-" stands for an empty sidebar, headings included.
    if (row.listed == std::vector<std::string>{"-"}) {
      EXPECT_TRUE(listed.empty()) << listed.size();
    } else {
      EXPECT_EQ(listed, row.listed);
    }
  }
  // "ai": Account matches (its keyword "email") but is never listed.
  EXPECT_TRUE(matches(P::account, "ai"));
  // Outer white space goes and letters are lowered, but the wide space between the two letters
  // stays: it is part of the query.
  EXPECT_EQ(filter_query("  A\u2003I\t"), "a\u2003i");
}

TEST_F(SettingsTest, ChineseTitlesMatchAndEnglishKeywordsToo) {
  ostravane_platform::set_text_locale("zh-Hans");
  EXPECT_TRUE(matches(P::team, "团队"));
  // Keywords stay English in each locale, so "members" still finds Team while its title is
  // Chinese.
  EXPECT_TRUE(matches(P::team, "members"));
  EXPECT_FALSE(matches(P::general, "团队"));
  // The English title is no longer what is compared.
  EXPECT_FALSE(matches(P::about, "about"));
  SidebarListModel rows;
  rows.set_window(&window());
  window().set_filter("高级");
  // The heading is translated, while the row is still named by its raw value. The star shows that
  // the filter also moved the shown pane to Advanced.
  EXPECT_EQ(sidebar_rows(rows), (std::vector<std::string>{"# 系统", "advanced*"}));
  EXPECT_EQ(window().pane_title(), "高级");
}

TEST_F(SettingsTest, EveryWriterOfTheShownPaneReachesTheWindow) {
  auto& m = started(true);
  SidebarListModel rows;
  rows.set_window(&window());
  // Counts the changes of the shown pane from here on; the total is checked further down.
  QSignalSpy pane(&window(), &SettingsWindowModel::paneChanged);

  // A row click: the row of Cache (after its heading, in the System group).
  const auto listed = sidebar_rows(rows);
  const auto cache = std::ranges::find(listed, std::string("cache"));
  ASSERT_NE(cache, listed.end());
  // Rows are activated by their position in the list, headings included: in the unfiltered sidebar
  // Cache is row 13.
  rows.activate(static_cast<int>(cache - listed.begin()));
  EXPECT_EQ(window().pane_text(), "cache");
  EXPECT_EQ(sidebar_rows(rows)[static_cast<std::size_t>(cache - listed.begin())], "cache*");
  // A heading does nothing.
  rows.activate(0);
  EXPECT_EQ(m.settings_pane(), P::cache);

  window().chooseAccount();
  EXPECT_EQ(window().pane_text(), "account");
  // No sidebar row is filled while the card stands for the shown pane.
  for (const auto& r : sidebar_rows(rows)) EXPECT_FALSE(r.ends_with('*')) << r;

  // The views' setter takes raw values only.
  window().choose("about");
  EXPECT_EQ(m.settings_pane(), P::about);
  // A title, an empty string and the name of a tab's view are no raw values of panes, so each
  // leaves About shown.
  for (const char* unknown : {"About", "", "devices"}) {
    m.setSettingsPane(unknown);
    EXPECT_EQ(m.settings_pane(), P::about) << unknown;
  }

  m.open_settings(P::team);
  EXPECT_EQ(window().pane_text(), "team");
  // Four changes: cache, account, about and team. The click on a heading and the three unknown
  // names must add none.
  EXPECT_EQ(pane.size(), 4);
  // Without a pane the window opens on the one it showed.
  m.open_settings(std::nullopt);
  EXPECT_EQ(m.settings_pane(), P::team);

  // A link ending in "forks" while Search is shown: Spaces, on its first tab.
  m.set_settings_pane(P::search);
  // "forks" names a tab of Spaces and no pane of its own, so the link has to be mapped to the pane
  // that holds it.
  m.handle(QUrl("ostravane://settings/forks"), LinkOrigin::outside);
  EXPECT_EQ(m.settings_pane(), P::spaces);
  EXPECT_EQ(window().tabs(), (QStringList{"Spaces", "Forks"}));
  EXPECT_EQ(window().view(0), SettingsWindowModel::view_of("spaces"));
}

TEST_F(SettingsTest, HostedViewsByPlaceAndTheEmptyPage) {
  // The page shown for a place that has no view of its own yet.
  const QUrl empty("qrc:/qt-project.org/imports/Ostravane/Settings/EmptyPane.qml");
  EXPECT_EQ(SettingsWindowModel::view_of("ai"), empty);
  EXPECT_EQ(SettingsWindowModel::view_of("spaces/forks"), empty);
  EXPECT_EQ(SettingsWindowModel::view_of("about"),
            QUrl("qrc:/qt-project.org/imports/Ostravane/Settings/AboutPane.qml"));
  // Must follow the check on "spaces/forks" above: once a view is registered for the place, the
  // empty page is no longer what it gets.
  HostedPanes::add("spaces/forks", QUrl("qrc:/forks/ForksPane.qml"));
  model().set_settings_pane(P::spaces);
  EXPECT_EQ(window().view(1), QUrl("qrc:/forks/ForksPane.qml"));
  const QUrl own("qrc:/qt-project.org/imports/Ostravane/Settings/SpacesPane.qml");
  EXPECT_EQ(window().view(0), own);
  // A tab index out of range falls back to the first view, as place() does.
  EXPECT_EQ(window().view(7), own);
}

TEST_F(SettingsTest, AccountCardSignedOutWithoutAndWithSpaces) {
  auto& m = model();
  QSignalSpy card(&window(), &SettingsWindowModel::cardChanged);
  // Signed out there is no address to show, and "?" is the name the avatar takes its initial from.
  EXPECT_EQ(window().card_name(), "?");
  EXPECT_EQ(window().card_title(), "Not signed in");
  EXPECT_EQ(window().card_subtitle(), "Sign in to sync your spaces");

  // A sign-in published while the window is open changes the card at once.
  m.set_user(user_);
  EXPECT_GE(card.size(), 1);
  EXPECT_EQ(window().card_name(), "ada@example.com");
  EXPECT_EQ(window().card_title(), "ada@example.com");
  // Signed in without spaces is a case of its own, apart from signed out; with two spaces the
  // first one gives the subtitle.
  EXPECT_EQ(window().card_subtitle(), "No spaces yet");
  m.set_spaces({space("sp_1"), space("sp_2")});
  EXPECT_EQ(window().card_subtitle(), "Space sp_1");

  m.set_settings_pane(P::general);
  // The card's fill tells whether it stands for the shown pane: 0.09 for Account, 0.04 for the
  // others. It has to go back once another pane is chosen.
  EXPECT_EQ(window().card_fill(), 0.04);
  window().chooseAccount();
  EXPECT_EQ(window().card_fill(), 0.09);
  window().choose("about");
  EXPECT_EQ(window().card_fill(), 0.04);
}

// The initial is one character as a reader sees it, which may be several code points: the flag is
// two, and the accented letter keeps its combining mark when raised. An empty name gives an empty
// initial, not "?".
TEST(SettingsAvatarTest, FirstWholeCharacterUpperCased) {
  const std::pair<const char*, const char*> table[] = {
      {"?", "?"},
      {"émile@x", "É"},
      {"ada@example.com", "A"},
      {"", ""},
      {"\U0001F1EB\U0001F1F7 Paris", "\U0001F1EB\U0001F1F7"},  // a flag: two code points
      {"e\u0301lodie", "E\u0301"},                             // a combining accent
      {"\u6797\u5c0f", "\u6797"},
  };
  for (const auto& [name, initial] : table) {
    EXPECT_EQ(avatar_initial(name), initial) << name;
  }
}

TEST(SettingsStepSliderTest, PositionsReadAndWritten) {
  // Written positions: (count, position) -> index.
  const std::tuple<std::size_t, double, std::size_t> writes[] = {
      {8, 0, 0},    {8, 7, 7},  {8, 9, 7},   {8, 2.5, 3}, {8, 2.49, 2},
      {8, -0.4, 0}, {8, -3, 0}, {6, 6.6, 5}, {1, 0, 0},   {1, 1, 0},
  };
  // Positions round to the nearest index, a half going up, and are then held in range. With 8
  // values 2.5 gives 3 and 2.49 gives 2; 9 is held at 7 and -3 at 0. With 6 values 6.6 is held at
  // 5.
  for (const auto& [count, position, index] : writes) {
    EXPECT_EQ(step_index(position, count), index) << count << " values, at " << position;
  }
  // The upper end is the last index, 8 values giving 7, but never less than 1, so that the slider
  // keeps a length even with a single value.
  EXPECT_EQ(step_upper(8), 7);
  EXPECT_EQ(step_upper(6), 5);
  EXPECT_EQ(step_upper(1), 1);  // one value still runs 0 to 1

  const std::vector<int> twice = {5, 10, 10, 20};
  // Going from value to position loses which of two equal entries was meant: 10 stands at 1 and 2,
  // and the answer is 1. A value not listed answers 0.
  EXPECT_EQ(step_position(twice, 10), 1u);  // the first equal entry
  EXPECT_EQ(step_position(twice, 7), 0u);   // not in the list
}

TEST(SettingsStepSliderTest, ModelWritesTheEntryAndTellsTheOwner) {
  StepSliderModel steps;
  steps.set_values({0, 1000, 2000, 5000});
  steps.set_value(7777);  // not in the list: at the first position
  // Only the position falls back to the start; the spy is made after this, so it counts the move
  // alone.
  EXPECT_EQ(steps.position(), 0);
  EXPECT_EQ(steps.upper(), 3);
  QSignalSpy chosen(&steps, &StepSliderModel::chosen);
  // 1.5 rounds up to index 2, whose entry is 2000. The owner is told the entry and not the index,
  // and the position snaps from 1.5 to 2.
  steps.move(1.5);
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_EQ(chosen[0][0].toInt(), 2000);
  EXPECT_EQ(steps.value().toInt(), 2000);
  EXPECT_EQ(steps.position(), 2);

  StepSliderModel one;
  one.set_values({42});
  for (const double p : {0.0, 1.0}) {
    // Sets a value outside the list before each move, so that 42 can only come from the move. Both
    // ends of the 0 to 1 range must write the single entry.
    one.set_value(0);
    one.move(p);
    EXPECT_EQ(one.value().toInt(), 42) << p;
  }
}

class AboutPaneTest : public SettingsTest {
 protected:
  // The installed table is shared by the whole process, so an empty one is put back, or later
  // tests would read this test's version.
  ~AboutPaneTest() override { ostravane_platform::BundleInfo::install({}); }
  // A value not given leaves its key out of the table, which is a different case from a key with
  // an empty string.
  static void bundle(std::optional<std::string> version, std::optional<std::string> build) {
    ostravane_platform::BundleTable table;
    if (version) table.strings.emplace("CFBundleShortVersionString", *version);
    if (build) table.strings.emplace("CFBundleVersion", *build);
    ostravane_platform::BundleInfo::install(std::move(table));
  }
};

TEST_F(AboutPaneTest, VersionLineFromTheOneReader) {
  struct Row {
    std::optional<std::string> version, build;
    const char* line;
  };
  // The build follows in brackets only if it is there, isn't empty and differs from the version:
  // "2.0" with build "2.0" stays "2.0". A missing version reads "0.0.0" and still takes a build.
  const Row table[] = {
      {"1.4.2", "87", "1.4.2 (87)"},      {"2.0", "2.0", "2.0"},
      {"1.4.2", std::nullopt, "1.4.2"},   {"1.4.2", "", "1.4.2"},
      {std::nullopt, "87", "0.0.0 (87)"}, {std::nullopt, std::nullopt, "0.0.0"},
  };
  // One model serves all rows, so the line must be read from the installed table each time and not
  // kept from the first.
  AboutPaneModel about;
  about.set_settings(&window());
  for (const auto& row : table) {
    SCOPED_TRACE(row.line);
    bundle(row.version, row.build);
    EXPECT_EQ(about.version_text().toStdString(), row.line);
    EXPECT_EQ(current_version(), row.version.value_or("0.0.0"));
  }
}

TEST_F(AboutPaneTest, WelcomeTourHidesTheLauncherBeforeTheWelcomeWindow) {
  auto& m = started(true);
  // The launcher has to be up, or there would be no panel for the tour to hide.
  m.show_search_panel();
  ASSERT_NE(panel_, nullptr);
  for (const char* key :
       {"getStarted.bringFiles", "getStarted.search", "getStarted.browse", "getStarted.shortcut",
        "getStarted.invite", "getStarted.hidden", "onboarded"}) {
    // Everything the tour starts over is set to true first, so that the checks below can see it
    // change.
    ASSERT_TRUE(prefs_.set_bool(key, true));
  }
  // Showing the panel may have left entries; only the tour's own steps are compared.
  journal_->clear();

  AboutPaneModel about;
  about.set_settings(&window());
  about.replayWelcomeTour();

  // The journal is in order: the panel is hidden first, then the welcome window opens.
  EXPECT_EQ(*journal_, (std::vector<std::string>{"panel.order_out", "windows.open onboarding"}));
  EXPECT_EQ(prefs_.boolean("onboarded"), false);
  for (const char* key : {"getStarted.bringFiles", "getStarted.search", "getStarted.browse",
                          "getStarted.shortcut", "getStarted.invite"}) {
    EXPECT_EQ(prefs_.string(key), std::nullopt) << key;
  }
  // Hidden is stored as false, as is onboarded, not left at the true set above.
  EXPECT_EQ(prefs_.boolean("getStarted.hidden"), false);
}

TEST_F(AboutPaneTest, WebsiteOpensTheStoredAddressWithOneSlash) {
  ASSERT_TRUE(prefs_.set_string("webURL", "https://web.example.test/"));
  AboutPaneModel about;
  about.set_settings(&window());
  about.openWebsite();
  ASSERT_EQ(workspace_->opened.size(), 1u);
  // The stored address already ends in a slash, and opening it must not add a second one.
  EXPECT_EQ(workspace_->opened[0], QUrl("https://web.example.test/"));
}

}  // namespace
}  // namespace ostravane_app
