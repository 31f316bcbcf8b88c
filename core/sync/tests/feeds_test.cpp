// The change feed, the outside index feed and offline planning over a
// mirror filled through the local database's own statements.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "engine_support.hpp"
#include "ostravane_localdb/settings.hpp"

namespace ostravane_sync::testing {
namespace {

using model::NodeInfo;
using model::NodeKind;
using ostravane_localdb::SpaceRow;

// Fills the mirror through direct database writes, so each test picks its own journal numbers and
// needs no answers from the service. Everything the engine is built from lives in the base
// fixture, which is constructed before it and destroyed after it.
class FeedTest : public EngineTest {
 protected:
  std::shared_ptr<SyncEngine> engine = engine_at(dir);

  static id::SpaceId sid(const std::string& s) { return id::SpaceId::from_stored(s); }
  static id::NodeId nid(const std::string& s) { return id::NodeId::from_stored(s); }

  // Adds the space and its root folder, whose id is the space's id plus "-root" and whose row is
  // written at 1. `journal` becomes the space's anchor.
  void add_space(const std::string& space, const std::string& name, std::int64_t journal) {
    ok(engine->db().with([&](LocalDb& db) -> Result<void> {
      if (auto r = db.spaces().upsert(
              SpaceRow{sid(space), name, model::Role::editor, nid(space + "-root"), 0});
          !r)
        return r;
      if (auto r = db.nodes().upsert(node(space, space + "-root", "", "", NodeKind::dir), 1); !r)
        return r;
      return db.spaces().set_journal_seq(sid(space), journal);
    }));
  }
  static NodeInfo node(const std::string& space, const std::string& id, const std::string& parent,
                       const std::string& name, NodeKind kind = NodeKind::file) {
    NodeInfo n;
    n.id = nid(id);
    n.space_id = sid(space);
    // A node without a parent id is a space's root; only add_space makes one.
    if (!parent.empty()) n.parent_id = nid(parent);
    n.name = name;
    n.kind = kind;
    return n;
  }
  // Writes the node at `seq` and raises the space's anchor to it.
  void put(const NodeInfo& n, std::uint64_t seq) {
    ok(engine->db().with([&](LocalDb& db) -> Result<void> {
      if (auto r = db.nodes().upsert(n, seq); !r) return r;
      auto cur = db.spaces().journal_seq(n.space_id);
      if (!cur) return std::unexpected(cur.error());
      // Takes the larger value so that a put below the anchor doesn't pull it back: with add_space
      // at 4, puts at 2 and 3 leave it at 4.
      return db.spaces().set_journal_seq(
          n.space_id, std::max<std::int64_t>(*cur, static_cast<std::int64_t>(seq)));
    }));
  }
  // Deletes the node with everything below it and moves the anchor to `seq`. Unlike put it sets
  // the anchor outright, so `seq` must not be below the current one, and the id must already be in
  // the mirror.
  void remove(const std::string& id, std::uint64_t seq) {
    ok(engine->db().with([&](LocalDb& db) -> Result<void> {
      auto gone = db.nodes().delete_subtree(nid(id), seq);
      if (!gone) return std::unexpected(gone.error());
      // The deleted row stays as a tombstone, so the space's id can still be read from it after
      // the delete.
      auto n = db.nodes().get(nid(id));
      if (!n) return std::unexpected(n.error());
      return db.spaces().set_journal_seq((*n)->space_id, static_cast<std::int64_t>(seq));
    }));
  }
  // Each call is expected to count as a change and raise the presence revision by one, which is
  // what the "rev" notes in the tests count.
  void presence_on(const std::string& space, const std::string& node_id, char user) {
    model::Presence p;
    p.space_id = sid(space);
    p.node_id = nid(node_id);
    p.user_id = id::UserId::from_stored(std::string("usr_") + user);
    p.user_name = std::string(1, user);
    p.state = model::PresenceState::viewing;
    // Far enough ahead that no presence runs out during a test.
    p.expires_at = ostravane_types::DateTime::from_unix(4'000'000'000);
    ASSERT_TRUE(ok(engine->db().with([&](LocalDb& db) { return db.presence().set(p); })));
  }
  static std::vector<std::string> ids(const std::vector<NodeInfo>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.id.str());
    return out;
  }
  static std::vector<std::string> ids(const std::vector<id::NodeId>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.str());
    return out;
  }
  using Strings = std::vector<std::string>;
};

// ---- The change feed ---------------------------------------------------------

TEST_F(FeedTest, ChangesListEachNodeOnceAtItsLastPlace) {
  add_space("s1", "One", 1);
  put(node("s1", "a", "s1-root", "a"), 2);
  put(node("s1", "b", "s1-root", "b"), 3);
  // Writing "a" again moves it from 2 to 4, behind "b" at 3, so the list reads b, a and holds only
  // the newer name.
  put(node("s1", "a", "s1-root", "a2"), 4);
  put(node("s1", "gone", "s1-root", "g"), 5);  // created and deleted after the anchor
  remove("gone", 6);
  put(node("s1", "dir", "s1-root", "d", NodeKind::dir), 7);
  put(node("s1", "in", "dir", "x"), 7);
  put(node("s1", "deep", "dir", "y"), 7);
  // Takes "in" and "deep" along, so three tombstones share number 8.
  remove("dir", 8);

  auto c = ok(engine->test_local_changes_since(sid("s1"), 1));
  EXPECT_EQ(ids(c.updated), (Strings{"b", "a"}));
  EXPECT_EQ(c.updated[1].name, "a2");
  auto deleted = ids(c.deleted);
  EXPECT_EQ(deleted.front(), "gone");
  // Only "gone", deleted at 6, has a fixed place before the rest. The three deleted at 8 are
  // sorted here because the test doesn't rely on their order among themselves.
  std::sort(deleted.begin() + 1, deleted.end());
  EXPECT_EQ(deleted, (Strings{"gone", "deep", "dir", "in"}));
  EXPECT_EQ(c.anchor, 8u);
  EXPECT_EQ(c.presence_anchor, 0u);

  // The anchors handed back give nothing more.
  auto again = ok(engine->local_changes_with_presence(sid("s1"), c.anchor, c.presence_anchor));
  EXPECT_TRUE(again.updated.empty());
  EXPECT_TRUE(again.deleted.empty());

  auto unknown = ok(engine->local_changes_with_presence(sid("nope"), 0, 0));
  // A space the mirror doesn't know gives an empty answer with zero anchors, not an error.
  EXPECT_EQ(unknown, (LocalChanges{{}, {}, 0, 0}));
}

TEST_F(FeedTest, PresenceChangesComeOnlyWithThePresenceAnchor) {
  add_space("s1", "One", 1);
  add_space("s2", "Two", 1);
  put(node("s1", "f", "s1-root", "f"), 2);
  put(node("s1", "p", "s1-root", "p"), 2);
  put(node("s1", "t", "s1-root", "t"), 2);
  put(node("s2", "o", "s2-root", "o"), 2);
  presence_on("s1", "p", 'a');  // rev 1
  presence_on("s1", "t", 'a');  // rev 2
  remove("t", 3);               // now a tombstone
  put(node("s1", "f", "s1-root", "f2"), 4);
  presence_on("s1", "f", 'a');  // rev 3, and the row changed too
  presence_on("s2", "o", 'a');  // rev 4, another space

  // From journal 3 only "f", written at 4, is new. Presence from 0 adds "p", but not "t", which is
  // a tombstone, nor "o", which is in the other space. "f" qualifies both ways and is still listed
  // once.
  auto with = ok(engine->local_changes_with_presence(sid("s1"), 3, 0));
  EXPECT_EQ(ids(with.updated), (Strings{"f", "p"}));  // journal first, then presence; once each
  EXPECT_TRUE(with.deleted.empty());
  EXPECT_EQ(with.presence_anchor, 4u);

  // Without a presence anchor "p" stays out, as its row didn't change, yet the current presence
  // anchor is handed back for the caller to start from.
  auto without = ok(engine->test_local_changes_since(sid("s1"), 3));
  EXPECT_EQ(ids(without.updated), (Strings{"f"}));
  EXPECT_EQ(without.presence_anchor, 4u);

  auto after =
      ok(engine->local_changes_with_presence(sid("s1"), with.anchor, with.presence_anchor));
  EXPECT_TRUE(after.updated.empty());
  // The other space's change raised the anchor but is listed nowhere here.
  auto up_to_3 = ok(engine->local_changes_with_presence(sid("s1"), with.anchor, 3));
  EXPECT_TRUE(up_to_3.updated.empty());
}

TEST_F(FeedTest, ChangesOfAnotherProcessAreNeverLost) {
  add_space("s1", "One", 1);
  constexpr int kWrites = 300;
  // Made before the fork so that parent and child hold the same signal.
  Signal started;
  const pid_t child = ::fork();
  if (child == 0) {
    int code = 0;
    {
      // The enclosing block ends the writer's engine before _exit, which runs no destructors. The
      // child must leave by _exit: returning from the test would carry on with the test run in a
      // second process.
      auto writer = make_engine(dir);
      if (!writer) ::_exit(2);
      started.send();
      for (int i = 0; i < kWrites && code == 0; ++i) {
        // The row and the anchor go in one transaction. Were the anchor visible first, the reader
        // could move past a row it had not been given and never ask for it again.
        auto r = (*writer)->db().transaction([&](LocalDb& db) -> Result<void> {
          auto n = node("s1", "n" + std::to_string(i % 37), "s1-root", "v" + std::to_string(i));
          // Write i lands at i + 2, so the first one comes right after the starting anchor of 1.
          // The 300 writes go round 37 ids, and the name carries i.
          if (auto w = db.nodes().upsert(n, static_cast<std::uint64_t>(i) + 2); !w) return w;
          return db.spaces().set_journal_seq(sid("s1"), i + 2);
        });
        if (!r) code = 3;
      }
    }
    ::_exit(code);
  }
  started.receive();
  // Every write is seen at least once with its last name, or a later one.
  std::map<std::string, int> last_seen;
  std::uint64_t anchor = 1;
  int status = 0;
  bool done = false;
  while (true) {
    // The exit is noted before the read, so the reads after it see all that the child committed.
    // `done` also keeps waitpid from being called again for a child already reaped.
    if (!done && ::waitpid(child, &status, WNOHANG) == child) done = true;
    auto c = ok(engine->test_local_changes_since(sid("s1"), anchor));
    // "v263" gives 263. A later sighting overwrites an earlier one, so the map ends with the
    // newest name seen for each id.
    for (const auto& n : c.updated) last_seen[n.id.str()] = std::stoi(n.name.substr(1));
    anchor = c.anchor;
    if (done) {
      auto tail = ok(engine->test_local_changes_since(sid("s1"), anchor));
      for (const auto& n : tail.updated) last_seen[n.id.str()] = std::stoi(n.name.substr(1));
      break;
    }
  }
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(last_seen.size(), 37u);
  for (int k = 0; k < 37; ++k) {
    // The largest i below 300 with i % 37 == k. For k = 3 that is (296 / 37) * 37 + 3 = 299; for k
    // = 4 it is (295 / 37) * 37 + 4 = 263.
    const int last = ((kWrites - 1 - k) / 37) * 37 + k;
    EXPECT_EQ(last_seen["n" + std::to_string(k)], last) << k;
  }
  // The last write, i = 299, was at 301.
  EXPECT_EQ(anchor, static_cast<std::uint64_t>(kWrites + 1));
}

// ---- The outside index feed --------------------------------------------------

TEST_F(FeedTest, IndexFullPassThenDeltas) {
  add_space("s1", "One", 4);
  put(node("s1", "d", "s1-root", "Docs", NodeKind::dir), 2);
  put(node("s1", "f", "d", "a.txt"), 3);
  put(node("s1", "g", "s1-root", "b.txt"), 4);

  auto batch = ok(engine->index_changes("spotlight", 500));
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->space_id, sid("s1"));
  ASSERT_EQ(batch->upserts.size(), 3u);
  EXPECT_EQ(batch->upserts[1].node.id, nid("f"));
  // The folder is the path of folder names above the node, without the space's root, so "Docs"
  // itself, directly under the root, has an empty one.
  EXPECT_EQ(batch->upserts[1].folder, "Docs");
  EXPECT_EQ(batch->upserts[1].space_name, "One");
  EXPECT_EQ(batch->upserts[0].folder, "");
  // The cursor starts with the number and id of the last row served, here "g" at 4.
  EXPECT_EQ(batch->cursor, "4:g:4");
  EXPECT_FALSE(batch->more);
  // Nothing is stored until the consumer says so.
  EXPECT_EQ(ok(engine->index_changes("spotlight", 500)), batch);
  ok(engine->index_done("spotlight", sid("s1"), batch->cursor));
  // With nothing left the result is an empty optional, not a batch without entries.
  EXPECT_FALSE(ok(engine->index_changes("spotlight", 500)));

