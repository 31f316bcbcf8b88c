// The journal pull against the service double's space model: snapshot
// start, pages, gaps and reloads, the guards, failures part-way, and two
// processes pulling into one data directory.

#include <unistd.h>

#include "mirror_support.hpp"
#include "ostravane_testing/child.hpp"

namespace ostravane_sync::testing {
namespace {

using ostravane_localdb::UploadJob;

class PullTest : public ModelEngineTest {
 protected:
  std::string s = model.add_space("Film");
  std::string root = model.root(s);

  PullTest() { ok(rt.block_on(ostravane_sync::refresh_spaces(engine))); }

  std::vector<std::uint64_t> seqs(const std::vector<model::JournalEntry>& entries) {
    std::vector<std::uint64_t> out;
    for (const auto& e : entries) out.push_back(e.seq);
    return out;
  }
  // What the service holds of the space, as the mirror should store it
  // (ids, parents, names, tombstones; seq left out).
  std::vector<StoredNode> without_seq(std::vector<StoredNode> rows) {
    for (auto& r : rows) r.seq = 0;
    return rows;
  }
  std::vector<model::ActivityRow> activity() {
    return ok(engine->db().with([](LocalDb& db) { return db.activity().recent(1000); }));
  }
};

using Seqs = std::vector<std::uint64_t>;

TEST_F(PullTest, ANewSpaceLoadsBySnapshotThenReadsTheJournalAfterIt) {
  const std::string a = model.create(s, root, "a");
  model.create(s, a, "b");
  model.snapshot_page_size(2);

  EXPECT_EQ(ok(pull(s)), (std::vector<model::JournalEntry>{}));
  EXPECT_EQ(targets("/snapshot").size(), 2u);
  EXPECT_EQ(targets("/journal"),
            (std::vector<std::string>{"/v1/spaces/" + s + "/journal?after=2&limit=500"}));
  EXPECT_EQ(space_changes(), 1u);  // told even though the journal had nothing
  EXPECT_EQ(ok(engine->journal_seq(sid(s))), 2u);
  EXPECT_EQ(ok(engine->tree(sid(s))).size(), 2u);

  // Later changes arrive through the journal, at their own positions.
  model.rename(s, a, "A2");
  const std::string c = model.create(s, root, "c");
  EXPECT_EQ(seqs(ok(pull(s))), (Seqs{3, 4}));
  EXPECT_EQ(targets("/snapshot").size(), 2u);
  EXPECT_EQ(space_changes(), 2u);
  EXPECT_EQ(ok(engine->node(nid(a)))->name, "A2");
  auto rows = stored_nodes(engine->db(), sid(s));
  for (const auto& r : rows) {
    if (r.id == a) {
      EXPECT_EQ(r.seq, 3u);
    } else if (r.id == c) {
      EXPECT_EQ(r.seq, 4u);
    }
  }
}

TEST_F(PullTest, ACurrentSpaceCostsOneRequestAndNoEvent) {
  model.create(s, root, "a");
  ok(pull(s));
  const auto before = service.requests().size();
  const auto events = space_changes();
  EXPECT_EQ(ok(pull(s)).size(), 0u);
  EXPECT_EQ(service.requests().size(), before + 1);
  EXPECT_EQ(space_changes(), events);
}

TEST_F(PullTest, JournalPagesOf500AreAppliedEachInTurn) {
  ok(pull(s));
  for (int i = 0; i < 1203; ++i) model.create(s, root, "f" + std::to_string(i));
  auto applied = ok(pull(s));
  EXPECT_EQ(applied.size(), 1203u);
  EXPECT_EQ(applied.back().seq, 1203u);
  auto asked = targets("/journal");
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[1], "/v1/spaces/" + s + "/journal?after=0&limit=500");
  EXPECT_EQ(asked[2], "/v1/spaces/" + s + "/journal?after=500&limit=500");
  EXPECT_EQ(asked[3], "/v1/spaces/" + s + "/journal?after=1000&limit=500");
  EXPECT_EQ(ok(engine->journal_seq(sid(s))), 1203u);
  EXPECT_EQ(activity().size(), 500u);  // the feed keeps the newest 500
}

TEST_F(PullTest, AGapIsFetchedAgainOnceAndAppliedWhenItHeals) {
  ok(pull(s));
  for (const char* n : {"a", "b", "c"}) model.create(s, root, n);
  model.gap(1);
  EXPECT_EQ(seqs(ok(pull(s))), (Seqs{1, 2, 3}));
  auto asked = targets("/journal");
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[1], asked[2]);  // the same position asked for again at once
  EXPECT_EQ(targets("/snapshot").size(), 1u);
}

