// The file window's tab models over FakeCore: the AI actions and the
// following of their runs, the AI information tab, the share links and
// the link form.

#include <QSignalSpy>
#include <deque>
#include <map>
#include <mutex>

#include "files_test_support.hpp"
#include "ostravane_app_files/actions_model.hpp"
#include "ostravane_app_files/ai_info_model.hpp"
#include "ostravane_app_files/file_info_model.hpp"
#include "ostravane_app_files/share_models.hpp"
#include "ostravane_platform/date_text.hpp"

namespace ostravane_app {
namespace {

using ostravane_ffi::FfiAction;
using ostravane_ffi::FfiRun;

// `needs` is filled in whether or not the action is available, so a row with empty `needs` shows
// that the model dropped the text, not that the test data lacked it.
FfiAction action(std::string name, bool available = true) {
  FfiAction a;
  a.name = name;
  a.title = "Title of " + name;
  a.description = "What " + name + " does";
  a.available = available;
  a.needs = "An API key for " + name;
  return a;
}

// `finished` follows from `state`, so the two can't disagree. The status for a running state with
// progress is the fixed text "Running, 40%", whatever number is passed, so a test that checks it
// should pass 0.4. Any state not named here, such as "queued", reads "Waiting to start".
FfiRun run_state(std::string id, std::string state, std::optional<float> progress = std::nullopt) {
  FfiRun r;
  r.id = std::move(id);
  r.state = state;
  r.finished = state == "done" || state == "failed" || state == "canceled";
  r.progress = progress;
  r.status = state == "running"    ? (progress ? "Running, 40%" : "Running")
             : state == "failed"   ? "Failed: no reason given"
             : state == "done"     ? "Done"
             : state == "canceled" ? "Canceled"
                                   : "Waiting to start";
  return r;
}

// ---- AI actions -------------------------------------------------------------

class ActionsTest : public FilesTest {
 protected:
  // The handlers capture `this` and read the fixture's fields at the time of the call, so a test
  // can set `actions_` or `node_failure_` after construction, as long as it does so before the
  // model asks.
  ActionsTest() {
    core_->ops.item.handle(
        [this](const std::string&) -> CallResult<std::optional<ostravane_ffi::FfiNode>> {
          if (node_failure_) return std::unexpected(failure("database is locked"));
          return file_node();
        });
    core_->ops.actions_for.handle([this](const std::string&, const std::optional<std::string>&)
                                      -> CallResult<std::vector<FfiAction>> { return actions_; });
    // Each action's run starts queued; its polls answer the script of that
    // action, the last answer repeating.
    core_->ops.run_action.handle([](const std::string&, const std::string&, const std::string& name,
                                    const std::optional<std::string>&) -> CallResult<FfiRun> {
      // The id "run-" plus the action's name is the key under which `script()` and `polls()` look
      // the run up again. Changing it here means changing it there.
      return run_state("run-" + name, "queued");
    });
    core_->ops.get_run.handle(
        [this](const std::string&, const std::string& id) -> CallResult<FfiRun> {
          std::lock_guard lock(mu_);
          // The time is recorded before the script is looked at, so polls that are answered with
          // an error are counted too.
          polls_[id].push_back(clock_ms_.load());
          auto& script = scripts_[id];
          // A run without a script stays "running" with no progress and never ends. The tests
          // about poll intervals and the one-day limit rely on this.
          if (script.empty()) return run_state(id, "running");
          auto next = script.front();
          // The last answer stays in the deque. With two answers, the first poll takes one off and
          // each later poll gets the second.
          if (script.size() > 1) script.pop_front();
          return next;
        });
  }

