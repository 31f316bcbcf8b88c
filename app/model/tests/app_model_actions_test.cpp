// The model's browser sign-in, links and windows, notices, the session's
// events, preference actions and the uninstall, and the shelf's actions,
// over FakeCore, the manual scheduler and the recording seams.

#include "app_model_fixture.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_testing/loopback_cases.hpp"

namespace ostravane_app {
namespace {

using ostravane_ffi::FfiDesktopLogin;
using ostravane_ffi::FfiNode;
using ostravane_ffi::FfiUser;
using Phase = BrowserSignIn::Phase;

// Lets what is under way run for a while, for the checks that nothing more
// happens (each wanted outcome is waited for on its own).
void settle() {
  // The count passes 200 on the 201st check, which ends the wait. The manual scheduler's clock is
  // not advanced here, so a task asleep on it stays asleep, and only work that is ready to run
  // gets its turns.
  int turns = 0;
  pump_until([&] { return ++turns > 200; });
}

// ---- Browser sign-in ---------------------------------------------------------------

class BrowserSignInTest : public AppModelTest {
 protected:
  // Starts the model signed out and scripts the core's two sign-in calls. The handlers read page_,
  // expires_ms_ and answer_ at the moment of the call, so a test can change what the next start or
  // poll gets without installing a handler again.
  AppModel& signing_in() {
    auto& m = started(false);
    auto& c = core();
    c.ops.login_desktop_start.handle([this](const std::string&) -> CallResult<FfiDesktopLogin> {
      calls_.note("start");
      // The counter is raised first, so the first start hands out "h1" and a restart "h2". The
      // noted polls then tell which attempt they belong to.
      return FfiDesktopLogin{page_, "h" + std::to_string(++starts_), expires_ms_};
    });
    c.ops.login_desktop_poll.handle(
        [this](const std::string& handle) -> CallResult<std::optional<FfiUser>> {
          calls_.note("poll " + handle);
          return answer_;
        });
    // Taken once the model has started, so that sleeps it holds for other reasons are not counted
    // as poll loops in until_sleeping().
    idle_ = scheduler_->pending();
    // The second of sleep between the two notes opens a gap in which a test can look at the model
    // while the chain after sign-in is still running.
    m.hooks.post_sign_in = [this]() -> boost::asio::awaitable<void> {
      calls_.note("chain start");
      co_await scheduler_->sleep(1s);
      calls_.note("chain end");
    };
    return m;
  }
  // Runs a start to its end (the first poll included).
  void start(AppModel& m) {
    // Leaving idle can mean waiting or failed, and the caller must check which. The helper suits
    // only a start from idle: from an earlier failure the condition already holds and it would
    // return before the new attempt has got anywhere.
    m.start_browser_sign_in();
    ASSERT_TRUE(pump_until([&] { return m.browser_sign_in().phase != Phase::idle; }));
  }
  // Waits until `loops` poll loops sleep on the clock.
  void until_sleeping(std::size_t loops = 1) {
    // Call this before advancing the clock by a poll interval. A loop that has not gone to sleep
    // yet would begin its two seconds after the advance and miss it. The values printed on failure
    // tell a loop that ended from one that was never counted.
    ASSERT_TRUE(pump_until([&] { return scheduler_->pending() >= idle_ + loops; }))
        << scheduler_->pending() << " " << idle_ << " "
        << static_cast<int>(model().browser_sign_in().phase) << " "
        << model().browser_sign_in().detail;
  }
  std::size_t idle_ = 0;
  std::string page_ = "https://app.example.com/desktop/approve?h=1";
  std::int64_t expires_ms_ = now_ms_ + 60'000;
  int starts_ = 0;
  // Three answers are possible here: an empty optional while the page is not yet approved, a user
  // once it is, and an error for an attempt that failed. The default is the first.
  CallResult<std::optional<FfiUser>> answer_ = std::optional<FfiUser>();
};

TEST_F(BrowserSignInTest, PendingThenApprovedSignsInAfterTheChain) {
  auto& m = signing_in();
  std::vector<std::string> order;
  // Both signals write into one list, so that their order relative to each other can be checked as
  // well as their number.
  QObject::connect(&m, &AppModel::browserSignInChanged, [&] {
    order.push_back("state " + std::to_string(static_cast<int>(m.browser_sign_in().phase)));
  });
  QObject::connect(&m, &AppModel::userChanged, [&] { order.push_back("user"); });
  start(m);
  EXPECT_EQ(m.browser_sign_in(), (BrowserSignIn{Phase::waiting, page_}));
  EXPECT_EQ(workspace_->opened, std::vector<QUrl>{QUrl(QString::fromStdString(page_))});
  EXPECT_EQ(prefs_.string("webURL"), "https://app.example.com");
  // The first poll follows the start with no advance of the clock. Only the later ones wait for
  // the interval.
  ASSERT_TRUE(pump_until([&] { return calls_.size() == 2; }));
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{"start", "poll h1"}));
  // Not yet approved: the next poll two seconds later.
  until_sleeping();
  // One millisecond short of the interval nothing may be polled. The single millisecond added
  // below makes it 2000 and must wake the loop.
  scheduler_->advance(1999ms);
  settle();
  EXPECT_EQ(calls_.size(), 0u);
  // Both are needed: answer_ is what the poll returns, while signed_in_ makes the store hold the
  // user as well. With the first alone the sign-in fails, as AUserTheStoreDidNotKeepFails shows.
  answer_ = std::optional(user_);
  signed_in_ = true;
  scheduler_->advance(1ms);
  ASSERT_TRUE(pump_until([&] { return calls_.size() == 2; }));
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{"poll h1", "chain start"}));
  // Idle before the user; the chain still runs although the loop stopped.
  EXPECT_EQ(order, (std::vector<std::string>{"state 1", "state 0", "user"}));
  EXPECT_FALSE(m.browser_handle());
  scheduler_->advance(1s);
  ASSERT_TRUE(pump_until([&] { return calls_.size() == 1; }));
  EXPECT_EQ(calls_.take(), std::vector<std::string>{"chain end"});
  // Ten seconds would be five poll intervals, so a loop that had outlived the approval would show
  // up here.
  scheduler_->advance(10s);
  settle();
  EXPECT_EQ(calls_.size(), 0u);
}

// Calls the poll directly, with no start before it, to see when its answer comes. The user is
// taken on and the state is idle while the chain runs, but the caller hears true only when the
// chain has ended.
TEST_F(BrowserSignInTest, APollAnswersTrueOnlyAfterTheChain) {
  auto& m = signing_in();
  // Without a handle at all the poll answers at once.
  EXPECT_FALSE(run(m.poll_browser_sign_in(std::nullopt)));
  answer_ = std::optional(user_);
  signed_in_ = true;
  std::optional<bool> answered;
  // The model and the result are passed as parameters, not captured. The closure is a temporary
  // that is gone after this statement, while the coroutine's parameters live in its own frame
  // until it finishes, which is after the advance below.
  spawn_main(*main_, [](AppModel& m, std::optional<bool>& out) -> boost::asio::awaitable<void> {
    out = co_await m.poll_browser_sign_in("h9");
  }(m, answered));
  // The two calls are the poll of "h9" and the start of the chain, which now sleeps for its
  // second.
  ASSERT_TRUE(pump_until([&] { return calls_.size() == 2; }));
  EXPECT_FALSE(answered);
  EXPECT_EQ(m.browser_sign_in(), BrowserSignIn{});
  scheduler_->advance(1s);
  ASSERT_TRUE(pump_until([&] { return answered.has_value(); }));
  EXPECT_TRUE(*answered);
}

// The poll's user is not enough by itself: the model looks for the user in the store too. Here
// signed_in_ stays false, so the approval must end as a failure with no user and no handle,
// instead of a sign-in that has no session behind it.
TEST_F(BrowserSignInTest, AUserTheStoreDidNotKeepFails) {
  auto& m = signing_in();
  start(m);
  until_sleeping();
  answer_ = std::optional(user_);  // but current_user stays empty
  scheduler_->advance(2s);
  ASSERT_TRUE(pump_until([&] { return m.browser_sign_in().phase == Phase::failed; }));
  EXPECT_EQ(m.browser_sign_in().detail, "the session could not be stored");
  EXPECT_FALSE(m.user());
  EXPECT_FALSE(m.browser_handle());
}

