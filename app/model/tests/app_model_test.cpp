// The application model over FakeCore, the manual scheduler and recording
// seams. The test's thread is the main thread: the model's tasks run on the
// Qt event loop (QtMainExecutor), and time moves only with the scheduler.

#include "ostravane_app/app_model.hpp"

#include <sys/stat.h>

#include <map>
#include <set>

#include "app_model_fixture.hpp"
#include "ostravane_testing/umask.hpp"

namespace ostravane_app {
namespace {

TEST_F(AppModelTest, CreationReadsItsPreferencesAndNothingElse) {
  // Stored before model() is called, so that construction has something to read.
  ASSERT_TRUE(prefs_.set_string("shelfSpace", "sp_2").has_value());
  ASSERT_TRUE(prefs_.set_strings("unmountedSpaces", {"sp_3", "sp_4"}).has_value());
  auto& m = model();
  EXPECT_EQ(m.shelf_space_id(), "sp_2");
  EXPECT_EQ(m.unmounted_space_ids(), (std::set<std::string>{"sp_3", "sp_4"}));
  EXPECT_EQ(m.server_url(), ostravane_kit::OstravaneConfig::server_url());
  EXPECT_EQ(m.session(), nullptr);
  EXPECT_TRUE(m.network_up());
  EXPECT_EQ(m.sync_state(), ostravane_kit::SyncState::signed_out());
  EXPECT_EQ(m.settings_pane(), SettingsPane::general);
  EXPECT_EQ(m.browser_sign_in().phase, BrowserSignIn::Phase::idle);
  EXPECT_EQ(m.transfer_settings(), FfiTransferSettings{});
  // No core has been made and no timer is pending: both begin with start(), not with construction.
  EXPECT_TRUE(maker_.made().empty());
  EXPECT_EQ(scheduler_->pending(), 0u);
  // The views read the same through the properties.
  EXPECT_EQ(m.property("shelfSpaceId").toString(), "sp_2");
  EXPECT_EQ(m.property("syncTitle").toString(), "Signed out");
  EXPECT_TRUE(m.property("networkUp").toBool());
  EXPECT_EQ(m.property("settingsPane").toString(), "general");
  EXPECT_EQ(m.property("unmountedSpaceIds").value<std::set<std::string>>(),
            m.unmounted_space_ids());
  // The lists reach the views through list models only.
  EXPECT_FALSE(m.property("transfers").isValid());
  EXPECT_FALSE(m.property("spaces").isValid());
  EXPECT_FALSE(m.property("activity").isValid());
}

TEST_F(AppModelTest, StartSignedOutRunsItsStepsInOrder) {
  signed_in_ = false;
  auto& m = model();
  m.start();
  // The journal is compared whole, so this fixes the order of the steps as well as their number. A
  // step added to start() that writes to the journal needs its entry here, at its place.
  EXPECT_EQ(*journal_, (std::vector<std::string>{
                           "windows.open onboarding",  // signed out: the welcome window
                           "login.register",           // the first launch
                           "cli.repair",
                           "hotkey optionSpace",
                           "updater.start",
                           "index.connect",
                           "network.start",
                       }));
  EXPECT_EQ(
      notifier_->categories,
      (std::vector<ostravane_platform::NotificationCategory>{
          {"superseded", {{"restore-mine", "Restore My Version"}, {"reveal", "Show in Finder"}}}}));
  EXPECT_TRUE(notifier_->will_present);
  ASSERT_EQ(maker_.made().size(), 1u);
  EXPECT_EQ(maker_.made()[0].server_url, m.server_url());
  EXPECT_NE(m.session(), nullptr);
  // The first cache clean-up belongs to the start itself and doesn't wait for the housekeeping
  // timer.
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{"enforce_cache_limit"}));
  EXPECT_EQ(m.cache_usage(), 5u);
  EXPECT_EQ(m.cache_limit(), 0u);  // its read failed
  EXPECT_EQ(prefs_.boolean("launchAtLogin"), true);
  EXPECT_EQ(index_->model, &m);
  EXPECT_EQ(scheduler_->pending(), 2u);  // the status tick and the housekeeping
  EXPECT_EQ(m.windows(), (std::set<std::string>{"onboarding"}));
  EXPECT_EQ(windows_->current, ActivationPolicy::regular);

  // Signed out, ticks publish nothing and the state stays signed out.
  QSignalSpy status_spy(&m, &AppModel::syncStatusChanged),
      transfers_spy(&m, &AppModel::transfersChanged), state_spy(&m, &AppModel::syncStateChanged),
      settings_spy(&m, &AppModel::transferSettingsChanged);
  // Five seconds cover several status ticks. The count of zero sync_status calls further on shows
  // that a signed-out tick doesn't even ask the core, and not merely that it keeps the answer to
  // itself.
  scheduler_->advance(5s);
  EXPECT_EQ(status_spy.count() + transfers_spy.count() + state_spy.count() + settings_spy.count(),
            0);
  EXPECT_EQ(m.sync_state(), ostravane_kit::SyncState::signed_out());
  EXPECT_EQ(core().ops.sync_status.count(), 0u);
  // The housekeeping every 600 s.
  scheduler_->advance(600s);
  // The clock now stands at 605 s. The run due at 600 s has happened and the one due at 1200 s
  // hasn't, hence a single entry.
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{"enforce_cache_limit"}));
}

TEST_F(AppModelTest, StartLeavesAStoredLoginChoiceAndGoesOnWithoutASession) {
  ASSERT_TRUE(prefs_.set_bool("launchAtLogin", false).has_value());
  // The next core to be made fails with this error. start() shows its text as the sign-in error,
  // leaves the session null and carries on with the steps that need none.
  maker_.fail_next(FfiError(FfiError::Case::Io, "the data directory is not writable"));
  auto& m = model();
  m.start();
  EXPECT_EQ(m.sign_in_error(), "the data directory is not writable");
  EXPECT_EQ(m.session(), nullptr);
  EXPECT_EQ(prefs_.boolean("launchAtLogin"), false);
  // Next to a first launch, login.register is absent: a stored choice is left alone, even when it
  // is false. The welcome window still opens, since nobody is signed in.
  EXPECT_EQ(*journal_,
            (std::vector<std::string>{"windows.open onboarding", "cli.repair", "hotkey optionSpace",
                                      "updater.start", "index.connect", "network.start"}));
  EXPECT_EQ(scheduler_->pending(), 2u);
  // Without a session the housekeeping does nothing.
  scheduler_->advance(600s);
  EXPECT_EQ(calls_.size(), 0u);

  // The person's choice is stored, applied and announced.
  QSignalSpy announced(&m, &AppModel::loginItemChanged);
  journal_->clear();
  // Two opposite calls in a row give two journal entries and two signals, and the later value is
  // the one that stays stored.
  m.set_launch_at_login(true);
  m.set_launch_at_login(false);
  EXPECT_EQ(*journal_, (std::vector<std::string>{"login.register", "login.unregister"}));
  EXPECT_EQ(prefs_.boolean("launchAtLogin"), false);
  EXPECT_EQ(announced.count(), 2);
}

TEST_F(AppModelTest, StartSignedInRunsThePostSignInChainAndOpensNothing) {
  int chains = 0;
  // Set before started(), whose second argument keeps it from putting noop() in this hook's place.
  model().hooks.post_sign_in = [&chains]() -> boost::asio::awaitable<void> {
    ++chains;
    co_return;
  };
  auto& m = started(true, true);
  // The chain is a task on the main loop, so the test has to pump before it can expect the count
  // to move.
  ASSERT_TRUE(pump_until([&] { return chains == 1; }));
  EXPECT_TRUE(m.signed_in());
  EXPECT_EQ(m.user(), user_);
  EXPECT_TRUE(m.windows().empty());
  EXPECT_FALSE(m.sign_in_error().has_value());
}