  // Creates the model, makes it appear and waits for its first change. The spy is connected before
  // `appear()` so that the change can't slip past it. The check is an EXPECT because ASSERT macros
  // need a function that returns void.
  std::unique_ptr<ActionsModel> shown_model() {
    auto m = std::make_unique<ActionsModel>(services(), "sp", "f1");
    QSignalSpy loaded(m.get(), &ActionsModel::changed);
    m->appear();
    EXPECT_TRUE(pump_until([&] { return loaded.count() > 0; }));
    return m;
  }
  // Replaces whatever script the action had, under the lock, so it can also be called while a run
  // is already being followed.
  void script(const std::string& action, std::vector<CallResult<FfiRun>> answers) {
    std::lock_guard lock(mu_);
    scripts_["run-" + action] = {answers.begin(), answers.end()};
  }
  // Returns a copy made under the lock, so the caller can compare it while further polls come in.
  // An action that was not polled gives an empty list.
  std::vector<long long> polls(const std::string& action) {
    std::lock_guard lock(mu_);
    return polls_["run-" + action];
  }
  // Starts a run and waits until its first wait is scheduled.
  void start(ActionsModel& m, const std::string& action, std::size_t timers = 1) {
    m.run(QString::fromStdString(action));
    ASSERT_TRUE(pump_until([&] { return m.runs().contains(action); }));
    ASSERT_TRUE(pump_until([&] { return scheduler_->pending() == timers; }));
  }
  // One second on: `answers` polls come back, and `timers` waits are
  // pending afterwards.
  void tick(ActionsModel& m, std::size_t timers, int answers = 1) {
    QSignalSpy answered(&m, &ActionsModel::changed);
    scheduler_->advance(1s);
    clock_ms_ = scheduler_->now().count();
    ASSERT_TRUE(
        pump_until([&] { return answered.count() >= answers && scheduler_->pending() == timers; }));
  }
  // The name must be among the rows, as the result of the search is dereferenced directly. The
  // reference points into `rows`, so the caller has to keep that vector in a variable while using
  // it.
  static const ActionRow& row(const std::vector<ActionRow>& rows, const std::string& name) {
    return *std::ranges::find(rows, name, &ActionRow::name);
  }

  std::vector<FfiAction> actions_;
  bool node_failure_ = false;
  // Guards `scripts_` and `polls_`, which the `get_run` handler shares with the helpers called
  // from the test body.
  std::mutex mu_;
  // Keyed by run id ("run-transcribe"), not by action name.
  std::map<std::string, std::deque<CallResult<FfiRun>>> scripts_;
  // The fake clock's milliseconds at each poll, in the order the polls came, by run id.
  std::map<std::string, std::vector<long long>> polls_;
};

TEST_F(ActionsTest, AFileTypeNoActionTakesShowsTheEmptyTextAndTheCaption) {
  // `actions_` is left empty here, so the core answers successfully with an empty list. That is
  // what separates the empty text from an error.
  auto m = shown_model();
  EXPECT_TRUE(m->show_empty());
  EXPECT_EQ(m->empty_text(), "No actions take this kind of file.");
  EXPECT_EQ(m->caption(),
            "Results appear under AI Info, or as new files next to this one. Running the same "
            "action again on the same bytes answers at once.");
  EXPECT_EQ(m->section_title(), "Run on this file");
  // The node's MIME type chose the actions.
  const auto asked = core_->ops.actions_for.calls();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::tuple(std::string("sp"), std::optional<std::string>("video/mp4")));
}

TEST_F(ActionsTest, NeedsShowOnlyForAnUnavailableActionWhoseRunIsDisabled) {
  // An action may come without a description. The row must then carry an empty string and not some
  // substitute.
  auto bare = action("convert");
  bare.description.clear();
  // All three actions have a `needs` text, but the last one alone is unavailable, so its row alone
  // may show it.
  actions_ = {action("transcribe"), bare, action("tag", false)};
  auto m = shown_model();
  EXPECT_FALSE(m->show_empty());
  const auto rows = m->rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].title, "Title of transcribe");
  EXPECT_EQ(rows[0].description, "What transcribe does");
  EXPECT_EQ(rows[0].needs, "");
  EXPECT_TRUE(rows[0].can_run);
  EXPECT_EQ(rows[1].description, "");
  EXPECT_EQ(rows[2].needs, "An API key for tag");
  EXPECT_FALSE(rows[2].can_run);
  EXPECT_FALSE(rows[2].has_run);
}