TEST_F(PullTest, APersistentGapReloadsTheTreeAndKeepsQueuedUploadsAndPins) {
  const std::string a = model.create(s, root, "a");
  const std::string b = model.create(s, root, "b");
  ok(pull(s));
  // A queued save and a pin of this space.
  ok(engine->db().with([&](LocalDb& db) -> Result<void> {
    if (auto r = db.local_state().set_pinned(nid(a), true); !r) return r;
    auto q = db.uploads().enqueue(
        UploadJob{.space_id = sid(s), .node_id = nid(b), .name = "b", .path = "/staged/up-1"}, 1);
    if (!q) return std::unexpected(q.error());
    return {};
  }));
  model.remove(s, a);
  model.rename(s, b, "B");
  model.create(s, root, "c");
  model.gap(2);

  auto applied = ok(pull(s));
  EXPECT_EQ(applied.size(), 0u);  // the reload brought everything
  EXPECT_EQ(targets("/snapshot").size(), 2u);
  EXPECT_EQ(space_changes(), 1u);  // the first pull's; a reload alone tells nobody
  EXPECT_EQ(ok(engine->journal_seq(sid(s))), 5u);
  std::vector<std::string> names;
  for (const auto& [path, node] : ok(engine->tree(sid(s)))) names.push_back(path);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "c"}));
  EXPECT_EQ(ok(engine->node(nid(a))), std::nullopt);  // the old tree went
  EXPECT_EQ(ok(engine->upload_counts()).pending, 1u);
  EXPECT_TRUE(
      ok(engine->db().with([&](LocalDb& db) { return db.local_state().get(nid(a)); })).pinned);
  EXPECT_EQ(ok(engine->spaces()).size(), 1u);
}

TEST_F(PullTest, AGapThatAReloadDoesNotCureFailsTheCall) {
  ok(pull(s));
  for (const char* n : {"a", "b", "c"}) model.create(s, root, n);
  // A service whose journal always skips and whose snapshot lags behind it
  // would have the pull reload for ever.
  model.gap(0);
  model.snapshot_lag(2);
  auto r = pull(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::Network);
  EXPECT_EQ(targets("/snapshot").size(), 2u);      // one reload, not more
  EXPECT_EQ(ok(engine->journal_seq(sid(s))), 1u);  // the reload stands
}

TEST_F(PullTest, AnEmptyPageThatAnnouncesMoreEndsTheCall) {
  ok(pull(s));
  model.create(s, root, "a");
  model.empty_with_more(1);
  EXPECT_EQ(ok(pull(s)).size(), 0u);
  EXPECT_EQ(targets("/journal").size(), 2u);  // asked once, not again and again
  EXPECT_EQ(ok(engine->journal_seq(sid(s))), 0u);
  EXPECT_EQ(seqs(ok(pull(s))), Seqs{1});
}

