// The panel's model over the app model and FakeCore: the lists and their
// rules (the rows as the panel's list models publish them), the header's
// texts, the task on each opening and the seen mark, the delayed actions
// and every row's action.

#include <QVariantMap>

#include "ostravane_app_panel/panel_lists.hpp"
#include "panel_test_support.hpp"

namespace ostravane_app {
namespace {

using ostravane_ffi::FfiActivity;
using ostravane_kit::SyncState;
namespace mp = menu_panel;

std::vector<std::string> ids(const std::vector<FfiTransfer>& transfers) {
  std::vector<std::string> out;
  for (const auto& t : transfers) out.push_back(t.id);
  return out;
}

std::vector<std::string> names(const std::vector<FfiActivity>& activity) {
  std::vector<std::string> out;
  for (const auto& a : activity)
    out.push_back(a.space_id + "/" + a.name + "@" + std::to_string(a.at_ms));
  return out;
}

QVariantMap row(const QVariantList& rows, int i) { return rows.at(i).toMap(); }

// A list model over the panel.
template <typename List>
std::unique_ptr<List> over(MenuPanelModel& panel) {
  auto list = std::make_unique<List>();
  list->set_panel(&panel);
  return list;
}

TEST(MenuPanelListsTest, TransfersLeaveOutTheFinishedAndNameTheirDirection) {
  const std::vector<FfiTransfer> all = {
      moving("a", "up", "done"),      moving("b", "down", "active"),
      moving("c", "up", "cancelled"), moving("d", "up", "paused"),
      moving("e", "up", "failed"),    moving("f", "down", "retrying"),
      moving("g", "up", "preparing"),
  };
  EXPECT_EQ(ids(mp::menu_transfers(all)), (std::vector<std::string>{"b", "d", "e", "f", "g"}));
  EXPECT_TRUE(
      mp::menu_transfers({moving("a", "up", "done"), moving("c", "up", "cancelled")}).empty());
  // An upload anywhere in the list, even past the three shown, says uploading.
  EXPECT_EQ(mp::transfers_header(mp::menu_transfers(all)), "Uploading");
  EXPECT_EQ(mp::transfers_header({moving("b", "down", "active"), moving("x", "down", "active"),
                                  moving("y", "down", "active"), moving("z", "up", "active")}),
            "Uploading");
  EXPECT_EQ(mp::transfers_header({moving("b", "down", "active")}), "Downloading");
}

TEST(MenuPanelListsTest, ActivityOnePerFileOthersFirstAtMostThree) {
  struct Case {
    const char* what;
    std::vector<FfiActivity> activity;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {"one row per file name of a space, the newest",
       {change("s1", "a.txt", 50), change("s1", "a.txt", 40), change("s2", "a.txt", 30)},
       {"s1/a.txt@50", "s2/a.txt@30"}},
      {"others' changes before one's own",
       {change("s1", "mine1", 90, true), change("s1", "mine2", 80, true),
        change("s1", "mine3", 70, true), change("s1", "theirs", 60)},
       {"s1/theirs@60"}},
      {"only one's own: up to three of them",
       {change("s1", "m1", 90, true), change("s1", "m2", 80, true), change("s1", "m3", 70, true),
        change("s1", "m4", 60, true)},
       {"s1/m1@90", "s1/m2@80", "s1/m3@70"}},
      {"a file whose newest change is one's own is not listed by an older one of others",
       {change("s1", "a", 90, true), change("s1", "a", 80), change("s1", "b", 70)},
       {"s1/b@70"}},
      {"three at most",
       {change("s1", "a", 5), change("s1", "b", 4), change("s1", "c", 3), change("s1", "d", 2)},
       {"s1/a@5", "s1/b@4", "s1/c@3"}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(names(mp::menu_activity(c.activity)), c.listed);
  }
}

TEST(MenuPanelListsTest, FreshOnlyForOthersNewerThanASetMark) {
  const struct {
    double seen;
    std::int64_t at;
    bool by_me;
    bool fresh;
  } cases[] = {
      {0, 500, false, false},  // never set: nothing is new
      {100, 500, false, true},  {500, 500, false, false},
      {600, 500, false, false}, {100, 500, true, false},  // one's own never
      {1, 2, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.seen) + " " + std::to_string(c.at));
    EXPECT_EQ(mp::fresh(change("s", "a", c.at, c.by_me), c.seen), c.fresh);
  }
}

TEST(MenuPanelListsTest, HeaderTextsShortcutsAndVersion) {
  ostravane_platform::set_text_locale("en");
  EXPECT_EQ(mp::recent_header(0), "Recent");
  EXPECT_EQ(mp::recent_header(2), "Recent · 2 new");
  const std::pair<std::optional<std::string>, std::string> labels[] = {
      {std::nullopt, "⌥ Space"},         {"optionSpace", "⌥ Space"},
      {"commandSpace", "⌥ Space"},       {"controlOptionSpace", "⌃⌥ Space"},
      {"shiftCommandSpace", "⇧⌘ Space"}, {"off", "Off"},
  };
  for (const auto& [stored, label] : labels) {
    EXPECT_EQ(mp::shortcut_label(stored), label) << stored.value_or("(absent)");
  }
  EXPECT_EQ(mp::version_text("2.1.0"), "Version 2.1.0");
  EXPECT_EQ(mp::version_text(std::nullopt), "Version –");
  EXPECT_EQ(mp::role_label("viewer"), "Viewer");
  EXPECT_EQ(mp::role_label("EDITOR"), "Editor");
  EXPECT_EQ(mp::activity_key(change("s1", "a", 1234)), "s1/n-a/version.created/1234");

  using K = SyncState::Kind;
  const std::pair<K, std::string_view> dots[] = {
      {K::up_to_date, "success"}, {K::uploading, "blue"},  {K::downloading, "blue"},
      {K::connecting, "blue"},    {K::failed, "danger"},   {K::server_unreachable, "warning"},
      {K::paused, "warning"},     {K::offline, "warning"}, {K::signed_out, "gray"},
  };
  for (const auto& [kind, colour] : dots) EXPECT_EQ(mp::dot_colour(kind), colour);
}

TEST_F(PanelTest, HeaderFollowsTheStateAndTheShortcut) {
  auto& p = panel();
  // Signed out, before anything: the state's title, no status yet.
  EXPECT_FALSE(p.signed_in());
  EXPECT_EQ(p.status_text().toStdString(), SyncState::signed_out().title());
  EXPECT_EQ(p.status_tooltip().toStdString(), SyncState::signed_out().title());
  EXPECT_EQ(p.dot_colour_text(), "gray");
  EXPECT_EQ(p.search_tooltip(), "Search (⌥ Space)");
  EXPECT_EQ(p.settings_tooltip(), "Settings (⌘,)");
  EXPECT_EQ(p.version_text(), "Version 1.4.0");

  status_ = status("disconnected");
  status_->realtime_detail = "TLS handshake failed";
  status_->realtime_since_ms = now_ms_ - 60'000;
  auto& m = showing({space("sp_1")});
  ASSERT_EQ(m.sync_state().kind(), SyncState::Kind::server_unreachable);
  EXPECT_TRUE(p.signed_in());
  // A state with a second line shows that line; the tooltip is the detail.
  EXPECT_EQ(p.status_text().toStdString(), m.sync_state().subtitle().value());
  EXPECT_EQ(p.status_tooltip(), "TLS handshake failed");
  EXPECT_EQ(p.dot_colour_text(), "warning");

  ASSERT_TRUE(prefs_.set_string("searchShortcut", "off"));
  EXPECT_EQ(p.search_tooltip(), "Search (Off)");
  version_.reset();
  EXPECT_EQ(p.version_text(), "Version –");
}

TEST_F(PanelTest, SpacesSectionHeaderPlaceholderAndFiveRows) {
  auto& m = showing({});
  auto& p = panel();
  const auto spaces = over<SpaceListModel>(p);
  EXPECT_TRUE(p.spaces_header_shown());
  EXPECT_TRUE(p.spaces_placeholder_shown());
  EXPECT_TRUE(listed(*spaces).isEmpty());
  EXPECT_FALSE(p.shelf_shown());

  auto one = space("sp_1");
  one.role = "viewer";
  m.set_spaces({one});
  EXPECT_FALSE(p.spaces_header_shown());
  EXPECT_FALSE(p.spaces_placeholder_shown());
  ASSERT_EQ(listed(*spaces).size(), 1);
  EXPECT_EQ(row(listed(*spaces), 0)["role"], "Viewer");
  EXPECT_EQ(row(listed(*spaces), 0)["tooltip"], "Open “Space sp_1” in Finder");
  EXPECT_TRUE(p.shelf_shown());

  std::vector<FfiSpace> six;
  for (int i = 1; i <= 6; ++i) six.push_back(space("sp_" + std::to_string(i)));
  m.set_spaces(six);
  EXPECT_TRUE(p.spaces_header_shown());
  ASSERT_EQ(listed(*spaces).size(), 5);
  EXPECT_EQ(row(listed(*spaces), 4)["id"], "sp_5");
}

TEST_F(PanelTest, FirstOpeningSetsTheSeenMarkAndClosingNeverLowersIt) {
  showing({space("sp_1")});
  auto& p = panel();
  ASSERT_EQ(p.seen_ms(), 0);
  // No activity: 1, so that the next change to arrive counts as new.
  p.shown();
  ASSERT_TRUE(pump_until([&] { return !p.task_running(); }));
  EXPECT_EQ(p.seen_ms(), 1);
  EXPECT_EQ(standard_prefs_.number("activitySeenMs"), 1);
  EXPECT_FALSE(prefs_.number("activitySeenMs").has_value());  // not the shared suite
  p.hidden();
  EXPECT_EQ(p.seen_ms(), 1);

  // With activity, a first opening takes the newest change's time.
  ASSERT_TRUE(standard_prefs_.remove("activitySeenMs"));
  activity_ = {change("sp_1", "a", 5000), change("sp_1", "b", 4000)};
  p.shown();
  ASSERT_TRUE(pump_until([&] { return !p.task_running(); }));
  EXPECT_EQ(p.seen_ms(), 5000);
  const auto changes = over<ActivityListModel>(p);
  EXPECT_FALSE(row(listed(*changes), 0)["fresh"].toBool());

  // A later change is new while the panel shows; closing moves the mark up.
  activity_.insert(activity_.begin(), change("sp_1", "c", 7000));
  run(app().refresh_activity());
  EXPECT_TRUE(row(listed(*changes), 0)["fresh"].toBool());
  EXPECT_FALSE(row(listed(*changes), 1)["fresh"].toBool());
  p.hidden();
  EXPECT_EQ(p.seen_ms(), 7000);
  // Reopening does not set it again; closing over older activity keeps it.
  p.set_seen_ms(9000);
  p.shown();
  ASSERT_TRUE(pump_until([&] { return !p.task_running(); }));
  p.hidden();
  EXPECT_EQ(p.seen_ms(), 9000);
}

TEST_F(PanelTest, ShowingRunsItsStepsInOrderAndHidingCancelsTheRest) {
  showing({space("sp_1")});
  auto& p = panel();
  const auto cache_reads = core().ops.cache_usage_bytes.count();
  p.shown();
  ASSERT_TRUE(pump_until([&] { return !p.task_running(); }));
  EXPECT_EQ(core().ops.cache_usage_bytes.count(), cache_reads + 1);
  const auto calls = calls_.take();
  const auto pos = [&](const std::string& call) {
    return std::ranges::find(calls, call) - calls.begin();
  };
  ASSERT_LT(pos("notifications"), static_cast<long>(calls.size()));
  ASSERT_LT(pos("recent_activity 20"), static_cast<long>(calls.size()));
  EXPECT_LT(pos("notifications"), pos("recent_activity 20"));

  // Hidden while the notifications are on their way: no activity, no mark.
  ASSERT_TRUE(standard_prefs_.remove("activitySeenMs"));
  FfiNotification note;
  note.id = "n1";
  notifications_ = {note};
  core().ops.notifications.gate().close();
  p.shown();
  ASSERT_TRUE(pump_until([&] { return core().ops.notifications.gate().waiting() == 1; }));
  p.hidden();
  EXPECT_FALSE(p.task_running());
  core().ops.notifications.gate().open();
  // The answer still lands (the call was under way); nothing comes after it.
  ASSERT_TRUE(pump_until([&] { return app().notifications().size() == 1; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(calls_.take(), std::vector<std::string>{"notifications"});
  EXPECT_EQ(p.seen_ms(), 0);
}

// The show task awaits the app model's refreshes: whichever of the two
// models goes first while a refresh is on its way, nothing of the gone one
// is touched once its answer lands.
TEST_F(PanelTest, AShowTaskOutlivesNeitherThePanelNorTheAppModel) {
  for (const bool app_first : {false, true}) {
    SCOPED_TRACE(app_first ? "the app model goes first" : "the panel goes first");
    showing({space("sp_1")});
    core().ops.notifications.gate().close();
    panel().shown();
    ASSERT_TRUE(pump_until([&] { return core().ops.notifications.gate().waiting() == 1; }));
    calls_.take();
    if (app_first) {
      model_.reset();
    } else {
      panel_model_.reset();
    }
    core().ops.notifications.gate().open();
    // The answer is made on the host's pool and lands through the main
    // loop: its turn has been offered once the loop has run a while after.
    ASSERT_TRUE(pump_until([&] { return calls_.size() == 1; }));
    int rounds = 0;
    pump_until([&] { return ++rounds == 2000; });
    // The answer was made, and nothing comes after it: no activity is asked
    // for.
    EXPECT_EQ(calls_.take(), std::vector<std::string>{"notifications"});
    panel_model_.reset();
    model_.reset();
  }
}

// A panel that is a window opens before the model has a session: the
// sign-in that follows refreshes what an opening would.
TEST_F(PanelTest, ASignInWhileOpenRefreshesItsSections) {
  auto& p = panel();
  p.shown();
  ASSERT_TRUE(pump_until([&] { return !p.task_running(); }));
  activity_ = {change("sp_1", "a", 5000)};
  spaces_ = {space("sp_1")};
  started(true);
  ASSERT_TRUE(pump_until([&] { return !app().activity().empty(); }));
  EXPECT_TRUE(p.recent_shown());
}

TEST_F(PanelTest, DismissingTheErrorStopsItsClearing) {
  auto& m = model();
  auto& p = panel();
  QSignalSpy changed(&p, &MenuPanelModel::errorChanged);
  m.show_error("That space isn't on this Mac any more.");
  EXPECT_EQ(p.error_text(), "That space isn't on this Mac any more.");
  EXPECT_GE(changed.count(), 1);
  EXPECT_EQ(scheduler_->pending(), 1u);
  p.dismissError();
  EXPECT_EQ(p.error_text(), "");
  EXPECT_FALSE(m.last_error().has_value());
  EXPECT_EQ(scheduler_->pending(), 0u);
}

TEST_F(PanelTest, CloseThenRunWaitsAFifthOfASecondEvenWithThePanelGone) {
  auto& p = panel();
  int runs = 0;
  p.close_panel_then_run([&] { ++runs; });
  EXPECT_EQ(*journal_, std::vector<std::string>{"menu.close"});
  scheduler_->advance(std::chrono::milliseconds(199));
  EXPECT_EQ(runs, 0);
  scheduler_->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(runs, 1);

  // Nothing to close: the action still runs.
  panel_model_.reset();
  MenuPanelServices bare;
  bare.scheduler = scheduler_;
  bare.standard_prefs = standard_prefs_;
  panel_model_ = std::make_unique<MenuPanelModel>(app(), std::move(bare));
  panel_model_->close_panel_then_run([&] { ++runs; });
  scheduler_->advance(std::chrono::milliseconds(200));
  EXPECT_EQ(runs, 2);

  // A model gone before the delay runs nothing.
  panel_model_->close_panel_then_run([&] { ++runs; });
  panel_model_.reset();
  scheduler_->advance(std::chrono::milliseconds(200));
  EXPECT_EQ(runs, 2);
}

TEST_F(PanelTest, ControlsAndShowAllGoThroughTheDelay) {
  showing({space("sp_1"), space("sp_2")});
  auto& p = panel();
  const auto spaces = over<SpaceListModel>(p);
  p.openSearch();
  EXPECT_EQ(*journal_, std::vector<std::string>{"menu.close"});
  scheduler_->advance(std::chrono::milliseconds(200));
  EXPECT_EQ(journal_->back(), "panel.show");
  ASSERT_NE(panel_, nullptr);
  panel_->launcher_model = &launcher();

  const std::pair<const char*, LauncherRoute::Kind> routes[] = {
      {"spaces", LauncherRoute::Kind::spaces},
      {"uploads", LauncherRoute::Kind::uploads},
      {"activity", LauncherRoute::Kind::activity},
  };
  for (const auto& [name, kind] : routes) {
    SCOPED_TRACE(name);
    launcher().show(LauncherRoute::root());
    p.showAll(name);
    EXPECT_EQ(launcher().route().kind, LauncherRoute::Kind::root);
    scheduler_->advance(std::chrono::milliseconds(200));
    EXPECT_EQ(launcher().route().kind, kind);
  }

  journal_->clear();
  p.openSettings();
  scheduler_->advance(std::chrono::milliseconds(200));
  EXPECT_EQ(*journal_, (std::vector<std::string>{"menu.close", "windows.open settings"}));

  // A space's row reveals it and ticks the browsing step.
  spaces->openSpace(1);
  EXPECT_FALSE(prefs_.boolean("getStarted.browse").has_value());
  scheduler_->advance(std::chrono::milliseconds(200));
  EXPECT_EQ(prefs_.boolean("getStarted.browse"), true);

  journal_->clear();
  p.signIn();  // signed in: the model's onboarding rule, at once
  p.quit();
  EXPECT_EQ(journal_->back(), "menu.quit");
}

TEST_F(PanelTest, ActivityRowsOpenVersionsRevealFoldersAndIgnoreDeletions) {
  auto folder = change("sp_1", "Cuts", 300);
  folder.is_dir = true;
  auto agent = change("sp_1", "notes.md", 200, false, "node.deleted");
  agent.actor_kind = "agent";
  showing({space("sp_1")}, {}, {change("sp_1", "clip.mov", now_ms_ - 60'000), folder, agent});
  auto& p = panel();
  const auto changes = over<ActivityListModel>(p);
  const auto rows = listed(*changes);
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(row(rows, 0)["icon"], "doc");
  EXPECT_EQ(row(rows, 1)["icon"], "folder");
  EXPECT_EQ(row(rows, 2)["icon"], "sparkles");
  EXPECT_TRUE(row(rows, 2)["agent"].toBool());
  EXPECT_EQ(row(rows, 0)["spaceName"], "Space sp_1");
  EXPECT_EQ(p.relativeTime(row(rows, 0)["atMs"].toDouble(), p.clock()), "1 min. ago");
  // Times are written anew without building the rows again.
  QSignalSpy rebuilt(&p, &MenuPanelModel::activityChanged);
  QSignalSpy changed(changes.get(), &QAbstractItemModel::dataChanged);
  now_ms_ += 60'000;
  p.refreshTimes();
  EXPECT_EQ(rebuilt.count(), 0);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(p.relativeTime(row(rows, 0)["atMs"].toDouble(), p.clock()), "2 min. ago");

  // A deleted file: nothing, not even the panel closing.
  changes->openActivity(2);
  scheduler_->advance(std::chrono::milliseconds(200));
  EXPECT_TRUE(journal_->empty());

  // A file: its versions.
  changes->openActivity(0);
  EXPECT_EQ(*journal_, std::vector<std::string>{"menu.close"});
  scheduler_->advance(std::chrono::milliseconds(200));
  EXPECT_EQ(windows_->open_keys, std::vector<std::string>{"info-n-clip.mov"});
  ASSERT_FALSE(contents_->built.empty());
  EXPECT_TRUE(contents_->built.back().starts_with("info sp_1 n-clip.mov "))
      << contents_->built.back();
  EXPECT_NE(contents_->built.back().find("tab=0"), std::string::npos);  // the versions

  // A folder: the file manager (which has not seen it yet, and says so).
  changes->openActivity(1);
  scheduler_->advance(std::chrono::milliseconds(200));
  ASSERT_TRUE(pump_until([&] { return app().last_error().has_value(); }));
  EXPECT_EQ(app().last_error(), "Finder hasn't shown that item yet. Opening the space instead.");
}

TEST_F(PanelTest, TransferRowsAndTheirButtons) {
  auto paused = moving("up-paused", "up", "paused");
  auto running = moving("up-new", "up", "active");
  running.cancellable = true;
  auto edit = moving("up-edit", "up", "active", 0);
  auto failed = moving("down-failed", "down", "failed");
  failed.error = "disk full";
  showing({space("sp_1")}, {moving("done", "up", "done"), paused, running, edit, failed});
  auto& p = panel();
  const auto transfers = over<TransferListModel>(p);
  EXPECT_TRUE(p.transfers_shown());
  EXPECT_EQ(p.transfers_header_text(), "Uploading");
  const auto rows = listed(*transfers);
  ASSERT_EQ(rows.size(), 3);  // the done one left out, three at most
  EXPECT_EQ(row(rows, 0)["toggleSymbol"], "play.fill");
  EXPECT_EQ(row(rows, 0)["toggleTooltip"], "Resume");
  EXPECT_EQ(row(rows, 0)["progressTint"], "secondary");
  EXPECT_FALSE(row(rows, 0)["cancellable"].toBool());
  EXPECT_EQ(row(rows, 1)["toggleSymbol"], "pause.fill");
  EXPECT_EQ(row(rows, 1)["toggleTooltip"], "Pause");
  EXPECT_TRUE(row(rows, 1)["cancellable"].toBool());
  EXPECT_EQ(row(rows, 1)["icon"], "arrow.up");
  EXPECT_FALSE(row(rows, 2)["showsProgress"].toBool());  // no total yet

  transfers->toggleTransfer(0);  // up-paused
  ASSERT_TRUE(pump_until([&] { return core().ops.resume_transfer.count() == 1; }));
  transfers->toggleTransfer(1);  // up-new
  ASSERT_EQ(core().ops.pause_transfer.count(), 1u);
  EXPECT_EQ(std::get<0>(core().ops.pause_transfer.calls()[0]), "up-new");
  transfers->cancelTransfer(2);  // an edit cannot be cancelled
  transfers->cancelTransfer(3);  // no such row
  transfers->cancelTransfer(1);  // up-new
  ASSERT_TRUE(pump_until([&] { return core().ops.cancel_transfer.count() == 1; }));
  EXPECT_EQ(std::get<0>(core().ops.cancel_transfer.calls()[0]), "up-new");
  EXPECT_TRUE(journal_->empty());  // at once, the panel stays

  // A download has no buttons and its row does nothing.
  transfers_ = std::vector<FfiTransfer>{failed};
  app().refresh_status();
  ASSERT_EQ(transfers->rowCount(), 1);
  const auto down = row(listed(*transfers), 0);
  EXPECT_EQ(p.transfers_header_text(), "Downloading");
  EXPECT_FALSE(down["buttons"].toBool());
  EXPECT_EQ(down["icon"], "arrow.down");
  EXPECT_EQ(down["iconTint"], "danger");
  EXPECT_TRUE(down["failed"].toBool());
  transfers->toggleTransfer(0);
  transfers->cancelTransfer(0);
  EXPECT_EQ(core().ops.pause_transfer.count() + core().ops.resume_transfer.count(), 2u);

  transfers_ = std::vector<FfiTransfer>{moving("done", "up", "done")};
  app().refresh_status();
  EXPECT_FALSE(p.transfers_shown());
}

TEST_F(PanelTest, RecentHeaderCountsUnreadNotifications) {
  showing({space("sp_1")}, {}, {change("sp_1", "a", 5)});
  auto& p = panel();
  EXPECT_TRUE(p.recent_shown());
  EXPECT_EQ(p.recent_header_text(), "Recent");
  FfiNotification read, unread;
  read.id = "n1";
  read.read = true;
  unread.id = "n2";
  auto unread2 = unread;
  unread2.id = "n3";
  app().set_notifications({read, unread, unread2});
  EXPECT_EQ(p.recent_header_text(), "Recent · 2 new");
}

}  // namespace
}  // namespace ostravane_app