TEST_F(ActionsTest, ARunShowsEachStateOnItsOwnRowBesideAnother) {
  actions_ = {action("transcribe"), action("tag")};
  // The two scripts are worked through side by side, one answer per second. Second 1: transcribe
  // at 0.4, tag running. Second 2: transcribe running without progress, tag done. Second 3:
  // transcribe failed, with tag no longer polled.
  script("transcribe",
         {run_state("run-transcribe", "running", 0.4f), run_state("run-transcribe", "running"),
          run_state("run-transcribe", "failed")});
  script("tag", {run_state("run-tag", "running"), run_state("run-tag", "done")});
  auto m = shown_model();
  start(*m, "transcribe");
  // Queued: a spinner, Run disabled until the run ends.
  auto rows = m->rows();
  EXPECT_EQ(row(rows, "transcribe").status, "Waiting to start");
  EXPECT_EQ(row(rows, "transcribe").indicator, ActionRow::Indicator::spinner);
  EXPECT_FALSE(row(rows, "transcribe").can_run);
  // Two waits are now pending, one per run. Following the second run must not replace the first.
  start(*m, "tag", 2);

  tick(*m, 2, 2);
  rows = m->rows();
  EXPECT_EQ(row(rows, "transcribe").indicator, ActionRow::Indicator::bar);
  // The progress began as a float, and 0.4f widened to double differs from the double 0.4 by more
  // than this comparison allows, so the expected value has to be written as a float as well.
  EXPECT_DOUBLE_EQ(row(rows, "transcribe").progress, 0.4f);
  EXPECT_EQ(row(rows, "transcribe").status, "Running, 40%");
  EXPECT_EQ(row(rows, "tag").indicator, ActionRow::Indicator::spinner);
  EXPECT_EQ(row(rows, "tag").status, "Running");

  tick(*m, 1, 2);  // the tag run is done
  rows = m->rows();
  // The second answer has no progress, so the row goes back from a bar to a spinner and doesn't
  // hold on to the old 0.4.
  EXPECT_EQ(row(rows, "transcribe").indicator, ActionRow::Indicator::spinner);
  EXPECT_EQ(row(rows, "tag").status, "Done");
  EXPECT_EQ(row(rows, "tag").indicator, ActionRow::Indicator::none);
  EXPECT_TRUE(row(rows, "tag").can_run);
  EXPECT_FALSE(row(rows, "tag").failed);

  tick(*m, 0);  // the transcription failed
  rows = m->rows();
  EXPECT_EQ(row(rows, "transcribe").status, "Failed: no reason given");
  EXPECT_TRUE(row(rows, "transcribe").failed);
  EXPECT_EQ(row(rows, "transcribe").indicator, ActionRow::Indicator::none);
  EXPECT_TRUE(row(rows, "transcribe").can_run);
  // Three ticks passed, yet tag has two polls: a run that ended is not asked about again.
  EXPECT_EQ(polls("transcribe").size(), 3u);
  EXPECT_EQ(polls("tag").size(), 2u);
  // Only the run that ended "done" signalled.
  EXPECT_EQ(signals_of("sp"), 1);
}

TEST_F(ActionsTest, OnlyARunThatEndsDoneSignalsTheSpace) {
  for (const std::string end : {"done", "failed", "canceled"}) {
    SCOPED_TRACE(end);
    // The rounds share one host, and "done" comes first. Without clearing its record, that round's
    // signal would still be counted in the "failed" and "canceled" rounds, which expect 0.
    host_->clear_record();
    actions_ = {action("transcribe")};
    script("transcribe", {run_state("run-transcribe", end)});
    auto m = shown_model();
    start(*m, "transcribe");
    tick(*m, 0);
    EXPECT_EQ(m->runs().at("transcribe").state, end);
    EXPECT_EQ(signals_of("sp"), end == "done" ? 1 : 0);
  }
}

TEST_F(ActionsTest, AFailedNodeLookupShowsTheErrorAndNotTheEmptyText) {
  node_failure_ = true;
  auto m = shown_model();
  EXPECT_EQ(m->error(), "database is locked");
  EXPECT_FALSE(m->show_empty());
  // The actions are chosen by the node's MIME type, so without a node there is nothing to ask for.
  // The model stops at the failed lookup.
  EXPECT_EQ(core_->ops.actions_for.count(), 0u);
}

TEST_F(ActionsTest, AFailedPollShowsItsErrorAndTheFollowingGoesOnToTheSignal) {
  actions_ = {action("transcribe")};
  script("transcribe",
         {std::unexpected(failure("server unavailable")), run_state("run-transcribe", "done")});
  auto m = shown_model();
  start(*m, "transcribe");
  // One wait is still pending after the failed poll: an error in a poll counts as a missed answer,
  // not as the end of the run.
  tick(*m, 1);
  EXPECT_EQ(m->error(), "server unavailable");
  // The last known state stays, and since "queued" is not an end, the action can't be started a
  // second time while the following goes on.
  EXPECT_EQ(m->runs().at("transcribe").state, "queued");
  EXPECT_FALSE(m->rows()[0].can_run);
  tick(*m, 0);
  EXPECT_EQ(m->runs().at("transcribe").state, "done");
  EXPECT_TRUE(m->rows()[0].can_run);
  EXPECT_EQ(signals_of("sp"), 1);
}

TEST_F(ActionsTest, OnceTheWindowIsGoneTheIntervalDoublesUpToThirtySecondsAndDoneStillSignals) {
  actions_ = {action("transcribe")};
  auto m = shown_model();
  start(*m, "transcribe");
  step(1s);  // shown: every second
  // Destroys the model while its run is still being followed. The polls listed below go on without
  // it, so the following must not depend on the model being alive.
  m.reset();
  for (int s = 0; s < 100; ++s) step(1s);
  // The wait pending when the model went was still the one-second one, which gives the poll at
  // 2000. After that the gaps are 2, 4, 8 and 16 s, then 30 s where doubling would give 32, and 30
  // s again.
  EXPECT_EQ(polls("transcribe"),
            (std::vector<long long>{1000, 2000, 4000, 8000, 16000, 32000, 62000, 92000}));
  script("transcribe", {run_state("run-transcribe", "done")});
  // The steps above ended at 101 s and the next poll is due at 122 s, so 30 s more is enough to
  // reach it and fetch the new answer.
  scheduler_->advance(30s);
  EXPECT_TRUE(pump_until([&] { return signals_of("sp") == 1; }));
  EXPECT_EQ(scheduler_->pending(), 0u);
}

