// The upload queue against the service double: staging a save, the commit
// with last save wins, a new file's node, the announcement threshold,
// retries on the hand-moved clock, pausing, and commits whose answer was lost.

#include <algorithm>
#include <fstream>
#include <functional>

#include "engine_support.hpp"
#include "ostravane_apiclient/token_store.hpp"
#include "ostravane_sync/chunk_file.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/random_bytes.hpp"
#include "ostravane_testing/team_routes.hpp"

namespace ostravane_sync::testing {
namespace {

using ostravane_localdb::TransferState;
using ostravane_localdb::UploadState;
using ostravane_testing::ApiRoutes;
using ostravane_testing::eventually;
using ostravane_testing::Gateway;

using ostravane_testing::random_bytes;

class UploadJobTest : public EngineTest {
 protected:
  ApiRoutes routes{service};
  Gateway gateway{service, routes};
  std::shared_ptr<SyncEngine> engine = engine_at(dir);
  id::SpaceId space = id::SpaceId::from_str(sample::kSpace).value();
  id::NodeId root = id::NodeId::from_str(sample::kRoot).value();
  id::NodeId file = id::NodeId::from_str(sample::kNode).value();
  id::VersionId head = id::VersionId::from_str(sample::kVersion).value();
  fs::path fp = dir / "fp-staging";

  UploadJobTest() {
    sign_in(*tokens);
    fs::create_directories(fp);
  }

