// The launcher's view model and its rules, with FakeCore, the app model on
// it, the in-memory search model and clipboard history and the recording
// workspace; no display.

#include <QSignalSpy>
#include <algorithm>
#include <map>
#include <set>

#include "launcher_view_support.hpp"
#include "ostravane_app_launcher_view/launcher_rows.hpp"
#include "ostravane_app_launcher_view/search_row.hpp"
#include "ostravane_platform/symbol_catalog.hpp"

namespace ostravane_app::testing {
namespace {

using Kind = LauncherRoute::Kind;
using ostravane_ffi::FfiTransfer;

// The date is fixed, so nothing built from the clip depends on when the test runs.
ClipEntry text_clip(std::string id, std::string text) {
  ClipEntry e;
  e.id = std::move(id);
  e.kind = ClipEntry::Kind::text;
  e.text = std::move(text);
  e.date = 1'699'999'990'000;
  return e;
}

// ---- The header ----------------------------------------------------------------

TEST_F(LauncherViewTest, HeaderByRoute) {
  // The cases share one launcher and run in order without a reset, so each also checks that the
  // header of the previous route is fully replaced.
  struct Case {
    LauncherRoute route;
    bool brand_mark;
    std::string title;
    std::string placeholder;
  };
  const std::vector<Case> cases{
      {LauncherRoute::root(), true, "", "Search or ask Ostravane"},
      {LauncherRoute::of(Kind::uploads), false, "Upload Activity", "Search uploads"},
      {LauncherRoute::of(Kind::spaces), false, "Drives", "Search drives"},
      {LauncherRoute::of(Kind::team), false, "Team", "Search people"},
      {LauncherRoute::of(Kind::activity), false, "Recent Activity", "Search activity"},
      {LauncherRoute::of(Kind::clipboard), false, "Clipboard History", "Search clipboard"},
      {LauncherRoute::of(Kind::windows), false, "Window Layout", "Search layouts"},
      {LauncherRoute::choose_space({"/tmp/a.mov"}), false, "Upload to…", "Search spaces"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.placeholder);
    launcher().show(c.route);
    // The view model learns of a route change through a queued notice, so it is read only after
    // settle().
    auto& v = settled_view();
    EXPECT_EQ(v.root_route(), c.brand_mark);
    EXPECT_EQ(v.route_title().toStdString(), c.title);
    EXPECT_EQ(v.placeholder().toStdString(), c.placeholder);
    // The clipboard's pane takes the list's trailing 301 points.
    EXPECT_EQ(v.list_trailing_margin(), c.route.kind == Kind::clipboard ? 301 : 0);
  }
}

TEST_F(LauncherViewTest, ShowCommandsWhileNothingIsTyped) {
  auto& v = view();
  struct Case {
    std::string query;
    bool shown;
  };
  // A query of one space still counts as nothing typed. The last case goes back to an empty query,
  // to show that the button returns after having been hidden by "a".
  for (const auto& c : std::vector<Case>{{"", true}, {" ", true}, {"a", false}, {"", true}}) {
    SCOPED_TRACE("'" + c.query + "'");
    v.setQuery(QString::fromStdString(c.query));
    settle();
    EXPECT_EQ(v.show_commands_shown(), c.shown);
  }
  // A selection other than zero is needed here, or the check that showCommands() moves it back to
  // the first row would pass by itself.
  launcher().set_selected(3);
  v.showCommands();
  settle();
  EXPECT_TRUE(launcher().commands_only());
  EXPECT_EQ(launcher().selected(), 0);
  // The query is still empty, but the list now holds commands only, so the button has nothing left
  // to offer and goes.
  EXPECT_FALSE(v.show_commands_shown());
  // Elsewhere never.
  launcher().reset();
  launcher().show(LauncherRoute::of(Kind::windows));
  EXPECT_FALSE(settled_view().show_commands_shown());
}

TEST_F(LauncherViewTest, AnEditSelectsTheFirstRowAlsoWhenTheSearchStays) {
  auto& v = view();
  v.setQuery("mix");
  // Read after the first edit, so the comparison below isolates the second one. Setting the same
  // text again must not start another search, yet it still moves the selection from 2 back to 0.
  const int runs = search_->runs;
  launcher().set_selected(2);
  v.setQuery("mix");
  EXPECT_EQ(search_->runs, runs);
  EXPECT_EQ(launcher().selected(), 0);
}

// ---- The footer ----------------------------------------------------------------

TEST_F(LauncherViewTest, FooterHintsFollowTheSelection) {
  launcher().show(LauncherRoute::of(Kind::windows));
  auto& v = settled_view();
  // A window row has no actions.
  EXPECT_TRUE(v.hint_shown());
  EXPECT_EQ(v.hint_primary().toStdString(), "Arrange");
  // The hint for the Return key and the one for the actions list are independent: an item can have
  // a primary action and no further ones.
  EXPECT_FALSE(v.actions_hint_shown());

  // Beyond the items: no hint, no highlighted row, nothing to scroll to.
  launcher().set_selected(50);
  settle();
  EXPECT_FALSE(v.hint_shown());
  // The launcher keeps the out-of-range 50 instead of clamping it, and the view model reports that
  // state as -1 with an empty id. Code that scrolls to the selected line must allow for -1.
  EXPECT_EQ(v.selected_row(), -1);
  EXPECT_TRUE(v.selected_id().isEmpty());
  EXPECT_TRUE(std::ranges::none_of(v.rows(), [](const auto& r) { return r.selected; }));

  // A file result has actions.
  launcher().reset();
  search_->set_query("cut");
  search_->set_hits({hit("n1", "Cut.mov"), hit("n2", "Cut 2.mov")});
  settle();
  // Second from the end, which counts on the two hits being the last items in the list; it selects
  // "n1" whatever comes before the results.
  launcher().set_selected(static_cast<int>(ids().size()) - 2);
  settle();
  EXPECT_TRUE(v.hint_shown());
  EXPECT_TRUE(v.actions_hint_shown());
}

TEST_F(LauncherViewTest, OfflineLabelWhileTheServerIsDown) {
  auto& v = view();
  search_->set_query("mix");
  search_->set_hits({hit("n1", "Mix.wav")});
  search_->set_state(false, true);
  settle();
  EXPECT_TRUE(v.offline());
  // The local results stay listed.
  EXPECT_NE(row_of("file-n1"), nullptr);
  search_->set_state(false, false);
  settle();
  EXPECT_FALSE(v.offline());
}

TEST_F(LauncherViewTest, SettingsHidesThePanelThenOpensTheSettingsOnTheirPane) {
  open_panel();
  app().set_settings_pane(SettingsPane::general);
  // Opening the panel leaves entries of its own. Clearing them makes the first two entries those
  // of openSettings(), so their order can be checked by position.
  journal_->clear();
  view().openSettings();
  // An ASSERT, because the next lines index the journal and would read past its end if an entry
  // were missing.
  ASSERT_GE(journal_->size(), 2u);
  EXPECT_EQ((*journal_)[0], "panel.order_out");
  EXPECT_EQ((*journal_)[1], "windows.open settings");
  // The pane set beforehand must survive: the button opens the settings where they were last,
  // without choosing a pane.
  EXPECT_EQ(app().settings_pane(), SettingsPane::general);
}

// ---- Rows ----------------------------------------------------------------------

TEST_F(LauncherViewTest, RowTable) {
  using launcher_rows::IconSpec;
  // The rows of the table fill these members by position, so a new member has to be added at the
  // same place in each row. From icon on, they are the expected results; item and selected are the
  // input.
  struct Case {
    std::string name;
    LauncherItem item;
    bool selected;
    IconSpec icon;
    bool bar;
    bool bar_secondary;
    bool subtitle_danger;
    bool badge;
    bool title_secondary;
    int height;
  };
  LauncherItem command;
  command.id = "cmd-x";
  command.icon = {LauncherItem::Icon::Kind::symbol, "gearshape", false};
  // The two steps differ only in the icon's last flag. Done, it gives a filled check mark and a
  // muted title; open, a plain circle and a normal title.
  LauncherItem done_step;
  done_step.icon = {LauncherItem::Icon::Kind::check, {}, true};
  LauncherItem open_step;
  open_step.icon = {LauncherItem::Icon::Kind::check, {}, false};
  const auto moving = [&](FfiTransfer t) { return launcher().transfer_item(t); };
  LauncherItem clip = launcher().clip_item(text_clip("C1", "hello"));

  const IconSpec up{"arrow.up.circle.fill", 18, "regular", "accent", "box"};
  // Among the moving states, a direction other than "up" gets this arrow: the "sideways" case
  // expects it as well.
  const IconSpec down{"arrow.down.circle.fill", 18, "regular", "accent", "box"};
  const IconSpec paused{"pause.circle.fill", 18, "regular", "secondary", "box"};
  const IconSpec failed{"exclamationmark.triangle.fill", 18, "regular", "danger", "box"};
  const IconSpec done{"checkmark.circle.fill", 18, "regular", "success", "box"};
  const IconSpec cancelled{"xmark.circle", 18, "regular", "secondary", "box"};
  // Selection adds the Return badge to the command and the clip but not to the transfers, as the
  // selected active and failed rows show. A bar needs a known total and a transfer that is moving
  // or paused: a total of 0, or a state of failed, done or cancelled, gives none. Transfers are 58
  // high and the other rows 46.
  const std::vector<Case> cases{
      {"command selected",
       command,
       true,
       {"gearshape", 14, "medium", "secondary", "tile"},
       false,
       false,
       false,
       true,
       false,
       46},
      {"command",
       command,
       false,
       {"gearshape", 14, "medium", "secondary", "tile"},
       false,
       false,
       false,
       false,
       false,
       46},
      {"done step",
       done_step,
       false,
       {"checkmark.circle.fill", 18, "regular", "accent", "column"},
       false,
       false,
       false,
       false,
       true,
       46},
      {"open step",
       open_step,
       false,
       {"circle", 18, "regular", "secondary", "column"},
       false,
       false,
       false,
       false,
       false,
       46},
      {"active, no total", moving(transfer("t1", "active", "up", 0)), true, up, false, false, false,
       false, false, 58},
      {"active", moving(transfer("t2", "active", "up")), false, up, true, false, false, false,
       false, 58},
      {"retrying down", moving(transfer("t3", "retrying", "down")), false, down, true, false, false,
       false, false, 58},
      {"preparing, neither way", moving(transfer("t4", "preparing", "sideways")), false, down, true,
       false, false, false, false, 58},
      {"paused", moving(transfer("t5", "paused", "down")), false, paused, true, true, false, false,
       false, 58},
      {"failed", moving(transfer("t6", "failed", "up")), true, failed, false, false, true, false,
       false, 58},
      {"done", moving(transfer("t7", "done", "down")), false, done, false, false, false, false,
       false, 58},
      {"cancelled", moving(transfer("t8", "cancelled", "up")), false, cancelled, false, false,
       false, false, false, 58},
      {"clip selected", clip, true, {{}, 0, {}, {}, "clip"}, false, false, false, true, false, 46},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto row = item_row(c.item, c.selected);
    EXPECT_EQ(row.icon, c.icon);
    EXPECT_EQ(row.shows_bar, c.bar);
    EXPECT_EQ(row.bar_secondary, c.bar_secondary);
    EXPECT_EQ(row.subtitle_danger, c.subtitle_danger);
    EXPECT_EQ(row.return_badge, c.badge);
    EXPECT_EQ(row.title_secondary, c.title_secondary);
    EXPECT_EQ(row.min_height, c.height);
  }
  // transfer() sets done to a quarter of the total, so 25 of 100 gives 0.25.
  EXPECT_DOUBLE_EQ(item_row(moving(transfer("t2", "active", "up")), false).bar_value, 0.25);
}

TEST_F(LauncherViewTest, RowsOfOneIdHighlightTogetherAndDragOnceResolved) {
  auto& v = view();
  search_->set_query("cut");
  // The same node twice: both rows take the first one's position.
  search_->set_hits({hit("n1", "Cut.mov"), hit("n1", "Cut.mov"), hit("n2", "Other.mov")});
  // Sets what the search will answer when asked for the location. Nothing is resolved until the
  // row is reported as shown.
  search_->known_urls["n2"] = "/home/ada/Ostravane/Studio/Other.mov";
  settle();
  const auto at = ids();
  const auto first = std::ranges::find(at, "file-n1") - at.begin();
  launcher().set_selected(static_cast<int>(first));
  settle();
  // These are pointers into the view model's own rows, good until it rebuilds them. They are last
  // used before rowShown() below; after that, row_of() looks the row up again.
  const auto rows = item_rows();
  std::vector<const LauncherViewRow*> n1;
  for (const auto* r : rows) {
    if (r->id == "file-n1") n1.push_back(r);
  }
  ASSERT_EQ(n1.size(), 2u);
  // The highlight goes by position, and both rows hold the position of the first, so one selected
  // index lights two lines.
  EXPECT_TRUE(n1[0]->selected && n1[1]->selected);
  EXPECT_EQ(n1[0]->index, n1[1]->index);
  // The key tells the two lines apart where the id can't, which lets a list keep track of each of
  // them.
  EXPECT_NE(n1[0]->key, n1[1]->key);

  // No location yet: no drag. Once the row's task has it, it drags.
  EXPECT_TRUE(row_of("file-n2")->drag_url.isEmpty());
  v.rowShown("file-n2");
  settle();
  EXPECT_EQ(row_of("file-n2")->drag_url.toLocalFile().toStdString(),
            "/home/ada/Ostravane/Studio/Other.mov");
}

// The list model the view shows keeps its lines between refreshes and makes
// a role's value when it is read: a kept line must still follow its source.
TEST_F(LauncherViewTest, TheListFollowsItsLinesAndTellsOnlyWhatChanged) {
  auto& v = view();
  search_->set_query("cut");
  search_->set_hits({hit("n1", "Cut.mov"), hit("n2", "Other.mov"), hit("n3", "Third.mov")});
  // Known but not loaded: the row has no poster until rowShown() below asks for it, which makes
  // its arrival a change of its own.
  search_->known_posters["n2"] = "/tmp/thumbs/n2.jpg";
  settle();
  LauncherRowListModel list;
  // The view is attached after settling, so the model starts out filled and the signals recorded
  // later are changes only.
  list.set_view(&v);
  using R = LauncherRowListModel::Role;
  // Looks a line up by id each time, since line numbers shift when results are added or removed.
  // An absent id gives -1, and reading that index yields an invalid value.
  const auto line_of = [&](const std::string& id) {
    for (int i = 0; i < list.rowCount(); ++i) {
      if (list.data(list.index(i), R::ItemIdRole).toString().toStdString() == id) return i;
    }
    return -1;
  };
  const auto read = [&](const std::string& id, R role) {
    return list.data(list.index(line_of(id)), role);
  };
  // Every line reads as the view model made it.
  ASSERT_EQ(list.rowCount(), static_cast<int>(v.rows().size()));
  // The model makes values when they are read, so each line is compared with the view model's row
  // role by role.
  for (int i = 0; i < list.rowCount(); ++i) {
    const auto& r = v.rows()[static_cast<std::size_t>(i)];
    const auto at = list.index(i);
    EXPECT_EQ(list.data(at, R::ItemIdRole).toString().toStdString(), r.id);
    EXPECT_EQ(list.data(at, R::ItemIndexRole).toInt(), r.index);
    EXPECT_EQ(list.data(at, R::TitleRole).toString().toStdString(), r.title);
    EXPECT_EQ(list.data(at, R::SectionTitleRole).toString().toStdString(), r.section_title);
    EXPECT_EQ(list.data(at, R::HitRole).toMap(), r.hit);
  }
  EXPECT_EQ(read("file-n2", R::HitRole).toMap()["name"].toString(), "Other.mov");
  // A role the model doesn't define gives an invalid value, not an empty string.
  EXPECT_FALSE(list.data(list.index(0), Qt::DisplayRole).isValid());

  struct Told {
    int line;
    QList<int> roles;
  };
  std::vector<Told> told;
  // A signal covers a range of lines; it is spread out here to one record per line, so that checks
  // can count lines no matter how they were grouped.
  QObject::connect(&list, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                     for (int i = from.row(); i <= to.row(); ++i) told.push_back({i, roles});
                   });
  QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
  QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
  // Only the line number was recorded, and it is turned into an id now, not when the signal came.
  // The answer is right only while no line has been added or removed since, so told is cleared
  // between steps.
  const auto told_of = [&](const std::string& id) {
    std::vector<QList<int>> out;
    for (const auto& t : told) {
      if (list.data(list.index(t.line), R::ItemIdRole).toString().toStdString() == id)
        out.push_back(t.roles);
    }
    return out;
  };