TEST_F(PullTest, ASpaceUnknownHereAndThereIsNotFoundAfterOneRefresh) {
  const std::string other = "spc_01HZY3J5W6KQ9X8M2N4P7R0ZZZ";
  auto r = pull(other);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), CoreError::not_found("space " + other).to_string());
  std::size_t lists = 0;
  for (const auto& req : service.requests()) lists += req.path == "/v1/spaces";
  EXPECT_EQ(lists, 2u);  // the fixture's and the pull's

  // A space the service lists but this process has not stored yet is
  // fetched by the refresh and loaded.
  const std::string late = model.add_space("Late");
  model.create(late, model.root(late), "x");
  ok(pull(late));
  EXPECT_EQ(ok(engine->journal_seq(sid(late))), 1u);
}

TEST_F(PullTest, AFailurePartWayKeepsTheAppliedPages) {
  ok(pull(s));
  for (int i = 0; i < 5; ++i) model.create(s, root, "f" + std::to_string(i));
  model.journal_page_size(2);
  model.drop_mid_body(Route::Journal, 1, /*after=*/1);
  auto r = pull(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::Network);
  EXPECT_EQ(ok(engine->journal_seq(sid(s))), 2u);
  const auto events = space_changes();
  EXPECT_EQ(seqs(ok(pull(s))), (Seqs{3, 4, 5}));
  EXPECT_EQ(space_changes(), events + 1);
}

TEST_F(PullTest, ADeletionMarksTheSubtreeAndTheFeedShowsWhatMatters) {
  const std::string dir = model.create(s, root, "dir", "dir");
  const std::string inner = model.create(s, dir, "inner", "dir");
  const std::string file = model.create(s, inner, "f.txt");
  ok(pull(s));
  model.touch(s, file, "version.labeled");
  model.touch(s, file, "some.future_op");
  model.rename(s, file, "g.txt", {.id = "usr_01HZY3J5W6KQ9X8M2N4P7R0BXT", .kind = "agent"});
  model.remove(s, dir);
  EXPECT_EQ(seqs(ok(pull(s))), (Seqs{4, 5, 6, 7}));
  for (const auto& id : {dir, inner, file}) {
    auto n = ok(engine->node(nid(id)));
    ASSERT_TRUE(n);
    EXPECT_TRUE(n->deleted) << id;
  }
  for (const auto& row : stored_nodes(engine->db(), sid(s))) {
    if (row.id == inner || row.id == dir) {
      EXPECT_EQ(row.seq, 7u);
    }
  }
  auto feed = activity();
  ASSERT_EQ(feed.size(), 2u);  // the label and the unknown operation make none
  EXPECT_EQ(feed[0].op, "node.deleted");
  EXPECT_TRUE(feed[0].is_dir);
  EXPECT_EQ(feed[0].name, "dir");
  EXPECT_EQ(feed[1].op, "node.renamed");
  EXPECT_EQ(feed[1].actor_kind, "agent");
  EXPECT_EQ(feed[1].name, "g.txt");
}

TEST_F(PullTest, PullsOfOneSpaceWaitForEachOther) {
  model.create(s, root, "a");
  model.hold("held");
  auto first = rt.spawn(ostravane_sync::pull(engine, sid(s)));
  ASSERT_TRUE(service.wait_for_request(2));  // the first pull's snapshot request
  auto second = rt.spawn(ostravane_sync::pull(engine, sid(s)));
  EXPECT_TRUE(engine->pull_lock(sid(s))->locked());
  model.hold("");
  service.open_gate("held");
  EXPECT_EQ(ok(first.wait()).size(), 0u);
  EXPECT_EQ(ok(second.wait()).size(), 0u);
  // The second found the snapshot loaded and asked the journal only.
  EXPECT_EQ(targets("/snapshot").size(), 1u);
  EXPECT_EQ(targets("/journal").size(), 2u);
}