TEST_F(AppModelTest, TheTickPublishesOnlyWhatChanged) {
  auto& m = started(true);
  std::vector<std::string> hooks;
  // Both hooks are replaced by recorders that note the length of the list they were handed:
  // "notices 1" stands for a list of one transfer.
  m.hooks.full_download_notices = [&](const std::vector<FfiTransfer>& list) {
    hooks.push_back("notices " + std::to_string(list.size()));
  };
  m.hooks.failure_reports = [&](const std::vector<FfiTransfer>& list,
                                ostravane_bindings::CoreApi&) {
    hooks.push_back("reports " + std::to_string(list.size()));
  };
  QSignalSpy status_spy(&m, &AppModel::syncStatusChanged),
      transfers_spy(&m, &AppModel::transfersChanged),
      settings_spy(&m, &AppModel::transferSettingsChanged);

  const std::vector<FfiTransfer> one = {transfer("t1", 10)};
  const std::vector<FfiTransfer> advanced = {transfer("t1", 20)};
  FfiTransferSettings limited;
  limited.upload_limit = 1000;
  // What a tick asks of the core when it finds the connection newly up, in this order. Two rows
  // expect it: "connected" and "connected again".
  const std::vector<std::string> catch_up = {"refresh_spaces", "notifications",
                                             "recent_activity 20"};
  // One tick: what the core answers, then the number of signals and the calls that have to come of
  // it. The rows follow on from one another, since the model compares each answer with what it
  // holds from earlier ticks, so they can't be reordered or run singly.
  struct Tick {
    const char* what;
    CallResult<FfiSyncStatus> status;
    CallResult<std::vector<FfiTransfer>> transfers;
    FfiTransferSettings settings;
    int status_published, transfers_published, settings_published;
    std::vector<std::string> catch_up, hooks;
  };
  // A failed read counts as no news. After "connected" and a failure, the next "connected" is
  // still equal to what the model holds, so it emits nothing and starts no second catch-up. A
  // "disconnected" in between does change the status, and the "connected" after it catches up
  // again. In the same way a failed transfers read keeps the old list and runs neither hook.
  const std::vector<Tick> ticks = {
      {"first status", status("connecting"), std::vector<FfiTransfer>{}, {}, 1, 0, 0, {}, {}},
      {"unchanged", status("connecting"), std::vector<FfiTransfer>{}, {}, 0, 0, 0, {}, {}},
      {"status read fails",
       std::unexpected(failure("x")),
       std::vector<FfiTransfer>{},
       {},
       0,
       0,
       0,
       {},
       {}},
      {"connected", status("connected"), std::vector<FfiTransfer>{}, {}, 1, 0, 0, catch_up, {}},
      {"still connected", status("connected"), std::vector<FfiTransfer>{}, {}, 0, 0, 0, {}, {}},
      {"fails while connected",
       std::unexpected(failure("x")),
       std::vector<FfiTransfer>{},
       {},
       0,
       0,
       0,
       {},
       {}},
      {"connected after a failed read",
       status("connected"),
       std::vector<FfiTransfer>{},
       {},
       0,
       0,
       0,
       {},
       {}},
      {"a transfer", status("connected"), one, {}, 0, 1, 0, {}, {"notices 1", "reports 1"}},
      {"an equal list", status("connected"), one, {}, 0, 0, 0, {}, {}},
      {"transfers read fails",
       status("connected"),
       std::unexpected(failure("x")),
       {},
       0,
       0,
       0,
       {},
       {}},
      {"the transfer advances",
       status("connected"),
       advanced,
       {},
       0,
       1,
       0,
       {},
       {"notices 1", "reports 1"}},
      {"settings change", status("connected"), advanced, limited, 0, 0, 1, {}, {}},
      {"settings stay", status("connected"), advanced, limited, 0, 0, 0, {}, {}},
      {"disconnected", status("disconnected"), advanced, limited, 1, 0, 0, {}, {}},
      {"connected again", status("connected"), advanced, limited, 1, 0, 0, catch_up, {}},
  };
  for (const auto& tick : ticks) {
    SCOPED_TRACE(tick.what);
    status_ = tick.status;
    transfers_ = tick.transfers;
    settings_ = tick.settings;
    status_spy.clear();
    transfers_spy.clear();
    settings_spy.clear();
    hooks.clear();
    scheduler_->advance(1s);
    // The counts are read without pumping first, so the signals have to come from within the tick
    // and not from a task it queued.
    EXPECT_EQ(status_spy.count(), tick.status_published);
    EXPECT_EQ(transfers_spy.count(), tick.transfers_published);
    EXPECT_EQ(settings_spy.count(), tick.settings_published);
    EXPECT_EQ(hooks, tick.hooks);
    // A catch-up runs as tasks, so its calls arrive after the tick and have to be waited for.
    // Where none is expected there is nothing to wait for; one pass of the loop gives an unwanted
    // call the chance to show before take().
    if (!tick.catch_up.empty()) {
      ASSERT_TRUE(pump_until([&] { return calls_.size() == tick.catch_up.size(); }));
    } else {
      QCoreApplication::processEvents();
    }
    EXPECT_EQ(calls_.take(), tick.catch_up);
  }
  // The model ends with the last good answers: the transfer at 20, the upload limit of 1000 and
  // the "connected" of the final row.
  EXPECT_EQ(m.transfers(), advanced);
  EXPECT_EQ(m.transfer_settings(), limited);
  EXPECT_EQ(m.sync_status(), status("connected"));
}

// Each transfer's number beside the list: kept while the transfer of that
// id is the same (wherever it moved), new when it changed or came, and
// equal numbers always mean equal transfers.
TEST_F(AppModelTest, TransfersKeepTheirNumberWhileTheyAreTheSame) {
  auto& m = model();
  QSignalSpy told(&m, &AppModel::transfersChanged);
  const auto at = [](std::string id, std::uint64_t done) { return transfer(std::move(id), done); };
  // The model was never started here. The list is set directly, so no tick can replace it between
  // two steps.
  m.set_transfers({at("a", 1), at("b", 2), at("c", 3)});
  ASSERT_EQ(m.transfer_versions().size(), 3u);
  const auto first = m.transfer_versions();
  EXPECT_EQ(std::set<std::uint64_t>(first.begin(), first.end()).size(), 3u);
  // The two lists run side by side, so the index found by id in transfers() also picks the number.
  // 0 stands for an id that isn't there.
  const auto number = [&](std::string_view id) {
    for (std::size_t i = 0; i < m.transfers().size(); ++i) {
      if (m.transfers()[i].id == id) return m.transfer_versions()[i];
    }
    return std::uint64_t{0};
  };
  // The numbers given to the first list, kept to the end so that each later fresh number can be
  // compared with them too.
  const std::uint64_t a = number("a"), b = number("b"), c = number("c");

  // `kept` names the transfers whose number must be that of the step before, `renewed` those that
  // need a fresh one, and `told` is the number of signals. Each step starts from the list the
  // previous one left.
  struct Step {
    const char* what;
    std::vector<FfiTransfer> to;
    std::vector<std::string> kept, renewed;  // by id
    int told;
  };
  // A new order is worth a signal but costs no number: the third step tells once and keeps a, b
  // and c. The last step takes b from 20 back to the 2 it started with and still expects a fresh
  // number, so a number can't simply be looked up from the value.
  const Step steps[] = {
      {"the same list again", {at("a", 1), at("b", 2), at("c", 3)}, {"a", "b", "c"}, {}, 0},
      {"b moves on", {at("a", 1), at("b", 20), at("c", 3)}, {"a", "c"}, {"b"}, 1},
      {"the same, reordered", {at("c", 3), at("a", 1), at("b", 20)}, {"a", "b", "c"}, {}, 1},
      {"a new one first, a gone", {at("n", 9), at("c", 3), at("b", 20)}, {"b", "c"}, {"n"}, 1},
      {"b back to what it was", {at("n", 9), at("c", 3), at("b", 2)}, {"c", "n"}, {"b"}, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Noted before set_transfers(), which replaces the list and its numbers together.
    std::map<std::string, std::uint64_t> before;
    for (std::size_t i = 0; i < m.transfers().size(); ++i)
      before[m.transfers()[i].id] = m.transfer_versions()[i];
    told.clear();
    m.set_transfers(step.to);
    EXPECT_EQ(told.count(), step.told);
    EXPECT_EQ(m.transfers(), step.to);
    ASSERT_EQ(m.transfer_versions().size(), step.to.size());
    for (const auto& id : step.kept) EXPECT_EQ(number(id), before.at(id)) << id;
    for (const auto& id : step.renewed) {
      // A changed transfer gets a number never given before, even when it
      // goes back to an earlier value.
      if (before.contains(id)) {
        // An id that has just come, like n, has no earlier number to differ from, so this check is
        // for changed transfers alone.
        EXPECT_NE(number(id), before.at(id)) << id;
      }
      EXPECT_NE(number(id), a);
      EXPECT_NE(number(id), b);
      EXPECT_NE(number(id), c);
    }
    const auto& v = m.transfer_versions();
    EXPECT_EQ(std::set<std::uint64_t>(v.begin(), v.end()).size(), v.size());
  }
  // c kept the same value through all five steps, though it moved about, so it still has its
  // number from the first list.
  EXPECT_EQ(number("c"), c);
  // Signed out: the list and its numbers go together.
  m.set_transfers({});
  EXPECT_TRUE(m.transfer_versions().empty());
}

TEST_F(AppModelTest, TheNetworkRefreshesOnceWhenItComesBack) {
  auto& m = started(true);
  QSignalSpy up(&m, &AppModel::networkUpChanged), state(&m, &AppModel::syncStateChanged);
  // The model starts with the network up, so this report is no change and no signal may follow.
  network_->report(true);  // as it was
  pump_until([] { return true; });
  EXPECT_EQ(up.count(), 0);

  network_->report(false);
  ASSERT_TRUE(pump_until([&] { return up.count() == 1; }));
  EXPECT_FALSE(m.network_up());
  EXPECT_EQ(m.sync_state(), ostravane_kit::SyncState::offline());
  network_->report(false);
  // One pass of the loop, so that a signal wrongly caused by the repeated report would have
  // arrived before the count is read.
  QCoreApplication::processEvents();
  EXPECT_EQ(up.count(), 1);
  EXPECT_EQ(calls_.size(), 0u);

  network_->report(true);
  ASSERT_TRUE(pump_until([&] { return calls_.size() == 2; }));
  EXPECT_TRUE(m.network_up());
  EXPECT_EQ(up.count(), 2);
  // The return of the network reads the spaces and the notifications again. It is a shorter list
  // than the catch-up of a new connection, which reads the recent activity as well.
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{"refresh_spaces", "notifications"}));

  // Signed out, the network's return refreshes nothing.
  m.set_user(std::nullopt);
  m.set_network_up(false);
  m.set_network_up(true);
  QCoreApplication::processEvents();
  EXPECT_EQ(calls_.size(), 0u);
}

// A task starts at the next turn: the model may be gone by then, and its
// catch-ups, shelf load and restore then touch nothing of it.
TEST_F(AppModelTest, TasksStartedJustBeforeTheModelGoesTouchNothing) {
  auto& m = started(true);
  // From here to the reset, calls queue tasks that have no chance to run: down and up again starts
  // a refresh, the newly connected status a catch-up, the shelf choice a load, and the
  // notification's button a restore.
  m.set_network_up(false);
  m.set_network_up(true);
  status_ = status("connected");
  m.refresh_status();
  m.set_shelf_space_id("sp_1");
  ostravane_platform::NotificationResponse restore;
  restore.action = "restore-mine";
  restore.user_info = {{"space", "sp_1"}, {"yours", "v_1"}};
  m.handle_notification_response(restore);
  // The loop must not be pumped before this line, or the tasks would start while the model is
  // still there and the test would prove nothing.
  model_.reset();
  pump_until([] { return true; });
  EXPECT_EQ(calls_.take(), std::vector<std::string>{});
}