  // The same answer again: nothing is told.
  v.refresh();
  EXPECT_TRUE(told.empty());
  EXPECT_EQ(inserted.count() + removed.count() + reset.count(), 0);

  // A result renamed under the same id: its line changes in place, and reads
  // the new name; the others are not told.
  search_->set_hits({hit("n1", "Cut.mov"), hit("n2", "Renamed.mov"), hit("n3", "Third.mov")});
  settle();
  EXPECT_EQ(read("file-n2", R::HitRole).toMap()["name"].toString(), "Renamed.mov");
  // Exactly one signal for the renamed line: telling it twice would redraw it twice.
  ASSERT_EQ(told_of("file-n2").size(), 1u);
  EXPECT_TRUE(told_of("file-n2")[0].contains(R::HitRole));
  EXPECT_TRUE(told_of("file-n1").empty());
  EXPECT_TRUE(told_of("file-n3").empty());
  EXPECT_EQ(inserted.count() + removed.count() + reset.count(), 0);

  // Its poster arrives: its picture changes.
  told.clear();
  v.rowShown("file-n2");
  settle();
  EXPECT_EQ(read("file-n2", R::HitRole).toMap()["poster"].toUrl().toLocalFile(),
            "/tmp/thumbs/n2.jpg");
  // The poster is the one change here, because no location was set for "n2" in known_urls.
  ASSERT_EQ(told_of("file-n2").size(), 1u);
  EXPECT_TRUE(told_of("file-n2")[0].contains(R::HitRole));
  EXPECT_TRUE(told_of("file-n1").empty());