// A restart does not remove the old loop's sleep from the clock. The old loop must find out when
// it wakes that its attempt has been replaced, and end without polling.
TEST_F(BrowserSignInTest, ARestartReplacesTheAttemptAndALinkPollsAtOnce) {
  auto& m = signing_in();
  start(m);
  ASSERT_TRUE(pump_until([&] { return calls_.size() == 2; }));
  calls_.take();
  until_sleeping();
  // Connected after the first start has reached waiting, so the list holds only what the restart
  // does to the state.
  std::vector<int> phases;
  QObject::connect(&m, &AppModel::browserSignInChanged,
                   [&] { phases.push_back(static_cast<int>(m.browser_sign_in().phase)); });
  m.start_browser_sign_in();
  ASSERT_TRUE(pump_until([&] { return calls_.size() == 2; }));
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{"start", "poll h2"}));
  EXPECT_EQ(phases, (std::vector<int>{0, 1}));  // idle, then waiting on the new page
  // The link's poll uses the stored handle, beside the loop's.
  m.handle(QUrl("ostravane://signed-in"), LinkOrigin::outside);
  // The clock has not moved since the link, so this poll can only be the link's own. It names h2,
  // the handle of the attempt that replaced the first.
  ASSERT_TRUE(pump_until([&] { return calls_.size() == 1; }));
  EXPECT_EQ(calls_.take(), std::vector<std::string>{"poll h2"});
  // Only the new loop polls on.
  until_sleeping(2);
  // Wakes both sleepers, the replaced loop and the new one.
  scheduler_->advance(2s);
  ASSERT_TRUE(pump_until([&] { return calls_.size() == 1; }));
  // The wait above ends at the first poll. These turns give the replaced loop its chance to add a
  // second one, which the exact list below would show.
  settle();
  EXPECT_EQ(calls_.take(), std::vector<std::string>{"poll h2"});
}

// A cancel ends only an attempt that is still waiting. A failure already shown keeps its text, so
// that the person can still read why the sign-in ended.
TEST_F(BrowserSignInTest, ExpiryAndFailureStayThroughACancel) {
  auto& m = signing_in();
  start(m);
  ASSERT_TRUE(pump_until([&] { return calls_.size() == 2; }));
  calls_.take();
  // The time that decides expiry is set by hand. The scheduler's advance below only wakes the
  // loop, which then compares the two.
  now_ms_ = expires_ms_;
  until_sleeping();
  scheduler_->advance(2s);
  ASSERT_TRUE(pump_until([&] { return m.browser_sign_in().phase == Phase::failed; }));
  EXPECT_EQ(m.browser_sign_in().detail, "The sign-in page expired. Start again.");
  // Expiry leaves the handle in place, unlike a poll the core answers with an error, which drops
  // it further down.
  EXPECT_TRUE(m.browser_handle());
  scheduler_->advance(10s);
  settle();
  // Nothing was polled after the expiry: the loop checks the time when it wakes and ends before
  // asking the core again.
  EXPECT_EQ(calls_.size(), 0u);
  m.cancel_browser_sign_in();
  EXPECT_EQ(m.browser_sign_in().detail, "The sign-in page expired. Start again.");
  // A used attempt fails with the core's text; a cancel keeps it too.
  now_ms_ = 0;
  // An error in place of an empty answer is final. The loop stops at the first one and shows the
  // core's text as it came.
  answer_ = std::unexpected(failure("That sign-in was already used."));
  m.start_browser_sign_in();
  // Waits for the text and not for the phase. The phase is still failed from the expiry, so a wait
  // on it would end before the new attempt had begun, and the start() helper cannot be used for
  // the same reason.
  ASSERT_TRUE(
      pump_until([&] { return m.browser_sign_in().detail == "That sign-in was already used."; }));
  EXPECT_EQ(m.browser_sign_in().phase, Phase::failed);
  EXPECT_FALSE(m.browser_handle());
  m.cancel_browser_sign_in();
  // With no attempt waiting there is no page to reopen, so neither the phase nor the list of
  // opened pages may change.
  m.reopen_browser_sign_in();
  EXPECT_EQ(m.browser_sign_in().phase, Phase::failed);
  EXPECT_EQ(workspace_->opened.size(), 2u);  // one per start, none for the reopen
}

TEST_F(BrowserSignInTest, OnlyASecurePageIsOpenedAndKept) {
  struct Row {
    std::string page;
    std::optional<std::string> web;  // none: refused
  };
  const std::vector<Row> rows = {
      {"https://app.example.com/approve", "https://app.example.com"},
      {"https://app.example.com:8443/approve", "https://app.example.com:8443"},
      {"http://127.0.0.1:3000/approve", "http://127.0.0.1:3000"},
      {"http://localhost/approve", "http://localhost"},
      {"http://app.example.com/approve", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"ostravane-evil://approve", std::nullopt},
      {"ht tp://%zz", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.page);
    // A new model for each row, so that a failed phase or a handle from the row before cannot
    // decide this one.
    model_.reset();
    auto& m = signing_in();
    // A known earlier address, set after the start. A refused page must leave exactly this value,
    // which shows that nothing was written before the page was checked.
    ASSERT_TRUE(prefs_.set_string("webURL", "https://before.example").has_value());
    workspace_->opened.clear();
    page_ = row.page;
    start(m);
    if (row.web) {
      EXPECT_EQ(m.browser_sign_in().phase, Phase::waiting);
      EXPECT_EQ(prefs_.string("webURL"), row.web);
      EXPECT_EQ(workspace_->opened.size(), 1u);
    } else {
      // A refused page ends the attempt altogether: there is a text to show, no handle is kept,
      // and so no poll goes out for a page that nobody saw.
      EXPECT_EQ(m.browser_sign_in().phase, Phase::failed);
      EXPECT_FALSE(m.browser_sign_in().detail.empty());
      EXPECT_EQ(prefs_.string("webURL"), "https://before.example");
      EXPECT_TRUE(workspace_->opened.empty());
      EXPECT_FALSE(m.browser_handle());
    }
  }
}

TEST(SignInPageTest, PlainHttpOnlyOnThisMachineByTheServerAddressRule) {
  for (const auto& c : ostravane_testing::kLoopbackCases) {
    // Strict parsing leaves a malformed address invalid. Qt's default mode would try to repair it,
    // and the rule would then be judging another address than the one in the table.
    const QUrl page(QString::fromUtf8(c.url), QUrl::StrictMode);
    EXPECT_EQ(acceptable_sign_in_page(page), c.this_machine) << c.url;
  }
}

// ---- Links and windows ------------------------------------------------------------------

class LinkTest : public AppModelTest {
 protected:
  // The id alone decides what the core answers: "broken" is an error, an id beginning with
  // "unknown" is not found, "f1" is the file clip.mov, and other ids give a name ending in ".txt".
  // Folders are "dir" and the ids that begin with "root-". The model knows one space, "sp".
  AppModel& linked(bool signed_in = true) {
    auto& m = started(signed_in);
    core().ops.item.handle([](const std::string& id) -> CallResult<std::optional<FfiNode>> {
      if (id == "broken") return std::unexpected(failure("db"));
      if (id.starts_with("unknown")) return std::optional<FfiNode>();
      FfiNode n;
      n.id = id;
      n.name = id == "f1" ? "clip.mov" : id + ".txt";
      n.is_dir = id == "dir" || id.starts_with("root-");
      return std::optional(n);
    });
    m.set_spaces({space("sp")});
    return m;
  }
  // Gives each window as its key and title in the order of opening, so that a table row can state
  // both as one string.
  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    for (const auto& [key, content] : windows_->opened) {
      out.push_back(key + " " + content.title.toStdString());
    }
    return out;
  }
};

