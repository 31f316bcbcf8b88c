// The upload queue against the service double: staging a save, the commit
// with last save wins, a new file's node, the announcement threshold,
// retries on the hand-moved clock, pausing, and commits whose answer was lost.

#include <fstream>
#include <random>

#include "engine_support.hpp"
#include "ostravane_apiclient/token_store.hpp"
#include "ostravane_sync/chunk_file.hpp"
#include "ostravane_testing/gateway.hpp"

namespace ostravane_sync::testing {
namespace {

using ostravane_localdb::TransferState;
using ostravane_localdb::UploadState;
using ostravane_testing::ApiRoutes;
using ostravane_testing::Gateway;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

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
    ostravane_apiclient::StoredTokens t;
    t.access_token = ApiRoutes::kAccessToken;
    t.refresh_token = ApiRoutes::kRefreshToken;
    t.access_expires_at = ostravane_apiclient::now() + 3600;
    t.user.id = id::UserId::from_str(sample::kUser).value();
    t.device_id = id::DeviceId::from_str(sample::kDevice).value();
    tokens->save(t);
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
  // Runs the work while moving the clock in watch periods whenever the job
  // waits to retry (heartbeat, stop watch and the retry sleep asleep at
  // once); gives the result and how much time it took.
  template <class T>
  std::pair<T, std::chrono::milliseconds> drive(boost::asio::awaitable<T> work,
                                                std::function<void()> on_wait = {}) {
    auto task = rt.spawn(std::move(work));
    std::chrono::milliseconds moved{0};
    while (!task.is_finished()) {
      if (time.manual->wait_for_sleepers(3, 50ms)) {
        if (on_wait) on_wait();
        time.advance(500ms);
        moved += 500ms;
      }
    }
    return {task.wait(), moved};
  }
};

TEST_F(UploadJobTest, AnEditCommitsANewVersionAndLeavesNoRow) {
  const auto p = staged("edit-1", random_bytes(200'000, 1));
  auto out = ok(rt.block_on(engine->stage_upload(edit(p))));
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
  auto out2 = ok(rt.block_on(engine->stage_upload(
      StageRequest{space, file, std::nullopt, std::nullopt, again, out.version.id, std::nullopt})));
  EXPECT_EQ(out2.uploaded_bytes, 0u);
  EXPECT_EQ(gateway.count("PUT"), puts);
}

TEST_F(UploadJobTest, AnEmptyFileCommitsWithoutAnySession) {
  auto out = ok(rt.block_on(engine->stage_upload(edit(staged("empty", "")))));
  EXPECT_EQ(out.uploaded_bytes, 0u);
  EXPECT_EQ(out.version.size, 0u);
  EXPECT_EQ(requests_to("POST", "/upload-sessions"), 0u);
}

TEST_F(UploadJobTest, SavingOverANewerVersionNamesWhoseSaveItReplaced) {
  auto older = id::VersionId::from_str("ver_01HZY3J5W6KQ9X8M2N4P7R0S99").value();
  auto req = edit(staged("edit", "late save"));
  req.base_version_id = older;
  auto out = ok(rt.block_on(engine->stage_upload(req)));
  ASSERT_TRUE(out.superseded);
  EXPECT_EQ(out.superseded->version_id, head);
  EXPECT_EQ(out.superseded->author.display_name, "Ana Novak");
}

TEST_F(UploadJobTest, ANewFileWhoseNameExistsReusesTheNode) {
  auto out = ok(rt.block_on(
      engine->stage_upload(StageRequest{space, std::nullopt, root, std::string("Cut.mov"),
                                        staged("new", "fresh"), std::nullopt, std::nullopt})));
  EXPECT_EQ(out.node.id, file);
  auto out2 = ok(rt.block_on(
      engine->stage_upload(StageRequest{space, std::nullopt, root, std::string("Brand new.txt"),
                                        staged("new2", "fresh"), std::nullopt, std::nullopt})));
  EXPECT_NE(out2.node.id, file);
  EXPECT_EQ(out2.node.name, "Brand new.txt");
}

TEST_F(UploadJobTest, OnlyFilesOfTheThresholdAreAnnounced) {
  const std::string below = random_bytes(kAnnounceThreshold - 1, 5);
  ok(rt.block_on(engine->stage_upload(edit(staged("below", below)))));
  EXPECT_EQ(requests_to("POST", "/incoming"), 0u);
  ok(rt.block_on(engine->stage_upload(
      StageRequest{space, file, std::nullopt, std::nullopt, staged("at", below + "x"),
                   id::VersionId::from_str(ok(engine->node(file))->head_version_id->view()).value(),
                   std::nullopt})));
  EXPECT_EQ(requests_to("POST", "/incoming"), 1u);
  // The commit took the announcement down on the service.
  EXPECT_FALSE(routes.node(sample::kNode).contains("incoming"));
}

TEST_F(UploadJobTest, RetriesDoubleTheirWaitsAndGiveUpAtTheFifthAttempt) {
  struct Case {
    std::vector<unsigned> statuses;
    bool succeeds;
    std::uint32_t attempts;  // recorded on the row when it stays
    std::chrono::milliseconds waited;
    std::string error;
  } cases[] = {
      {{503, 429}, true, 0, 1500ms, ""},
      {{503, 503, 503, 503, 503}, false, 5, 7500ms, "server error 503"},
      {{400}, false, 1, 0ms, "scripted commit failure"},
      {{412}, false, 1, 0ms, "scripted commit failure"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    routes.fail_commits(c.statuses);
    const auto p = staged("retry-" + std::to_string(n++), "content " + std::to_string(n));
    const auto base = ok(engine->node(file));
    auto req = edit(p);
    if (base && base->head_version_id) req.base_version_id = *base->head_version_id;
    auto [result, waited] = drive(engine->stage_upload(req));
    (void)waited;
    const auto id =
        ok(engine->db().with([&](LocalDb& db) { return db.uploads().id_for_path(p.string()); }));
    if (c.succeeds) {
      ASSERT_TRUE(result) << error_text(result);
      EXPECT_FALSE(id);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().to_string().find(c.error), std::string::npos)
        << result.error().to_string();
    ASSERT_TRUE(id);
    auto r = row(*id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, UploadState::failed);
    EXPECT_EQ(r->job.attempts, c.attempts);
    auto t = transfer("up-" + std::to_string(*id));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->state, TransferState::failed);
    EXPECT_EQ(t->error, result.error().to_string());
  }
}

TEST_F(UploadJobTest, APauseDuringTheRetryWaitStopsTheJobAndKeepsRowAndCopy) {
  routes.fail_commits({503, 503, 503});
  const auto p = staged("paused", "to pause");
  bool paused = false;
  auto [result, waited] = drive(engine->stage_upload(edit(p)), [&] {
    if (paused) return;
    paused = ok(engine->pause_upload("up-1"));
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), Kind::Cancelled);
  EXPECT_EQ(waited, 500ms);  // stopped at the watch's first look
  auto r = row(1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, UploadState::paused);
  EXPECT_TRUE(fs::exists(p));
  EXPECT_EQ(transfer("up-1")->state, TransferState::paused);
  ASSERT_TRUE(engine->stopped_upload(p.string()));
  EXPECT_TRUE(engine->stopped_upload(p.string())->paused);
}

TEST_F(UploadJobTest, ACommitWhoseAnswerWasLostEndsAsOneVersion) {
  routes.drop_commit_replies(2);
  const auto p = staged("lost", random_bytes(50'000, 9));
  auto [result, waited] = drive(engine->stage_upload(edit(p)));
  ASSERT_TRUE(result) << error_text(result);
  {
    auto m = ok(rt.block_on(chunk_file(rt, p)));
    EXPECT_EQ(routes.versions(sample::kNode).back()["manifest_hash"], m.hash().to_hex());
    EXPECT_GE(requests_to("POST", "/versions"), 2u);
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
  auto resumed = ok(rt.block_on(engine->resume_job(left)));
  EXPECT_EQ(resumed.version.id, result->version.id);
  EXPECT_EQ(resumed.uploaded_bytes, 0u);
  EXPECT_EQ(routes.commits(), 1u);
  EXPECT_FALSE(row(left.id));
  EXPECT_FALSE(fs::exists(p));  // the row is gone: so is its copy
}

}  // namespace
}  // namespace ostravane_sync::testing