TEST_F(ActionsTest, AViewShownAgainPollsEverySecondAgain) {
  actions_ = {action("transcribe")};
  auto m = shown_model();
  start(*m, "transcribe");
  m->disappear();
  for (int s = 0; s < 7; ++s) step(1s);  // polls at 1, 3, 7
  // Appearing again doesn't cut short the wait already running. The poll at 7 s had asked for 8 s,
  // so the next one comes at 15 s, and the one-second interval starts from there.
  m->appear();
  for (int s = 0; s < 10; ++s) step(1s);  // 15 (the wait already asked for), then each second
  EXPECT_EQ(polls("transcribe"), (std::vector<long long>{1000, 3000, 7000, 15000, 16000, 17000}));
}

TEST_F(ActionsTest, FollowingStopsAfterADayWithoutAnEnd) {
  actions_ = {action("transcribe")};
  auto m = shown_model();
  start(*m, "transcribe");
  m.reset();
  // Every advance wakes the one wait (30 s at most) and makes one poll.
  constexpr long long kDay = 24LL * 3600 * 1000;
  // Each pass makes exactly one poll even while the waits are still short, because the next wait
  // is scheduled only after the answer to the poll is in, and by then the clock has already moved
  // its full 30 s.
  for (;;) {
    const auto before = polls("transcribe").size();
    scheduler_->advance(30s);
    clock_ms_ = scheduler_->now().count();
    ASSERT_TRUE(pump_until([&] { return polls("transcribe").size() == before + 1; }));
    // Leaves the loop before the check for a pending wait, since the last poll of the day must not
    // schedule another. At 86,370,000 ms the sum equals the day and the loop goes on; at
    // 86,400,000 ms it is past it.
    if (polls("transcribe").back() + 30000 > kDay) break;
    ASSERT_TRUE(pump_until([&] { return scheduler_->pending() == 1; }));
  }
  // That no wait is scheduled can't be waited for, so the event loop gets a few turns in which a
  // late one could still show up.
  for (int i = 0; i < 5; ++i) pump_until([] { return true; });
  EXPECT_EQ(scheduler_->pending(), 0u);
  const auto made = polls("transcribe").size();
  scheduler_->advance(1h);
  for (int i = 0; i < 5; ++i) pump_until([] { return true; });
  EXPECT_EQ(polls("transcribe").size(), made);
  // A day holds 2,880 steps of 30 s. The bound sits a little below that, and catches a following
  // that gives up much too early.
  EXPECT_GT(made, 2800u);
  // Giving up is not an end of the run, so the space gets no signal.
  EXPECT_EQ(signals_of("sp"), 0);
}

// ---- AI information -----------------------------------------------------------

class AIInfoTest : public FilesTest {
 protected:
  // The item and sidecar handlers answer from fields that a test may change between loads. The
  // versions are fixed: two of them, newest first, with v3 as the head.
  AIInfoTest() {
    core_->ops.item.handle(
        [this](const std::string&) -> CallResult<std::optional<ostravane_ffi::FfiNode>> {
          return node_;
        });
    core_->ops.sidecars.handle(
        [this](const std::string&,
               const std::string&) -> CallResult<std::vector<ostravane_ffi::FfiSidecar>> {
          if (sidecars_fail_) return std::unexpected(failure("offline"));
          return sidecars_;
        });
    core_->ops.versions.handle(
        [](const std::string&,
           const std::string&) -> CallResult<std::vector<ostravane_ffi::FfiVersion>> {
          ostravane_ffi::FfiVersion head, older;
          head.id = "v3";
          head.seq = 3;
          older.id = "v2";
          older.seq = 2;
          return std::vector{head, older};
        });
  }
  // The default JSON has a single key, which is why a card built from it has one field, labelled
  // "tool".
  static ostravane_ffi::FfiSidecar sidecar(std::string ns, std::string json = R"({"tool":"t"})") {
    ostravane_ffi::FfiSidecar s;
    s.namespace_ = std::move(ns);
    s.json = std::move(json);
    return s;
  }
  // Loads and waits for the load's `changes` announcements (one per step
  // that changed something: two on the whole path).
  void load(AIInfoModel& m, int changes) {
    QSignalSpy changed(&m, &AIInfoModel::changed);
    m.appear();
    ASSERT_TRUE(pump_until([&] { return changed.count() >= changes; }));
  }