  // Renaming the folder brings what it holds with new folder paths; a
  // deleted file comes as a remove only.
  put(node("s1", "d", "s1-root", "Papers", NodeKind::dir), 5);
  remove("g", 6);
  batch = ok(engine->index_changes("spotlight", 500));
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->upserts.size(), 2u);
  EXPECT_EQ(batch->upserts[0].node.name, "Papers");
  // The file's own row is still at 3, below the stored cursor. It comes again only because its
  // folder's name changed.
  EXPECT_EQ(batch->upserts[1].node.id, nid("f"));
  EXPECT_EQ(batch->upserts[1].folder, "Papers");
  EXPECT_EQ(ids(batch->removes), (Strings{"g"}));
  // The first part has moved on to the delete at 6, while the last part keeps the 4 of the first
  // cursor although the journal now stands at 6.
  EXPECT_EQ(batch->cursor, "6:g:4");
}

TEST_F(FeedTest, IndexLimitIsClampedAndMoreMarksAFullPage) {
  add_space("s1", "One", 1);
  ok(engine->db().transaction([&](LocalDb& db) -> Result<void> {
    for (int i = 0; i < 10'002; ++i) {
      if (auto r =
              db.nodes().upsert(node("s1", "n" + std::to_string(100'000 + i), "s1-root", "x"), 2);
          !r)
        return r;
    }
    return {};
  }));
  struct Case {
    std::uint32_t limit;
    std::size_t rows;  // root included
  };
  std::optional<IndexBatch> full;
  // A limit of 0 counts as 1 and 50,000 as 10,000. No cursor is stored between the cases, so each
  // one starts from the beginning.
  for (auto c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{50'000, 10'000}}) {
    full = ok(engine->index_changes("i", c.limit));
    ASSERT_TRUE(full);
    // With one row a page holds just the root and so has no upserts, but it is still a batch with
    // a cursor. A consumer must store that cursor and ask again, not take the empty list for the
    // end.
    EXPECT_EQ(full->upserts.size() + 1, c.rows) << c.limit;  // the root row is passed over
    EXPECT_TRUE(full->more) << c.limit;
  }
  // 10,003 rows: a full page of 10,000, then pages of 2 and 1.
  ok(engine->index_done("j", sid("s1"), full->cursor));
  // Index "j" takes over a cursor that was served to "i". Of the 10,003 rows, 10,000 are behind
  // it, which leaves 3.
  auto second = ok(engine->index_changes("j", 2));
  EXPECT_EQ(second->upserts.size(), 2u);
  EXPECT_TRUE(second->more);
  ok(engine->index_done("j", sid("s1"), second->cursor));
  // The last row fills a page of 1 exactly: more, though nothing follows.
  auto third = ok(engine->index_changes("j", 1));
  EXPECT_EQ(third->upserts.size(), 1u);
  EXPECT_TRUE(third->more);
  ok(engine->index_done("j", sid("s1"), third->cursor));
  EXPECT_FALSE(ok(engine->index_changes("j", 1)));
  // A page with room to spare is the last.
  ok(engine->index_done("j", sid("s1"), second->cursor));
  // Storing the second cursor again moved the index back by one row, so a stored position may go
  // backwards. One row on a page of two shows that the end was reached.
  auto last = ok(engine->index_changes("j", 2));
  EXPECT_EQ(last->upserts.size(), 1u);
  EXPECT_FALSE(last->more);
}

TEST_F(FeedTest, IndexCursorsThatDoNotReadStartOver) {
  add_space("s1", "One", 3);
  put(node("s1", "a", "s1-root", "a"), 2);
  put(node("s1", "b", "s1-root", "b"), 3);
  // index_done accepts each of these without an error; they are dropped only when the cursor is
  // next read. Each then gives the full pass again, where a readable "3:b:3" would leave nothing
  // to serve.
  for (std::string bad : {"3:b", "x:b:3", "3:b:x", "-1:b:3", " 3:b:3", "", "3"}) {
    ok(engine->index_done("i", sid("s1"), bad));
    auto batch = ok(engine->index_changes("i", 500));
    ASSERT_TRUE(batch) << bad;
    EXPECT_EQ(batch->upserts.size(), 2u) << bad;
    EXPECT_EQ(batch->cursor, "3:b:3") << bad;
  }
  // "+" is accepted, and the node id part may be empty.
  ok(engine->index_done("i", sid("s1"), "+2:a:3"));
  // The place is after "a" at 2, which leaves "b" alone.
  EXPECT_EQ(ok(engine->index_changes("i", 500))->upserts.size(), 1u);
  ok(engine->index_done("i", sid("s1"), "2::3"));
  // An empty id comes before every id at the same number, so "a" at 2 is served again along with
  // "b".
  EXPECT_EQ(ok(engine->index_changes("i", 500))->upserts.size(), 2u);
}

TEST_F(FeedTest, IndexServesOneSpaceAtATimeAndResetsOneIndex) {
  add_space("s2", "Beta", 2);
  add_space("s1", "Alpha", 2);
  put(node("s1", "a", "s1-root", "a"), 2);
  put(node("s2", "b", "s2-root", "b"), 2);
  auto first = ok(engine->index_changes("x", 500));
  EXPECT_EQ(first->space_id, sid("s1"));  // by name
  ok(engine->index_done("x", sid("s1"), first->cursor));
  auto second = ok(engine->index_changes("x", 500));
  EXPECT_EQ(second->space_id, sid("s2"));
  ok(engine->index_done("x", sid("s2"), second->cursor));
  // Gives "y" the same finished cursors, to show that resetting "x" leaves them alone.
  ok(engine->index_done("y", sid("s1"), first->cursor));
  ok(engine->index_done("y", sid("s2"), second->cursor));

  ok(engine->index_reset("x"));
  EXPECT_EQ(ok(engine->index_changes("x", 500))->space_id, sid("s1"));
  EXPECT_FALSE(ok(engine->index_changes("y", 500)));

  // A second process on the same data directory shares the cursor.
  ok(engine->index_done("x", sid("s1"), first->cursor));
  const pid_t child = ::fork();
  // The child reports through exit codes, since a failed expectation would be recorded only in its
  // own process: 2 for no engine, 3 for a wrong batch, 4 for a cursor that could not be stored.
  if (child == 0) {
    auto other = make_engine(dir);
    if (!other) ::_exit(2);
    auto b = (*other)->index_changes("x", 500);
    if (!b || !*b || (*b)->space_id != sid("s2")) ::_exit(3);
    ::_exit((*other)->index_done("x", sid("s2"), (*b)->cursor) ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent's engine sees the cursor the child stored for "s2", so cursors must be read from
  // the database and not remembered by an engine.
  EXPECT_FALSE(ok(engine->index_changes("x", 500)));
}

// ---- Offline planning ---------------------------------------------------------

TEST_F(FeedTest, FilesUnderWalksDepthFirstInReverseNameOrder) {
  add_space("s1", "One", 2);
  put(node("s1", "top", "s1-root", "top", NodeKind::dir), 2);
  put(node("s1", "a", "top", "a"), 2);
  put(node("s1", "b", "top", "B"), 2);
  put(node("s1", "c", "top", "c", NodeKind::dir), 2);
  put(node("s1", "d", "c", "d"), 2);
  put(node("s1", "empty", "s1-root", "e", NodeKind::dir), 2);
  // Case is ignored in the order: a, B, c reversed is c, B, a, and folder "c" is replaced by its
  // file "d". Byte order would put "B" before "a" and give d, a, b.
  EXPECT_EQ(ids(ok(engine->files_under(nid("top")))), (Strings{"d", "b", "a"}));
  // A file given as the start is its own only result.
  EXPECT_EQ(ids(ok(engine->files_under(nid("a")))), (Strings{"a"}));
  EXPECT_TRUE(ok(engine->files_under(nid("empty"))).empty());
  auto missing = engine->files_under(nid("nod_x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::NotFound);
  EXPECT_EQ(missing.error().message(), "node nod_x");

  // Parent links that form a cycle end the walk, each node once.
  put(node("s1", "p", "q", "p", NodeKind::dir), 3);
  put(node("s1", "q", "p", "q", NodeKind::dir), 3);
  put(node("s1", "f", "q", "f"), 3);
  // The walk goes from "p" to "q", finds "p" again below it and passes it over, then takes "f".
  // Without a record of visited nodes it would not end.
  EXPECT_EQ(ids(ok(engine->files_under(nid("p")))), (Strings{"f"}));
}

TEST_F(FeedTest, PlanningSpeedSources) {
  // Nothing measured: the assumption.
  EXPECT_EQ(engine->planning_speed(), std::make_pair(kAssumedBytesPerSec, false));
  // The board's recent rate: 2 MiB in 1 s.
  {
    auto t = engine->board()->start("down-v1", sid("s1"), std::nullopt, "f",
                                    TransferDirection::down, 2u << 20);
    // The clock moves only by hand, so without this step no time would pass between the start and
    // the progress report. The test asks only for a rate above zero, not for an exact figure.
    time.advance(std::chrono::seconds(1));
    t->progress(2u << 20, 2u << 20);
    t->finish(std::nullopt);
  }
  auto [rate, measured] = engine->planning_speed();
  EXPECT_TRUE(measured);
  EXPECT_GT(rate, 0u);
  // The read pool first, a zero measurement included.
  engine->read_pool()->fetched(0);
  engine->read_pool()->fetched(0);
  // The board's rate was in use a moment ago. Once the pool has measured anything, even zero, the
  // board is no longer asked, and a zero rate falls back to the assumption, marked as not
  // measured.
  EXPECT_EQ(engine->planning_speed(), std::make_pair(kAssumedBytesPerSec, false));
  engine->read_pool()->fetched(3'000);
  // The expected 1,000 equals (0 + 0 + 3,000) / 3, so the earlier zeros still weigh on the result.
  EXPECT_EQ(engine->planning_speed(), std::make_pair(std::uint64_t{1'000}, true));
}

}  // namespace
}  // namespace ostravane_sync::testing