TEST_F(AppModelTest, TheErrorLineStaysEightSecondsAfterTheNewest) {
  auto& m = model();
  QSignalSpy changed(&m, &AppModel::lastErrorChanged);
  m.show_error("first");
  scheduler_->advance(5s);
  m.show_error("second");
  EXPECT_EQ(m.last_error(), "second");
  // The second error came at 5 s, so its clearing is due at 13 s; the 8 s mark of the first one
  // passes without effect. After 7999 ms the clock stands at 12.999 s and the text is still there,
  // and one more millisecond clears it.
  scheduler_->advance(7999ms);
  EXPECT_EQ(m.last_error(), "second");
  scheduler_->advance(1ms);
  EXPECT_FALSE(m.last_error().has_value());
  // Two errors shown and one cleared. A clearing for the first error would have made it four, or
  // taken the second one away too early.
  EXPECT_EQ(changed.count(), 3);

  // The model gone before the clear: nothing runs.
  m.show_error("late");
  model_.reset();
  // The model was not started, so the pending clear was its single timer, and destroying the model
  // has to cancel it.
  EXPECT_EQ(scheduler_->pending(), 0u);
  scheduler_->advance(10s);
}

TEST_F(AppModelTest, TheHotKeyShowsWhyItCouldNotRegister) {
  struct Case {
    std::optional<std::string> stored;
    HotKeyChoice registered;
    std::optional<std::string> error;
  };
  // With no stored choice, or with one that isn't known such as "hyperSpace", Option-Space is
  // registered. "off" goes to the registrar like the others but shows no error, even with the
  // recorder set to refuse.
  const std::vector<Case> cases = {
      {std::nullopt, HotKeyChoice::option_space, "⌥ Space"},
      {"optionSpace", HotKeyChoice::option_space, "⌥ Space"},
      {"controlOptionSpace", HotKeyChoice::control_option_space, "⌃⌥ Space"},
      {"shiftCommandSpace", HotKeyChoice::shift_command_space, "⇧⌘ Space"},
      {"off", HotKeyChoice::off, std::nullopt},
      {"hyperSpace", HotKeyChoice::option_space, "⌥ Space"},
  };
  auto& m = started(false);
  hot_key_.refuse = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(absent)"));
    ASSERT_TRUE((c.stored ? prefs_.set_string("searchShortcut", *c.stored)
                          : prefs_.remove("searchShortcut"))
                    .has_value());
    // Ten seconds are longer than the eight an error stays, so a text left by the case before
    // can't be taken for this one's.
    scheduler_->advance(10s);  // the last line cleared
    hot_key_.registered.clear();
    m.register_hot_key();
    EXPECT_EQ(hot_key_.registered, std::vector<HotKeyChoice>{c.registered});
    EXPECT_EQ(m.last_error(), c.error ? std::optional("Another app already uses " + *c.error +
                                                      ". Pick another search shortcut in Settings.")
                                      : std::nullopt);
  }
  // Accepted, nothing shows.
  hot_key_.refuse = false;
  scheduler_->advance(10s);
  m.register_hot_key();
  EXPECT_FALSE(m.last_error().has_value());
}

TEST_F(AppModelTest, TheHotKeyTogglesTheLauncher) {
  auto& m = started(true);
  ASSERT_TRUE(hot_key_action_);
  hot_key_action_();
  // The panel is made at the first press. The two presses together give one show and one hide of
  // the same panel, so it is kept and not made anew.
  ASSERT_NE(panel_, nullptr);
  EXPECT_TRUE(panel_->visible());
  hot_key_action_();
  EXPECT_FALSE(panel_->visible());
  EXPECT_EQ(panel_->shows, 1);
  EXPECT_EQ(panel_->order_outs, 1);
  // Signed out, it asks for the welcome window instead.
  m.set_user(std::nullopt);
  // The signed-out press must leave the launcher alone, which is why its count of shows is
  // compared with the 1 from before.
  hot_key_action_();
  EXPECT_EQ(m.windows(), (std::set<std::string>{"onboarding"}));
  EXPECT_EQ(panel_->shows, 1);
}

TEST_F(AppModelTest, OpenWebJoinsTheBaseAndThePath) {
  struct Case {
    std::optional<std::string> web_url;
    std::string path;
    std::optional<std::string> opened;
  };
  const std::string server = ostravane_kit::OstravaneConfig::server_url();
  // A base that ends in a slash and a path that starts with one are joined by a single slash.
  // Without a stored base the server's address takes its place. A base with a blank in its host,
  // or with no scheme, doesn't make a usable address, and then the workspace isn't asked to open
  // anything.
  const std::vector<Case> cases = {
      {"https://web.example.test/", "/dashboard/billing",
       "https://web.example.test/dashboard/billing"},
      {"https://web.example.test", "/dashboard", "https://web.example.test/dashboard"},
      {std::nullopt, "/dashboard", server + "/dashboard"},
      {"https://web example.test/", "/dashboard", std::nullopt},
      {"no scheme at all", "/x", std::nullopt},
  };
  auto& m = model();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.web_url.value_or("(absent)"));
    ASSERT_TRUE((c.web_url ? prefs_.set_string("webURL", *c.web_url) : prefs_.remove("webURL"))
                    .has_value());
    workspace_->opened.clear();
    m.open_web(c.path);
    if (c.opened) {
      ASSERT_EQ(workspace_->opened.size(), 1u);
      EXPECT_EQ(workspace_->opened[0].toString().toStdString(), *c.opened);
    } else {
      EXPECT_TRUE(workspace_->opened.empty());
    }
  }
}

TEST_F(AppModelTest, ReopenBringsWindowsBackOrShowsTheLauncher) {
  auto& m = started(false);  // the welcome window is open
  // The start may have brought the welcome window forward already, so the list is emptied, and the
  // activations are counted from the number reached so far.
  windows_->fronted.clear();
  const int activations = windows_->activations;
  m.handle_reopen();
  EXPECT_EQ(windows_->fronted, std::vector<std::string>{"onboarding"});
  EXPECT_EQ(windows_->activations, activations + 1);
  // Still null: with a window to bring back, the launcher isn't even created.
  EXPECT_EQ(panel_, nullptr);

  // Closed, the application goes back to the tray only.
  windows_->close("onboarding");
  ASSERT_TRUE(pump_until([&] { return m.windows().empty(); }));
  EXPECT_EQ(windows_->current, ActivationPolicy::accessory);

  // No window: the launcher shows (signed in), unless it is visible.
  m.set_user(user_);
  m.handle_reopen();
  ASSERT_NE(panel_, nullptr);
  EXPECT_EQ(panel_->shows, 1);
  m.handle_reopen();
  EXPECT_EQ(panel_->shows, 1);
  // Hidden again, so the next reopen has something to show and the count goes from 1 to 2.
  panel_->order_out();
  m.handle_reopen();
  EXPECT_EQ(panel_->shows, 2);
}

TEST_F(AppModelTest, UnreadCountCountsThePublishedCappedList) {
  auto& m = started(true);
  for (int i = 0; i < 25; ++i) {
    FfiNotification n;
    n.id = "n" + std::to_string(i);
    n.read = false;
    notifications_.push_back(n);
  }
  // One read entry, placed near the front so that it falls inside the part of the list that is
  // kept.
  notifications_[3].read = true;
  QSignalSpy changed(&m, &AppModel::notificationsChanged);
  spawn_main(*main_, m.refresh_notifications());
  ASSERT_TRUE(pump_until([&] { return changed.count() == 1; }));
  // Of the 25 entries 20 are kept, and n3, the read one, is among them, which leaves 19 unread.
  // Counting before the cut would give 24.
  EXPECT_EQ(m.notifications().size(), 20u);
  EXPECT_EQ(m.unread_notification_count(), 19);
  EXPECT_EQ(m.property("unreadNotificationCount").toInt(), 19);
}

TEST_F(AppModelTest, ChoosingTheShelfSpaceStoresItAndReloads) {
  auto& m = started(true);
  m.set_spaces({space("sp_1"), space("sp_2")});
  QSignalSpy shelf(&m, &AppModel::shelfChanged);
  struct Case {
    std::optional<std::string> chosen;
    std::string loaded;
  };
  // With no choice, or with an id that isn't among the spaces, the first space is loaded: both
  // none and "sp_9" give sp_1. The choice is still stored as it was made, so "sp_9" remains in the
  // preferences.
  for (const auto& c :
       std::vector<Case>{{"sp_2", "sp_2"}, {std::nullopt, "sp_1"}, {"sp_9", "sp_1"}}) {
    SCOPED_TRACE(c.chosen.value_or("(none)"));
    shelf.clear();
    m.set_shelf_space_id(c.chosen);
    EXPECT_EQ(prefs_.string("shelfSpace"), c.chosen);
    EXPECT_TRUE(m.shelf().empty());  // emptied at once
    ASSERT_TRUE(pump_until([&] { return !m.shelf().empty(); }));
    EXPECT_EQ(m.shelf().front().space_id, c.loaded);
    EXPECT_EQ(calls_.take(), std::vector<std::string>{"shelf " + c.loaded});
    // Emptied, then loaded (the first choice found it empty already).
    EXPECT_EQ(shelf.count(), c.chosen == "sp_2" ? 1 : 2);
  }

  // No space at all: emptied once, nothing asked.
  m.set_spaces({});
  // Cleared after the spaces are taken away, so that the one signal counted next comes from the
  // choice and not from the change of the list.
  shelf.clear();
  m.set_shelf_space_id("sp_1");
  pump_until([] { return true; });
  QCoreApplication::processEvents();
  EXPECT_EQ(shelf.count(), 1);
  EXPECT_TRUE(m.shelf().empty());
  EXPECT_EQ(calls_.size(), 0u);
}