  std::optional<ostravane_ffi::FfiNode> node_ = file_node();
  std::vector<ostravane_ffi::FfiSidecar> sidecars_;
  bool sidecars_fail_ = false;
};

TEST_F(AIInfoTest, OnlyACoreSidecarShowsTheEmptyStateWithTheCurrentVersion) {
  // "core" is left out of the visible cards, so a version with this sidecar alone counts as having
  // no AI information.
  sidecars_ = {sidecar("core")};
  AIInfoModel m(services(), "sp", "f1");
  load(m, 2);
  EXPECT_TRUE(m.show_empty());
  EXPECT_TRUE(m.visible().empty());
  EXPECT_EQ(m.version_label(), "Current version, v3");
  EXPECT_EQ(m.empty_title(), "No AI information for this version.");
  EXPECT_EQ(m.empty_hint().toStdString(),
            "Tools record how a file was made (model, prompt, seed…) with an ai.generation "
            "sidecar, for example:\n"
            "ostravane sidecar put PATH ai.generation "
            "'{\"tool\":\"…\",\"model\":\"…\",\"prompt\":\"…\"}'");
  // Sidecars belong to a version, not to the file: the request carries the id "v3", not "f1".
  EXPECT_EQ(core_->ops.sidecars.calls()[0], std::tuple(std::string("sp"), std::string("v3")));
}

TEST_F(AIInfoTest, AFirstUploadStillRunningNamesTheUploaderAndAsksForNoSidecar) {
  // A head id beginning with "incoming:" stands for a version still being uploaded. The model must
  // see this from the node alone, so there is one change to wait for and no sidecar request.
  node_->head_version_id = "incoming:abc";
  node_->uploading = ostravane_ffi::FfiUploading{"Rosa", 10, 100};
  AIInfoModel m(services(), "sp", "f1");
  load(m, 1);
  EXPECT_EQ(m.version_label(),
            "Rosa is still uploading this file. AI information appears once it's done.");
  EXPECT_TRUE(m.show_empty());
  EXPECT_EQ(core_->ops.sidecars.count(), 0u);
}

TEST_F(AIInfoTest, AFailureAfterCardsLoadedKeepsThemAndHidesTheEmptyState) {
  sidecars_ = {sidecar("core"), sidecar("ai.tags"), sidecar("vendor.x")};
  AIInfoModel m(services(), "sp", "f1");
  load(m, 2);
  ASSERT_EQ(m.visible().size(), 2u);
  EXPECT_FALSE(m.show_empty());
  // The second load of the same model fails. The cards from the first load and the version label
  // must outlast it, with the error shown beside them.
  sidecars_fail_ = true;
  load(m, 1);
  EXPECT_EQ(m.error(), "offline");
  EXPECT_EQ(m.visible().size(), 2u);
  EXPECT_FALSE(m.show_empty());
  EXPECT_EQ(m.version_label(), "Current version, v3");
  // The cards' titles by namespace.
  SidecarCardListModel cards;
  cards.set_info(&m);
  ASSERT_EQ(cards.count(), 2);
  // A namespace the app knows gets a readable title, while an unknown one is shown as it is.
  EXPECT_EQ(cards.value(0, "title"), "AI tags");
  EXPECT_EQ(cards.value(1, "title"), "vendor.x");
  const auto fields = cards.value(0, "fields").toList();
  ASSERT_EQ(fields.size(), 1);
  EXPECT_EQ(fields[0].toMap()["label"], "tool");
  // An error alone (nothing loaded before) hides the empty state too.
  AIInfoModel fresh(services(), "sp", "f1");
  load(fresh, 1);
  EXPECT_FALSE(fresh.show_empty());
}

// ---- Share links ----------------------------------------------------------------