TEST_F(LinkTest, RoutesEveryHost) {
  // An empty pane means that the pane is not checked for that row. The other lists are compared in
  // full, so an empty one demands that nothing was opened, built or called.
  struct Row {
    std::string link;
    LinkOrigin origin;
    std::vector<std::string> windows;  // opened, as "key title"
    std::vector<std::string> built;    // contents built
    std::optional<SettingsPane> pane;  // the pane afterwards
    std::vector<std::string> ask;      // the chat model's calls
  };
  using P = SettingsPane;
  // The origin matters for questions: in these rows one from the application also loads the models
  // and agents, while one from outside only starts a new chat and leaves the question as a draft.
  const auto O = LinkOrigin::outside;
  const auto A = LinkOrigin::app;
  // A node link's action picks the tab: versions 0, comments 1, actions 2, share 4, and 3 with no
  // action. A folder asked for its actions gets 3 as well, and its preview opens nothing. The id
  // "root" becomes "root-" and the space's id when the space is known, so sp gives "root-sp"; for
  // the unknown space "gone" it is looked up as it stands. A node the core cannot name still opens
  // its window, titled Ostravane and taken for a folder.
  const std::vector<Row> rows = {
      {"ostravane://signin", O, {"onboarding Welcome to Ostravane"}, {"welcome"}, {}, {}},
      {"ostravane://settings/members", O, {"settings Settings"}, {"settings"}, P::team, {}},
      {"ostravane://settings/devices", O, {"settings Settings"}, {"settings"}, P::account, {}},
      {"ostravane://settings/apps", O, {"settings Settings"}, {"settings"}, P::account, {}},
      {"ostravane://settings/forks", O, {"settings Settings"}, {"settings"}, P::spaces, {}},
      {"ostravane://settings/clipboard", O, {"settings Settings"}, {"settings"}, P::search, {}},
      {"ostravane://settings/automations",
       O,
       {"settings Settings"},
       {"settings"},
       P::workspace,
       {}},
      {"ostravane://settings/cache", O, {"settings Settings"}, {"settings"}, P::cache, {}},
      {"ostravane://settings/billing", O, {"settings Settings"}, {"settings"}, P::general, {}},
      {"ostravane://settings", O, {"settings Settings"}, {"settings"}, P::general, {}},
      {"ostravane://settings/", O, {"settings Settings"}, {"settings"}, P::general, {}},
      // The last non-empty path component names the pane.
      {"ostravane://settings/members/", O, {"settings Settings"}, {"settings"}, P::team, {}},
      {"ostravane://settings/cache//", O, {"settings Settings"}, {"settings"}, P::cache, {}},
      {"ostravane://settings/general/members", O, {"settings Settings"}, {"settings"}, P::team, {}},
      // Only the application's own links are routed, whatever their host.
      {"javascript://settings/members", O, {}, {}, P::general, {}},
      {"file://settings/members", O, {}, {}, P::general, {}},
      {"https://signin", O, {}, {}, {}, {}},
      {"http://ask?q=Why", A, {}, {}, {}, {}},
      {"ostravane-evil://settings/cache", O, {}, {}, P::general, {}},
      {"//settings/cache", O, {}, {}, P::general, {}},
      {"ftp://node/sp/f1?action=versions", O, {}, {}, {}, {}},
      {"ostravane://ask?q=%20What%20changed%3F%20",
       A,
       {"ask Ask Ostravane"},
       {"ask"},
       {},
       {"ask.new_chat", "ask.models_loaded", "ask.refresh_available", "ask.refresh_agents",
        "ask.draft What changed?"}},
      {"ostravane://ask?q=What%20changed%3F",
       O,
       {"ask Ask Ostravane"},
       {"ask"},
       {},
       {"ask.new_chat", "ask.draft What changed?"}},
      {"ostravane://ask?q=%20%20", A, {"ask Ask Ostravane"}, {"ask"}, {}, {}},
      {"ostravane://ask", O, {"ask Ask Ostravane"}, {"ask"}, {}, {}},
      {"ostravane://node/sp/f1?action=versions",
       O,
       {"info-f1 clip.mov"},
       {"info sp f1 clip.mov tab=0 folder=0"},
       {},
       {}},
      {"ostravane://node/sp/f1?action=comments",
       O,
       {"info-f1 clip.mov"},
       {"info sp f1 clip.mov tab=1 folder=0"},
       {},
       {}},
      {"ostravane://node/sp/f1?action=actions",
       O,
       {"info-f1 clip.mov"},
       {"info sp f1 clip.mov tab=2 folder=0"},
       {},
       {}},
      {"ostravane://node/sp/dir?action=actions",
       O,
       {"info-dir dir.txt"},
       {"info sp dir dir.txt tab=3 folder=1"},
       {},
       {}},
      {"ostravane://node/sp/f1",
       O,
       {"info-f1 clip.mov"},
       {"info sp f1 clip.mov tab=3 folder=0"},
       {},
       {}},
      {"ostravane://node/sp/f1?action=share",
       O,
       {"info-f1 clip.mov"},
       {"info sp f1 clip.mov tab=4 folder=0"},
       {},
       {}},
      {"ostravane://node/sp/f1?action=preview",
       O,
       {"preview-f1 clip.mov"},
       {"preview sp f1 clip.mov"},
       {},
       {}},
      {"ostravane://node/sp/dir?action=preview", O, {}, {}, {}, {}},
      {"ostravane://node/sp/f1?action=offline",
       O,
       {"offline-f1 Make “clip.mov” Available Offline"},
       {"offline sp f1 clip.mov"},
       {},
       {}},
      {"ostravane://node/sp/root",
       O,
       {"info-root-sp root-sp.txt"},
       {"info sp root-sp root-sp.txt tab=3 folder=1"},
       {},
       {}},
      {"ostravane://node/gone/root",
       O,
       {"info-root root.txt"},
       {"info gone root root.txt tab=3 folder=0"},
       {},
       {}},
      {"ostravane://node/sp/unknown1",
       O,
       {"info-unknown1 Ostravane"},
       {"info sp unknown1 Ostravane tab=3 folder=1"},
       {},
       {}},
      {"ostravane://node/sp/broken",
       O,
       {"info-broken Ostravane"},
       {"info sp broken Ostravane tab=3 folder=1"},
       {},
       {}},
      {"ostravane://node/sp", O, {}, {}, {}, {}},
      {"ostravane://node/sp/f1?action=dance", O, {}, {}, {}, {}},
      {"ostravane://elsewhere/sp/f1", O, {}, {}, {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.link);
    // The old model goes before the recorders are replaced, and linked() then builds one on the
    // new recorders. Windows and built contents are thus counted per row.
    model_.reset();
    windows_ = std::make_shared<RecordingAppWindows>(journal_);
    contents_->built.clear();
    ask_ = std::make_shared<RecordingAskModel>(journal_);
    auto& m = linked();
    m.handle(QUrl(QString::fromStdString(row.link)), row.origin);
    // Several rows expect that nothing happens, which cannot be waited for. The same fixed number
    // of turns therefore serves for every row.
    settle();
    EXPECT_EQ(opened(), row.windows);
    EXPECT_EQ(contents_->built, row.built);
    if (row.pane) {
      EXPECT_EQ(m.settings_pane(), *row.pane);
    }
    // The journal is shared with the other recorders, so only the chat model's entries are
    // compared, in the order they were made.
    std::vector<std::string> ask_calls;
    for (const auto& j : *journal_) {
      if (j.starts_with("ask.")) ask_calls.push_back(j);
    }
    EXPECT_EQ(ask_calls, row.ask);
  }
}

TEST_F(LinkTest, ALinkOfAnotherSchemeIsRefusedWithALogLine) {
  auto& m = linked();
  ::testing::internal::CaptureStderr();
  m.handle(QUrl("javascript://settings/members"), LinkOrigin::outside);
  // Capturing ends before any turns are given, so the line must be written inside handle() itself
  // and not by a task it starts.
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("refused (scheme \"javascript\")"), std::string::npos) << log;
  settle();
  EXPECT_TRUE(opened().empty());
  EXPECT_EQ(m.settings_pane(), SettingsPane::general);
}