  // The selection moves: the two lines' marks change, and only they.
  told.clear();
  // The position is read from the model instead of being assumed, and is kept for the check after
  // the removal.
  const int second = read("file-n2", R::ItemIndexRole).toInt();
  launcher().set_selected(second);
  settle();
  EXPECT_TRUE(read("file-n2", R::SelectedRole).toBool());
  // The role list must hold the selection and nothing else, so that the view doesn't make the
  // row's other values again when the highlight moves.
  EXPECT_EQ(told_of("file-n2"), std::vector<QList<int>>{{R::SelectedRole}});
  // One line loses the mark and one gains it.
  EXPECT_EQ(told.size(), 2u);

  // The first result goes: its line is removed, and the lines after it read
  // their new positions.
  told.clear();
  search_->set_hits({hit("n2", "Renamed.mov"), hit("n3", "Third.mov")});
  settle();
  EXPECT_EQ(line_of("file-n1"), -1);
  // The spy has counted since the start of the test, so a total of 1 also says that none of the
  // earlier steps removed a line.
  EXPECT_EQ(removed.count(), 1);
  // With "n1" gone, "n2" moves from second to second - 1, and "n3" from second + 1 to second.
  EXPECT_EQ(read("file-n2", R::ItemIndexRole).toInt(), second - 1);
  EXPECT_EQ(read("file-n3", R::ItemIndexRole).toInt(), second);
  EXPECT_EQ(read("file-n2", R::HitRole).toMap()["name"].toString(), "Renamed.mov");
  ASSERT_EQ(list.rowCount(), static_cast<int>(v.rows().size()));
  // Last, every line's position is compared with its source, which would expose a kept line that
  // still holds an old row.
  for (int i = 0; i < list.rowCount(); ++i) {
    EXPECT_EQ(list.data(list.index(i), R::ItemIndexRole).toInt(),
              v.rows()[static_cast<std::size_t>(i)].index);
  }
}

// A result that arrives first moves every line below it: the lines whose
// index changed are told, in ranges of neighbours, each range while its
// lines are where it says and already read their new values; the others
// are not told.
TEST_F(LauncherViewTest, LinesThatMoveAreToldInRangesWhereTheyAre) {
  auto& v = view();
  search_->set_query("take");
  std::vector<ostravane_ffi::FfiSearchHit> hits;
  for (int i = 1; i <= 8; ++i)
    hits.push_back(hit("n" + std::to_string(i), "Take " + std::to_string(i)));
  search_->set_hits(hits);
  settle();
  LauncherRowListModel list;
  list.set_view(&v);
  using R = LauncherRowListModel::Role;
  // Takes a snapshot of each line's item position by id. One is taken before the insertion and one
  // after, and their difference is the expected set of changes.
  const auto index_by_id = [&] {
    std::map<std::string, int> out;
    for (int i = 0; i < list.rowCount(); ++i)
      out[list.data(list.index(i), R::ItemIdRole).toString().toStdString()] =
          list.data(list.index(i), R::ItemIndexRole).toInt();
    return out;
  };
  const auto before = index_by_id();

  int ranges = 0;
  std::map<std::string, int> told;  // id: its index as read when told
  std::map<std::string, QList<int>> told_roles;
  QObject::connect(&list, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                     // Counts signals, not lines, so that it can be compared with the number of
                     // lines they covered.
                     ++ranges;
                     for (int i = from.row(); i <= to.row(); ++i) {
                       // The lines are read while the signal is being delivered. A model that sent
                       // it before updating, or with line numbers from before the insertion, would
                       // record a wrong id or an old index here.
                       const auto at = list.index(i);
                       told[list.data(at, R::ItemIdRole).toString().toStdString()] =
                           list.data(at, R::ItemIndexRole).toInt();
                       told_roles[list.data(at, R::ItemIdRole).toString().toStdString()] = roles;
                     }
                   });
  QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
  // Inserted at the front, so the eight existing results each move down by one: "n1" takes the
  // place "n2" had, and so on.
  hits.insert(hits.begin(), hit("n0", "Take 0"));
  search_->set_hits(hits);
  settle();