class ShareTest : public FilesTest {
 protected:
  // The revoke handler really removes the share from `shares_`, so the reload after it shows the
  // shorter list. The create handler adds nothing there, so a reload after creating shows in the
  // number of `shares` calls and not in the rows.
  ShareTest() {
    core_->ops.shares.handle([this](const std::string&, const std::optional<std::string>&)
                                 -> CallResult<std::vector<ostravane_ffi::FfiShare>> {
      std::lock_guard lock(mu_);
      if (shares_fail_) return std::unexpected(failure("offline"));
      return shares_;
    });
    core_->ops.revoke_share.handle(
        [this](const std::string&, const std::string& id) -> CallResult<void> {
          std::lock_guard lock(mu_);
          if (revoke_fails_) return std::unexpected(failure("refused"));
          std::erase_if(shares_, [&](const auto& s) { return s.id == id; });
          return {};
        });
    core_->ops.create_link.handle(
        [this](const std::string&, const std::string&,
               const ostravane_ffi::FfiLinkOptions&) -> CallResult<ostravane_ffi::FfiShareLink> {
          std::lock_guard lock(mu_);
          if (create_fails_) return std::unexpected(failure("not allowed"));
          ostravane_ffi::FfiShareLink link;
          // The counter goes up on success alone, so the link made after a refused one is "sh2",
          // not "sh3".
          link.id = "sh" + std::to_string(++made_);
          link.url = "https://example.test/s/" + link.id;
          return link;
        });
  }
  static ostravane_ffi::FfiShare share(std::string id) {
    ostravane_ffi::FfiShare s;
    s.id = std::move(id);
    s.created_ms = 1'766'137'560'000;
    return s;
  }
  std::unique_ptr<SharePanelModel> shown_panel(bool folder = false) {
    auto p = std::make_unique<SharePanelModel>(services(), "sp", "f1", "clip.mov", folder);
    load(*p);
    return p;
  }
  // Loads and waits for the answer.
  void load(SharePanelModel& p) {
    QSignalSpy loaded(&p, &SharePanelModel::changed);
    p.appear();
    EXPECT_TRUE(pump_until([&] { return loaded.count() > 0; }));
  }
  // Create Link, and its answer; a link made reloads the panel's list.
  void create(SharePanelModel& p, bool reloads) {
    QSignalSpy answered(p.form(), &ShareFormModel::changed);
    QSignalSpy reloaded(&p, &SharePanelModel::changed);
    p.form()->create();
    ASSERT_TRUE(pump_until([&] { return answered.count() > 0; }));
    if (reloads) {
      ASSERT_TRUE(pump_until([&] { return reloaded.count() > 0; }));
    }
  }
  // Revoke, and its answer (with the reload after a success).
  void revoke(SharePanelModel& p, const QString& id) {
    QSignalSpy answered(&p, &SharePanelModel::changed);
    p.revoke(id);
    ASSERT_TRUE(pump_until([&] { return answered.count() > 0; }));
  }

  std::mutex mu_;
  std::vector<ostravane_ffi::FfiShare> shares_;
  bool shares_fail_ = false, revoke_fails_ = false, create_fails_ = false;
  int made_ = 0;
};

TEST_F(ShareTest, ANodeWithoutLinksShowsTheHeaderAndTheEmptyText) {
  auto p = shown_panel();
  EXPECT_EQ(p->header().toStdString(), "Links to \u201cclip.mov\u201d");
  EXPECT_TRUE(p->show_empty());
  EXPECT_EQ(p->empty_text(), "No active links.");
  EXPECT_EQ(core_->ops.shares.calls()[0],
            std::tuple(std::string("sp"), std::optional<std::string>("f1")));
}

TEST_F(ShareTest, EachLinkReadsWhatItAllowsAndWhenItWasMade) {
  struct Case {
    bool review, upload, watch_only, password;
    std::string symbol, kind;
  };
  // The first case sets both review and upload and expects the review text, so review takes
  // precedence. The last one shows that a password leaves symbol and kind alone and adds only the
  // suffix to the date line.
  const std::vector<Case> cases = {
      {true, true, false, false, "text.bubble", "Review (view and comment)"},
      {false, true, false, false, "square.and.arrow.up.on.square", "View and upload"},
      {false, false, true, false, "eye", "View only, no downloads"},
      {false, false, false, true, "eye", "View only"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto s = share("sh" + std::to_string(i));
    s.is_review = cases[i].review;
    s.allows_upload = cases[i].upload;
    s.watch_only = cases[i].watch_only;
    s.has_password = cases[i].password;
    shares_.push_back(s);
  }
  auto p = shown_panel();
  const auto rows = p->rows();
  ASSERT_EQ(rows.size(), cases.size());
  // The expected date goes through the platform's own formatter, so the test doesn't depend on the
  // time zone or date style of the machine it runs on.
  const std::string date = ostravane_platform::abbreviated_date_time(1'766'137'560'000.0);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].symbol, cases[i].symbol);
    EXPECT_EQ(rows[i].kind, cases[i].kind);
    EXPECT_EQ(rows[i].created, "Created " + date + (cases[i].password ? " · password" : ""));
  }
  EXPECT_FALSE(p->show_empty());
}