TEST_F(LinkTest, AnAvailableSourceGetsTheQuestionAndNoSessionOpensNoFile) {
  auto& m = linked();
  // With a source available and loaded the question is sent at once. In the rows of
  // RoutesEveryHost, where neither is set, it stays a draft.
  ask_->available = true;
  ask_->loaded = true;
  m.handle(QUrl("ostravane://ask?q=Why"), LinkOrigin::app);
  // The emptiness is checked first because back() on an empty vector is undefined. Looking at the
  // last entry also means that the sending comes after the preparing steps.
  ASSERT_TRUE(pump_until([&] { return !journal_->empty() && journal_->back() == "ask.send Why"; }));
  // Signed out there is a session but no one in it; with no session at all
  // a node link is ignored.
  model_.reset();
  windows_ = std::make_shared<RecordingAppWindows>(journal_);
  // The next core cannot be made, so start() leaves the model running without a session, which is
  // a different state from being signed out.
  maker_.fail_next(failure("no core"));
  model().start();
  ASSERT_EQ(model().session(), nullptr);
  // Counted after the start, so that a window the start itself may open does not disturb the
  // comparison.
  const auto before = windows_->opened.size();
  model().handle(QUrl("ostravane://node/sp/f1"), LinkOrigin::outside);
  EXPECT_EQ(windows_->opened.size(), before);
}

TEST_F(LinkTest, OneWindowPerKeyAndThePolicyFollows) {
  auto& m = linked();
  // Forgets the policies set while the model started. What follows is the work of these windows
  // alone.
  windows_->policies.clear();
  m.handle(QUrl("ostravane://node/sp/f1?action=versions"), LinkOrigin::app);
  // The key is made from the node and not from the tab, so the second link finds the window of the
  // first. Its content is replaced, with tab 4 in place of 0, and no second window opens.
  m.handle(QUrl("ostravane://node/sp/f1?action=share"), LinkOrigin::app);
  EXPECT_EQ(windows_->open_keys, std::vector<std::string>{"info-f1"});
  ASSERT_EQ(windows_->replaced.size(), 1u);
  EXPECT_EQ(windows_->replaced[0].first, "info-f1");
  EXPECT_EQ(contents_->built.back(), "info sp f1 clip.mov tab=4 folder=0");
  m.handle(QUrl("ostravane://node/sp/other"), LinkOrigin::app);
  EXPECT_EQ(windows_->open_keys, (std::vector<std::string>{"info-f1", "info-other"}));
  // Two windows but one change of policy: it is set when the first window opens and not repeated
  // for the next.
  EXPECT_EQ(windows_->policies, std::vector<ActivationPolicy>{ActivationPolicy::regular});
  windows_->close("info-f1");
  windows_->close("info-other");
  // Only when the last window has closed does the application go back to accessory, and that may
  // come some turns after the close.
  ASSERT_TRUE(pump_until([&] { return windows_->current == ActivationPolicy::accessory; }));
  EXPECT_EQ(windows_->policies, (std::vector<ActivationPolicy>{ActivationPolicy::regular,
                                                               ActivationPolicy::accessory}));
}

TEST_F(LinkTest, TheSizeRuleAndPlacement) {
  struct Row {
    QSize fitting, size, minimum;
    QSize own = {};  // the content's own smallest size
  };
  // The fitting height decides. Below 120 it is not believed: {300, 100} becomes the default 460
  // by 520 with a minimum of 360 by 280, and {600, 119} keeps its larger width but takes the
  // default height. From 120 on the fitting size stands, and no minimum is added beyond the
  // content's own. A QSize left empty is -1 by -1, so it falls under the first case.
  const std::vector<Row> rows = {
      {{300, 100}, {460, 520}, {360, 280}},
      {{600, 119}, {600, 520}, {600, 280}},
      {{300, 120}, {300, 120}, {}},
      {{700, 400}, {700, 400}, {}},
      // The file window: no fitting size, its own 560 by 420 kept.
      {{}, {560, 520}, {560, 420}, {560, 420}},
      {{700, 400}, {700, 400}, {560, 420}, {560, 420}},
  };
  auto& m = linked();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    WindowContent content;
    content.size = rows[i].fitting;
    content.minimum = rows[i].own;
    m.show_window("info-" + std::to_string(i), content, false);
    const auto& c = windows_->opened.back().second;
    EXPECT_EQ(c.size, rows[i].size) << i;
    EXPECT_EQ(c.minimum, rows[i].minimum) << i;
  }
  // Nothing saved: centred on the main screen's middle.
  m.open_settings(SettingsPane::about);
  // The frame's middle is at x = 270 + 450 = 720 and y = 86 + 380 = 466, the centre of the test's
  // main screen.
  EXPECT_EQ(windows_->opened.back().second.frame, QRect(270, 86, 900, 760));
  EXPECT_EQ(windows_->opened.back().second.minimum, QSize(820, 600));
  // A frame saved on a screen that is gone opens centred; one on a screen
  // opens where it was.
  windows_->frames["settings"] = QRect(3000, 100, 900, 760);
  windows_->close("settings");
  // The model must have let go of the old window first. While the key is still held, an open
  // replaces that window's content and places nothing anew, so the saved frame would never be
  // read.
  ASSERT_TRUE(pump_until([&] { return !m.windows().contains("settings"); }));
  // Opened without a pane, the settings keep the one shown last, which is still about.
  m.open_settings(std::nullopt);
  EXPECT_EQ(m.settings_pane(), SettingsPane::about);
  EXPECT_EQ(windows_->opened.back().second.frame, QRect(270, 86, 900, 760));
  windows_->frames["settings"] = QRect(40, 60, 900, 760);
  windows_->close("settings");
  ASSERT_TRUE(pump_until([&] { return !m.windows().contains("settings"); }));
  m.open_settings(std::nullopt);
  EXPECT_EQ(windows_->opened.back().second.frame, QRect(40, 60, 900, 760));
}