  EXPECT_EQ(inserted.count(), 1);
  const auto after = index_by_id();
  std::map<std::string, int> moved;
  for (const auto& [id, index] : after) {
    // The new "n0" is left out because it wasn't there before; it is announced by the insertion
    // and needs no change signal.
    if (before.contains(id) && before.at(id) != index) moved[id] = index;
  }
  // At least the eight results; items listed below them may have moved as well.
  EXPECT_GE(moved.size(), 8u);
  // Compares ids and positions together, so it fails for a moved line that wasn't told, for an
  // unmoved one that was, and for one that still read its old position.
  EXPECT_EQ(told, moved);
  // Fewer signals than lines means that neighbours were joined. One signal per line would be
  // correct but would cost the view more work.
  EXPECT_LT(ranges, static_cast<int>(moved.size()));
  // The first result loses the selection to the new one; the others moved
  // alone.
  const QList<int> index_only{R::ItemIndexRole};
  const QList<int> and_selection{R::ItemIndexRole, R::SelectedRole};
  // The lists are compared in order, so the index role has to come before the selection role.
  for (const auto& [id, roles] : told_roles)
    EXPECT_EQ(roles, id == "file-n1" ? and_selection : index_only) << id;
  for (int i = 0; i < list.rowCount(); ++i) {
    EXPECT_EQ(list.data(list.index(i), R::ItemIndexRole).toInt(),
              v.rows()[static_cast<std::size_t>(i)].index);
  }
}