  fs::path staged(const std::string& name, const std::string& bytes) {
    const fs::path p = fp / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  StageRequest edit(const fs::path& p) {
    return StageRequest{space, file, std::nullopt, std::nullopt, p, head, std::nullopt};
  }
  std::optional<ostravane_localdb::UploadJobState> row(std::int64_t id) {
    return ok(engine->db().with([id](LocalDb& db) { return db.uploads().job(id); }));
  }
  std::optional<TransferRow> transfer(const std::string& id) {
    for (auto& r : ok(engine->board()->list())) {
      if (r.id == id) return r;
    }
    return std::nullopt;
  }
  std::size_t requests_to(const std::string& method, const std::string& suffix) {
    std::size_t n = 0;
    for (const auto& r : service.requests()) {
      if (r.method == method && r.path.ends_with(suffix)) ++n;
    }
    return n;
  }
  // Whether the job waits to retry: the last request it made (presence
  // reports aside) was a commit, its transfer shows "retrying" and its row
  // is pending with a failed attempt.
  bool waiting_to_retry() {
    const auto log = service.requests();
    auto last = std::find_if(
        log.rbegin(), log.rend(),
        [](const ostravane_testing::LoggedRequest& r) { return !r.path.ends_with("/presence"); });
    if (last == log.rend() || last->method != "POST" || !last->path.ends_with("/versions")) {
      return false;
    }
    for (const auto& r : ok(engine->board()->list())) {
      if (r.state != TransferState::retrying) continue;
      // Its row still queued with a failure counted: not done meanwhile.
      const auto queued = row(ok(upload_id(r.id)));
      if (queued && queued->state == UploadState::pending && queued->job.attempts > 0) return true;
    }
    return false;
  }
  // Whether the job is parked on the clock: exactly `sleepers` of its own
  // asleep (and the presence ticker, once it runs), every request the
  // double received answered (or given up by either side), and, when
  // `retrying`, the job in its retry wait. Time may move only then, so that
  // no attempt sees the clock move under it. A request's own deadline stays asleep a moment
  // after its answer, so the count alone does not tell an attempt from a
  // wait; that deadline is a whole request limit away (the clock has not
  // moved since the request went out), further than any wait of the job's.
  bool quiet(std::size_t sleepers = 3, bool retrying = true) {
    // A committed edit leaves the presence ticker asleep on the clock too.
    const std::size_t ticker = engine->presence()->test_ticking() ? 1 : 0;
    const auto deadlines = time.manual->deadlines();
    if (deadlines.size() != sleepers + ticker) return false;
    if (!deadlines.empty() &&
        deadlines.back() >= time.manual->now() + engine->api().request_timeout()) {
      return false;
    }
    for (const auto& r : service.requests()) {
      if (!r.replied && !r.client_closed && !r.dropped) return false;
    }
    return !retrying || waiting_to_retry();
  }
  // Blocks until the job is quiet; false after 10 s of real time.
  bool wait_quiet(std::size_t sleepers = 3, bool retrying = true) {
    return eventually([&] { return quiet(sleepers, retrying); });
  }

  struct Run {
    Result<SubmitOutcome> result;
    std::chrono::milliseconds moved{0};
    // The clock when each commit reached the service, from the start.
    std::vector<std::chrono::milliseconds> commits_at;
  };
  // Runs the work, moving the clock 500 ms at a time whenever the job is
  // parked (`parked`, by default quiet(): in its retry wait; every wait of
  // the runner ends on a multiple of 500 ms), and notes when each commit
  // arrives. Time never moves while an attempt is under way.
  Run drive(boost::asio::awaitable<Result<SubmitOutcome>> work, std::function<void()> on_wait = {},
            std::function<bool()> parked = {}) {
    if (!parked) parked = [this] { return quiet(); };
    const auto start = time.manual->now();
    const auto commits_before = requests_to("POST", "/versions");
    auto task = rt.spawn(std::move(work));
    Run run{Result<SubmitOutcome>(std::unexpected(CoreError::cancelled())), 0ms, {}};
    auto note_commits = [&] {
      const auto n = requests_to("POST", "/versions") - commits_before;
      while (run.commits_at.size() < n) {
        run.commits_at.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(time.manual->now() - start));
      }
    };
    while (!task.is_finished()) {
      // Commits reach the service only between two moves of the clock: a
      // look before each move dates every one.
      if (!eventually([&] { return task.is_finished() || parked(); }, 120s)) {
        ADD_FAILURE() << "the job neither ended nor settled";
        task.abort();
        break;
      }
      if (task.is_finished()) break;
      note_commits();
      if (on_wait) on_wait();
      time.advance(500ms);
      run.moved += 500ms;
    }
    run.result = task.wait();
    note_commits();
    return run;
  }
};

TEST_F(UploadJobTest, AnEditCommitsANewVersionAndLeavesNoRow) {
  const auto p = staged("edit-1", random_bytes(200'000, 1));
  auto out = ok(rt.block_on(stage_upload(engine, edit(p))));
  EXPECT_EQ(out.node.id, file);
  EXPECT_EQ(out.node.head_version_id, out.version.id);
  EXPECT_FALSE(out.superseded);
  EXPECT_EQ(out.uploaded_bytes, 200'000u);
  EXPECT_EQ(routes.commits(), 1u);
  EXPECT_EQ(ok(engine->db().with([](LocalDb& db) { return db.uploads().counts(); })).pending, 0u);
  auto t = transfer("up-1");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->state, TransferState::done);
  EXPECT_EQ(ok(engine->node(file))->head_version_id, out.version.id);
  EXPECT_TRUE(fs::exists(p));  // the sweep removes it later

  // The same content again: the service holds every chunk, none moves.
  const auto puts = gateway.count("PUT");
  const auto again = staged("edit-2", random_bytes(200'000, 1));
  auto out2 =
      ok(rt.block_on(stage_upload(engine, StageRequest{space, file, std::nullopt, std::nullopt,
                                                       again, out.version.id, std::nullopt})));
  EXPECT_EQ(out2.uploaded_bytes, 0u);
  EXPECT_EQ(gateway.count("PUT"), puts);
}

TEST_F(UploadJobTest, AnEmptyFileCommitsWithoutAnySession) {
  auto out = ok(rt.block_on(stage_upload(engine, edit(staged("empty", "")))));
  EXPECT_EQ(out.uploaded_bytes, 0u);
  EXPECT_EQ(out.version.size, 0u);
  EXPECT_EQ(requests_to("POST", "/upload-sessions"), 0u);
}

TEST_F(UploadJobTest, SavingOverANewerVersionNamesWhoseSaveItReplaced) {
  auto older = id::VersionId::from_str("ver_01HZY3J5W6KQ9X8M2N4P7R0S99").value();
  auto req = edit(staged("edit", "late save"));
  req.base_version_id = older;
  auto out = ok(rt.block_on(stage_upload(engine, req)));
  ASSERT_TRUE(out.superseded);
  EXPECT_EQ(out.superseded->version_id, head);
  EXPECT_EQ(out.superseded->author.display_name, "Ana Novak");
}

TEST_F(UploadJobTest, ANewFileWhoseNameExistsReusesTheNode) {
  auto out = ok(rt.block_on(
      stage_upload(engine, StageRequest{space, std::nullopt, root, std::string("Cut.mov"),
                                        staged("new", "fresh"), std::nullopt, std::nullopt})));
  EXPECT_EQ(out.node.id, file);
  auto out2 = ok(rt.block_on(
      stage_upload(engine, StageRequest{space, std::nullopt, root, std::string("Brand new.txt"),
                                        staged("new2", "fresh"), std::nullopt, std::nullopt})));
  EXPECT_NE(out2.node.id, file);
  EXPECT_EQ(out2.node.name, "Brand new.txt");
}

TEST_F(UploadJobTest, OnlyFilesOfTheThresholdAreAnnounced) {
  const std::string below = random_bytes(kAnnounceThreshold - 1, 5);
  ok(rt.block_on(stage_upload(engine, edit(staged("below", below)))));
  EXPECT_EQ(requests_to("POST", "/incoming"), 0u);
  ok(rt.block_on(stage_upload(
      engine,
      StageRequest{space, file, std::nullopt, std::nullopt, staged("at", below + "x"),
                   id::VersionId::from_str(ok(engine->node(file))->head_version_id->view()).value(),
                   std::nullopt})));
  EXPECT_EQ(requests_to("POST", "/incoming"), 1u);
  // The commit took the announcement down on the service.
  EXPECT_FALSE(routes.node(sample::kNode).contains("incoming"));
}

TEST_F(UploadJobTest, RetriesDoubleTheirWaitsAndGiveUpAtTheFifthAttempt) {
  using ms = std::chrono::milliseconds;
  struct Case {
    std::vector<unsigned> statuses;
    bool succeeds;
    std::uint32_t attempts;  // recorded on the row when it stays
    std::vector<ms> commits_at;
    std::string error;
  } cases[] = {
      {{503, 429}, true, 0, {0ms, 500ms, 1500ms}, ""},
      {{409, 501}, true, 0, {0ms, 500ms, 1500ms}, ""},
      {{503, 503, 503, 503, 503},
       false,
       5,
       {0ms, 500ms, 1500ms, 3500ms, 7500ms},
       "server error 503"},
      {{400}, false, 1, {0ms}, "scripted commit failure"},
      {{404}, false, 1, {0ms}, "scripted commit failure"},
      {{412}, false, 1, {0ms}, "scripted commit failure"},
      {{418}, false, 1, {0ms}, "scripted commit failure"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    routes.fail_commits(c.statuses);
    const auto p = staged("retry-" + std::to_string(n), "content " + std::to_string(n));
    ++n;
    const auto base = ok(engine->node(file));
    auto req = edit(p);
    if (base && base->head_version_id) req.base_version_id = *base->head_version_id;
    // While it waits, the transfer shows why.
    std::vector<std::pair<TransferState, std::string>> shown;
    auto run = drive(stage_upload(engine, req), [&] {
      auto id =
          ok(engine->db().with([&](LocalDb& db) { return db.uploads().id_for_path(p.string()); }));
      if (!id) return;
      if (auto t = transfer("up-" + std::to_string(*id))) {
        shown.emplace_back(t->state, t->error.value_or(""));
      }
    });
    const bool retried = c.commits_at.size() > 1;
    bool saw_retrying = false;
    for (const auto& [state, text] : shown) {
      if (state != TransferState::retrying) continue;
      saw_retrying = true;
      EXPECT_NE(text.find("scripted commit failure"), std::string::npos) << text;
    }
    EXPECT_EQ(saw_retrying, retried);
    // Each commit comes at least its wait after the one before. (Time
    // moves only while the job looks parked; a machine under heavy load
    // can make an attempt look parked for a moment, so a gap may grow by a
    // watch period, never shrink.)
    ASSERT_EQ(run.commits_at.size(), c.commits_at.size());
    for (std::size_t i = 1; i < c.commits_at.size(); ++i) {
      EXPECT_GE(run.commits_at[i] - run.commits_at[i - 1], c.commits_at[i] - c.commits_at[i - 1])
          << "wait " << i;
    }
    const auto id =
        ok(engine->db().with([&](LocalDb& db) { return db.uploads().id_for_path(p.string()); }));
    if (c.succeeds) {
      ASSERT_TRUE(run.result) << error_text(run.result);
      EXPECT_FALSE(id);
      continue;
    }
    ASSERT_FALSE(run.result);
    EXPECT_NE(run.result.error().to_string().find(c.error), std::string::npos)
        << run.result.error().to_string();
    ASSERT_TRUE(id);
    auto r = row(*id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, UploadState::failed);
    EXPECT_EQ(r->job.attempts, c.attempts);
    auto t = transfer("up-" + std::to_string(*id));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->state, TransferState::failed);
    EXPECT_EQ(t->error, run.result.error().to_string());
  }
}

TEST_F(UploadJobTest, APauseDuringTheRetryWaitStopsTheJobAndKeepsRowAndCopy) {
  routes.fail_commits({503, 503, 503});
  const auto p = staged("paused", "to pause");
  bool paused = false;
  auto run = drive(stage_upload(engine, edit(p)), [&] {
    if (paused) return;
    paused = ok(engine->pause_upload("up-1"));
  });
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().kind(), Kind::Cancelled);
  EXPECT_EQ(run.moved, 500ms);  // stopped at the watch's first look
  auto r = row(1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, UploadState::paused);
  EXPECT_TRUE(fs::exists(p));
  EXPECT_EQ(transfer("up-1")->state, TransferState::paused);
  ASSERT_TRUE(engine->test_stopped_upload(p.string()));
  EXPECT_TRUE(engine->test_stopped_upload(p.string())->paused);
}

TEST_F(UploadJobTest, ACommitWhoseAnswerWasLostEndsAsOneVersion) {
  routes.drop_commit_replies(2);
  const auto p = staged("lost", random_bytes(50'000, 9));
  auto run = drive(stage_upload(engine, edit(p)));
  auto& result = run.result;
  ASSERT_TRUE(result) << error_text(result);
  {
    auto m = ok(rt.block_on(chunk_file(rt, p)));
    EXPECT_EQ(routes.versions(sample::kNode).back()["manifest_hash"], m.hash().to_hex());
    // The commit goes out once: the transport never repeats a POST, and the
    // retry finds the version the lost answer would have named.
    EXPECT_EQ(requests_to("POST", "/versions"), 1u);
  }
  EXPECT_EQ(routes.commits(), 1u);
  EXPECT_EQ(routes.versions(sample::kNode).size(), 2u);
  EXPECT_EQ(result->version.id, result->node.head_version_id);

  // A row left behind with that content sent: resuming it commits nothing.
  ostravane_localdb::UploadJob left;
  left.space_id = space;
  left.node_id = file;
  left.path = p.string();
  left.base_version_id = head;
  left.id = ok(engine->db().with([&](LocalDb& db) { return db.uploads().enqueue(left, 1); }));
  auto manifest = ok(rt.block_on(chunk_file(rt, p)));
  ok(engine->db().with(
      [&](LocalDb& db) { return db.uploads().set_sent(left.id, manifest.hash()); }));
  auto resumed = ok(rt.block_on(resume_job(engine, left)));
  EXPECT_EQ(resumed.version.id, result->version.id);
  EXPECT_EQ(resumed.uploaded_bytes, 0u);
  EXPECT_EQ(routes.commits(), 1u);
  EXPECT_FALSE(row(left.id));
  EXPECT_FALSE(fs::exists(p));  // the row is gone: so is its copy
}

TEST_F(UploadJobTest, ANewerSaveStopsAnOlderOneWaitingToRetryAtTheSameInstant) {
  // The older job's retry wait (500 ms) and its stop watch end together;
  // whichever the runner sees first, the older content never commits. A few
  // rounds give both orders their chance.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const auto head_now = ok(engine->node(file));
    auto older = edit(staged("older-" + std::to_string(round), "older " + std::to_string(round)));
    if (head_now && head_now->head_version_id) older.base_version_id = *head_now->head_version_id;
    routes.fail_commits({503});
    const auto commits = routes.commits();
    auto first = rt.spawn(stage_upload(engine, older));
    ASSERT_TRUE(wait_quiet());  // failed once, waiting to retry
    const auto older_id = ok(engine->db().with(
        [&](LocalDb& db) { return db.uploads().id_for_path(older.path.string()); }));
    ASSERT_TRUE(older_id);

    auto newer = older;
    newer.path = staged("newer-" + std::to_string(round), "newer " + std::to_string(round));
    auto saved = ok(rt.block_on(stage_upload(engine, newer)));
    EXPECT_FALSE(row(*older_id));
    EXPECT_FALSE(fs::exists(older.path));  // its copy went with its row

    time.advance(500ms);
    ASSERT_TRUE(eventually([&] { return first.is_finished(); }, 20s))
        << "the older job did not stop at its wait's end";
    auto stopped = first.wait();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), Kind::Cancelled);
    EXPECT_EQ(routes.commits(), commits + 1);
    EXPECT_EQ(routes.node(sample::kNode)["head_version_id"], saved.version.id.str());
    EXPECT_EQ(transfer("up-" + std::to_string(*older_id))->state, TransferState::cancelled);
    ASSERT_TRUE(wait_quiet(0, false));
  }
}

// The staged copy is gone when the attempt reads it. When the row went
// with it (a newer save of the file by another process, or a cancel), the
// save was replaced: cancelled, not an I/O error, even before the stop
// watch looks. With the row still there the missing copy is the error.
TEST_F(UploadJobTest, AMissingCopyIsACancelWhenItsRowWasDroppedToo) {
  struct Case {
    const char* what;
    bool row_dropped;
    TransferState ends;
  };
  const Case cases[] = {
      {"row dropped", true, TransferState::cancelled},
      {"row kept", false, TransferState::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto p = staged(std::string("gone-") + (c.row_dropped ? "a" : "b"), "content");
    ostravane_localdb::UploadJob job;
    job.space_id = space;
    job.node_id = file;
    job.path = p.string();
    job.base_version_id = head;
    job.id = ok(engine->db().with([&](LocalDb& db) { return db.uploads().enqueue(job, 1); }));
    const auto id = std::to_string(job.id);
    if (c.row_dropped) {
      // Dropped once this run has started, before its attempt reads the copy.
      exec(engine->db(), "CREATE TRIGGER dropped AFTER INSERT ON transfers WHEN NEW.id = 'up-" +
                             id + "' BEGIN DELETE FROM upload_queue WHERE id = " + id + "; END");
    }
    fs::remove(p);
    auto result = rt.block_on(resume_job(engine, job));
    exec(engine->db(), "DROP TRIGGER IF EXISTS dropped");
    ASSERT_FALSE(result);
    if (c.row_dropped) {
      EXPECT_EQ(result.error().kind(), Kind::Cancelled) << error_text(result);
    } else {
      EXPECT_EQ(result.error().kind(), Kind::Io) << error_text(result);
      EXPECT_NE(error_text(result).find("No such file"), std::string::npos) << error_text(result);
    }
    ASSERT_TRUE(transfer("up-" + id));
    EXPECT_EQ(transfer("up-" + id)->state, c.ends);
    EXPECT_EQ(row(job.id).has_value(), !c.row_dropped);
  }
  EXPECT_EQ(routes.commits(), 0u);
}

TEST_F(UploadJobTest, AFailureAfterTheCommitLandedStillReportsTheSave) {
  struct Case {
    const char* name;
    const char* trigger;  // on the engine's connection only
    bool row_stays;
  } cases[] = {
      {"record",
       "CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.version_manifests "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END",
       false},
      {"row",
       "CREATE TEMP TRIGGER refuse BEFORE DELETE ON main.upload_queue "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto commits = routes.commits();
    auto req = edit(staged(std::string("after-") + c.name, random_bytes(30'000, 3)));
    if (auto n = ok(engine->node(file)); n && n->head_version_id) {
      req.base_version_id = *n->head_version_id;
    }
    exec(engine->db(), c.trigger);
    auto run = drive(stage_upload(engine, req));
    exec(engine->db(), "DROP TRIGGER temp.refuse");
    auto& result = run.result;
    ASSERT_TRUE(result) << error_text(result);
    EXPECT_EQ(run.moved, 0ms);  // no retry
    EXPECT_EQ(run.commits_at.size(), 1u);
    EXPECT_EQ(routes.commits(), commits + 1);
    const auto id = ok(engine->db().with(
        [&](LocalDb& db) { return db.uploads().id_for_path(req.path.string()); }));
    EXPECT_EQ(id.has_value(), c.row_stays);
    if (!id) continue;
    // The row left behind knows its content was sent: running it again
    // finds the commit and makes no second one.
    auto left = row(*id);
    ASSERT_TRUE(left);
    auto again = ok(rt.block_on(resume_job(engine, left->job)));
    EXPECT_EQ(again.version.id, result->version.id);
    EXPECT_EQ(again.uploaded_bytes, 0u);
    EXPECT_EQ(routes.commits(), commits + 1);
    EXPECT_FALSE(row(*id));
  }
}

TEST_F(UploadJobTest, AStopDuringTheRetryWaitWithdrawsTheAnnouncement) {
  // Four refusals: the commit that would succeed comes only after waits of
  // 250 ms, 500 ms, 1 s and 2 s, long after the watch's next look however
  // late the test sees the first refusal.
  routes.fail_commits({503, 503, 503, 503});
  const auto p = staged("announced", random_bytes(kAnnounceThreshold, 11));
  bool paused = false;
  // Paused once the announcement is up and a commit has failed: the job is
  // in its retry wait, and stops at the watch's next look. The clock moves
  // only while the job is parked in that wait, so no later attempt can
  // announce again before the test looks.
  auto run = drive(stage_upload(engine, edit(p)), [&] {
    if (!paused && requests_to("POST", "/incoming") == 1 && requests_to("POST", "/versions") >= 1) {
      paused = ok(engine->pause_upload("up-1"));
    }
  });
  ASSERT_TRUE(paused);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().kind(), Kind::Cancelled);
  EXPECT_GE(requests_to("POST", "/incoming"), 1u);
  EXPECT_EQ(requests_to("DELETE", "/incoming"), 1u);
  EXPECT_FALSE(routes.node(sample::kNode).contains("incoming"));
  EXPECT_EQ(transfer("up-1")->state, TransferState::paused);
  EXPECT_TRUE(fs::exists(p));
}

TEST_F(UploadJobTest, AnAnnouncedUploadReportsItsProgressUntilPaused) {
  // Every chunk upload waits at the gateway: the job sends for as long as
  // the test wants.
  gateway.fault("", Gateway::Fault::delayed(0ms, "hold"));
  const auto p = staged("big", random_bytes(kAnnounceThreshold + 1, 12));
  auto task = rt.spawn(stage_upload(engine, edit(p)));
  ASSERT_TRUE(eventually([&] { return gateway.in_flight() > 0; }, 20s));
  auto reports = [&] { return requests_to("PATCH", "/incoming"); };
  auto wait_reports = [&](std::size_t n) {
    eventually([&] { return reports() >= n; });
    return reports() == n;
  };
  EXPECT_EQ(reports(), 0u);
  time.advance(500ms);
  time.advance(500ms);  // 1 s: the first report
  ASSERT_TRUE(wait_reports(1));
  time.advance(1s);  // nothing moved, but the reporter is no sooner than 20 s idle
  ASSERT_TRUE(ok(engine->pause_upload("up-1")));
  for (int looks = 0; looks < 4 && !task.is_finished(); ++looks) {
    time.advance(500ms);  // the watch's next look
    eventually([&] { return task.is_finished(); }, 2s);
  }
  ASSERT_TRUE(task.is_finished());
  auto result = task.wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), Kind::Cancelled);
  EXPECT_EQ(transfer("up-1")->state, TransferState::paused);
  EXPECT_EQ(requests_to("DELETE", "/incoming"), 1u);
  ASSERT_TRUE(wait_quiet(0, false));  // heartbeat, watch and reporter all gone
  const auto before = reports();
  time.advance(60s);
  EXPECT_EQ(reports(), before);
  service.open_gate("hold");
}

TEST_F(UploadJobTest, QueueingIsOneTransaction) {
  // A queued save of the file, then a newer one whose row cannot be
  // written: the older row, its transfer and its copy all stay.
  const auto old_copy = staged("old", "old");
  ostravane_localdb::UploadJob old;
  old.space_id = space;
  old.node_id = file;
  old.path = old_copy.string();
  old.base_version_id = head;
  old.id = ok(engine->db().with([&](LocalDb& db) { return db.uploads().enqueue(old, 1); }));
  ok(engine->db().with([&](LocalDb& db) { return db.uploads().set_paused(old.id, true); }));
  exec(engine->db(),
       "CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.upload_queue "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto r = rt.block_on(stage_upload(engine, edit(staged("new", "new"))));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::LocalDatabase);
  auto kept = row(old.id);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->state, UploadState::paused);
  EXPECT_TRUE(fs::exists(old_copy));
  EXPECT_FALSE(transfer("up-" + std::to_string(old.id)));
  EXPECT_EQ(routes.commits(), 0u);
}

TEST_F(UploadJobTest, AnEditShowsItsAuthorEditingAndANewFileShowsNobody) {
  ostravane_testing::TeamRoutes team{service, routes};
  auto made = ok(rt.block_on(
      stage_upload(engine, StageRequest{space, std::nullopt, root, std::string("Fresh.txt"),
                                        staged("fresh", "fresh"), std::nullopt, std::nullopt})));
  EXPECT_TRUE(team.reports().empty());

  auto saved = ok(rt.block_on(stage_upload(engine, edit(staged("edit-1", "one")))));
  ASSERT_EQ(team.reports().size(), 1u);
  EXPECT_EQ(team.reports()[0].node_id, sample::kNode);
  EXPECT_EQ(team.reports()[0].state, "editing");
  EXPECT_TRUE(engine->presence()->test_ticking());

  // Still editing: nothing new to tell.
  auto again = edit(staged("edit-2", "two"));
  again.base_version_id = saved.version.id;
  ok(rt.block_on(stage_upload(engine, again)));
  EXPECT_EQ(team.reports().size(), 1u);
  (void)made;
}

TEST_F(UploadJobTest, APresenceReportThatTimesOutDoesNotFailTheSave) {
  ostravane_testing::TeamRoutes team{service, routes};
  team.script_reports({ostravane_testing::TeamRoutes::ReportAnswer::record().behind_gate("held")});
  // The report's answer never comes: 5 s on the clock, then the save is
  // done all the same. Time moves once the report is held at the double,
  // the job asleep only on the clock: its heartbeat, the report's limit and
  // the request's own deadline.
  auto run = drive(stage_upload(engine, edit(staged("edit", "late"))), {}, [&] {
    return team.reports().size() == 1 && time.manual->deadlines().size() == 3;
  });
  auto& result = run.result;
  ASSERT_TRUE(result) << error_text(result);
  ASSERT_EQ(team.reports().size(), 1u);
  EXPECT_EQ(team.reports()[0].state, "editing");
  EXPECT_GE(run.moved, 5s);
  EXPECT_EQ(result->node.head_version_id, result->version.id);
  EXPECT_EQ(routes.commits(), 1u);
  service.open_gate("held");
}

}  // namespace
}  // namespace ostravane_sync::testing