// The welcome window is where a waiting sign-in is shown, so closing it ends the attempt: the
// handle goes too, and a later link finds nothing to poll with.
TEST_F(LinkTest, ClosingTheWelcomeWindowCancelsAWaitingSignIn) {
  auto& m = linked(false);
  core().ops.login_desktop_start.handle([this](const std::string&) -> CallResult<FfiDesktopLogin> {
    return FfiDesktopLogin{"https://app.example.com/a", "h", now_ms_ + 60'000};
  });
  m.open_onboarding();
  m.start_browser_sign_in();
  ASSERT_TRUE(pump_until([&] { return m.browser_sign_in().phase == Phase::waiting; }));
  windows_->close("onboarding");
  // Checked with no turns in between, so the cancel has to happen during the close itself.
  EXPECT_EQ(m.browser_sign_in(), BrowserSignIn{});
  EXPECT_FALSE(m.browser_handle());
}

// ---- Notices ----------------------------------------------------------------------------

TEST_F(LinkTest, TheConflictNoticeAndItsAnswers) {
  auto& m = linked();
  ostravane_ffi::FfiSupersede s;
  s.space_id = "sp";
  s.node_id = "f1";
  s.name = "clip.mov";
  s.your_version_id = "v-mine";
  s.new_version_id = "v-new";
  s.by.display_name = "Bob";
  m.content_superseded(s);
  // Reported twice on purpose. The notice takes its id from the new version, so the same event
  // gives an equal notice under the same id.
  m.content_superseded(s);
  ASSERT_EQ(notifier_->added.size(), 2u);
  const auto& n = notifier_->added.front();
  EXPECT_EQ(n, notifier_->added.back());  // the same id: the second replaces the first
  EXPECT_EQ(n.id, "v-new");
  EXPECT_EQ(n.title, "clip.mov");
  EXPECT_EQ(n.body, "Bob saved over your version. Yours is kept in the history.");
  EXPECT_EQ(n.category, "superseded");
  // All that an answer needs travels with the notice: the space and the saved-over version for a
  // restore, the node for a reveal, and a link for the plain click. The answers below are given
  // from this data alone.
  EXPECT_EQ(n.user_info,
            (ostravane_platform::UserInfo{{"space", "sp"},
                                          {"node", "f1"},
                                          {"yours", "v-mine"},
                                          {"link", "ostravane://node/sp/f1?action=versions"}}));
  ASSERT_EQ(notifier_->categories.size(), 1u);
  EXPECT_EQ(notifier_->categories[0].actions,
            (std::vector<ostravane_platform::NotificationAction>{
                {"restore-mine", "Restore My Version"}, {"reveal", "Show in Finder"}}));
  EXPECT_TRUE(notifier_->will_present(n));

  std::vector<std::string> restored;
  // The version decides the outcome: "v-bad" fails with "gone", others succeed. Each request is
  // noted before that, so a failed one is recorded too.
  core().ops.restore_version.handle(
      [&](const std::string& space,
          const std::string& version) -> CallResult<ostravane_ffi::FfiVersion> {
        restored.push_back(space + " " + version);
        if (version == "v-bad") return std::unexpected(failure("gone"));
        return ostravane_ffi::FfiVersion{};
      });
  const auto respond = [&](std::string action, ostravane_platform::UserInfo info) {
    notifier_->did_receive({"v-new", std::move(action), std::move(info)});
  };
  // A click opens the file on its versions tab; restore without its
  // version falls through to the same.
  respond("default", n.user_info);
  auto incomplete = n.user_info;
  incomplete.erase("yours");
  // Closed and waited for, so that the window seen next can only come from the answer that
  // follows.
  windows_->close("info-f1");
  ASSERT_TRUE(pump_until([&] { return m.windows().empty(); }));
  respond("restore-mine", incomplete);
  EXPECT_EQ(windows_->open_keys, std::vector<std::string>{"info-f1"});
  EXPECT_EQ(contents_->built.back(), "info sp f1 clip.mov tab=0 folder=0");
  // Nothing to go on: nothing happens.
  respond("restore-mine", {{"space", "sp"}, {"link", "not a link"}});
  // Reveal: a space not on this machine says so.
  respond("reveal", {{"space", "elsewhere"}, {"node", "f1"}});
  EXPECT_EQ(m.last_error(), "That space isn't on this Mac any more.");
  // Restore sends the saved-over version and signals the space.
  m.set_spaces({});
  // The space comes through a refresh this time, and not through set_spaces, because the refresh
  // also gives it the domain that a signal needs.
  spaces_ = {space("sp")};
  run(m.refresh_spaces());
  // The refresh may have signalled already. With the record cleared, the signal waited for below
  // can only be the restore's.
  host_->clear_record();
  respond("restore-mine", n.user_info);
  ASSERT_TRUE(pump_until([&] {
    return std::ranges::any_of(host_->manager_calls(), [](const auto& c) {
      return c.kind == ostravane_platform::ManagerCallKind::signal_enumerator && c.domain == "sp";
    });
  }));
  EXPECT_EQ(restored, std::vector<std::string>{"sp v-mine"});
  // A restore that the core refuses shows its error and stops. It does not go on to open the file,
  // as the unchanged list of windows shows.
  respond("restore-mine", {{"space", "sp"}, {"yours", "v-bad"}});
  ASSERT_TRUE(pump_until([&] { return m.last_error() == "gone"; }));
  EXPECT_EQ(windows_->open_keys, std::vector<std::string>{"info-f1"});
}

// The restore has its space and version but no session to send it through, so the notice's link is
// followed instead. The link names the settings because a node link is itself ignored without a
// session, and the test would then see nothing.
TEST_F(LinkTest, RestoreWithoutASessionOpensTheFile) {
  maker_.fail_next(failure("no core"));
  model().start();
  ASSERT_EQ(model().session(), nullptr);
  windows_->open_keys.clear();
  notifier_->did_receive(
      {"v",
       "restore-mine",
       {{"space", "sp"}, {"yours", "v1"}, {"link", "ostravane://settings/about"}}});
  EXPECT_EQ(windows_->open_keys, std::vector<std::string>{"settings"});
}

// ---- The session's events -----------------------------------------------------------------

class EventTest : public AppModelTest {
 protected:
  // Brings a signed-in model with the spaces a and b to rest, then empties the records of signals,
  // calls and the journal. What a test finds afterwards was caused by its own events.
  AppModel& observed() {
    auto& m = started(true);
    spaces_ = {space("a"), space("b")};
    run(m.refresh_spaces());
    core().ops.active_now.handle(
        [this](const std::string& space) -> CallResult<std::vector<ostravane_ffi::FfiActiveFile>> {
          calls_.note("active_now " + space);
          return std::vector<ostravane_ffi::FfiActiveFile>{};
        });
    settle();
    host_->clear_record();
    calls_.take();
    journal_->clear();
    return m;
  }
  // The receiver that was handed to the most recently made core. Calling it directly plays the
  // core raising an event.
  ostravane_ffi::FfiDelegate& delegate() { return *maker_.made().back().delegate; }
  // Counts only signals for the given space's domain, since the record also holds the host's other
  // calls.
  int signal_count(const std::string& space) const {
    return static_cast<int>(std::ranges::count_if(host_->manager_calls(), [&](const auto& c) {
      return c.kind == ostravane_platform::ManagerCallKind::signal_enumerator && c.domain == space;
    }));
  }
};

TEST_F(EventTest, PresenceIsCoalescedPerSpace) {
  auto& m = observed();
  // The sleeps that exist before any event. Each open presence window adds one to this number.
  const auto waits = scheduler_->pending();
  for (int i = 0; i < 10; ++i) delegate().presence_changed("a", "n" + std::to_string(i));
  delegate().presence_changed("b", "n");
  // Eleven events leave two sleeps, one for each space: the ten for a share the window that the
  // first of them opened.
  ASSERT_TRUE(pump_until([&] { return scheduler_->pending() == waits + 2; }));
  EXPECT_EQ(m.presence_signal_pending(), (std::set<std::string>{"a", "b"}));
  settle();
  EXPECT_EQ(signal_count("a"), 0);
  EXPECT_EQ(calls_.size(), 0u);
  // A space change signals at once, the pending presence notwithstanding.
  delegate().space_changed("a");
  ASSERT_TRUE(pump_until([&] { return signal_count("a") == 1; }));
  // Ends both windows. Space a now has two signals, one from the space change and one from its
  // window, and b has one.
  scheduler_->advance(500ms);
  ASSERT_TRUE(pump_until([&] { return signal_count("a") == 2 && signal_count("b") == 1; }));
  EXPECT_TRUE(m.presence_signal_pending().empty());
  settle();
  // The space change asks for no active files, as EachEventRefreshesInItsOrder shows. The two
  // calls for a come from the two windows: the refresh at the end of b's window asks about a as
  // well.
  auto calls = calls_.take();
  EXPECT_EQ(std::ranges::count(calls, std::string("active_now a")), 2);  // one refresh per space
  // A later event opens a new window.
  delegate().presence_changed("a", "n");
  // One more sleep than at rest: the earlier window was really closed and did not stay behind to
  // swallow this event.
  ASSERT_TRUE(pump_until([&] { return scheduler_->pending() == waits + 1; }));
  EXPECT_EQ(m.presence_signal_pending(), std::set<std::string>{"a"});
  scheduler_->advance(500ms);
  ASSERT_TRUE(pump_until([&] { return signal_count("a") == 3; }));
}

// Each list is taken and compared in full before the next event, so a late call from one event
// would appear in the list of the next and fail there.
TEST_F(EventTest, EachEventRefreshesInItsOrder) {
  observed();
  delegate().space_changed("b");
  ASSERT_TRUE(pump_until([&] { return calls_.size() == 2; }));
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{"notifications", "recent_activity 20"}));
  EXPECT_EQ(*journal_, std::vector<std::string>{"index.sync"});
  journal_->clear();
  delegate().spaces_changed();
  // The index sync is the last step of this event, so once it is in the journal the calls before
  // it can be compared without further waiting.
  ASSERT_TRUE(pump_until([&] { return !journal_->empty(); }));
  EXPECT_EQ(calls_.take(), (std::vector<std::string>{"refresh_spaces", "notifications"}));
  EXPECT_EQ(*journal_, std::vector<std::string>{"index.sync"});
  ostravane_ffi::FfiSupersede s;
  s.new_version_id = "v";
  delegate().content_superseded(s);
  ASSERT_TRUE(pump_until([&] { return calls_.size() == 1; }));
  EXPECT_EQ(calls_.take(), std::vector<std::string>{"notifications"});
  EXPECT_EQ(notifier_->added.size(), 1u);
  delegate().transfer_progress("n", 1, 2);
  // Progress of a transfer must start no refresh. There is no outcome to wait for, so some turns
  // are given and the record must stay empty.
  settle();
  EXPECT_EQ(calls_.size(), 0u);
}