// Two processes pull the same space into one data directory at once; a
// third pull into a directory of its own is the reference.
TEST(PullProcesses, TwoProcessesLeaveTheSameRowsAsOne) {
  TempDir tmp{"ostravane-pull-procs"};
  const fs::path shared = tmp / "shared";
  int port_pipe[2][2];
  ASSERT_EQ(::pipe(port_pipe[0]), 0);
  ASSERT_EQ(::pipe(port_pipe[1]), 0);
  auto work = [&](int k) {
    std::uint16_t port = 0;
    if (::read(port_pipe[k][0], &port, sizeof port) != sizeof port) return 2;
    std::string space(32, '\0');
    if (::read(port_pipe[k][0], space.data(), space.size()) != 32) return 3;
    space.resize(space.find('\0') == std::string::npos ? 32 : space.find('\0'));
    Runtime rt;
    auto tokens = std::make_shared<ostravane_apiclient::MemoryTokenStore>();
    sign_in(*tokens);
    auto engine = SyncEngine::make(
        EngineConfig{.data_dir = shared},
        ostravane_apiclient::ApiClient(rt, "http://127.0.0.1:" + std::to_string(port), tokens),
        std::make_shared<RecordingDelegate>());
    if (!engine) return 4;
    for (int i = 0; i < 3; ++i) {
      if (!rt.block_on(ostravane_sync::pull(*engine, id::SpaceId::from_stored(space)))) return 5;
    }
    return 0;
  };
  // Forked before this test starts any thread.
  ostravane_testing::Child one([&] { return work(0); });
  ostravane_testing::Child two([&] { return work(1); });
  ASSERT_TRUE(one.started() && two.started());

  ostravane_testing::ServiceDouble service;
  ApiRoutes routes{service};
  SpaceModel model{service, routes};
  const std::string s = model.add_space("Film");
  std::string parent = model.root(s);
  for (int i = 0; i < 120; ++i) {
    const std::string n =
        model.create(s, parent, "n" + std::to_string(i), i % 10 == 0 ? "dir" : "file");
    if (i % 10 == 0) parent = n;
  }
  model.journal_page_size(7);
  model.snapshot_page_size(9);
  const std::uint16_t port = service.port();
  for (auto& p : port_pipe) {
    ASSERT_EQ(::write(p[1], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    std::string padded = s;
    padded.resize(32, '\0');
    ASSERT_EQ(::write(p[1], padded.data(), 32), 32);
  }
  // More changes while they pull.
  model.rename(s, parent, "renamed");
  EXPECT_EQ(one.wait(), 0);
  EXPECT_EQ(two.wait(), 0);
  for (auto& p : port_pipe) ::close(p[0]), ::close(p[1]);

  Runtime rt;
  auto tokens = std::make_shared<ostravane_apiclient::MemoryTokenStore>();
  sign_in(*tokens);
  auto open = [&](const fs::path& dir) {
    return ok(SyncEngine::make(EngineConfig{.data_dir = dir},
                               ostravane_apiclient::ApiClient(rt, service.base_url(), tokens),
                               std::make_shared<RecordingDelegate>()));
  };
  auto reference = open(tmp / "reference");
  ok(rt.block_on(ostravane_sync::pull(reference, id::SpaceId::from_stored(s))));
  auto both = open(shared);
  ok(rt.block_on(ostravane_sync::pull(
      both, id::SpaceId::from_stored(s))));  // picks up the rename if they missed it

  auto ref_rows = stored_nodes(reference->db(), id::SpaceId::from_stored(s));
  auto shared_rows = stored_nodes(both->db(), id::SpaceId::from_stored(s));
  EXPECT_EQ(ref_rows.size(), 121u);
  // Positions may differ where one process loaded a snapshot the other read
  // from the journal; what the rows say may not.
  for (auto* rows : {&ref_rows, &shared_rows}) {
    for (auto& r : *rows) r.seq = 0;
  }
  EXPECT_EQ(shared_rows, ref_rows);
  EXPECT_EQ(ok(both->journal_seq(id::SpaceId::from_stored(s))),
            ok(reference->journal_seq(id::SpaceId::from_stored(s))));
}

}  // namespace
}  // namespace ostravane_sync::testing