TEST_F(LauncherViewTest, ClicksSelectCloseTheActionsListAndRun) {
  auto& v = view();
  search_->set_query("cut");
  search_->set_hits({hit("n1", "Cut.mov"), hit("n2", "Cut 2.mov")});
  settle();
  const auto at = ids();
  // click() and doubleClick() take an item's position in the launcher, not its line on screen, so
  // the same number can be given to set_selected().
  const int first = static_cast<int>(std::ranges::find(at, "file-n1") - at.begin());
  launcher().set_selected(first);
  v.toggleActions();
  settle();
  ASSERT_TRUE(v.actions_shown());
  // One click does two things: it moves the selection to the second result and closes the open
  // actions list, in the launcher and in the view model alike.
  v.click(first + 1);
  settle();
  EXPECT_EQ(launcher().selected(), first + 1);
  EXPECT_FALSE(launcher().showing_actions());
  EXPECT_FALSE(v.actions_shown());

  // Cleared so that the comparison below sees only what the double click causes. It selects the
  // first result again and runs its primary action.
  search_->calls.clear();
  v.doubleClick(first);
  EXPECT_EQ(launcher().selected(), first);
  EXPECT_EQ(search_->calls, std::vector<std::string>{"reveal 0"});
}

// A search model whose poster lookups wait for the manual clock.
class SlowPosters final : public SearchModel {
 public:
  // Wraps the fixture's search model and passes each call on to it; only load_poster() adds a
  // wait. Since the inner model is shared, a test can go on setting hits and reading calls through
  // search_.
  SlowPosters(std::shared_ptr<MemorySearchModel> inner,
              std::shared_ptr<ostravane_kit::ManualScheduler> clock)
      : inner_(std::move(inner)), clock_(std::move(clock)) {}
  const std::string& query() const override { return inner_->query(); }
  void set_query(std::string query) override { inner_->set_query(std::move(query)); }
  Kind kind() const override { return inner_->kind(); }
  void set_kind(Kind kind) override { inner_->set_kind(kind); }
  const std::vector<Hit>& hits() const override { return inner_->hits(); }
  void set_hits(std::vector<Hit> hits) override { inner_->set_hits(std::move(hits)); }
  int selected() const override { return inner_->selected(); }
  void set_selected(int index) override { inner_->set_selected(index); }
  std::optional<Hit> current() const override { return inner_->current(); }
  bool searching() const override { return inner_->searching(); }
  bool server_down() const override { return inner_->server_down(); }
  bool browsing() const override { return inner_->browsing(); }
  void set_browsing(bool on) override { inner_->set_browsing(on); }
  const std::map<std::string, std::filesystem::path>& urls() const override {
    return inner_->urls();
  }
  const std::map<std::string, std::optional<std::filesystem::path>>& posters() const override {
    return inner_->posters();
  }
  boost::asio::awaitable<void> load_poster(Hit hit) override {
    // The wait comes before the inner call. A task cancelled here never reaches the inner model,
    // so it leaves no entry in calls. The hit is taken by value and so stays alive across the
    // wait.
    co_await clock_->sleep(std::chrono::seconds(1));
    co_await inner_->load_poster(std::move(hit));
  }
  boost::asio::awaitable<void> resolve_url(Hit hit) override {
    // Returns the inner model's awaitable directly, with no wait added, so the location follows as
    // soon as the poster is done.
    return inner_->resolve_url(std::move(hit));
  }
  void reveal_selected() override { inner_->reveal_selected(); }
  void open_selected() override { inner_->open_selected(); }
  void preview_selected() override { inner_->preview_selected(); }
  void search_in_finder() override { inner_->search_in_finder(); }
  // Listeners subscribe to the inner model's notices, so changes made through search_ reach the
  // launcher without passing through this class.
  ChangeNotice& changes() override { return inner_->changes(); }