TEST_F(EventTest, AShelfChangeReloadsOnlyTheShownShelf) {
  struct Row {
    std::vector<std::string> spaces;
    std::optional<std::string> chosen;
    std::string event;
    bool reloads;
  };
  // The shown shelf is the chosen space while the model has it, and otherwise the first one. With
  // a and b in the list, "gone" therefore shows a, and an event for a reloads. With no spaces no
  // shelf is shown, and no event reloads.
  const std::vector<Row> rows = {
      {{"a", "b"}, std::nullopt, "a", true}, {{"a", "b"}, std::nullopt, "b", false},
      {{"a", "b"}, "b", "b", true},          {{"a", "b"}, "b", "a", false},
      {{"a", "b"}, "gone", "a", true},       {{}, std::nullopt, "a", false},
  };
  auto& m = observed();
  for (const auto& row : rows) {
    std::vector<FfiSpace> list;
    for (const auto& id : row.spaces) list.push_back(space(id));
    m.set_spaces(list);
    ASSERT_TRUE(row.chosen ? prefs_.set_string("shelfSpace", *row.chosen).has_value()
                           : prefs_.remove("shelfSpace").has_value());
    // The chosen space as creation read it: a fresh choice through the model.
    m.set_shelf_space_id(row.chosen);
    // The choice's own reload first.
    if (!list.empty()) {
      ASSERT_TRUE(pump_until([&] { return calls_.size() == 1; }));
    }
    // Takes away the reload that the choice itself caused, which would otherwise be mistaken for
    // the event's.
    calls_.take();
    delegate().shelf_changed(row.event);
    if (row.reloads) {
      ASSERT_TRUE(pump_until([&] { return calls_.size() == 1; })) << row.event;
    }
    // Runs after an expected reload too, so that a second one for the same event would be seen in
    // the exact comparison.
    settle();
    EXPECT_EQ(calls_.take(), row.reloads ? std::vector<std::string>{"shelf " + row.event}
                                         : std::vector<std::string>{})
        << row.event;
  }
}

// ---- Preferences and uninstall ------------------------------------------------------------

class PrefsTest : public AppModelTest {};

TEST_F(PrefsTest, ShortcutAndPresenceSharing) {
  auto& m = started(true);
  QSignalSpy changed(&m, &AppModel::preferencesChanged);
  m.set_search_shortcut(HotKeyChoice::off);
  EXPECT_EQ(prefs_.string("searchShortcut"), "off");
  EXPECT_EQ(hot_key_.current, std::nullopt);
  EXPECT_FALSE(m.last_error());
  // The system now refuses the key. The choice is stored all the same and an error is shown, so
  // the preference tells what was wanted and not what is in force.
  hot_key_.refuse = true;
  m.set_search_shortcut(HotKeyChoice::shift_command_space);
  EXPECT_EQ(prefs_.string("searchShortcut"), "shiftCommandSpace");
  EXPECT_TRUE(m.last_error().has_value());
  std::vector<bool> shared;
  core().ops.set_share_presence.handle([&](const bool& on) -> CallResult<void> {
    shared.push_back(on);
    return std::unexpected(failure("refused"));
  });
  m.set_share_presence(false);
  EXPECT_EQ(shared, std::vector<bool>{false});
  // Two shortcut changes and one of presence sharing. The refused shortcut and the refused sharing
  // count as well, since the views must be drawn again after a failure too.
  EXPECT_EQ(changed.count(), 3);
}

TEST_F(PrefsTest, PresenceSharingWithoutASessionOnlyRefreshesTheViews) {
  // Without a core there is nobody to tell of the change. The views are still refreshed once, and
  // asking for the change must not cause a core to be made.
  maker_.fail_next(failure("no core"));
  auto& m = started(false);
  ASSERT_FALSE(m.session());
  QSignalSpy changed(&m, &AppModel::preferencesChanged);
  m.set_share_presence(true);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_FALSE(maker_.core());
}

TEST_F(PrefsTest, TheUninstallRemovesOnlyTheApplicationsOwnAndQuits) {
  namespace fs = std::filesystem;
  const fs::path home = xdg_.root() / "home";
  // The core's folder lies one level below the application's. The uninstall has to remove the
  // outer one, which also holds the secrets folder made below.
  data_directory_ = xdg_.data() / "Ostravane" / "core";
  install_directory_ = home / "Applications" / "Ostravane";
  fs::create_directories(data_directory_ / "cache");
  fs::create_directories(install_directory_);
  std::ofstream(data_directory_ / "cache" / "chunk") << "x";
  // Session files of two servers, kept when no keyring answers.
  fs::create_directories(xdg_.data() / "Ostravane" / "secrets");
  std::ofstream(xdg_.data() / "Ostravane" / "secrets" / "one") << "tokens";
  std::ofstream(xdg_.data() / "Ostravane" / "secrets" / "two") << "tokens";
  // The sessions of two servers in the store, and another service's item.
  const auto session_of = [](std::string server, std::optional<std::string> group) {
    // Service and account are the same for each session, while group and server vary. Both
    // sessions have to go whatever those two are, and the foreign item, which differs in service,
    // has to stay.
    return ostravane_platform::SecretQuery{std::string(ostravane_kit::kTokenService),
                                           std::string(ostravane_kit::kTokenAccount),
                                           std::move(group), std::move(server)};
  };
  const ostravane_platform::SecretQuery foreign{"other.Service", "session", std::nullopt,
                                                "https://one.example"};
  ASSERT_EQ(secrets_->add(session_of("https://one.example", std::nullopt), "a", true), 0);
  ASSERT_EQ(secrets_->add(session_of("https://two.example", "group.ostravane"), "b", true), 0);
  ASSERT_EQ(secrets_->add(foreign, "kept", true), 0);
  // A link inside the data folder: removed, what it names kept.
  const fs::path outside = xdg_.root() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "mine";
  fs::create_directory_symlink(outside, data_directory_ / "link");
  // Window frames are kept in a second preferences file. It is given a value here so that the file
  // exists and its removal can be seen.
  ASSERT_TRUE(standard_prefs_.set_string("windowFrame.OstravaneAsk", "1,2,3,4").has_value());
  auto& m = started(true);
  core().ops.logout.handle([this] { calls_.note("logout"); });
  spaces_ = {space("a")};
  run(m.refresh_spaces());
  // This and the next check make sure that there is something to remove. Without them the checks
  // after the uninstall could pass on things that never existed.
  ASSERT_EQ(domains().size(), 1u);
  ASSERT_TRUE(fs::exists(prefs_.suite().file()));
  journal_->clear();
  calls_.take();
  // Every step that can fail does; the rest still run.
  host_->fail_next(ostravane_platform::ManagerCallKind::remove_all_domains,
                   ostravane_platform::ProviderError::posix(EIO));
  workspace_->trash_fails = true;
  run(m.reset_and_quit());
  // The three steps are recorded in this order although the removal of the domains was made to
  // fail.
  EXPECT_EQ(*journal_,
            (std::vector<std::string>{"cli.uninstall", "index.reset", "login.unregister"}));
  EXPECT_EQ(calls_.take(), std::vector<std::string>{"logout"});
  EXPECT_FALSE(fs::exists(xdg_.data() / "Ostravane"));
  EXPECT_EQ(secrets_->items().size(), 1u);
  EXPECT_TRUE(secrets_->items().contains(foreign));
  // The link was removed as a link, without going through it. Following it would have emptied a
  // folder that is not the application's.
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_FALSE(fs::exists(prefs_.suite().file()));
  EXPECT_FALSE(fs::exists(standard_prefs_.suite().file()));
  // The attempt is recorded even though the move to the trash fails.
  EXPECT_EQ(workspace_->trashed, std::vector<fs::path>{install_directory_});
  EXPECT_TRUE(fs::exists(home));
  // Waited for separately, since the quit may come some turns after reset_and_quit() has finished.
  ASSERT_TRUE(pump_until([&] { return workspace_->terminations == 1; }));

  // Again, signed out and with every step working: no logout, the
  // domains gone, and a new start finds nothing stored.
  model_.reset();
  // Signed out there is no session to end at the server, so this second run must not call logout.
  signed_in_ = false;
  auto& again = started(false);
  core().ops.logout.handle([this] { calls_.note("logout"); });
  workspace_->trash_fails = false;
  run(again.reset_and_quit());
  EXPECT_EQ(calls_.take(), std::vector<std::string>{});
  // The first run's removal of the domains had failed. They are gone only now, so the step can be
  // repeated after a failure.
  EXPECT_TRUE(domains().empty());
  ASSERT_TRUE(pump_until([&] { return workspace_->terminations == 2; }));
  model_.reset();
  // The model is only made here and not started, so nothing has yet had a reason to write
  // preferences again.
  auto& fresh = model();
  EXPECT_FALSE(prefs_.string("searchShortcut"));
  EXPECT_FALSE(prefs_.string("launchAtLogin"));
  EXPECT_FALSE(fresh.user());
  EXPECT_TRUE(domains().empty());
}

