// The launcher's root list, its commands, the Get started checklist and the
// upload flow with its space chooser.

#include <QSignalSpy>

#include "launcher_test_support.hpp"
#include "ostravane_app/launcher_model.hpp"

namespace ostravane_app {
namespace {

using Kind = LauncherRoute::Kind;
using testing::hit;
using testing::space;

// Adds helpers that write checklist marks and reduce the launcher's lists to ids or kinds, so that
// a test can compare a whole list, order included, in one expectation.
class LauncherCommandsTest : public testing::LauncherTest {
 protected:
  // Only adds marks; steps marked earlier stay marked. A failed write leaves this helper but not
  // the calling test, which goes on with the remaining steps unmarked.
  void mark(const std::vector<GetStarted>& steps) {
    for (const auto step : steps) ASSERT_TRUE(prefs_.set_bool(step_key(step), true).has_value());
  }
  std::vector<std::string> command_ids() {
    std::vector<std::string> out;
    for (const auto& c : launcher().commands()) out.push_back(c.id);
    return out;
  }
  // Returns a copy, so the row can still be run after the list has changed. A missing id records a
  // failure and the caller goes on with a default-constructed item.
  const LauncherItem find(const std::string& id) {
    for (auto& item : launcher().items()) {
      if (item.id == id) return item;
    }
    ADD_FAILURE() << "no row " << id;
    return {};
  }
  // Bringing files into a space without a folder ends in its error line;
  // waits for it, then lets the line clear.
  void wait_for_bring() {
    // The upload fails asynchronously, so the event loop has to be pumped until the error shows
    // up. Clearing it afterwards matters when a test waits more than once: the next wait would
    // otherwise be met by the old error at once.
    EXPECT_TRUE(ostravane_testing::pump_until([&] { return app().last_error().has_value(); }));
    EXPECT_NE(app().last_error().value_or("").find("isn't in Finder yet"), std::string::npos);
    scheduler_->advance(AppModel::kErrorLine);
  }
  std::vector<Kind> route_kinds() {
    std::vector<Kind> out;
    for (const auto& r : launcher().routes()) out.push_back(r.kind);
    return out;
  }
};

TEST_F(LauncherCommandsTest, RootListWithoutAQuery) {
  struct Case {
    const char* name;
    std::vector<GetStarted> done;
    bool hidden;
    bool commands_only;
    std::vector<std::string> sections;
  };
  const std::vector<Case> cases = {
      {"two done",
       {GetStarted::search, GetStarted::invite},
       false,
       false,
       {"Get started", "Commands"}},
      {"all done",
       {kGetStartedSteps[0], kGetStartedSteps[1], kGetStartedSteps[2], kGetStartedSteps[3],
        kGetStartedSteps[4]},
       false,
       false,
       {"Commands"}},
      {"hidden", {}, true, false, {"Commands"}},
      {"commands only", {}, false, true, {"Commands"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Preferences outlive each case and mark() only adds, so the marks of the previous case have
    // to go first.
    reset_get_started(prefs_);
    mark(c.done);
    ASSERT_TRUE(prefs_.set_bool("getStarted.hidden", c.hidden).has_value());
    // Drops the launcher, so that the next one starts from the preferences just written and no
    // commands-only state carries over from the previous case.
    launcher_.reset();
    launcher().set_commands_only(c.commands_only);
    // A query of blanks alone counts as no query.
    for (const char* blank : {"", "  \t "}) {
      search_->set_query(blank);
      EXPECT_EQ(titles(), c.sections);
    }
    const auto sections = launcher().sections();
    // Only the "two done" case has both sections. Finished steps stay listed there, so the section
    // has five rows and not three.
    if (sections.size() == 2) {
      EXPECT_EQ(sections[0].trailing, "progress");
      EXPECT_EQ(sections[0].items.size(), 5u);
      EXPECT_TRUE(sections[0].items[1].icon.done);  // search
      EXPECT_FALSE(sections[0].items[0].icon.done);
    }
    // Commands is the last section in every case and, without a query, lists each command
    // unfiltered.
    EXPECT_EQ(sections.back().items.size(), launcher().commands().size());
  }
}

TEST_F(LauncherCommandsTest, RootListWithAQuery) {
  open_panel();
  // The one hit is given whatever the query is, which is why Files appears in every case below,
  // even for "zzz".
  search_->set_hits({hit("n1", "a.txt")});
  struct Case {
    std::string query;
    std::vector<std::string> sections;
    std::vector<std::string> first_ids;
  };
  const std::vector<Case> cases = {
      {"2+2", {"Calculator", "Files", "Ask"}, {"calc", "file-n1", "ask-query"}},
      // A command through its subtitle, then a window row.
      {"third", {"Commands", "Files", "Ask"}, {"cmd-windows", "win-firstThird", "win-centerThird"}},
      {"drives", {"Commands", "Files", "Ask"}, {"cmd-spaces", "file-n1", "ask-query"}},
      // Folded on both sides: accents and case drop away.
      {"DRÍVÉS", {"Commands", "Files", "Ask"}, {"cmd-spaces", "file-n1", "ask-query"}},
      {"zzz", {"Files", "Ask"}, {"file-n1", "ask-query"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    search_->set_query(c.query);
    EXPECT_EQ(titles(), c.sections);
    auto got = ids();
    // Compares only the leading rows. If there are too few, resize pads with empty ids and the
    // comparison fails instead of reading past the end.
    got.resize(c.first_ids.size());
    EXPECT_EQ(got, c.first_ids);
  }
  // commandsOnly has no say with a query.
  launcher().set_commands_only(true);
  // The query is still "zzz" from the last case, so the sections must be the same two as there.
  EXPECT_EQ(titles(), (std::vector<std::string>{"Files", "Ask"}));

  // The Ask row carries the trimmed query.
  search_->set_query("  what changed?  ");
  const auto ask = find("ask-query");
  EXPECT_EQ(ask.subtitle, "“what changed?”");
  // The panel goes away as soon as the row runs; the draft is checked only after pending work has
  // settled.
  ask.run();
  EXPECT_EQ(panel_->order_outs, 1);
  settle();
  EXPECT_EQ(ask_->draft, "what changed?");  // no answer source in this test
}

TEST_F(LauncherCommandsTest, TheCommandListAndShowGetStarted) {
  const std::vector<std::string> base = {
      "cmd-upload",   "cmd-uploads",   "cmd-spaces",  "cmd-team",     "cmd-ask",
      "cmd-ai",       "cmd-clipboard", "cmd-windows", "cmd-activity", "cmd-pause",
      "cmd-settings", "cmd-replay",    "cmd-updates", "cmd-quit"};
  // Four of the five steps: as long as one is open and the checklist is not hidden, "Show Get
  // Started" is not offered.
  mark({GetStarted::bringFiles, GetStarted::search, GetStarted::browse, GetStarted::shortcut});
  EXPECT_EQ(command_ids(), base);
  mark({GetStarted::invite});
  auto with = base;
  // The extra command goes between "cmd-pause" at index 9 and "cmd-settings", which moves the
  // commands after it up by one. Tests that pick commands by index depend on this.
  with.insert(with.begin() + 10, "cmd-getstarted");
  EXPECT_EQ(command_ids(), with);
  // "Show Get Started" only clears the hidden mark: with every step done
  // it stays listed.
  launcher().set_commands_only(true);
  // Index 10 is the command just inserted.
  launcher().commands()[10].run();
  EXPECT_FALSE(launcher().commands_only());
  EXPECT_EQ(command_ids(), with);
  // Unmarking removes the key, and the command goes.
  launcher().get_started_item(GetStarted::invite).actions[0].run();
  // The key is gone, not set to false; the other four steps are still marked.
  EXPECT_EQ(prefs_.boolean("getStarted.invite"), std::nullopt);
  EXPECT_EQ(command_ids(), base);
  // Hidden, with steps left.
  launcher().get_started_item(GetStarted::invite).actions[1].run();
  // "invite" is open again at this point, so the command is listed because of the hidden mark
  // alone.
  EXPECT_EQ(command_ids(), with);
}

TEST_F(LauncherCommandsTest, CountedSubtitlesAndThePauseToggle) {
  open_panel();
  auto transfer = [](std::string id, std::string direction, std::string state) {
    ostravane_ffi::FfiTransfer t;
    t.id = std::move(id);
    t.direction = std::move(direction);
    t.state = std::move(state);
    return t;
  };
  // Active, failed and paused uploads count, which makes 3; the finished and cancelled ones and
  // the download do not.
  transfers_ = {transfer("1", "up", "active"),    transfer("2", "up", "failed"),
                transfer("3", "up", "paused"),    transfer("4", "up", "done"),
                transfer("5", "up", "cancelled"), transfer("6", "down", "active")};
  // The subtitles follow what the app last read, so each change to transfers_ needs a refresh.
  app().refresh_status();
  auto commands = launcher().commands();
  EXPECT_EQ(commands[1].subtitle, "3 uploading");
  EXPECT_EQ(commands[8].subtitle, "Who changed what");
  ostravane_ffi::FfiNotification unread;
  unread.id = "n1";
  unread.read = false;
  auto read = unread;
  read.id = "n2";
  read.read = true;
  app().set_notifications({unread, read});
  // Neither a finished upload nor an active download counts, so the number is 0 and the plain
  // description comes back.
  transfers_ = {transfer("4", "up", "done"), transfer("6", "down", "active")};
  app().refresh_status();
  commands = launcher().commands();
  EXPECT_EQ(commands[1].subtitle, "Track, pause and cancel uploads");
  EXPECT_EQ(commands[8].subtitle, "1 new");

  EXPECT_EQ(commands[9].title, "Pause Uploads");
  // Changes the stored settings without telling the app. The toggle then writes the app's
  // published copy with only the pause altered, so the limit ends at 0 again and not at 500.
  settings_.upload_limit = 500;
  commands[9].run();
  EXPECT_TRUE(settings_.uploads_paused);
  EXPECT_EQ(settings_.upload_limit, 0u);  // the published settings, unchanged but for the pause
  // The list is a snapshot; the new title and symbol show only in a freshly fetched one.
  commands = launcher().commands();
  EXPECT_EQ(commands[9].title, "Resume Uploads");
  EXPECT_EQ(commands[9].icon.symbol, "play.circle");
  commands[9].run();
  EXPECT_FALSE(settings_.uploads_paused);
  // Toggling the pause, in either direction, leaves the panel open.
  EXPECT_EQ(panel_->order_outs, 0);
}

TEST_F(LauncherCommandsTest, CommandsRun) {
  open_panel();
  auto& m = launcher();
  m.commands()[3].run();  // Team
  EXPECT_EQ(route_kinds(), (std::vector<Kind>{Kind::root, Kind::team}));
  // The route changes at once, but the team arrives later through the event loop.
  EXPECT_TRUE(ostravane_testing::pump_until([&] { return m.team_loaded(); }));
  m.show(LauncherRoute::root());
  m.commands()[5].run();  // Connect AI Tools
  EXPECT_EQ(app().settings_pane(), SettingsPane::ai);
  EXPECT_EQ(panel_->order_outs, 1);

  mark({GetStarted::search});
  // Hiding the checklist adds "cmd-getstarted" at index 10, which moves Replay Onboarding from 11
  // to 12.
  ASSERT_TRUE(prefs_.set_bool("getStarted.hidden", true).has_value());
  ASSERT_TRUE(prefs_.set_bool("onboarded", true).has_value());
  m.commands()[12].run();  // Replay Onboarding, after "Show Get Started"
  // Replaying resets the preferences in two ways: the onboarded and hidden keys are written as
  // false, while the step's mark is removed.
  EXPECT_EQ(prefs_.boolean("onboarded"), false);
  EXPECT_EQ(prefs_.boolean("getStarted.search"), std::nullopt);
  EXPECT_EQ(prefs_.boolean("getStarted.hidden"), false);
  EXPECT_EQ(panel_->order_outs, 2);

  // Quit is taken from the end of the list, so the optional command before it cannot shift it.
  m.commands().back().run();
  EXPECT_EQ(workspace_->terminations, 1);
}

TEST_F(LauncherCommandsTest, EachStepRuns) {
  open_panel();
  auto& m = launcher();
  // Some query has to be there for the step's clearing of it to be visible.
  search_->set_query("x");
  m.get_started_item(GetStarted::search).run();
  EXPECT_EQ(search_->query(), "");
  EXPECT_EQ(m.focus_tick(), 1);
  EXPECT_TRUE(m.commands_only());
  // Running the search step only prepares the search field; it does not mark the step as done.
  EXPECT_EQ(prefs_.boolean("getStarted.search"), std::nullopt);

  // Browsing with no space does nothing.
  m.get_started_item(GetStarted::browse).run();
  EXPECT_EQ(panel_->order_outs, 0);
  EXPECT_EQ(prefs_.boolean("getStarted.browse"), std::nullopt);
  app().set_spaces({space("sp_1", "Studio")});
  m.get_started_item(GetStarted::browse).run();
  EXPECT_EQ(panel_->order_outs, 1);
  // With a space to open, browsing marks its own step, which it did not do above.
  EXPECT_EQ(prefs_.boolean("getStarted.browse"), true);

  m.get_started_item(GetStarted::shortcut).run();
  EXPECT_EQ(app().settings_pane(), SettingsPane::shortcuts);
  EXPECT_EQ(prefs_.boolean("getStarted.shortcut"), true);
  m.get_started_item(GetStarted::invite).run();
  EXPECT_EQ(app().settings_pane(), SettingsPane::team);
  // Opening the shortcuts pane is enough to complete that step, but opening the team pane does not
  // complete the invite.
  EXPECT_EQ(prefs_.boolean("getStarted.invite"), std::nullopt);

  m.get_started_item(GetStarted::bringFiles).run();  // the open panel, cancelled
  EXPECT_EQ(file_panels_->asked.size(), 1u);
  // One each for browse, shortcut, invite and the open panel; the search step and the browse
  // without a space added none.
  EXPECT_EQ(panel_->order_outs, 4);
  settle();
}

TEST_F(LauncherCommandsTest, UploadFlow) {
  open_panel();
  auto& m = launcher();
  const std::vector<std::filesystem::path> picked = {xdg_.root() / "a.txt", xdg_.root() / "b.txt"};
  // `into` is the space handed to upload(), `chosen` what the open panel returns, with an empty
  // list for a cancel, and `shows` how many times the launcher must come back.
  struct Case {
    const char* name;
    std::vector<ostravane_ffi::FfiSpace> spaces;
    std::optional<ostravane_ffi::FfiSpace> into;
    std::vector<std::filesystem::path> chosen;
    std::vector<Kind> routes;
    int shows;
  };
  const auto one = space("sp_1", "Studio");
  const auto two = space("sp_2", "Archive", "manager");
  const std::vector<Case> cases = {
      {"cancelled", {one, two}, std::nullopt, {}, {Kind::root, Kind::clipboard}, 0},
      {"one space", {one}, std::nullopt, picked, {Kind::root, Kind::uploads}, 1},
      {"several", {one, two}, std::nullopt, picked, {Kind::root, Kind::chooseSpace}, 1},
      {"given", {one, two}, two, picked, {Kind::root, Kind::uploads}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app().set_spaces(c.spaces);
    // Starting from the clipboard makes both outcomes visible: a cancel leaves this route in
    // place, while picked files replace it with one directly above the root.
    m.show(LauncherRoute::of(Kind::clipboard));
    search_->set_query("q");
    file_panels_->choices = {c.chosen};
    // The counters run on over all cases, so each case compares against its own starting values.
    const int shows = panel_->shows;
    const int hidden = panel_->order_outs;
    m.upload(c.into);
    EXPECT_EQ(route_kinds(), c.routes);
    // The launcher is hidden in every case, a cancel included; it comes back only when files were
    // picked.
    EXPECT_EQ(panel_->order_outs, hidden + 1);
    EXPECT_EQ(panel_->shows, shows + c.shows);
    // The query is cleared exactly when the launcher comes back; after a cancel "q" is still
    // there.
    EXPECT_EQ(search_->query().empty(), c.shows == 1);
    // With several spaces and none given, nothing is brought yet, so there would be no error to
    // wait for.
    if (c.routes.back() == Kind::uploads) wait_for_bring();
  }
  // The chooser lists every space; one of them uploads and shows the
  // upload activity, with the query kept.
  app().set_spaces({one, two});
  file_panels_->choices = {picked};
  m.upload(std::nullopt);
  // The picked paths travel in the route itself until a space is chosen.
  EXPECT_EQ(m.route(), LauncherRoute::choose_space(picked));
  const auto rows = m.items();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].id, "choose-sp_2");
  EXPECT_EQ(rows[1].subtitle, "Manager");
  EXPECT_EQ(rows[1].primary, "Upload Here");
  // The query filters the chooser by name, which leaves "Archive" as the only row, at index 0.
  search_->set_query("arch");
  ASSERT_EQ(m.items().size(), 1u);
  const int hidden = panel_->order_outs;
  m.items()[0].run();
  // The upload activity takes the chooser's place, so going back leads to the root and not to the
  // choice already made.
  EXPECT_EQ(route_kinds(), (std::vector<Kind>{Kind::root, Kind::uploads}));
  EXPECT_EQ(search_->query(), "arch");
  EXPECT_EQ(panel_->order_outs, hidden);
  wait_for_bring();
}

}  // namespace
}  // namespace ostravane_app