 private:
  std::shared_ptr<MemorySearchModel> inner_;
  std::shared_ptr<ostravane_kit::ManualScheduler> clock_;
};

TEST_F(LauncherViewTest, RowLoadingRunsOnceAndEndsWithItsRow) {
  // Replaced before the first call of view(), because the view model is built on the launcher that
  // exists at that moment and would otherwise refer to a destroyed one.
  launcher_ = std::make_unique<LauncherModel>(
      app(), LauncherServices{.search = std::make_shared<SlowPosters>(search_, scheduler_),
                              .clipboard = clipboard_,
                              .arranger = arranger_,
                              .workspace = workspace_,
                              .prefs = prefs_,
                              .scheduler = scheduler_});
  auto& v = view();
  search_->set_query("cut");
  search_->set_hits({hit("n1", "Cut.mov"), hit("n2", "Cut 2.mov")});
  settle();

  // Shown: the poster, then the location, once.
  v.rowShown("file-n1");
  settle();
  // The task is now held in the one-second wait, so the row counts as loading although calls is
  // still empty.
  EXPECT_EQ(v.loading(), std::vector<std::string>{"file-n1"});
  scheduler_->advance(std::chrono::seconds(1));
  settle();
  // The order is part of the check: the location is asked for after the poster has been loaded.
  EXPECT_EQ(search_->calls, (std::vector<std::string>{"poster n1", "url n1"}));
  EXPECT_TRUE(v.loading().empty());

  // Gone before its answer: nothing more of it runs.
  v.rowShown("file-n2");
  // Lets the task start and reach its wait, so that rowGone() stops one that is running and not
  // one that is still queued.
  settle();
  v.rowGone("file-n2");
  // Two seconds is past the end of the wait; a task that had survived would show up in calls.
  scheduler_->advance(std::chrono::seconds(2));
  settle();
  EXPECT_EQ(search_->calls, (std::vector<std::string>{"poster n1", "url n1"}));

  // Scrolled back to: the finished row asks for nothing; the cancelled one
  // starts again.
  v.rowGone("file-n1");
  // "n1" has finished and is remembered, so showing it again adds no calls. "n2" was stopped
  // halfway and must begin again with its poster.
  v.rowShown("file-n1");
  v.rowShown("file-n2");
  settle();
  scheduler_->advance(std::chrono::seconds(1));
  settle();
  EXPECT_EQ(search_->calls,
            (std::vector<std::string>{"poster n1", "url n1", "poster n2", "url n2"}));
  // A row that is no file result runs nothing.
  v.rowShown("cmd-settings");
  EXPECT_TRUE(v.loading().empty());
}

// ---- Empty states ----------------------------------------------------------------

TEST(LauncherEmptyState, ByRouteAndSearch) {
  using launcher_rows::EmptyInputs;
  using launcher_rows::EmptyState;
  const std::string on =
      "Text, links, images and files you copy show up here. They stay on this Mac.";
  const std::string off = "Clipboard history is off. Turn it on in Settings › Clipboard.";
  const std::string down = "Nothing on this Mac matches, and the server can't be reached.";
  struct Case {
    std::string name;
    EmptyInputs in;
    EmptyState out;
  };
  // The inputs name just what differs from the defaults, which include a clipboard history that is
  // on. The clipboard, activity and uploads have fixed texts, and the uploads ignore a running
  // search. The others give a single line with the query trimmed, so " mix " reads “mix”. The flag
  // at the end is true on the root list alone, when the desktop can search and no search is
  // running.
  const std::vector<Case> cases{
      {"clipboard, on", {.route = Kind::clipboard}, {"doc.on.clipboard", "Nothing copied yet", on}},
      {"clipboard, off",
       {.route = Kind::clipboard, .clipboard_enabled = false},
       {"doc.on.clipboard", "Nothing copied yet", off}},
      {"clipboard, a word between spaces",
       {.route = Kind::clipboard, .query = "  memo  "},
       {"doc.on.clipboard", "Nothing copied matches “memo”", on}},
      {"activity", {.route = Kind::activity}, {{}, "Nothing has changed yet"}},
      {"uploads",
       {.route = Kind::uploads, .searching = true},
       {"arrow.up.circle", "No upload activity",
        "Files you bring into a space show their progress here."}},
      {"root, searching",
       {.route = Kind::root, .query = "mix", .searching = true, .can_show_search = true},
       {{}, {}, {}, "Searching…"}},
      {"root, server down",
       {.route = Kind::root, .query = "mix", .server_down = true, .can_show_search = true},
       {{}, {}, {}, down, true}},
      {"root, no match",
       {.route = Kind::root, .query = " mix ", .can_show_search = true},
       {{}, {}, {}, "Nothing matches “mix”.", true}},
      {"root, no desktop search",
       {.route = Kind::root, .query = "mix"},
       {{}, {}, {}, "Nothing matches “mix”.", false}},
      {"spaces",
       {.route = Kind::spaces, .can_show_search = true},
       {{}, {}, {}, "Nothing matches “”."}},
      {"team", {.route = Kind::team, .can_show_search = true}, {{}, {}, {}, "Nothing matches “”."}},
      {"windows",
       {.route = Kind::windows, .can_show_search = true},
       {{}, {}, {}, "Nothing matches “”."}},
  };
  // This test has no fixture to set the language, and the expected texts are English, so the
  // locale is set before the first call.
  ostravane_platform::set_text_locale("en");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole state is compared, so a field that ought to be empty is checked as well as those
    // that are filled.
    EXPECT_EQ(launcher_rows::empty_state(c.in), c.out);
  }
}