// A session store that can do nothing.
class RefusingSecretStore final : public ostravane_platform::SecretStore {
 public:
  // One status for each operation: copy wraps it as an error, the others return it directly. No
  // call touches a stored item, so whatever a test put elsewhere stays as it was.
  static constexpr auto kRefused = ostravane_platform::secret_status::kNotAvailable;
  std::string_view backend() const override { return "refusing"; }
  std::expected<std::string, ostravane_platform::SecretStatus> copy(
      const ostravane_platform::SecretQuery&) override {
    return std::unexpected(kRefused);
  }
  ostravane_platform::SecretStatus update(const ostravane_platform::SecretQuery&,
                                          std::string_view) override {
    return kRefused;
  }
  ostravane_platform::SecretStatus add(const ostravane_platform::SecretQuery&, std::string_view,
                                       bool) override {
    return kRefused;
  }
  ostravane_platform::SecretStatus remove(const ostravane_platform::SecretQuery&) override {
    return kRefused;
  }
  ostravane_platform::SecretStatus remove_all(std::string_view, std::string_view) override {
    return kRefused;
  }
};

// Each step failing in turn leaves every other one to run, and the
// application quits; an installation outside the home (a system one) is
// left where it is.
TEST_F(PrefsTest, EachFailingStepOfTheUninstallLeavesTheRestToRun) {
  namespace fs = std::filesystem;
  const fs::path home = xdg_.root() / "home";
  // The action in `fail` breaks one step. It runs before the model is made, which the session
  // store's row needs: the model has to be given the refusing store from its beginning.
  struct Row {
    std::string fails;
    std::function<void()> fail;
    fs::path install;
  };
  const fs::path own = home / "Applications" / "Ostravane";
  const std::vector<Row> rows = {
      {"the domains",
       [this] {
         host_->fail_next(ostravane_platform::ManagerCallKind::remove_all_domains,
                          ostravane_platform::ProviderError::posix(EIO));
       },
       own},
      {"the login item", [this] { login_item_->refuse_unregister = true; }, own},
      {"the session store", [this] { session_store_ = std::make_shared<RefusingSecretStore>(); },
       own},
      {"the trash", [this] { workspace_->trash_fails = true; }, own},
      {"nothing, a system install", [] {}, xdg_.root() / "opt" / "Ostravane"},
  };
  int quits = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fails);
    model_.reset();
    // Undoes the row before. The domains need no undoing, because fail_next is used up by the one
    // removal it makes fail.
    session_store_ = secrets_;
    login_item_->refuse_unregister = false;
    workspace_->trash_fails = false;
    workspace_->trashed.clear();
    data_directory_ = xdg_.data() / "Ostravane" / "core";
    install_directory_ = row.install;
    fs::create_directories(data_directory_);
    fs::create_directories(install_directory_);
    // Added to secrets_ itself and not through session_store_, so it is there even in the row
    // where the model gets the refusing store.
    ASSERT_EQ(secrets_->add(
                  {std::string(ostravane_kit::kTokenService),
                   std::string(ostravane_kit::kTokenAccount), std::nullopt, "https://one.example"},
                  "tokens", true),
              0);
    row.fail();
    auto& m = started(true);
    core().ops.logout.handle([this] { calls_.note("logout"); });
    ASSERT_TRUE(prefs_.set_string("searchShortcut", "off").has_value());
    journal_->clear();

    run(m.reset_and_quit());
    EXPECT_EQ(*journal_,
              (std::vector<std::string>{"cli.uninstall", "index.reset", "login.unregister"}));
    EXPECT_EQ(calls_.take(), std::vector<std::string>{"logout"});
    // The stored session is gone exactly when the model was working on the real store. With the
    // refusing one it remains, and the uninstall goes on regardless.
    EXPECT_EQ(secrets_->items().empty(), session_store_ == secrets_);
    // Clears what the refusing row leaves behind, so that each row adds its session to an empty
    // store.
    secrets_->remove_all(ostravane_kit::kTokenService, ostravane_kit::kTokenAccount);
    EXPECT_FALSE(fs::exists(xdg_.data() / "Ostravane"));
    EXPECT_FALSE(fs::exists(prefs_.suite().file()));
    // Only an installation inside the home goes to the trash. The row with the failing trash
    // expects the folder too, since the attempt is what is recorded.
    EXPECT_EQ(workspace_->trashed,
              row.install == own ? std::vector<fs::path>{own} : std::vector<fs::path>{});
    EXPECT_TRUE(fs::exists(row.install.parent_path()));
    ++quits;
    // The workspace recorder outlives the rows, so its count grows by one each time and is
    // compared with the running total.
    ASSERT_TRUE(pump_until([&] { return workspace_->terminations == quits; }));
  }
}