TEST_F(ShareTest, AFailedFirstFetchShowsTheEmptyTextAndTheError) {
  shares_fail_ = true;
  auto p = shown_panel();
  // Here the empty text and the error show together, unlike the AI actions tab, where an error
  // hides the empty text.
  EXPECT_TRUE(p->show_empty());
  EXPECT_EQ(p->error(), "offline");
  // The next load that succeeds clears it.
  shares_fail_ = false;
  shares_ = {share("a")};
  load(*p);
  EXPECT_EQ(p->error(), "");
  EXPECT_EQ(p->shares().size(), 1u);
}

TEST_F(ShareTest, RevokingTheLastLinkReloadsToTheEmptyTextAndAFailedRevokeKeepsTheRow) {
  shares_ = {share("a"), share("b")};
  auto p = shown_panel();
  // Order matters: the refused revoke comes first, so that the later successes also have to clear
  // its error. The core sees three calls in all, the refused one included.
  revoke_fails_ = true;
  revoke(*p, "a");
  EXPECT_EQ(p->error(), "refused");
  EXPECT_EQ(p->shares().size(), 2u);
  revoke_fails_ = false;
  revoke(*p, "a");
  EXPECT_EQ(p->shares().size(), 1u);
  revoke(*p, "b");
  EXPECT_TRUE(p->show_empty());
  EXPECT_EQ(p->error(), "");
  const auto revoked = core_->ops.revoke_share.calls();
  ASSERT_EQ(revoked.size(), 3u);
  EXPECT_EQ(revoked[2], std::tuple(std::string("sp"), std::string("b")));
}

TEST_F(ShareTest, AFileHasNoUploadsAndTheFolderTogglesExcludeEachOther) {
  auto file = shown_panel(false);
  auto& form = *file->form();
  EXPECT_FALSE(form.is_folder());
  // On a file the setter has no effect, so neither the form nor the options it sends can ask for
  // uploads.
  form.set_allow_upload(true);
  EXPECT_FALSE(form.allow_upload());
  EXPECT_FALSE(form.options().allow_upload);

  auto folder = shown_panel(true);
  auto& f = *folder->form();
  // Each of the two toggles blocks the other while it is on. Review therefore has to be switched
  // off before uploads can be allowed, and the later attempt to set review is ignored in turn.
  f.set_review(true);
  EXPECT_FALSE(f.upload_enabled());
  f.set_allow_upload(true);  // disabled: no effect
  EXPECT_FALSE(f.allow_upload());
  f.set_review(false);
  f.set_allow_upload(true);
  EXPECT_TRUE(f.allow_upload());
  EXPECT_FALSE(f.review_enabled());
  f.set_review(true);
  EXPECT_FALSE(f.review());
  f.set_watch_only(true);  // goes with either
  const auto sent = f.options();
  EXPECT_TRUE(sent.allow_upload);
  EXPECT_FALSE(sent.review);
  // The form's watch-only toggle is sent under the name `no_download`.
  EXPECT_TRUE(sent.no_download);
}

TEST_F(ShareTest, PasswordsAreSentAsTypedAndAnEmptyOneIsNone) {
  auto p = shown_panel(true);
  auto& form = *p->form();
  EXPECT_EQ(form.options().password, std::nullopt);
  // Spaces count as a password: the form must not trim them or take them for an empty field, which
  // would create a link without the password the user typed.
  form.set_password("   ");
  EXPECT_EQ(form.options().password, std::optional<std::string>("   "));
  create(*p, true);
  const auto sent = core_->ops.create_link.calls();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<2>(sent[0]).password, std::optional<std::string>("   "));
  EXPECT_EQ(std::get<0>(sent[0]), "sp");
  EXPECT_EQ(std::get<1>(sent[0]), "f1");
}

TEST_F(ShareTest, ANewLinkIsShownCopiedAloneAndReloadsTheListAndCopyWritesItAgain) {
  auto p = shown_panel();
  auto& form = *p->form();
  // Starts with both text and a file on the pasteboard. That "text/plain" is the one type left
  // afterwards shows that the link replaced the contents and wasn't added to them.
  pasteboard_->set_contents({.text = "before", .files = {"/tmp/x"}});
  const auto loads = core_->ops.shares.count();
  create(*p, true);
  EXPECT_TRUE(form.has_link());
  EXPECT_EQ(form.url(), "https://example.test/s/sh1");
  EXPECT_EQ(pasteboard_->text(), std::optional<std::string>("https://example.test/s/sh1"));
  EXPECT_EQ(pasteboard_->types(), std::vector<std::string>{"text/plain"});
  // on_create ran once: the panel's list loaded once more.
  EXPECT_EQ(core_->ops.shares.count(), loads + 1);

  // Overwrites the pasteboard first, so that finding the link there again can only come from
  // `copy()`.
  pasteboard_->set_contents({.text = "something else"});
  form.copy();
  EXPECT_EQ(pasteboard_->text(), std::optional<std::string>("https://example.test/s/sh1"));

  // A failure keeps the link and does not reload.
  create_fails_ = true;
  create(*p, false);
  EXPECT_EQ(form.error(), "not allowed");
  EXPECT_EQ(form.url(), "https://example.test/s/sh1");
  EXPECT_EQ(core_->ops.shares.count(), loads + 1);
  // The next link clears the error.
  create_fails_ = false;
  create(*p, true);
  EXPECT_EQ(form.error(), "");
  EXPECT_EQ(form.url(), "https://example.test/s/sh2");
}