TEST_F(LauncherViewTest, EmptyStateReadsTheHistorySwitchAndTheDesktop) {
  // The desktop's ability is switched on from the start, so the later check for no offer on the
  // layouts route depends on the route and not on the desktop.
  workspace_->shows_search = true;
  clipboard_->capture_enabled = false;
  launcher().show(LauncherRoute::of(Kind::clipboard));
  auto& v = settled_view();
  EXPECT_TRUE(v.empty_shown());
  EXPECT_EQ(v.empty_note().toStdString(),
            "Clipboard history is off. Turn it on in Settings › Clipboard.");
  // The desktop can search, but only the root list offers it.
  launcher().show(LauncherRoute::of(Kind::windows));
  v.setQuery("zzzz");
  settle();
  EXPECT_TRUE(v.empty_shown());
  EXPECT_EQ(v.empty_text().toStdString(), "Nothing matches “zzzz”.");
  EXPECT_FALSE(v.empty_spotlight());
  // The call still passes the typed text on although this route doesn't offer the search: the
  // offer decides what is displayed, not what the method does.
  v.searchInFinder();
  EXPECT_EQ(search_->calls.back(), "search in finder zzzz");
  // Rows listed: no empty state.
  v.setQuery("");
  settle();
  EXPECT_FALSE(v.empty_shown());
}

// ---- The actions list --------------------------------------------------------------

TEST_F(LauncherViewTest, ActionsList) {
  auto& v = view();
  // Nothing selected: the toggle does nothing.
  launcher().show(LauncherRoute::of(Kind::clipboard));
  // The clipboard has no entries yet, so no item is selected and there are no actions to list.
  settle();
  v.toggleActions();
  settle();
  EXPECT_FALSE(v.actions_shown());
  EXPECT_FALSE(launcher().showing_actions());

  clipboard_->set_entries({text_clip("C1", "hello"), text_clip("C2", "world")});
  settle();
  launcher().set_selected(0);
  v.toggleActions();
  settle();
  ASSERT_TRUE(v.actions_shown());
  // A reference into the view model, used until the next toggle; the checks after that call
  // actions() again.
  const auto& entries = v.actions();
  ASSERT_GE(entries.size(), 4u);
  EXPECT_TRUE(entries[0].highlighted);
  // Exactly one entry is highlighted, so a second one left marked would fail.
  EXPECT_EQ(std::ranges::count_if(entries, [](const auto& a) { return a.highlighted; }), 1);
  // "Delete" is destructive; an entry without a key hint has none.
  const auto del = std::ranges::find_if(entries, [](const auto& a) { return a.title == "Delete"; });
  // Guards the next line, which would otherwise dereference the end of the list if the title were
  // missing.
  ASSERT_NE(del, entries.end());
  EXPECT_TRUE(del->destructive);
  EXPECT_FALSE(entries[0].destructive);
  EXPECT_TRUE(std::ranges::any_of(entries, [](const auto& a) { return a.hint.empty(); }));

  // Opened again: the first entry again.
  launcher().set_action_selected(2);
  // The first toggle closes the list and the second opens it. The highlight moved to the third
  // entry must not be kept in between.
  v.toggleActions();
  v.toggleActions();
  settle();
  EXPECT_TRUE(v.actions()[0].highlighted);

  // Out of range: nothing runs, the list stays open.
  v.clickAction(99);
  settle();
  EXPECT_TRUE(v.actions_shown());
  EXPECT_TRUE(clipboard_->calls.empty());
  // An entry runs through the selection and closes the list.
  const auto copy =
      std::ranges::find_if(v.actions(), [](const auto& a) { return a.title == "Copy"; });
  ASSERT_NE(copy, v.actions().end());
  // The position comes from the title, so adding or moving actions doesn't break the test. The
  // action then applies to the selected clip, "C1".
  v.clickAction(static_cast<int>(copy - v.actions().begin()));
  settle();
  EXPECT_FALSE(v.actions_shown());
  EXPECT_EQ(clipboard_->calls, std::vector<std::string>{"copy C1"});
}

// ---- Get started -------------------------------------------------------------------