TEST(ErrorTextTest, MessageAndDescription) {
  struct Case {
    CallError error;
    std::string message, description;
  };
  // The description names the case and quotes the message, with a backslash before each quote
  // inside it. Being signed out has no message of its own: it gets a fixed sentence to show and a
  // bare case name as description. An internal error gives its text for both.
  const std::vector<Case> cases = {
      {FfiError(FfiError::Case::Network, "offline"), "offline",
       "FfiError.Network(message: \"offline\")"},
      {FfiError(FfiError::Case::Invalid, "a \"quoted\" name"), "a \"quoted\" name",
       "FfiError.Invalid(message: \"a \\\"quoted\\\" name\")"},
      {FfiError::not_signed_in(), "You're signed out.", "FfiError.NotSignedIn"},
      {ostravane_bindings::InternalError::corePanic("the core stopped"), "the core stopped",
       "the core stopped"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_message(c.error), c.message);
    EXPECT_EQ(error_description(c.error), c.description);
  }
}

TEST(NetworkWatchTest, OnlyDisconnectedIsDown) {
  using R = QNetworkInformation::Reachability;
  EXPECT_FALSE(reachability_up(static_cast<int>(R::Disconnected)));
  // Unknown counts as up, so a system that can't tell how well it is connected doesn't put the
  // model offline.
  for (R r : {R::Unknown, R::Local, R::Site, R::Online}) {
    EXPECT_TRUE(reachability_up(static_cast<int>(r))) << static_cast<int>(r);
  }
}

TEST(ActivitySentenceTest, WhoDidWhatToWhich) {
  struct Case {
    const char* op;
    bool by_me;
    const char* kind;
    const char* english;
    const char* chinese;
  };
  // The op picks the verb, and one without a verb of its own, such as "node.shared" or
  // "comment.added", reads as "changed". by_me goes before the kind of actor: an agent's change
  // made as the signed-in person still says "You". For others, "agent" adds a mark after the name,
  // while an unknown kind such as "plugin" adds nothing.
  const std::vector<Case> cases = {
      {"node.created", true, "human", "You added cut.mov", "你添加了 cut.mov"},
      {"node.renamed", true, "human", "You renamed cut.mov", "你重命名了 cut.mov"},
      {"node.moved", true, "human", "You moved cut.mov", "你移动了 cut.mov"},
      {"node.deleted", true, "human", "You deleted cut.mov", "你删除了 cut.mov"},
      {"node.restored", true, "human", "You restored cut.mov", "你恢复了 cut.mov"},
      {"version.created", true, "human", "You updated cut.mov", "你更新了 cut.mov"},
      {"node.shared", true, "human", "You changed cut.mov", "你更改了 cut.mov"},
      {"node.created", true, "agent", "You added cut.mov", "你添加了 cut.mov"},
      {"node.created", false, "human", "Bob added cut.mov", "Bob 添加了 cut.mov"},
      {"node.renamed", false, "human", "Bob renamed cut.mov", "Bob 重命名了 cut.mov"},
      {"node.moved", false, "human", "Bob moved cut.mov", "Bob 移动了 cut.mov"},
      {"node.deleted", false, "human", "Bob deleted cut.mov", "Bob 删除了 cut.mov"},
      {"node.restored", false, "human", "Bob restored cut.mov", "Bob 恢复了 cut.mov"},
      {"version.created", false, "human", "Bob updated cut.mov", "Bob 更新了 cut.mov"},
      {"comment.added", false, "human", "Bob changed cut.mov", "Bob 更改了 cut.mov"},
      {"node.created", false, "agent", "Bob (agent) added cut.mov", "Bob（智能体） 添加了 cut.mov"},
      {"node.moved", false, "plugin", "Bob moved cut.mov", "Bob 移动了 cut.mov"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + (c.by_me ? " by me " : " by Bob ") + c.kind);
    ostravane_ffi::FfiActivity a;
    a.op = c.op;
    a.by_me = c.by_me;
    a.actor_kind = c.kind;
    a.actor_name = "Bob";
    a.name = "cut.mov";
    // Set to a word that none of the expected sentences contains, to show that the sentence is
    // built from the other fields.
    a.text = "ignored";
    ostravane_platform::set_text_locale("en");
    EXPECT_EQ(AppModel::activity_sentence(a), c.english);
    ostravane_platform::set_text_locale("zh-Hans");
    EXPECT_EQ(AppModel::activity_sentence(a), c.chinese);
  }
  // The locale is shared by the whole process; without this call the Chinese of the last case
  // would stay on for the tests that run afterwards.
  ostravane_platform::set_text_locale("");
}

// ---- Refreshes, notices, reports, mounts, transfer actions -------------------

FfiTransfer download(std::string id, std::uint64_t total, std::optional<std::string> app) {
  // Starts as the upload that transfer() makes and is turned round: the same space and name, but
  // coming down, with nothing done yet.
  FfiTransfer t = transfer(std::move(id), 0);
  t.direction = "down";
  t.total = total;
  t.app = std::move(app);
  t.node_id = "n_1";
  return t;
}

TEST_F(AppModelTest, ARenamedSpaceRepublishesAndRemountsAMovedJournalDoesNot) {
  auto& m = started(true);
  spaces_ = {space("a"), space("b")};
  // Run to its end, so the file-manager locations are already in place when the next line reads
  // them.
  run(m.refresh_spaces());
  EXPECT_EQ(domains(), (std::vector<std::string>{"a Space a", "b Space b"}));
  QSignalSpy spy(&m, &AppModel::spacesChanged);
  host_->clear_record();
  spaces_[0].name = "Renamed";
  run(m.refresh_spaces());
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(domains(), (std::vector<std::string>{"a Renamed", "b Space b"}));
  EXPECT_EQ(m.spaces()[0].name, "Renamed");
  // Another field alone changes nothing.
  spaces_[1].root_node_id = "elsewhere";
  host_->clear_record();
  run(m.refresh_spaces());
  EXPECT_EQ(spy.count(), 1);
  // No call reached the provider manager at all, so a refresh that finds the ids and names as they
  // were stops before the mounting step.
  EXPECT_TRUE(host_->manager_calls().empty());
  // A failure keeps the lists.
  core().ops.refresh_spaces.answer(
      CallResult<std::vector<FfiSpace>>(std::unexpected(failure("x"))));
  core().ops.notifications.answer(
      CallResult<std::vector<FfiNotification>>(std::unexpected(failure("x"))));
  // An entry put in by hand: it has to outlive the failed read, just as the two spaces do.
  m.set_notifications({FfiNotification{}});
  run(m.refresh_spaces());
  run(m.refresh_notifications());
  EXPECT_EQ(m.spaces().size(), 2u);
  EXPECT_EQ(m.notifications().size(), 1u);
}