TEST_F(ShareTest, AnAnswerAfterTheWindowClosedWritesNothing) {
  auto p = shown_panel();
  // The closed gate holds the request inside the core, so the panel can be destroyed between the
  // question and its answer.
  core_->ops.create_link.gate().close();
  p->form()->create();
  // Without this wait the panel might be gone before the request reached the core, and the late
  // answer would not be tested at all.
  ASSERT_TRUE(pump_until([&] { return core_->ops.create_link.gate().waiting() == 1; }));
  p.reset();
  core_->ops.create_link.gate().open();
  ASSERT_TRUE(pump_until([&] { return core_->ops.create_link.gate().waiting() == 0; }));
  for (int i = 0; i < 5; ++i) pump_until([] { return true; });
  // The request did arrive and was answered once, so the untouched pasteboard below means that the
  // answer was dropped along with the panel.
  EXPECT_EQ(core_->ops.create_link.count(), 1u);
  EXPECT_EQ(pasteboard_->text(), std::nullopt);
}

// ---- The window's tabs ------------------------------------------------------------

TEST(FileInfoTabs, AFolderHasNoActionsTabAndShowsAIInfoWhenAskedForThem) {
  const auto labels = [](const FileInfoModel& m) {
    std::vector<std::string> out;
    for (const auto& tab : m.tabs()) out.push_back(tab.toMap()["label"].toString().toStdString());
    return out;
  };
  // The labels are compared in English, and this test runs without the `FilesTest` fixture, so it
  // sets the language itself.
  ostravane_platform::set_text_locale("en");
  // The services are left empty: listing and choosing tabs must work without them, and this test
  // doesn't ask for the model of a tab that exists.
  FileInfoModel file({}, "sp", "f1", "clip.mov", InfoTab::actions, false);
  EXPECT_EQ(labels(file),
            (std::vector<std::string>{"Versions", "Comments", "AI Actions", "AI Info", "Share"}));
  EXPECT_EQ(file.tab(), "actions");
  // A folder, known or not (an unknown node comes as one).
  FileInfoModel folder({}, "sp", "d1", "Ostravane", InfoTab::actions, true);
  EXPECT_EQ(labels(folder), (std::vector<std::string>{"Versions", "Comments", "AI Info", "Share"}));
  // The tab asked for doesn't exist on a folder, so the window opens on AI Info instead of on a
  // tab that isn't in its list.
  EXPECT_EQ(folder.tab(), "ai");
  folder.set_tab("actions");
  EXPECT_EQ(folder.tab(), "ai");
  folder.set_tab("share");
  EXPECT_EQ(folder.tab(), "share");
  EXPECT_EQ(folder.tabModel("actions"), nullptr);
  // Each of these tabs must come back under its own key. `InfoTab::actions` is missing because it
  // was checked on `file` above.
  for (const auto tab : {InfoTab::versions, InfoTab::comments, InfoTab::ai, InfoTab::share}) {
    EXPECT_EQ(FileInfoModel({}, "sp", "f1", "x", tab, false).tab().toStdString(),
              info_tab_key(tab));
  }
  EXPECT_EQ(file.minimum_width(), 560);
  EXPECT_EQ(file.minimum_height(), 420);
}

TEST_F(ShareTest, ATabsModelIsMadeWhenFirstShownAndKept) {
  FileInfoModel info(services(), "sp", "f1", "clip.mov", InfoTab::share, false);
  QObject* share = info.tabModel("share");
  ASSERT_NE(qobject_cast<SharePanelModel*>(share), nullptr);
  // The same pointer the second time: a tab's model keeps its state when the user switches away
  // and back.
  EXPECT_EQ(info.tabModel("share"), share);
  EXPECT_NE(qobject_cast<ActionsModel*>(info.tabModel("actions")), nullptr);
  EXPECT_NE(qobject_cast<AIInfoModel*>(info.tabModel("ai")), nullptr);
  EXPECT_EQ(core_->ops.shares.count(), 0u);  // nothing loads before a view appears
}

}  // namespace
}  // namespace ostravane_app