TEST_F(LauncherViewTest, GetStartedProgress) {
  auto& v = view();
  // Refreshes before reading, so that a preference just written is taken into account without
  // waiting for a notice.
  const auto read = [&] {
    v.refresh();
    return std::pair(v.progress_text().toStdString(), v.progress_fill());
  };
  EXPECT_EQ(read(), std::pair(std::string("Completed 0/5"), 8.0));
  (void)prefs_.set_bool("getStarted.search", true);
  (void)prefs_.set_bool("getStarted.invite", true);
  // The expected widths fit 90 × done / 5 with a minimum of 8: two steps give 36, five give 90,
  // and none gives the 8 seen above instead of 0.
  EXPECT_EQ(read(), std::pair(std::string("Completed 2/5"), 36.0));
  // All five: the checklist goes (a full bar is what it would show).
  for (const auto step : kGetStartedSteps) (void)prefs_.set_bool(step_key(step), true);
  v.refresh();
  EXPECT_TRUE(
      std::ranges::none_of(v.rows(), [](const auto& r) { return r.trailing == "progress"; }));
  // With the checklist gone, the view has no line that shows five of five, so the two rules are
  // called directly.
  EXPECT_EQ(launcher_rows::progress_text(5), "Completed 5/5");
  EXPECT_EQ(launcher_rows::progress_fill(5), 90.0);
  reset_get_started(prefs_);
  v.refresh();
  EXPECT_EQ(v.progress_text().toStdString(), "Completed 0/5");
  const auto header =
      std::ranges::find_if(v.rows(), [](const auto& r) { return r.trailing == "progress"; });
  // Checked before the iterator is used below; the checklist's header must have come back after
  // the reset.
  ASSERT_NE(header, v.rows().end());
  EXPECT_EQ(header->kind, LauncherViewRow::Kind::header);
}

// ---- The clipboard route -------------------------------------------------------------

TEST_F(LauncherViewTest, ClipboardPreviewShowsTheSelectedClip) {
  clipboard_->set_entries({text_clip("C1", "first"), text_clip("C2", "second")});
  launcher().show(LauncherRoute::of(Kind::clipboard));
  auto& v = settled_view();
  // Nothing has been selected explicitly, so the preview follows the initial selection, the first
  // clip.
  ASSERT_TRUE(v.preview()->hasEntry());
  EXPECT_EQ(v.preview()->text().toStdString(), "first");
  const auto rows = item_rows();
  ASSERT_EQ(rows.size(), 2u);
  // Each clip's row carries its own clip object, separate from the preview, so the second row has
  // its text while the preview still shows the first.
  ASSERT_NE(rows[1]->clip, nullptr);
  EXPECT_EQ(rows[1]->clip->text().toStdString(), "second");
  launcher().set_selected(1);
  settle();
  EXPECT_EQ(v.preview()->text().toStdString(), "second");
  launcher().set_selected(7);
  settle();
  // With two clips, position 7 is outside the list. The preview must become empty instead of
  // keeping the clip shown before.
  EXPECT_FALSE(v.preview()->hasEntry());
}

// ---- Symbols -------------------------------------------------------------------------

TEST_F(LauncherViewTest, EverySymbolTheLauncherNamesIsInTheCatalog) {
  // These are listed by hand because the items collected below needn't mention them. Some come
  // from code beside the items: the two presence badges from presence(), and the clipboard and
  // upload pictures from the empty states. A symbol newly used in such a place has to be added
  // here.
  std::set<std::string> named{"chevron.left",     "arrow.down",         "wifi.slash",
                              "return",           "pencil.circle.fill", "eye.circle",
                              "doc.on.clipboard", "arrow.up.circle",    "magnifyingglass"};
  const auto add = [&](const LauncherItem& item) {
    const auto icon = launcher_rows::icon(item);
    // An item can have no symbol, as a clip's row does, and an empty name isn't looked up in the
    // catalog.
    if (!icon.symbol.empty()) named.insert(icon.symbol);
    // An item's actions have icons of their own, so they are collected too. There is no test for
    // an empty name here, so an action without an icon would put one in the set.
    for (const auto& action : item.actions) named.insert(action.icon);
  };
  open_panel();
  (void)prefs_.set_bool("getStarted.hidden", true);
  for (const auto& item : launcher().commands()) add(item);
  for (const auto step : kGetStartedSteps) add(launcher().get_started_item(step));
  for (const auto layout : kWindowLayouts) add(launcher().window_item(layout));
  // Five states in both directions are enough: retrying and preparing use the same arrows as
  // active, as the row table shows.
  for (const auto& state : {"active", "paused", "failed", "done", "cancelled"}) {
    add(launcher().transfer_item(transfer("t", state, "up")));
    add(launcher().transfer_item(transfer("t", state, "down")));
  }
  auto image = text_clip("C3", "");
  image.kind = ClipEntry::Kind::image;
  // The helper makes a text clip, so its text is removed to leave an image clip with only a
  // picture.
  image.text.reset();
  image.image = "C3.png";
  auto files = text_clip("C4", "");
  files.kind = ClipEntry::Kind::files;
  files.files = std::vector<std::filesystem::path>{"/tmp/a.txt"};
  auto link = text_clip("C5", "https://example.com");
  link.kind = ClipEntry::Kind::link;
  // One clip of each of the four kinds, since the actions offered, and so their icons, can depend
  // on the kind.
  for (const auto& clip : {text_clip("C1", "x"), image, files, link})
    add(launcher().clip_item(clip));
  add(launcher().file_item(hit("n1", "a.mov")));
  add(launcher().file_item(hit("n2", "Folder", true)));
  // Both values of the flag are used, so that symbols appearing for just one of them are still
  // collected.
  add(launcher().space_item(space("sp_1", "Studio"), true));
  add(launcher().space_item(space("sp_2", "Archive"), false));
  add(launcher().calculator_item("2+2", "4"));

  const auto names = ostravane_platform::SymbolCatalog::names();
  const std::set<std::string> catalog(names.begin(), names.end());
  // EXPECT lets the loop go on, so one run reports every missing symbol by name.
  for (const auto& name : named) EXPECT_TRUE(catalog.contains(name)) << name;
}

}  // namespace
}  // namespace ostravane_app::testing