TEST(UninstallGuardTest, OnlyTheApplicationsOwnFolders) {
  namespace fs = std::filesystem;
  ostravane_testing::XdgHome xdg;
  const fs::path home = xdg.root() / "home";
  struct Row {
    fs::path path;
    bool removable;
  };
  // A folder is refused unless both its place and its name fit. The name alone is not enough:
  // "core" directly under the root and a relative "Ostravane" are refused, while "core" inside the
  // data folder's Ostravane is removable. `home / ""` is the home with a trailing slash and "/.."
  // is the root again, so another spelling must not get either of them through.
  const std::vector<Row> rows = {
      {"", false},
      {"/", false},
      {"/..", false},
      {home, false},
      {home / "", false},
      {home / "Documents", false},
      {xdg.root() / "core", false},
      {"Ostravane", false},
      {xdg.data() / "Ostravane", true},
      {xdg.data() / "Ostravane" / "core", true},
      {home / "Applications" / "Ostravane", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(uninstall_may_remove(row.path, home), row.removable) << row.path;
  }
}

// ---- Shelf ------------------------------------------------------------------------------------

class ShelfTest : public AppModelTest {
 protected:
  // Signed in with the spaces a and b and with a shelf whose calls are noted. No choice is made
  // here, so a, the first, is the shown shelf unless a test chooses.
  AppModel& shelved() {
    auto& m = started(true);
    m.set_spaces({space("a"), space("b")});
    auto& c = core();
    c.ops.shelf_add_file.handle(
        [this](const std::string& space, const std::string& path) -> CallResult<FfiShelfItem> {
          // Only the last part of the path is noted. A file whose name equals failing_ is refused,
          // but it has been noted by then, so a test sees how far an upload got.
          const auto name = std::filesystem::path(path).filename().string();
          calls_.note("file " + space + " " + name);
          if (name == failing_) return std::unexpected(failure("upload refused"));
          return FfiShelfItem{};
        });
    c.ops.shelf_add_text.handle(
        [this](const std::string& space, const std::string& text) -> CallResult<FfiShelfItem> {
          calls_.note("text " + space + " [" + text + "]");
          return FfiShelfItem{};
        });
    c.ops.shelf_remove.handle(
        [this](const std::string& space, const std::string& id) -> CallResult<void> {
          calls_.note("remove " + space + " " + id);
          if (id == "stuck") return std::unexpected(failure("not yours"));
          return {};
        });
    calls_.take();
    return m;
  }
  // Waits for a task that ends with a reload (or, with `error`, the line).
  std::vector<std::string> until_done(AppModel& m, bool error = false) {
    // Calls are moved into seen_ on each turn, and the last of them tells whether the reload has
    // come. This is an EXPECT because the function returns a value, which a googletest ASSERT does
    // not allow.
    EXPECT_TRUE(pump_until([&] {
      auto now = calls_.take();
      seen_.insert(seen_.end(), now.begin(), now.end());
      return error ? m.last_error().has_value()
                   : !seen_.empty() && seen_.back().starts_with("shelf ");
    }));
    // Collects calls that come after the awaited one, so that a second reload or a file sent too
    // late does not go unnoticed.
    settle();
    auto rest = calls_.take();
    seen_.insert(seen_.end(), rest.begin(), rest.end());
    // Hands the list over and leaves seen_ empty. Otherwise the next use would find the old reload
    // and return at once.
    return std::exchange(seen_, {});
  }
  std::string failing_;
  std::vector<std::string> seen_;
};

TEST_F(ShelfTest, AddsFilesThenTheNoteThenReloadsOnce) {
  auto& m = shelved();
  ASSERT_TRUE(prefs_.set_string("shelfSpace", "b").has_value());
  // The choice loads shelf b by itself. That reload is taken by the next line, so that the one
  // counted later belongs to the adding.
  m.set_shelf_space_id("b");
  until_done(m);
  const auto folder = xdg_.root() / "folder";
  std::filesystem::create_directories(folder);
  // Two of the four paths are folders: one exists, the other is told only by its trailing slash.
  // They are passed over and the files after them still go. The note loses the blanks at its ends
  // but keeps the two spaces inside.
  m.add_to_shelf({"/tmp/x/a.txt", folder, "/tmp/x/dir/", "/tmp/x/b.txt"}, "  two  words \n");
  EXPECT_EQ(until_done(m), (std::vector<std::string>{"file b a.txt", "file b b.txt",
                                                     "text b [two  words]", "shelf b"}));
  // The line about the folders is still there after the other files, the note and the reload have
  // succeeded.
  EXPECT_EQ(m.last_error(),
            "Folders can't go on the shelf from here. Put the folder in the space, then use Copy "
            "Share Link or drop its files.");
  // A note of blanks sends nothing but still reloads.
  m.add_to_shelf({}, " \t\n ");
  EXPECT_EQ(until_done(m), std::vector<std::string>{"shelf b"});
}

TEST_F(ShelfTest, AFailingFileStopsTheRest) {
  auto& m = shelved();
  failing_ = "2.mov";
  m.add_to_shelf({"/tmp/1.mov", "/tmp/2.mov", "/tmp/3.mov"}, "note");
  // The refused file ends the whole task. The third file is not sent, nor is the note, and the
  // shelf is not reloaded.
  EXPECT_EQ(until_done(m, true), (std::vector<std::string>{"file a 1.mov", "file a 2.mov"}));
  EXPECT_EQ(m.last_error(), "upload refused");
  // Without spaces nothing is added.
  m.set_spaces({});
  EXPECT_EQ(m.current_shelf_space_id(), std::nullopt);
  // There is no shelf to add to, so the core must not be called at all, not even for the note.
  m.add_to_shelf({"/tmp/1.mov"}, "note");
  settle();
  EXPECT_EQ(calls_.take(), std::vector<std::string>{});
}

// The model gone while a shelf call is out: the core still answers, and
// nothing after that await runs (no next file, no note, no reload, no error
// line on a model that is gone).
TEST_F(ShelfTest, TheModelGoneMidCallRunsNothingAfterTheCall) {
  struct Row {
    const char* name;
    bool remove;
    std::string item;  // removed, or the file refused when adding
    std::vector<std::string> core_saw;
  };
  const Row rows[] = {
      {"adding, answered", false, "", {"file a 1.mov"}},
      {"adding, refused", false, "1.mov", {"file a 1.mov"}},
      {"removing, answered", true, "it", {"remove a it"}},
      {"removing, refused", true, "stuck", {"remove a stuck"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    model_.reset();
    auto& m = shelved();
    auto core = maker_.core();  // kept past the model, to answer
    // The gate holds the core's answer back until it is opened. The handler of the operation under
    // test is the only one held.
    auto& gate = row.remove ? core->ops.shelf_remove.gate() : core->ops.shelf_add_file.gate();
    gate.close();
    if (row.remove) {
      FfiShelfItem item;
      item.space_id = "a";
      item.id = row.item;
      m.remove_from_shelf(item);
    } else {
      // An empty name matches no file, so in the first row the upload succeeds, and in the second
      // the file itself is the one refused.
      failing_ = row.item;
      m.add_to_shelf({"/tmp/1.mov", "/tmp/2.mov"}, "note");
    }
    // The model may go only once the call has reached the core. Taken away earlier, the call might
    // never be made, and the row would prove nothing about what follows it.
    ASSERT_TRUE(pump_until([&] { return gate.waiting() == 1; }));
    model_.reset();
    gate.open();
    // The core answers on its pool; then the main thread has its turns.
    ASSERT_TRUE(pump_until([&] { return calls_.size() >= row.core_saw.size(); }));
    // After an answer the model would go on to 2.mov, the note and the reload. These turns give
    // such a continuation time to run, and the exact list below shows that none did.
    settle();
    EXPECT_EQ(calls_.take(), row.core_saw);
  }
}

TEST_F(ShelfTest, RemovesFromTheItemsOwnSpace) {
  auto& m = shelved();
  FfiShelfItem item;
  item.id = "i1";
  item.space_id = "b";
  // The item lies in b while a is on show. The removal goes to the item's own space, and the
  // reload afterwards is for the shown one.
  m.remove_from_shelf(item);
  EXPECT_EQ(until_done(m), (std::vector<std::string>{"remove b i1", "shelf a"}));
  item.id = "stuck";
  m.remove_from_shelf(item);
  // A refused removal only shows the error. The shelf has not changed, so it is not loaded again.
  EXPECT_EQ(until_done(m, true), std::vector<std::string>{"remove b stuck"});
  EXPECT_EQ(m.last_error(), "not yours");
}

TEST_F(ShelfTest, OpensOnlyWebAndMailLinksAndCopiesTheRest) {
  // With nothing in `copied` the clipboard must still hold what was there before the call, which
  // is different from an empty string, where it has been overwritten.
  struct Row {
    std::string kind;
    std::optional<std::string> text;
    bool opens;
    std::optional<std::string> copied;
  };
  // Only http, https and mailto open. Another address with a scheme is copied as text and never
  // handed to the system, the application's own links included. A missing text differs by kind: a
  // link does nothing, while a text copies an empty string.
  const std::vector<Row> rows = {
      {"link", "https://example.com/a?b=c", true, std::nullopt},
      {"link", "http://example.com/", true, std::nullopt},
      {"link", "mailto:ada@example.com", true, std::nullopt},
      {"link", "file:///etc/passwd", false, "file:///etc/passwd"},
      {"link", "javascript:alert(1)", false, "javascript:alert(1)"},
      {"link", "ostravane://settings/advanced", false, "ostravane://settings/advanced"},
      // A link that is no URL with a scheme does nothing, and so does a web
      // or mail address without its host or recipient.
      {"link", "not a link at all", false, std::nullopt},
      {"link", "example.com/a", false, std::nullopt},
      {"link", "", false, std::nullopt},
      {"link", std::nullopt, false, std::nullopt},
      {"link", "https://", false, std::nullopt},
      {"link", "mailto:", false, std::nullopt},
      {"link", "ftp://files.example.com/a", false, "ftp://files.example.com/a"},
      {"text", "a note", false, "a note"},
      {"text", std::nullopt, false, ""},
  };
  auto& m = shelved();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text.value_or("(none)"));
    workspace_->opened.clear();
    // A known content beforehand, so that an untouched clipboard can be told from one that was
    // written to.
    pasteboard_->set_text("before");
    FfiShelfItem item;
    item.kind = row.kind;
    item.text = row.text;
    m.open_shelf_item(item);
    EXPECT_EQ(workspace_->opened.size(), row.opens ? 1u : 0u);
    EXPECT_EQ(pasteboard_->text(), row.copied.value_or("before"));
  }
  // A file is revealed in its space.
  FfiShelfItem file;
  // The space is not among the model's, so there is nowhere to reveal the file and the same line
  // appears as for a notice's reveal.
  file.kind = "file";
  file.space_id = "gone";
  file.node_id = "n";
  m.open_shelf_item(file);
  EXPECT_EQ(m.last_error(), "That space isn't on this Mac any more.");
}

}  // namespace
}  // namespace ostravane_app