TEST_F(AppModelTest, FullDownloadNoticesGoOutOnceForLargeFilesOtherAppsAskedFor) {
  auto& m = started(true);
  struct Case {
    const char* what;
    FfiTransfer transfer;
    bool notice;
  };
  FfiTransfer no_node = download("no-node", 1ull << 30, "mpv");
  no_node.node_id.reset();
  FfiTransfer done = download("done", 1ull << 31, "mpv");
  done.state = "done";
  FfiTransfer up = download("up", 1ull << 31, "mpv");
  up.direction = "up";
  // The threshold is 1 GiB, 1 << 30 or 1,073,741,824 bytes, and the exact size already counts: one
  // byte less gives no notice. Above it the asking app decides, so file managers, the
  // application's own helper and an unknown app stay quiet, as do uploads and finished downloads.
  const Case cases[] = {
      {"one byte under the threshold", download("under", (1ull << 30) - 1, "mpv"), false},
      {"exactly the threshold", download("at", 1ull << 30, "mpv"), true},
      {"the platform's file manager", download("finder", 1ull << 31, "Finder"), false},
      {"a desktop file manager", download("nautilus", 1ull << 31, "nautilus"), false},
      {"another one", download("dolphin", 1ull << 31, "dolphin"), false},
      {"our own", download("own", 1ull << 31, "Ostravane Helper"), false},
      {"nobody known", download("none", 1ull << 31, std::nullopt), false},
      {"a finished one", done, false},
      {"an upload", up, false},
      {"no node id", no_node, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    notifier_->added.clear();
    // The same transfer is passed twice, and the ids already dealt with are remembered by the
    // model, so the second call must add nothing.
    m.notify_full_downloads({c.transfer});
    m.notify_full_downloads({c.transfer});  // never twice
    ASSERT_EQ(notifier_->added.size(), c.notice ? 1u : 0u);
    if (!c.notice) continue;
    const auto& n = notifier_->added[0];
    EXPECT_EQ(n.id, "full-" + c.transfer.id);
    EXPECT_EQ(n.title, "mpv is downloading all of “cut.mov”");
    // The cases that give a notice, "at" and "no-node", are both exactly 1 GiB, so one fixed size
    // serves for the text. A new case of another size would need its own expected text.
    EXPECT_EQ(n.body, ostravane_platform::format_byte_count(1ll << 30) +
                          " in full, because mpv asked for the whole file. To watch without "
                          "waiting, press Space on it in Finder or use Quick Preview.");
    EXPECT_TRUE(n.category.empty());
    if (c.transfer.node_id) {
      EXPECT_EQ(n.user_info.at("link"), "ostravane://node/sp_1/n_1?action=preview");
    } else {
      // Without a node there is nothing to link to, but the notice still goes out.
      EXPECT_FALSE(n.user_info.contains("link"));
    }
  }
  // Through the tick, once across ticks.
  notifier_->added.clear();
  transfers_ = std::vector<FfiTransfer>{download("tick", 1ull << 32, "vlc")};
  scheduler_->advance(1s);
  // The progress from 0 to 10 makes the list differ, so the second tick publishes it and looks for
  // notices again. The id was dealt with in the first tick, hence still one notice.
  transfers_->front().done = 10;
  scheduler_->advance(1s);
  EXPECT_EQ(notifier_->added.size(), 1u);
}

// Adds what the report tests share. Reports go out as tasks, so a test has to wait for the core to
// be handed them before it can look at their content.
class FailureReportTest : public AppModelTest {
 protected:
  // The reports the core was handed, once `count` arrived.
  std::vector<ostravane_ffi::FfiFailureReport> reports(std::size_t count) {
    // Waits for at least `count` but returns whatever has arrived, so a surplus report that is in
    // by then shows up as a wrong size in the test.
    EXPECT_TRUE(pump_until([&] { return core().ops.send_failure_report.count() >= count; }));
    std::vector<ostravane_ffi::FfiFailureReport> out;
    for (const auto& call : core().ops.send_failure_report.calls())
      out.push_back(std::get<0>(call));
    return out;
  }
  // An upload that stopped at 0 of 10 bytes. With no error text, the report falls back on a fixed
  // sentence.
  FfiTransfer failed(std::string id, std::optional<std::string> error) {
    FfiTransfer t = transfer(std::move(id), 0);
    t.state = "failed";
    t.total = 10;
    t.error = std::move(error);
    return t;
  }
};

TEST_F(FailureReportTest, AFailedUploadIsReportedOnceAcrossTicks) {
  // Reports are off until this preference is set, so it has to be there before the first tick sees
  // the failure.
  ASSERT_TRUE(prefs_.set_bool("failureReports.enabled", true).has_value());
  std::filesystem::create_directories(xdg_.root() / "logs");
  // Written to the model's log directory, from which the report takes the end of the newest log.
  std::ofstream(xdg_.root() / "logs" / "Ostravane.log") << "the app's line\n";
  started(true);
  transfers_ = std::vector<FfiTransfer>{failed("t1", std::nullopt)};
  scheduler_->advance(1s);
  // A second transfer makes the list differ, so the next tick goes through the failures again. t1
  // is in the list once more but has been reported, so nothing further is sent for it.
  transfers_->push_back(transfer("t2", 5));
  scheduler_->advance(1s);
  const auto sent = reports(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, "upload");
  EXPECT_EQ(sent[0].message, "The transfer failed.");
  EXPECT_EQ(sent[0].detail, "0 of 10 bytes");
  EXPECT_EQ(sent[0].log_tail, "the app's line\n");
  EXPECT_FALSE(sent[0].app_version.empty());
  EXPECT_EQ(sent[0].os, failure_report_system());
}

TEST_F(FailureReportTest, TheSwitchAndTheHourlyThrottle) {
  auto& m = started(true);
  // Off: the id is marked, and stays so once reports are turned on.
  m.report_failed_transfers({failed("off", "disk full")});
  EXPECT_TRUE(m.reported_transfers().contains("off"));
  ASSERT_TRUE(prefs_.set_bool("failureReports.enabled", true).has_value());
  m.report_failed_transfers({failed("off", "disk full")});
  EXPECT_EQ(core().ops.send_failure_report.count(), 0u);

  // One key: again after exactly an hour, not a moment before; a clock set
  // back counts as too soon. A download with the same text is its own key.
  const auto session = m.session();
  // The third argument tells the calls apart. "1" goes out; "2" follows 3,599,999 ms later, one
  // short of the hour, and is held back; "3" comes at exactly 3,600,000 ms and goes out. For "4"
  // the clock stands 10,000,000 ms earlier, which counts as too soon. "5" has another kind and so
  // a key of its own, and "6" has no session to be sent through.
  m.report_failure("upload", "disk full", "1", session);
  now_ms_ += 3'599'999;
  m.report_failure("upload", "disk full", "2", session);
  now_ms_ += 1;
  m.report_failure("upload", "disk full", "3", session);
  now_ms_ -= 10'000'000;
  m.report_failure("upload", "disk full", "4", session);
  m.report_failure("download", "disk full", "5", session);
  m.report_failure("mount", "no session", "6", nullptr);
  const auto sent = reports(3);
  ASSERT_EQ(sent.size(), 3u);
  // Compared as a set, so the order in which the core is handed the reports doesn't matter.
  std::set<std::string> details;
  for (const auto& r : sent) details.insert(r.detail);
  EXPECT_EQ(details, (std::set<std::string>{"1", "3", "5"}));
}

TEST(FailureReportTail, TheNewestLogFileByItsEndOnly) {
  ostravane_testing::TempDir dir;
  const auto logs = dir.path() / "Logs";
  EXPECT_EQ(failure_report_log_tail(logs), "");  // no folder
  std::filesystem::create_directories(logs);
  std::ofstream(logs / "Ostravane.log.1") << "rotated";
  EXPECT_EQ(failure_report_log_tail(logs), "");  // only a rotated copy
  std::ofstream(logs / "Ostravane.log") << "old";
  // Set an hour back, so the choice between the two logs rests on a clear difference in write time
  // and not on how quickly the test wrote them.
  std::filesystem::last_write_time(logs / "Ostravane.log",
                                   std::filesystem::file_time_type::clock::now() - 1h);
  // The extension wrote after the app: its tail, cut to the window, with
  // the character cut at the start replaced.
  std::string big = "é" + std::string(kLogTailBytes - 1, 'x');
  std::ofstream(logs / "FileProvider.log") << "head" << big;
  const std::string tail = failure_report_log_tail(logs);
  EXPECT_EQ(tail, "\uFFFD" + std::string(kLogTailBytes - 1, 'x'));
  // Unreadable.
  std::filesystem::permissions(logs / "FileProvider.log", std::filesystem::perms::none);
  // Root can read a file whatever its permissions say, so the check is left out there. For others
  // an unreadable newest log gives an empty tail; the older, readable one isn't used in its place.
  if (::geteuid() != 0) {
    EXPECT_EQ(failure_report_log_tail(logs), "");
  }
}

// What a report must not carry leaves the tail; the rest of a line stays.
TEST(FailureReportTail, ScrubbedOfPathsNamesAddressesTicketsAndTokens) {
  struct Case {
    const char* in;
    const char* out;
  };
  // What stays is checked as closely as what goes. A bare path ends at the next blank, while a
  // quoted one is replaced up to its closing quote, blanks included. The full stop after a mail
  // address isn't part of it. In a web address the value of `t` goes but the path and the other
  // parameters stay, and the last case, with "3/4" and a local address in it, has to pass
  // unchanged.
  const Case cases[] = {
      {"opened /home/ana/Documents/plan.txt for reading", "opened <path> for reading"},
      {"cd ~/Ostravane/notes && ls", "cd <path> && ls"},
      {"upload of \"/run/user/1000/ostravane/Team/Q3 plan.pdf\" failed",
       "upload of \"<path>\" failed"},
      {"item name=\"Q3 plan.pdf\" size=12", "item name=\"<redacted>\" size=12"},
      {"{\"filename\": \"a \\\"b\\\".txt\", \"url\":\"https://x.test/a\"}",
       "{\"filename\": \"<redacted>\", \"url\":\"<redacted>\"}"},
      {"invite sent to ana.lopez+work@example.co.uk.", "invite sent to <email>."},
      {"GET https://x.test/v1/files/ver_1?t=abc123&size=2 -> 200",
       "GET https://x.test/v1/files/ver_1?t=<ticket>&size=2 -> 200"},
      {"Authorization: Bearer xyz.abc-1", "Authorization: Bearer <token>"},
      {"{\"access_token\":\"a1\",\"refresh_token\": \"r2\"}",
       "{\"access_token\":\"<token>\",\"refresh_token\": \"<token>\"}"},
      {"callback?access_token=a1&state=ok", "callback?access_token=<token>&state=ok"},
      {"sync pass took 12 ms, 3/4 done (http://127.0.0.1:8080)",
       "sync pass took 12 ms, 3/4 done (http://127.0.0.1:8080)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scrub_log_tail(c.in), c.out) << c.in;
  }
  // Over a whole tail: the character cut at the window's start stays U+FFFD.
  ostravane_testing::TempDir dir;
  // The closing path with " at " before it and the newline after it is 20 bytes long. With é and
  // the filler that makes 2 + (kLogTailBytes - 21) + 20, again one byte more than the window, so
  // the cut falls in the middle of é and the leading x is left out.
  std::ofstream(dir.path() / "Ostravane.log")
      << "x"
      << "é" << std::string(kLogTailBytes - 1 - 20, 'x') << " at /home/ana/a.txt\n";
  const std::string tail = scrub_log_tail(failure_report_log_tail(dir.path()));
  EXPECT_TRUE(tail.starts_with("\uFFFDx")) << tail.substr(0, 8);
  EXPECT_TRUE(tail.ends_with("x at <path>\n"));
}

TEST(FailureReportSystem, PrettyNameAndModel) {
  ostravane_testing::TempDir dir;
  // The quotes round the value are taken off, and the NAME line that comes first must not be
  // mistaken for PRETTY_NAME.
  std::ofstream(dir.path() / "os-release") << "NAME=X\nPRETTY_NAME=\"Debian GNU/Linux 12\"\n";
  EXPECT_EQ(failure_report_system(dir.path() / "os-release"), "Debian GNU/Linux 12");
  EXPECT_EQ(failure_report_system(dir.path() / "none"), "");
  std::ofstream(dir.path() / "product") << "ThinkPad X1\n";
  // The newline at the end of the file isn't part of the model's name. A file that doesn't exist
  // gives an empty string, here as for the system's name.
  EXPECT_EQ(failure_report_device_model(dir.path() / "product"), "ThinkPad X1");
  EXPECT_EQ(failure_report_device_model(dir.path() / "none"), "");
}

TEST_F(FailureReportTest, MountsStoreTheSetAndOnlyReportASyncFailure) {
  ASSERT_TRUE(prefs_.set_bool("failureReports.enabled", true).has_value());
  auto& m = started(true);
  // No spaces yet: the id is kept as it is.
  run(m.set_mounted(space("gone"), false));
  EXPECT_EQ(m.unmounted_space_ids(), std::set<std::string>{"gone"});
  m.set_spaces({space("b"), space("a"), space("c")});
  // This change finds a list of spaces for the first time, and "gone" isn't in it, so that id
  // drops out while c goes in. The next line adds a.
  run(m.set_mounted(space("c"), false));
  run(m.set_mounted(space("a"), false));
  // Pruned at the change, stored sorted.
  EXPECT_EQ(m.unmounted_space_ids(), (std::set<std::string>{"a", "c"}));
  EXPECT_EQ(prefs_.strings("unmountedSpaces"), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(domains(), std::vector<std::string>{"b Space b"});
  EXPECT_EQ(m.mounted_spaces().size(), 1u);

  // Mounting a again needs an add, and this makes it fail. The choice is stored all the same, so c
  // alone remains unmounted, and the failure goes out as a report without an error shown to the
  // person.
  host_->fail_next(ostravane_platform::ManagerCallKind::add,
                   ostravane_platform::ProviderError::cocoa(513));
  run(m.set_mounted(space("a"), true));
  EXPECT_EQ(prefs_.strings("unmountedSpaces"), (std::vector<std::string>{"c"}));
  EXPECT_FALSE(m.last_error());
  const auto sent = reports(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, "mount");
  // The count is of the spaces meant to be mounted: a and b, but not c.
  EXPECT_EQ(sent[0].detail, "cocoa 513, 2 space(s)");
}

TEST_F(AppModelTest, TransferActions) {
  auto& m = started(true);
  std::vector<std::string> paused;
  core().ops.pause_transfer.handle([&](const std::string& id) -> CallResult<bool> {
    paused.push_back(id);
    return true;
  });
  std::vector<FfiTransferSettings> set;
  core().ops.set_transfer_settings.handle([&](const FfiTransferSettings& s) -> CallResult<void> {
    set.push_back(s);
    // Written back to the fixture's field, so the next tick reads the settings that were just set
    // and not the old ones.
    settings_ = s;
    return {};
  });
  core().ops.resume_transfer.handle([&](const std::string&) -> CallResult<bool> { return true; });
  auto up = [](std::string id, std::string state) {
    FfiTransfer t = transfer(std::move(id), 0);
    t.state = std::move(state);
    return t;
  };
  // An error shows its text and the status is still read.
  // The noted space's working set is signalled.
  spaces_ = {space("sp_1")};
  run(m.refresh_spaces());
  transfers_ = std::vector<FfiTransfer>{transfer("new", 1)};
  // cancel_transfer() gets an id alone, so the transfer has to be in the model's list by now: that
  // is where its space, sp_1, can be found for the signal.
  scheduler_->advance(1s);
  host_->clear_record();
  core().ops.cancel_transfer.answer(CallResult<bool>(std::unexpected(failure("no such upload"))));
  // Changed without a tick, so the model can learn of it just from the read that follows the
  // failed cancel.
  status_ = status("offline");
  m.cancel_transfer("new");
  ASSERT_TRUE(pump_until([&] { return m.last_error().has_value(); }));
  EXPECT_EQ(m.last_error(), "no such upload");
  EXPECT_EQ(m.sync_status(), status("offline"));
  ASSERT_TRUE(pump_until([&] {
    return std::ranges::any_of(host_->manager_calls(), [](const auto& c) {
      return c.kind == ostravane_platform::ManagerCallKind::signal_enumerator && c.domain == "sp_1";
    });
  }));
  FfiTransfer down = up("down", "active");
  down.direction = "down";
  settings_ = {5, 6, true};
  transfers_ = std::vector<FfiTransfer>{up("chosen", "paused"),  up("run", "active"),
                                        up("wait", "preparing"), up("done", "done"),
                                        up("held", "paused"),    down};
  scheduler_->advance(1s);
  // Resuming a paused upload first pauses the uploads that are running or preparing, here "run"
  // and "wait" in list order. The finished one, the one already paused and the download are left
  // alone. The two limits stay 5 and 6 while the flag beside them turns false. These steps are
  // done when the call returns, and the resume itself follows through the loop.
  m.resume_transfer("chosen");
  EXPECT_EQ(paused, (std::vector<std::string>{"run", "wait"}));
  EXPECT_EQ(set, (std::vector<FfiTransferSettings>{{5, 6, false}}));
  ASSERT_TRUE(pump_until([&] { return core().ops.resume_transfer.count() == 1; }));
  // Not paused: only the resume.
  paused.clear();
  m.resume_transfer("run");
  EXPECT_TRUE(paused.empty());
  EXPECT_EQ(set.size(), 1u);

  core().ops.pause_transfer.answer(CallResult<bool>(std::unexpected(failure("busy"))));
  // The failure's text is there as soon as the call returns, so no pump is needed.
  m.pause_transfer("x");
  EXPECT_EQ(m.last_error(), "busy");
}

// ---- Reveal, bringing files, cache ----------------------------------------------

TEST_F(AppModelTest, RevealSelectsTheItemOrFallsBackToTheSpace) {
  auto& m = started(true);
  spaces_ = {space("a")};
  run(m.refresh_spaces());
  // The refresh has mounted the space, so its location has a root. The answer is a result holding
  // an optional path: value() checks the first, the next line the second.
  const auto root = run(ostravane_kit::DomainManager::root_url("a")).value();
  ASSERT_TRUE(root);
  // "root-a" is the root node that space("a") was given, so what gets selected is the folder of
  // the space itself.
  m.reveal("a", "root-a");
  ASSERT_TRUE(pump_until([&] { return workspace_->selected.size() == 1; }));
  EXPECT_EQ(workspace_->selected[0], std::vector<std::filesystem::path>{*root});

  // An id that isn't among the spaces is turned down before a task is started, so the message can
  // be read straight away.
  m.reveal("gone", "n");
  EXPECT_EQ(m.last_error(), "That space isn't on this Mac any more.");
  m.reveal("a", "never-listed");
  ASSERT_TRUE(pump_until([&] { return workspace_->selected.size() == 2; }));
  EXPECT_EQ(m.last_error(), "Finder hasn't shown that item yet. Opening the space instead.");
  // The selection count went from 1 to 2: the unknown item gives a message and a fallback, not one
  // in place of the other.
  EXPECT_EQ(workspace_->selected[1], std::vector<std::filesystem::path>{*root});
}

TEST_F(AppModelTest, BringFilesNumbersNamesAndNeverOverwrites) {
  auto& m = started(true);
  spaces_ = {space("a")};
  run(m.refresh_spaces());
  const auto root = *run(ostravane_kit::DomainManager::root_url("a")).value();
  ostravane_testing::TempDir src;
  auto file = [](const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p) << text;
  };
  // Names that are taken beforehand. With "a.txt" and "a 2.txt" both there, the new file becomes
  // "a 3.txt". "Makefile" has no extension, so its number goes at the end, and "archive.tar.gz"
  // counts .gz alone as the extension, which gives "archive.tar 2.gz".
  for (const char* name : {"a.txt", "a 2.txt", "Makefile", "archive.tar.gz"})
    file(root / name, "old");
  file(src.path() / "a.txt", "new a");
  file(src.path() / "Makefile", "new make");
  file(src.path() / "archive.tar.gz", "new gz");
  std::filesystem::create_directories(src.path() / "Photos" / "inner");
  file(src.path() / "Photos" / "inner" / "p.jpg", "jpg");
  // The folder is empty but its name is taken, so the incoming one becomes "Photos 2". The two
  // must not be merged, which is why this one is checked to be still empty.
  std::filesystem::create_directories(root / "Photos");
  file(src.path() / "locked", "x");
  // Unless the test runs as root, this file can't be read and its copy fails, which gives the
  // error text something to report next to four good copies.
  std::filesystem::permissions(src.path() / "locked", std::filesystem::perms::none);

  run(m.bring_files({src.path() / "a.txt", src.path() / "Makefile", src.path() / "archive.tar.gz",
                     src.path() / "Photos", src.path() / "locked"},
                    space("a")));
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(root / "a 3.txt"), "new a");
  EXPECT_EQ(read(root / "a.txt"), "old");
  EXPECT_EQ(read(root / "Makefile 2"), "new make");
  EXPECT_EQ(read(root / "archive.tar 2.gz"), "new gz");
  EXPECT_EQ(read(root / "Photos 2" / "inner" / "p.jpg"), "jpg");
  EXPECT_TRUE(std::filesystem::is_empty(root / "Photos"));
  if (::geteuid() != 0) {
    EXPECT_TRUE(m.last_error()->starts_with("Couldn't copy “locked” into “Space a”: "));
    EXPECT_FALSE(std::filesystem::exists(root / "locked"));
  }
  // Some files came through, and that is enough to mark the step, even with one failure among
  // them.
  EXPECT_EQ(prefs_.boolean("getStarted.bringFiles"), true);
}

TEST(CopyIntoTest, ANameTakenJustBeforeTheCopySurvives) {
  ostravane_testing::TempDir src, into;
  std::ofstream(src.path() / "Report.pdf") << "new";
  std::vector<std::string> tried;
  const auto made =
      copy_into(src.path() / "Report.pdf", into.path(), [&](const std::filesystem::path& target) {
        // The callback is told each name just before the copy to it is tried. Creating a file here
        // plays the other program that takes the name at the last moment.
        tried.push_back(target.filename().string());
        // Another program creates the first two names between the look and the copy.
        if (tried.size() <= 2) std::ofstream(target) << "theirs";
      });
  ASSERT_TRUE(made.has_value()) << made.error().message();
  // Two names are lost to the other program and the third is free. A copy that finds its target
  // taken has to move on to the next number; relying on an earlier look alone would overwrite
  // "theirs".
  EXPECT_EQ(tried, (std::vector<std::string>{"Report.pdf", "Report 2.pdf", "Report 3.pdf"}));
  EXPECT_EQ(*made, into.path() / "Report 3.pdf");
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(into.path() / "Report.pdf"), "theirs");
  EXPECT_EQ(read(into.path() / "Report 2.pdf"), "theirs");
  EXPECT_EQ(read(into.path() / "Report 3.pdf"), "new");
  // A folder's top the same way; its contents come along.
  std::filesystem::create_directories(src.path() / "Photos" / "a");
  // The source path ends in a slash, which std::filesystem takes as an empty last component. The
  // copy must still be called after the folder, "Photos", and with that name taken, "Photos 2".
  const auto folder =
      copy_into(src.path() / "Photos/", into.path(), [](const std::filesystem::path& target) {
        if (target.filename() == "Photos") std::filesystem::create_directory(target);
      });
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(*folder, into.path() / "Photos 2");
  EXPECT_TRUE(std::filesystem::is_directory(into.path() / "Photos 2" / "a"));
  // A folder whose copy fails on the way (a pipe is no file to copy) leaves
  // nothing behind.
  std::filesystem::create_directories(src.path() / "Odd");
  std::ofstream(src.path() / "Odd" / "a.txt") << "a";
  // A readable file beside the pipe means that part of the folder may have been copied when the
  // failure comes, so there can be something to clear away.
  ASSERT_EQ(::mkfifo((src.path() / "Odd" / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(copy_into(src.path() / "Odd", into.path(), {}).has_value());
  EXPECT_FALSE(std::filesystem::exists(into.path() / "Odd"));
}

TEST(CopyIntoTest, ACopiedFolderIsNoMoreOpenThanItsOriginalWhateverTheUmask) {
  ostravane_testing::TempDir src, into;
  std::filesystem::create_directories(src.path() / "Private" / "inner");
  // The modes are set with chmod, because the umask in force takes bits off the mode a new folder
  // is created with.
  ASSERT_EQ(::chmod((src.path() / "Private").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((src.path() / "Private" / "inner").c_str(), 0750), 0);
  std::filesystem::create_directories(src.path() / "Shared");
  ASSERT_EQ(::chmod((src.path() / "Shared").c_str(), 0755), 0);
  // A umask of 0 takes nothing off, so a folder created with the default mode would be open to
  // everyone. The expected 0700 and 0750 can then come from the originals' modes and not from a
  // strict umask.
  const ostravane_testing::Umask open(0);
  ASSERT_TRUE(copy_into(src.path() / "Private", into.path(), {}).has_value());
  ASSERT_TRUE(copy_into(src.path() / "Shared", into.path(), {}).has_value());
  EXPECT_EQ(ostravane_testing::mode_of((into.path() / "Private").c_str()), 0700u);
  EXPECT_EQ(ostravane_testing::mode_of((into.path() / "Private" / "inner").c_str()), 0750u);
  EXPECT_EQ(ostravane_testing::mode_of((into.path() / "Shared").c_str()), 0755u);
}

TEST_F(AppModelTest, BringFilesWhenNothingCanBeCopied) {
  auto& m = started(true);
  // No location for the space: a message and nothing else.
  run(m.bring_files({"/nonexistent/a"}, space("a")));
  EXPECT_EQ(m.last_error(),
            "“Space a” isn't in Finder yet. Open it once from the menu bar, then try again.");
  spaces_ = {space("a")};
  run(m.refresh_spaces());
  // Every copy failing, and an empty list: the step is not marked.
  run(m.bring_files({"/nonexistent/a", "/nonexistent/b"}, space("a")));
  // Both copies failed, and the text names b: the later failure replaces the earlier one.
  EXPECT_TRUE(m.last_error()->starts_with("Couldn't copy “b” into “Space a”: ")) << *m.last_error();
  run(m.bring_files({}, space("a")));
  // Absent and not false: the preference isn't written at all unless something was copied.
  EXPECT_EQ(prefs_.boolean("getStarted.bringFiles"), std::nullopt);
}

TEST_F(AppModelTest, SetCacheLimitSendsBytesAndClamps) {
  auto& m = started(true);
  std::vector<std::optional<std::uint64_t>> sent;
  core().ops.set_cache_limit.handle(
      [&](const std::optional<std::uint64_t>& bytes) -> CallResult<std::uint64_t> {
        sent.push_back(bytes);
        return 0;
      });
  // The limit is given in GiB and sent in bytes: 5 becomes 5 × 2^30, or 5,368,709,120. The shift
  // by 30 leaves 34 of the 64 bits for the number, so the largest input is cut to 2^34 - 1 first;
  // shifted as it is, its upper bits would be lost.
  m.set_cache_limit(5);
  m.set_cache_limit(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(sent, (std::vector<std::optional<std::uint64_t>>{5'368'709'120ull, ((1ull << 34) - 1)
                                                                                   << 30}));
}

// ---- The post-sign-in chain and the space list ---------------------------------

class ChainTest : public AppModelTest {
 protected:
  // A started, signed-in model whose core notes the chain's calls.
  AppModel& chain_model(bool signed_in = true) {
    // started() leaves the chain out, so the handlers that follow are in place before a test runs
    // load_after_sign_in() itself.
    auto& m = started(signed_in);
    auto& c = core();
    c.ops.create_space.handle([this](const std::string& name) -> CallResult<FfiSpace> {
      calls_.note("create_space " + name);
      if (!create_ok_) return std::unexpected(failure("quota"));
      // The new space becomes the whole list, so the next refresh_spaces finds it. The name serves
      // as the id: "My Space" comes back with the name "Space My Space".
      spaces_ = {space(name)};
      return spaces_.front();
    });
    c.ops.resume_uploads.handle([this]() -> CallResult<std::uint32_t> {
      calls_.note("resume_uploads");
      return 0u;
    });
    c.ops.start_realtime.handle([this] { calls_.note("start_realtime"); });
    c.ops.spaces.handle([this]() -> CallResult<std::vector<FfiSpace>> {
      calls_.note("spaces");
      return stored_;
    });
    c.ops.sync_status.handle([this]() -> CallResult<FfiSyncStatus> {
      if (!ticking_) calls_.note("sync_status");
      return status_;
    });
    c.ops.login_start.handle([](const std::string&) -> CallResult<void> { return {}; });
    return m;
  }
  bool create_ok_ = true;
  bool ticking_ = false;  // the status tick's reads are not noted
  std::vector<FfiSpace> stored_;
};

TEST_F(ChainTest, AStoredSessionOfflineFallsBackAndStillGoesOn) {
  auto& m = chain_model();
  // A queued answer stands in for the handler, and it is the handler that notes the call, so this
  // failed refresh leaves no entry in calls_.
  core().ops.refresh_spaces.answer(
      CallResult<std::vector<FfiSpace>>(std::unexpected(failure("offline"))));
  stored_ = {space("a")};
  const auto pending = scheduler_->pending();
  run(m.load_after_sign_in());
  // After the failed refresh the chain reads the list the core has stored and skips
  // resume_uploads. Realtime, status and notifications go on as they would online.
  EXPECT_EQ(calls_.take(),
            (std::vector<std::string>{"spaces", "start_realtime", "sync_status", "notifications"}));
  EXPECT_EQ(m.spaces(), stored_);
  EXPECT_TRUE(domains().empty());  // nothing applied
  // The person hasn't finished the welcome steps, so the chain opens that window and holds back
  // the request to show notifications.
  EXPECT_EQ(*journal_, (std::vector<std::string>{"index.sync", "windows.open onboarding"}));
  EXPECT_EQ(notifier_->authorization_requests, 0);
  // The timer: one, every 300 s, and a second chain replaces it.
  EXPECT_EQ(scheduler_->pending(), pending + 1);
  // The status tick runs many times on the way to 300 s. Unless its reads are kept out, they would
  // bury the one entry that is waited for.
  ticking_ = true;
  scheduler_->advance(300s);
  ASSERT_TRUE(pump_until([&] { return calls_.size() == 1; }));
  ticking_ = false;
  EXPECT_EQ(calls_.take(), std::vector<std::string>{"refresh_spaces"});
  run(m.load_after_sign_in());
  // Still one timer more than before the first chain; a second one left running would refresh
  // twice in each period.
  EXPECT_EQ(scheduler_->pending(), pending + 1);
}

TEST_F(ChainTest, ANewAccountGetsOneFirstSpaceAndAFailedCreationFallsBack) {
  auto& m = chain_model();
  ASSERT_TRUE(prefs_.set_bool("onboarded", true).has_value());
  run(m.load_after_sign_in());
  // The first refresh finds no space, so one is created, and a second refresh fetches the list
  // with it in. The steps after that are the usual ones.
  EXPECT_EQ(calls_.take(),
            (std::vector<std::string>{"refresh_spaces", "create_space My Space", "refresh_spaces",
                                      "resume_uploads", "start_realtime", "sync_status",
                                      "notifications"}));
  EXPECT_EQ(domains(), std::vector<std::string>{"My Space Space My Space"});
  EXPECT_EQ(notifier_->authorization_requests, 1);

  spaces_.clear();
  create_ok_ = false;
  run(m.load_after_sign_in());
  // The refresh itself works but the creation fails, so the chain falls back to the stored list,
  // which is empty here, and leaves out resume_uploads just as it does offline. The "quota" text
  // isn't shown to the person.
  EXPECT_EQ(calls_.take(),
            (std::vector<std::string>{"refresh_spaces", "create_space My Space", "spaces",
                                      "start_realtime", "sync_status", "notifications"}));
  EXPECT_TRUE(m.spaces().empty());
  EXPECT_FALSE(m.last_error());
}

TEST_F(ChainTest, OnboardedClosesAnOpenWelcomeWindowThenAsksForNotices) {
  auto& m = chain_model();
  spaces_ = {space("a")};
  // Opened by hand, since a signed-in start opens no window and the chain needs one to close.
  m.open_onboarding();
  ASSERT_TRUE(prefs_.set_bool("onboarded", true).has_value());
  journal_->clear();
  run(m.load_after_sign_in());
  EXPECT_EQ(*journal_, (std::vector<std::string>{"index.sync", "windows.close onboarding"}));
  EXPECT_TRUE(m.windows().empty());
  EXPECT_EQ(windows_->current, ActivationPolicy::accessory);
  EXPECT_EQ(notifier_->authorization_requests, 1);
  // Not open: nothing to close.
  journal_->clear();
  run(m.load_after_sign_in());
  EXPECT_EQ(*journal_, std::vector<std::string>{"index.sync"});
  // The request goes out again on the second run, so it doesn't depend on there having been a
  // window to close.
  EXPECT_EQ(notifier_->authorization_requests, 2);
}

TEST_F(ChainTest, TwoOverlappingChainsOnAnEmptyAccountCreateOneSpace) {
  auto& m = chain_model();
  // While the gate is shut, create_space doesn't finish, so the second chain gets to its empty
  // list before there is a space to find.
  core().ops.create_space.gate().close();
  int done = 0;
  for (int i = 0; i < 2; ++i) {
    // The model and the counter are passed as arguments, not captured. A coroutine keeps its
    // parameters in its own frame, while captures live in the lambda object, which is gone at the
    // end of this statement, before the task runs to its end.
    spawn_main(*main_, [](AppModel& m, int& done) -> boost::asio::awaitable<void> {
      co_await m.load_after_sign_in();
      ++done;
    }(m, done));
  }
  // The second chain finds the list empty while the first creates (both
  // lists read before the creation, which writes it on the core's pool).
  std::vector<std::string> seen;
  ASSERT_TRUE(pump_until([&] {
    // take() empties the log at each poll, so the calls are gathered in `seen` and the count
    // covers the whole wait.
    for (auto& call : calls_.take()) seen.push_back(std::move(call));
    return std::ranges::count(seen, std::string("refresh_spaces")) == 2;
  }));
  // One more turn lets the second chain act on its empty list while the creation is still held.
  pump_until([] { return true; });
  core().ops.create_space.gate().open();
  ASSERT_TRUE(pump_until([&] { return done == 2; }));
  // Both chains saw an account without spaces, yet the core was asked once, and both came to their
  // end.
  EXPECT_EQ(core().ops.create_space.count(), 1u);
  EXPECT_EQ(m.spaces(), (std::vector<FfiSpace>{space("My Space")}));
}

TEST_F(ChainTest, CreateAndRenameSpaces) {
  auto& m = chain_model();
  std::vector<std::string> renames;
  core().ops.rename_space.handle(
      [&](const std::string& id, const std::string& name) -> CallResult<FfiSpace> {
        renames.push_back(id + "=" + name);
        return space(id);
      });
  // Blanks only: a rename does nothing, a creation sends the name as is.
  run(m.rename_space("a", " \t "));
  // An empty name is dropped before it reaches the core, unlike the name of two blanks that
  // follows, which is sent.
  run(m.create_space(""));
  EXPECT_EQ(core().ops.create_space.count(), 0u);
  run(m.create_space("  "));
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{"create_space   ", "refresh_spaces"}));
  // Id, blank and name in a row: the id is two blanks and the name is "Space " with two more,
  // hence three blanks on either side of the word.
  EXPECT_EQ(domains(), std::vector<std::string>{"   Space   "});
  run(m.rename_space("a", " Team "));
  // The blanks round the name reach the core as typed; the trimmed form matters just for deciding
  // whether there is a name at all.
  EXPECT_EQ(renames, std::vector<std::string>{"a= Team "});
  // A failure's message; a failing location update's too.
  create_ok_ = false;
  run(m.create_space("B"));
  EXPECT_EQ(m.last_error(), "quota");
  // The core accepts the rename that follows. What fails is the look at the file-manager locations
  // afterwards, and that error is shown as well.
  host_->fail_next(ostravane_platform::ManagerCallKind::get_domains,
                   ostravane_platform::ProviderError::cocoa(513));
  run(m.rename_space("a", "C"));
  EXPECT_EQ(m.last_error(), ostravane_platform::ProviderError::cocoa(513).describe());
}

TEST_F(ChainTest, ActiveNowPublishesOnlyAChangedList) {
  auto& m = chain_model();
  m.set_spaces({space("a"), space("b")});
  ostravane_ffi::FfiActiveFile file{"a", "n", "cut.mov", "Bob", true};
  core().ops.active_now.handle(
      [&](const std::string& id) -> CallResult<std::vector<ostravane_ffi::FfiActiveFile>> {
        // One space that fails must not keep back the files of the other, so the list still has
        // the entry from a.
        if (id == "b") return std::unexpected(failure("x"));
        return std::vector<ostravane_ffi::FfiActiveFile>{file};
      });
  QSignalSpy spy(&m, &AppModel::activeNowChanged);
  m.refresh_active_now();
  // The second call gets an equal list, and the count of 1 shows that it isn't announced again.
  m.refresh_active_now();
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(m.active_now(), std::vector<ostravane_ffi::FfiActiveFile>{file});
}

// ---- Sign-in, server, sign-out ----------------------------------------------------

TEST_F(ChainTest, SignInWithACode) {
  signed_in_ = false;
  // Without a session both steps fail and leave the error alone.
  EXPECT_FALSE(run(model().send_code("ada@example.com")));
  EXPECT_FALSE(run(model().sign_in("ada@example.com", "1", std::nullopt)));
  EXPECT_FALSE(model().sign_in_error());

  auto& m = chain_model(false);
  core().ops.login_start.answer(CallResult<void>(std::unexpected(failure("bad address"))));
  EXPECT_FALSE(run(m.send_code("x")));
  EXPECT_EQ(m.sign_in_error(), "bad address");
  // A step that succeeds also clears the error the failed one left, as the next line checks.
  EXPECT_TRUE(run(m.send_code("ada@example.com")));
  EXPECT_FALSE(m.sign_in_error());

  // A rejected code: no user, no chain.
  core().ops.login_verify.answer(
      CallResult<ostravane_ffi::FfiUser>(std::unexpected(failure("wrong code"))));
  EXPECT_FALSE(run(m.sign_in("ada@example.com", "000000", std::nullopt)));
  EXPECT_EQ(m.sign_in_error(), "wrong code");
  EXPECT_FALSE(m.user());
  // Accepted, but the store kept nothing.
  core().ops.login_verify.answer(CallResult<ostravane_ffi::FfiUser>(user_));
  EXPECT_FALSE(run(m.sign_in("ada@example.com", "424242", std::nullopt)));
  EXPECT_FALSE(m.user());
  EXPECT_EQ(calls_.take(), std::vector<std::string>{});

  // Success: the user first, then the whole chain, then true.
  core().ops.login_verify.handle([this](const std::string&, const std::string&,
                                        const std::optional<std::string>& name,
                                        const std::string&) -> CallResult<ostravane_ffi::FfiUser> {
    calls_.note("login_verify " + name.value_or("-"));
    // From here on current_user finds the person, which is what the attempt before lacked.
    signed_in_ = true;
    return user_;
  });
  // The signal is noted in the same log as the core's calls, so the comparison also shows that the
  // user is announced before the chain's first request.
  QObject::connect(&m, &AppModel::userChanged, [this] { calls_.note("userChanged"); });
  spaces_ = {space("a")};
  EXPECT_TRUE(run(m.sign_in("ada@example.com", "424242", "Ada")));
  EXPECT_EQ(calls_.take(),
            (std::vector<std::string>{"login_verify Ada", "userChanged", "refresh_spaces",
                                      "resume_uploads", "start_realtime", "sync_status",
                                      "notifications"}));
  EXPECT_EQ(m.user(), user_);
  EXPECT_FALSE(m.sign_in_error());
}

TEST_F(ChainTest, SignedOutClearsInOrderAndTwice) {
  auto& m = chain_model();
  ASSERT_TRUE(prefs_.set_bool("onboarded", true).has_value());
  spaces_ = {space("a")};
  run(m.load_after_sign_in());
  // Gives the sign-out a visible launcher to dismiss; without it the journal would have no panel
  // entry.
  m.show_search_panel();
  m.set_notifications({FfiNotification{}});
  const auto pending = scheduler_->pending();
  journal_->clear();
  QSignalSpy user(&m, &AppModel::userChanged), spaces(&m, &AppModel::spacesChanged);
  m.signed_out();
  // The welcome window opens before the two tasks run.
  EXPECT_EQ(*journal_, (std::vector<std::string>{"panel.dismiss", "windows.open onboarding"}));
  EXPECT_EQ(m.search_panel(), nullptr);
  // One timer fewer: the chain's periodic refresh ends with the session of the person, while the
  // timers from the start go on.
  EXPECT_EQ(scheduler_->pending(), pending - 1);
  EXPECT_FALSE(m.user());
  EXPECT_TRUE(m.spaces().empty());
  EXPECT_TRUE(m.notifications().empty());
  EXPECT_FALSE(m.sync_status());
  // The session object stays for the next sign-in; what goes is the user and the lists.
  EXPECT_NE(m.session(), nullptr);
  // Resetting the search index and removing the file-manager locations are the two tasks, and the
  // wait is over when both are done.
  ASSERT_TRUE(pump_until([&] { return index_->resets == 1 && domains().empty(); }));
  journal_->clear();
  m.signed_out();
  // The second call finds no user and no spaces to clear, so neither signal is repeated. The index
  // is reset again all the same.
  EXPECT_EQ(user.count(), 1);
  EXPECT_EQ(spaces.count(), 1);
  ASSERT_TRUE(pump_until([&] { return index_->resets == 2; }));
  EXPECT_EQ(*journal_, std::vector<std::string>{"index.reset"});
  // The welcome window is open already, so it is brought to the front. That is why the journal has
  // no second entry for opening it.
  EXPECT_EQ(windows_->fronted.back(), "onboarding");
}

}  // namespace
}  // namespace ostravane_app
