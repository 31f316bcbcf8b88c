// The launcher model: the route stack, Escape, the selection and the
// actions list, the forwarded changes, matching, and the rows of the
// window route, the file results and the calculator; the rows' Chinese
// texts.

#include "ostravane_app/launcher_model.hpp"

#include <QSignalSpy>

#include "launcher_test_support.hpp"

namespace ostravane_app {
namespace {

using Kind = LauncherRoute::Kind;
using testing::hit;

std::vector<Kind> kinds(const std::vector<LauncherRoute>& routes) {
  std::vector<Kind> out;
  for (const auto& r : routes) out.push_back(r.kind);
  return out;
}

class LauncherModelTest : public testing::LauncherTest {};

TEST_F(LauncherModelTest, RouteStackOperations) {
  struct Case {
    const char* name;
    std::vector<Kind> before;
    std::function<void(LauncherModel&)> op;
    std::vector<Kind> after;
    bool empties_query;
  };
  const auto show = [](Kind k) { return [k](LauncherModel& m) { m.show(LauncherRoute::of(k)); }; };
  const auto push = [](Kind k) { return [k](LauncherModel& m) { m.push(LauncherRoute::of(k)); }; };
  const std::vector<Case> cases = {
      {"show root", {Kind::root, Kind::team, Kind::team}, show(Kind::root), {Kind::root}, true},
      {"show spaces",
       {Kind::root, Kind::team},
       show(Kind::spaces),
       {Kind::root, Kind::spaces},
       true},
      {"push the current",
       {Kind::root, Kind::team},
       push(Kind::team),
       {Kind::root, Kind::team, Kind::team},
       true},
      {"back at depth one", {Kind::root}, [](LauncherModel& m) { m.back(); }, {Kind::root}, false},
      {"back deeper",
       {Kind::root, Kind::team, Kind::team},
       [](LauncherModel& m) { m.back(); },
       {Kind::root, Kind::team},
       false},
      {"reset",
       {Kind::root, Kind::clipboard},
       [](LauncherModel& m) { m.reset(); },
       {Kind::root},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    launcher_.reset();
    auto& m = launcher();
    for (std::size_t i = 1; i < c.before.size(); ++i) m.push(LauncherRoute::of(c.before[i]));
    m.set_commands_only(true);
    search_->set_query("2+2");  // the calculator row, with its actions list open
    m.toggle_actions();
    ASSERT_EQ(kinds(m.routes()), c.before);
    c.op(m);
    EXPECT_EQ(kinds(m.routes()), c.after);
    EXPECT_EQ(m.route().kind, c.after.back());
    EXPECT_EQ(m.selected(), 0);
    EXPECT_FALSE(m.showing_actions());
    EXPECT_EQ(search_->query().empty(), c.empties_query);
    // Only reset clears the commands-only mark.
    EXPECT_EQ(m.commands_only(), std::string(c.name) != "reset");
  }
}

TEST_F(LauncherModelTest, EscapeUndoesOneStepAtATime) {
  auto& m = launcher();
  m.set_commands_only(true);
  m.push(LauncherRoute::of(Kind::clipboard));
  search_->set_query("2+2");
  // [root, clipboard], a typed query, commands only: the route goes back
  // first, then the query empties, then the mark clears.
  EXPECT_TRUE(m.escape());
  EXPECT_EQ(kinds(m.routes()), std::vector<Kind>{Kind::root});
  EXPECT_EQ(search_->query(), "2+2");
  // An open actions list (the calculator row's) closes before anything.
  m.toggle_actions();
  ASSERT_TRUE(m.showing_actions());
  EXPECT_TRUE(m.escape());
  EXPECT_FALSE(m.showing_actions());
  EXPECT_EQ(search_->query(), "2+2");
  EXPECT_TRUE(m.escape());
  EXPECT_EQ(search_->query(), "");
  EXPECT_TRUE(m.commands_only());
  EXPECT_TRUE(m.escape());
  EXPECT_FALSE(m.commands_only());
  EXPECT_FALSE(m.escape());

  // Blanks count as typed.
  search_->set_query("  ");
  EXPECT_TRUE(m.escape());
  EXPECT_EQ(search_->query(), "");
}

TEST_F(LauncherModelTest, SelectionClampsNeverWrapsAndBrowsesFiles) {
  auto& m = launcher();
  search_->set_hits({hit("n1", "alpha.txt"), hit("n2", "alpha notes.txt")});
  search_->set_query("alpha");
  // Files n1, n2, then Ask.
  ASSERT_EQ(ids(), (std::vector<std::string>{"file-n1", "file-n2", "ask-query"}));
  m.move(-1);
  EXPECT_EQ(m.selected(), 0);
  m.move(1);
  EXPECT_EQ(m.selected(), 1);
  EXPECT_EQ(search_->selected(), 1);
  EXPECT_TRUE(search_->browsing());
  m.move(1);
  m.move(1);
  EXPECT_EQ(m.selected(), 2);  // no wrap to the top
  EXPECT_EQ(m.selected_item()->id, "ask-query");
  EXPECT_EQ(search_->selected(), 1);  // Ask carries no hit

  // The search narrows while the last row is selected: once the change
  // lands, the selection moves onto the new last row.
  m.show(LauncherRoute::of(Kind::windows));
  for (int i = 0; i < 12; ++i) m.move(1);
  ASSERT_EQ(m.selected(), 12);
  search_->set_query("third");  // 5 window rows match
  settle();
  EXPECT_EQ(m.selected(), 4);
  search_->set_query("no such layout");
  settle();
  EXPECT_EQ(m.selected(), 0);
  EXPECT_FALSE(m.selected_item());
  m.move(1);
  EXPECT_EQ(m.selected(), 0);
}

TEST_F(LauncherModelTest, ActionsListOpensMovesAndRuns) {
  open_panel();
  auto& m = launcher();
  search_->set_query("2+2");
  ASSERT_EQ(m.selected_item()->id, "calc");
  m.move(5);  // selection moves over rows while the list is closed
  m.move(-5);
  m.toggle_actions();
  ASSERT_TRUE(m.showing_actions());
  m.move(-1);
  EXPECT_EQ(m.action_selected(), 0);
  m.move(1);
  m.move(1);
  m.move(1);
  EXPECT_EQ(m.action_selected(), 2);  // clamped to the last of three
  EXPECT_EQ(m.selected(), 0);         // the row stays
  m.run_selected();
  EXPECT_FALSE(m.showing_actions());
  EXPECT_EQ(pasteboard_->text(), "2+2 = 4");
  EXPECT_EQ(panel_->order_outs, 1);

  // Toggling twice closes it again and starts at the first action.
  m.toggle_actions();
  m.move(1);
  m.toggle_actions();
  EXPECT_FALSE(m.showing_actions());
  m.toggle_actions();
  EXPECT_EQ(m.action_selected(), 0);
}

TEST_F(LauncherModelTest, ClipboardChangesReachTheLauncherOnlyOnItsRoute) {
  auto& m = launcher();
  QSignalSpy spy(&m, &LauncherModel::changed);
  clipboard_->set_entries({ClipEntry{.id = "c1", .text = "x"}});
  settle();
  EXPECT_EQ(spy.count(), 0);
  m.show(LauncherRoute::of(Kind::clipboard));
  settle();
  spy.clear();
  clipboard_->set_entries({});
  settle();
  EXPECT_GE(spy.count(), 1);

  // A released launcher is no longer told.
  launcher_.reset();
  clipboard_->set_entries({ClipEntry{.id = "c2"}});
  search_->set_query("x");
  settle();
}

TEST_F(LauncherModelTest, FilterIgnoresCaseDiacriticsAndPadding) {
  auto& m = launcher();
  auto item = [](std::string title, std::optional<std::string> subtitle) {
    LauncherItem i;
    i.id = title;
    i.title = std::move(title);
    i.subtitle = std::move(subtitle);
    return i;
  };
  const std::vector<LauncherItem> items = {
      item("Café Menu", std::nullopt),
      item("Plan", std::string("Résumé draft")),
      item("STRASSE", std::string("north")),
      item("Ångström", std::nullopt),
  };
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"", {"Café Menu", "Plan", "STRASSE", "Ångström"}},
      {"   ", {"Café Menu", "Plan", "STRASSE", "Ångström"}},
      {"  cafe ", {"Café Menu"}},
      {"CAFÉ", {"Café Menu"}},
      {"resume", {"Plan"}},  // through the subtitle
      {"é d", {"Plan"}},     // a contiguous piece with a blank inside
      {"angstrom", {"Ångström"}},
      {"menu plan", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    search_->set_query(c.query);
    std::vector<std::string> got;
    for (const auto& i : m.filter(items)) got.push_back(i.id);
    EXPECT_EQ(got, c.ids);
  }
}

TEST_F(LauncherModelTest, SpaceChooserTitleNamesOneFileOrCountsThem) {
  auto& m = launcher();
  m.show(LauncherRoute::choose_space({"/tmp/in/Report.pdf"}));
  EXPECT_EQ(titles(), std::vector<std::string>{"Choose a space for “Report.pdf”"});
  EXPECT_EQ(m.route().title(), "Upload to…");
  m.show(LauncherRoute::choose_space({"/tmp/a", "/tmp/b"}));
  EXPECT_EQ(titles(), std::vector<std::string>{"Choose a space for 2 items"});
  EXPECT_NE(LauncherRoute::choose_space({"/a", "/b"}), LauncherRoute::choose_space({"/b", "/a"}));
}

TEST_F(LauncherModelTest, WindowRowsAndArranging) {
  open_panel();
  auto& m = launcher();
  m.show(LauncherRoute::of(Kind::windows));
  auto rows = m.items();
  ASSERT_EQ(rows.size(), 13u);
  EXPECT_EQ(rows.front().id, "win-leftHalf");
  EXPECT_EQ(rows.back().id, "win-nextDisplay");
  EXPECT_EQ(rows[4].icon.symbol, rows[7].icon.symbol);  // the first third and two thirds
  for (const auto& row : rows) {
    EXPECT_EQ(row.subtitle, std::nullopt);
    EXPECT_EQ(row.primary, "Arrange");
    EXPECT_TRUE(row.actions.empty());
  }
  m.set_target_app(ostravane_platform::RunningApp{.pid = 7, .name = "Editor"});
  EXPECT_EQ(m.items().front().subtitle, "Front window of Editor");

  struct Case {
    std::optional<ArrangeFailure> outcome;
    std::optional<std::string> error;
    int prompts;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 0},
      {ArrangeFailure::notTrusted,
       "Allow Ostravane in Accessibility (Settings › Permissions) to arrange windows.", 1},
      {ArrangeFailure::noWindow, "There's no window in front to arrange.", 0},
  };
  for (const auto& c : cases) {
    arranger_->outcome = c.outcome;
    arranger_->calls.clear();
    arranger_->prompts = 0;
    const int hidden = panel_->order_outs;
    m.items()[1].run();
    EXPECT_EQ(arranger_->calls, std::vector<std::string>{"rightHalf Editor"});
    EXPECT_EQ(panel_->order_outs, hidden + 1);
    EXPECT_EQ(app().last_error(), c.error);
    EXPECT_EQ(arranger_->prompts, c.prompts);
  }
}

TEST_F(LauncherModelTest, FileAndFolderRowsCarryTheirActions) {
  open_panel();
  auto& m = launcher();
  search_->set_hits({hit("n1", "cut.mov", false, "A/B"), hit("d1", "Shots", true)});
  search_->set_query("zz");
  const auto rows = m.items();
  ASSERT_EQ(rows[0].id, "file-n1");
  auto titles_of = [](const LauncherItem& item) {
    std::vector<std::string> out;
    for (const auto& a : item.actions) out.push_back(a.title);
    return out;
  };
  EXPECT_EQ(titles_of(rows[0]),
            (std::vector<std::string>{"Show in Finder", "Open", "Quick Preview",
                                      "Ask About This File", "Versions…", "Comments…",
                                      "Keep Downloaded", "Share Link…", "Copy Name"}));
  EXPECT_EQ(titles_of(rows[1]),
            (std::vector<std::string>{"Show in Finder", "Open", "Ask About This Folder",
                                      "Share Link…", "Copy Name"}));
  EXPECT_NE(rows[0].actions[0].id, m.items()[0].actions[0].id);  // new for each build

  // Asking carries the path from the space's root.
  rows[0].actions[3].run();
  ASSERT_TRUE(ask_->attachment);
  EXPECT_EQ(ask_->attachment->path, "/A/B/cut.mov");
  rows[1].actions[2].run();
  EXPECT_EQ(ask_->attachment->path, "/Shots");
  EXPECT_TRUE(ask_->attachment->is_folder);

  // "Show in Finder" from the list selects and reveals, and does not mark
  // the search step; the row's own run does.
  rows[1].actions[0].run();
  EXPECT_EQ(search_->calls, std::vector<std::string>{"reveal 1"});
  EXPECT_FALSE(prefs_.boolean("getStarted.search").value_or(false));
  rows[0].run();
  EXPECT_EQ(search_->calls.back(), "reveal 0");
  EXPECT_TRUE(prefs_.boolean("getStarted.search").value_or(false));

  // Copying the name leaves the launcher open.
  const int hidden = panel_->order_outs;
  rows[0].actions[8].run();
  EXPECT_EQ(pasteboard_->text(), "cut.mov");
  EXPECT_EQ(panel_->order_outs, hidden);
}

// File rows are kept between reads while their result stays the same: a
// changed result, a node listed twice, a result that goes and comes back
// and a new locale each read as a row made afresh would.
TEST_F(LauncherModelTest, FileRowsKeptBetweenReadsFollowTheirResults) {
  open_panel();
  auto& m = launcher();
  search_->set_query("zz");
  search_->set_hits({hit("n1", "cut.mov"), hit("n2", "take.mov")});
  const auto first = m.items();
  ASSERT_EQ(first[0].id, "file-n1");
  const auto again = m.items();
  EXPECT_EQ(again[0].hit, first[0].hit);  // the same record, not a copy
  EXPECT_NE(again[0].actions[0].id, first[0].actions[0].id);

  // A renamed result: its row, its run and its actions follow the new name.
  search_->set_hits({hit("n1", "final cut.mov"), hit("n2", "take.mov")});
  auto renamed = m.items();
  EXPECT_EQ(renamed[0].title, "final cut.mov");
  EXPECT_NE(renamed[0].hit, first[0].hit);
  EXPECT_EQ(renamed[1].hit, first[1].hit);
  renamed[0].actions[8].run();
  EXPECT_EQ(pasteboard_->text(), "final cut.mov");

  // A node listed twice, first as it was, then changed; then gone and back.
  search_->set_hits({hit("n2", "take.mov"), hit("n2", "take 2.mov"), hit("n1", "final cut.mov")});
  auto twice = m.items();
  ASSERT_EQ(twice.size(), 4u);  // and the Ask row
  EXPECT_EQ(twice[0].title, "take.mov");
  EXPECT_EQ(twice[1].title, "take 2.mov");
  twice[0].actions[8].run();
  EXPECT_EQ(pasteboard_->text(), "take.mov");
  search_->set_hits({hit("n1", "final cut.mov")});
  search_->set_hits({hit("n2", "take.mov"), hit("n1", "final cut.mov")});
  const auto back = m.items();
  EXPECT_EQ(back[0].title, "take.mov");
  EXPECT_EQ(back[1].title, "final cut.mov");
  back[0].run();
  EXPECT_EQ(search_->calls.back(), "reveal 0");

  // A new locale reads every kept row again.
  ostravane_platform::set_text_locale("zh-Hans");
  struct English {
    ~English() { ostravane_platform::set_text_locale("en"); }
  } english;
  const auto chinese = m.items();
  EXPECT_EQ(chinese[0].primary, "在访达中显示");
  EXPECT_EQ(chinese[1].actions[0].title, "在访达中显示");
}

TEST_F(LauncherModelTest, CalculatorRowCopiesAndPastes) {
  open_panel();
  auto& m = launcher();
  m.set_target_app(ostravane_platform::RunningApp{.pid = 7, .name = "Editor"});
  const auto item = m.calculator_item("2+2", "4");
  EXPECT_EQ(item.subtitle, "2+2 =");
  EXPECT_EQ(item.actions[2].title, "Copy 2+2 = 4");
  item.run();
  EXPECT_EQ(pasteboard_->text(), "4");
  EXPECT_EQ(panel_->order_outs, 1);

  item.actions[1].run();
  EXPECT_EQ(clipboard_->calls.back(), "paste text 4 to Editor");
  EXPECT_EQ(app().last_error(), std::nullopt);
  clipboard_->trusted = false;
  item.actions[1].run();
  EXPECT_EQ(arranger_->prompts, 1);
  EXPECT_EQ(app().last_error(),
            "Copied. Press ⌘V to paste, or allow Ostravane in Accessibility so ↩ pastes for you.");

  // A row outliving its launcher does nothing, and its actions, unless read
  // before, are none.
  const auto unread = m.calculator_item("1+1", "2");
  launcher_.reset();
  item.run();
  item.actions[0].run();
  EXPECT_EQ(panel_->order_outs, 3);
  EXPECT_TRUE(unread.actions.empty());
}

TEST_F(LauncherModelTest, RowsReadInChinese) {
  open_panel();
  auto& m = launcher();
  m.set_target_app(ostravane_platform::RunningApp{.pid = 7, .name = "Editor"});
  search_->set_hits({hit("n1", "cut.mov")});
  // Read in English first: the rows kept between reads follow the locale.
  ASSERT_EQ(m.commands()[0].title, "Upload to Ostravane");
  ASSERT_EQ(m.window_items()[0].title, "Left Half");
  ostravane_platform::set_text_locale("zh-Hans");
  struct English {
    ~English() { ostravane_platform::set_text_locale("en"); }
  } english;

  search_->set_query("2+2");
  EXPECT_EQ(titles(), (std::vector<std::string>{"计算器", "文件", "提问"}));
  const auto commands = m.commands();
  const auto window = m.window_items()[0];
  const auto file = m.file_item(hit("n1", "cut.mov"));
  const auto step = m.get_started_item(GetStarted::search);
  const auto drive = m.space_item(testing::space("sp_2", "Archive", "viewer"), false);
  ClipEntry image;
  image.id = "c1";
  image.kind = ClipEntry::Kind::image;
  const auto clip = m.clip_item(image);
  struct Case {
    std::optional<std::string> got;
    const char* chinese;
  };
  const Case cases[] = {
      {commands[0].title, "上传到 Ostravane"},
      {commands[0].subtitle, "选取要导入的文件和文件夹"},
      {commands[0].primary, "选择文件"},
      {commands[9].title, "暂停上传"},
      {step.title, "搜索任意文件"},
      {step.actions[0].title, "标记为已完成"},
      {window.title, "左半部分"},
      {window.subtitle, "Editor 的前端窗口"},
      {window.primary, "排列"},
      {file.primary, "在访达中显示"},
      {file.actions[3].title, "询问此文件"},
      {drive.subtitle, "查看者"},
      {drive.primary, "装载"},
      {drive.actions[1].title, "在访达中打开"},
      {clip.title, "图像"},
      {clip.actions[2].title, "复制图像中的文本"},
      {m.relative_time(now_ms_ - 5 * 60'000), "5 分钟前"},
      {m.relative_time(now_ms_ + 2 * 86'400'000), "2 天后"},
      {capitalized_role("manager"), "管理者"},
      {LauncherRoute::of(Kind::spaces).title(), "驱动器"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.chinese);
  m.show(LauncherRoute::choose_space({"/tmp/a", "/tmp/b"}));
  EXPECT_EQ(titles(), std::vector<std::string>{"选择存放位置：2 个项目"});
}

}  // namespace
}  // namespace ostravane_app
