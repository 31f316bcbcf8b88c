// The upload queue: ids, state transitions, the superseding rules, the
// path lookups, and a row shared by two processes.

#include <algorithm>
#include <functional>
#include <set>

#include "ostravane_localdb/local_db.hpp"
#include "test_util.hpp"

namespace ostravane_localdb {
namespace {

using ostravane_types::hash::ChunkHash;
using testing::Child;
using testing::node;
using testing::ok;
using testing::Signal;
using testing::space;
using testing::TempDir;

// A save of an existing node: it has a node id and a base version, but no folder or name.
UploadJob edit(const id::SpaceId& s, const id::NodeId& n, std::string path,
               std::optional<id::VersionId> base = id::VersionId::from_stored("ver_1")) {
  UploadJob j;
  j.space_id = s;
  j.node_id = n;
  j.path = std::move(path);
  j.base_version_id = std::move(base);
  j.mime = "text/plain";
  return j;
}

// A file not yet known as a node: it has a folder and a name, but no node id or base version. The
// superseding rules tell the two kinds of row apart by these fields.
UploadJob new_file(const id::SpaceId& s, const id::NodeId& parent, std::string name,
                   std::string path) {
  UploadJob j;
  j.space_id = s;
  j.parent_id = parent;
  j.name = std::move(name);
  j.path = std::move(path);
  return j;
}

// Drops the order and the paths, for checks that care just about which rows went.
std::set<std::int64_t> ids_of(const std::vector<DroppedUpload>& d) {
  std::set<std::int64_t> out;
  for (const auto& x : d) out.insert(x.id);
  return out;
}

// Each test gets a new fixture and so an empty queue.
class UploadQueue : public ::testing::Test {
 protected:
  LocalDb db = ok(LocalDb::open_in_memory());
  // The row's state as stored, "<gone>" without a row.
  std::string state(std::int64_t id) {
    // A failed read ends in ok, so "<gone>" stands for a missing row and does not hide an error.
    auto s = ok(db.uploads().state(id));
    return s ? std::string(ostravane_types::json::enum_text(*s)) : "<gone>";
  }
};

TEST_F(UploadQueue, IdsOnlyGrowAndRowsReadBackAsQueued) {
  auto j = edit(space('A'), node('A'), "/stage/1");
  // These three fields belong to the queue. enqueue must ignore what the caller put there, which
  // the comparison with a fresh job below shows.
  j.id = 99;
  j.attempts = 7;
  j.error = "ignored";
  auto first = ok(db.uploads().enqueue(j, 1000));
  auto second = ok(db.uploads().enqueue(edit(space('A'), node('B'), "/stage/2"), 1001));
  EXPECT_GT(second, first);
  // Removes the row with the largest id. SQLite's plain rowid would then hand out the largest
  // remaining id plus one, which is this same id again; the next enqueue must give a larger one.
  ok(db.uploads().finish(second));
  auto third = ok(db.uploads().enqueue(edit(space('A'), node('C'), "/stage/3"), 1002));
  EXPECT_GT(third, second);

  auto got = ok(db.uploads().job(first));
  ASSERT_TRUE(got);
  // Built anew without the three ignored fields, so the whole-record comparison expects zero
  // attempts and no error.
  UploadJob expected = edit(space('A'), node('A'), "/stage/1");
  expected.id = first;
  EXPECT_EQ(got->job, expected);
  EXPECT_EQ(got->state, UploadState::pending);
  EXPECT_EQ(ok(db.uploads().job(second)), std::nullopt);  // gone reads as none
  // The second argument of enqueue is stored as the creation time.
  EXPECT_EQ(db.connection().query_row("SELECT created_at FROM upload_queue WHERE id = ?1", {first},
                                      [](const sql::Row& r) { return r.i64(0); }),
            1000);
}

// Each step: the operation, then the row's state, attempts and error.
TEST_F(UploadQueue, StateTransitions) {
  // One row goes through the whole table, and each step starts from what the step before left.
  // Moving or removing a step changes the expected values after it.
  auto id = ok(db.uploads().enqueue(edit(space('A'), node('A'), "/s"), 1));
  struct Step {
    const char* what;
    std::function<Result<bool>()> op;
    bool changed;
    const char* state;
    std::uint32_t attempts;
    std::optional<std::string> error;
  };
  // fail reports no change of its own, so the wrapper returns true to fit the table. The text and
  // the flag are captured by value, because the inner function is called after this one has
  // returned.
  auto fail = [&](const char* text, bool gave_up) {
    return [&, text, gave_up]() -> Result<bool> {
      ok(db.uploads().fail(id, text, gave_up));
      return true;
    };
  };
  auto pause = [&](bool p) { return [&, p] { return db.uploads().set_paused(id, p); }; };
  // retry_failed returns the ids it put back; the step counts as a change when there is at least
  // one.
  auto retry = [&]() -> Result<bool> { return !ok(db.uploads().retry_failed()).empty(); };
  // Each failure adds one attempt, whether or not it gives up, and also on a paused row, which it
  // makes pending again. Resuming and retrying set the attempts to 0 but keep the last error. The
  // count thus runs 1, 2, 3, 4, then 0, 1, 0.
  const Step steps[] = {
      {"resume a pending row", pause(false), false, "pending", 0, std::nullopt},
      {"fail, will retry", fail("network: down", false), true, "pending", 1, "network: down"},
      {"fail again", fail("network: again", false), true, "pending", 2, "network: again"},
      {"retry with nothing failed", retry, false, "pending", 2, "network: again"},
      {"give up", fail("conflict: x", true), true, "failed", 3, "conflict: x"},
      {"pause a failed row", pause(true), true, "paused", 3, "conflict: x"},
      {"pause a paused row", pause(true), false, "paused", 3, "conflict: x"},
      {"fail a paused row", fail("io: gone", false), true, "pending", 4, "io: gone"},
      {"pause a pending row", pause(true), true, "paused", 4, "io: gone"},
      {"resume resets attempts, keeps the error", pause(false), true, "pending", 0, "io: gone"},
      {"give up on a pending row", fail("invalid request: no", true), true, "failed", 1,
       "invalid request: no"},
      {"retry", retry, true, "pending", 0, "invalid request: no"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // The operation runs before the row is read, so the values below are those after the step.
    EXPECT_EQ(ok(s.op()), s.changed);
    auto got = ok(db.uploads().job(id));
    ASSERT_TRUE(got);
    EXPECT_EQ(ostravane_types::json::enum_text(got->state), s.state);
    EXPECT_EQ(got->job.attempts, s.attempts);
    EXPECT_EQ(got->job.error, s.error);
  }
  ok(db.uploads().finish(id));
  EXPECT_EQ(state(id), "<gone>");
  // A row that is gone: writes change nothing and succeed.
  ok(db.uploads().fail(id, "late", true));
  EXPECT_FALSE(ok(db.uploads().set_paused(id, true)));
  ok(db.uploads().set_node(id, node('Z')));
  ok(db.uploads().set_sent(id, ChunkHash::of("x")));
  EXPECT_EQ(ok(db.uploads().sent(id)), std::nullopt);
  // The two counts are pending and failed rows. The late failure on the missing row must not have
  // created one.
  EXPECT_EQ(ok(db.uploads().counts()), (UploadCounts{0, 0}));
}

// A state other than the three texts is not taken for one of them: reading
// it fails, and the lists and counts, which select by text, leave it out.
TEST_F(UploadQueue, UnknownStoredStateFailsTheRead) {
  auto id = ok(db.uploads().enqueue(edit(space('A'), node('A'), "/s"), 1));
  // Written with SQL, since the queue's own methods store one of the known states.
  ASSERT_TRUE(db.connection().execute("UPDATE upload_queue SET state = 'running'"));
  auto state = db.uploads().state(id);
  ASSERT_FALSE(state);
  // to_string puts the kind of error before the message; message gives the text alone.
  EXPECT_EQ(state.error().to_string(),
            "local database: Invalid value \"running\" at index: 0, name: state");
  // The index is the column's place in the query, counted from 0: the state is the only column
  // read above and the eleventh here. A change to the columns that job selects can change this
  // text.
  EXPECT_EQ(db.uploads().job(id).error().message(),
            "Invalid value \"running\" at index: 10, name: state");
  // The result itself is tested, without ok: false means that the read failed, not that no row has
  // this path.
  EXPECT_FALSE(db.uploads().state_for_path("/s"));
  EXPECT_TRUE(ok(db.uploads().pending()).empty());
  EXPECT_EQ(ok(db.uploads().counts()), (UploadCounts{0, 0}));
}

// Four rows end up as two pending, one paused and one failed.
TEST_F(UploadQueue, ListsAndCountsByState) {
  auto a = ok(db.uploads().enqueue(edit(space('A'), node('A'), "/a"), 1));
  auto b = ok(db.uploads().enqueue(edit(space('A'), node('B'), "/b"), 1));
  auto c = ok(db.uploads().enqueue(edit(space('B'), node('C'), "/c"), 1));
  auto d = ok(db.uploads().enqueue(edit(space('B'), node('D'), "/d"), 1));
  ok(db.uploads().set_paused(b, true));
  ok(db.uploads().fail(c, "boom", true));
  // "a" and "d" are pending and "c" has failed; the paused "b" is in neither number.
  EXPECT_EQ(ok(db.uploads().counts()), (UploadCounts{2, 1}));
  auto ids = [](const std::vector<UploadJob>& jobs) {
    std::vector<std::int64_t> out;
    for (const auto& j : jobs) out.push_back(j.id);
    return out;
  };
  EXPECT_EQ(ids(ok(db.uploads().pending())), (std::vector<std::int64_t>{a, d}));
  EXPECT_EQ(ids(ok(db.uploads().paused())), (std::vector<std::int64_t>{b}));
  EXPECT_EQ(ok(db.uploads().retry_failed()), (std::vector<std::int64_t>{c}));
  // The list goes by id: the retried "c" returns to its place between "a" and "d" instead of the
  // end.
  EXPECT_EQ(ids(ok(db.uploads().pending())), (std::vector<std::int64_t>{a, c, d}));
  // Paths are returned for paused rows too. They are sorted here because the test makes no claim
  // about their order.
  auto paths = ok(db.uploads().queued_paths());
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/b", "/c", "/d"}));

  // Only paused rows: counted in neither.
  for (auto id : {a, c, d}) ok(db.uploads().set_paused(id, true));
  EXPECT_EQ(ok(db.uploads().counts()), (UploadCounts{0, 0}));
}

// Sets up rows that differ from a match in a single point (space, case of the name, folder, base
// version), then checks which are dropped and which stay.
TEST_F(UploadQueue, SupersedingRules) {
  const auto s = space('A'), other_space = space('B');
  const auto folder = node('F'), other_folder = node('G');
  // Three saves of one node in one space, left pending, paused and failed, and a fourth in another
  // space. enqueue itself replaces nothing, so they can stand side by side.
  auto n_pending = ok(db.uploads().enqueue(edit(s, node('N'), "/n1"), 1));
  auto n_paused = ok(db.uploads().enqueue(edit(s, node('N'), "/n2"), 1));
  auto n_failed = ok(db.uploads().enqueue(edit(s, node('N'), "/n3"), 1));
  auto n_elsewhere = ok(db.uploads().enqueue(edit(other_space, node('N'), "/n4"), 1));
  ok(db.uploads().set_paused(n_paused, true));
  ok(db.uploads().fail(n_failed, "x", true));

  auto f_same = ok(db.uploads().enqueue(new_file(s, folder, "Report.txt", "/f1"), 1));
  auto f_case = ok(db.uploads().enqueue(new_file(s, folder, "report.txt", "/f2"), 1));
  auto f_other_folder = ok(db.uploads().enqueue(new_file(s, other_folder, "Report.txt", "/f3"), 1));
  // A new-version row that happens to carry a folder and a name.
  auto versioned = new_file(s, folder, "Report.txt", "/f4");
  // The base version makes this a new version of a file, so a new file with the same folder and
  // name must not replace it.
  versioned.base_version_id = id::VersionId::from_stored("ver_1");
  auto f_versioned = ok(db.uploads().enqueue(versioned, 1));
  // A new file whose node exists by now is still a new-file row.
  auto created = new_file(s, folder, "Report.txt", "/f5");
  auto f_created = ok(db.uploads().enqueue(created, 1));
  // The row now has a node id but still no base version, and it is matched by folder and name as
  // before.
  ok(db.uploads().set_node(f_created, node('C')));

  struct Case {
    const char* what;
    std::optional<id::NodeId> node;
    std::optional<id::NodeId> parent;
    std::optional<std::string> name;
    std::set<std::int64_t> dropped;
  };
  // The cases run in turn on the same queue, so a row dropped by one is gone for the next. The
  // last case also passes a folder and a name that fit "/f2", yet that row stays: when a node is
  // given, the node alone decides.
  const Case cases[] = {
      {"no parent matches nothing", std::nullopt, std::nullopt, "Report.txt", {}},
      {"no name matches nothing", std::nullopt, folder, std::nullopt, {}},
      {"a new file replaces same folder and name",
       std::nullopt,
       folder,
       "Report.txt",
       {f_same, f_created}},
      {"a node replaces its rows in every state",
       node('N'),
       folder,
       "report.txt",
       {n_pending, n_paused, n_failed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ids_of(ok(db.uploads().drop_superseded(s, c.node, c.parent, c.name))), c.dropped);
  }
  // "/f2" shows that names are compared with case here, unlike the child lookup in the tree.
  for (auto kept : {n_elsewhere, f_case, f_other_folder, f_versioned}) {
    EXPECT_EQ(state(kept), "pending") << kept;
  }
  // Takes no space, so it reaches the row in the other one. The node's rows in the first space
  // were dropped by the last case.
  auto dropped = ok(db.uploads().drop_for_node(node('N')));
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0], (DroppedUpload{n_elsewhere, "/n4"}));
  // A folder's rows are its own: files within it keep theirs.
  EXPECT_TRUE(ok(db.uploads().drop_for_node(folder)).empty());
  EXPECT_EQ(state(f_case), "pending");
}

// A replacement either drops the older rows and queues the new one, or leaves the queue as it was.
TEST_F(UploadQueue, ReplaceUploadDropsAndQueuesTogether) {
  const auto s = space('A');
  auto old = ok(db.uploads().enqueue(edit(s, node('N'), "/old"), 1));
  auto queued = ok(db.uploads().replace(edit(s, node('N'), "/new"), 2));
  // Each dropped row is reported with its id and its path.
  EXPECT_EQ(queued.dropped, (std::vector<DroppedUpload>{{old, "/old"}}));
  EXPECT_EQ(state(old), "<gone>");
  EXPECT_EQ(state(queued.id), "pending");

  // Queueing fails: the older save stays queued, outside a transaction and
  // inside one.
  ASSERT_TRUE(
      db.connection().execute_batch("CREATE TEMP TRIGGER refuse BEFORE INSERT ON upload_queue "
                                    "BEGIN SELECT RAISE(ABORT, 'disk is full'); END"));
  // RAISE(ABORT) undoes just the refused insert, not what ran before it. The older row is still
  // there because replace takes back its own drop.
  auto failed = db.uploads().replace(edit(s, node('N'), "/newer"), 3);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "local database: disk is full");
  EXPECT_EQ(state(queued.id), "pending");

  ok(db.begin_immediate());
  // A write of the caller's own, made before the failing replace. It must survive, so replace may
  // undo its own part but not the whole transaction.
  ok(db.settings().set("in", "transaction"));
  EXPECT_FALSE(db.uploads().replace(edit(s, node('N'), "/newer"), 3));
  EXPECT_TRUE(db.in_transaction());  // the caller's transaction goes on
  ok(db.commit());
  EXPECT_EQ(state(queued.id), "pending");
  EXPECT_EQ(ok(db.settings().get("in")), "transaction");

  ASSERT_TRUE(db.connection().execute_batch("DROP TRIGGER refuse"));
  ok(db.begin_immediate());
  // Without the trigger the same call works inside the caller's transaction, and the row kept
  // through both failures is the one it drops.
  auto inside = ok(db.uploads().replace(edit(s, node('N'), "/newest"), 4));
  ok(db.commit());
  EXPECT_EQ(ids_of(inside.dropped), (std::set<std::int64_t>{queued.id}));
}

// Two rows share a path but not a node, so a lookup by path and one by node and path give
// different rows.
TEST_F(UploadQueue, PathLookupsAndAnnouncedManifests) {
  const auto s = space('A');
  auto older = ok(db.uploads().enqueue(edit(s, node('N'), "/same"), 1));
  auto newer = ok(db.uploads().enqueue(edit(s, node('M'), "/same"), 1));
  ok(db.uploads().set_paused(newer, true));
  // The newer row wins, although it is paused and the older one is pending.
  EXPECT_EQ(ok(db.uploads().id_for_path("/same")), newer);
  EXPECT_EQ(ok(db.uploads().state_for_path("/same")), UploadState::paused);
  // Paths are compared with case.
  EXPECT_EQ(ok(db.uploads().id_for_path("/SAME")), std::nullopt);
  EXPECT_EQ(ok(db.uploads().state_for_path("/none")), std::nullopt);

  const auto hash = ChunkHash::of("manifest");
  EXPECT_EQ(ok(db.uploads().sent(older)), std::nullopt);
  // Node and path must both fit: this finds the older row, which the path lookup above passes
  // over.
  EXPECT_EQ(ok(db.uploads().unfinished(node('N'), "/same")),
            (UnfinishedUpload{older, std::nullopt}));
  ok(db.uploads().set_sent(older, hash));
  EXPECT_EQ(ok(db.uploads().sent(older)), hash);
  // The hash is stored as hex text, which lets the test below damage it with plain SQL.
  EXPECT_EQ(db.connection().query_row("SELECT sent_manifest FROM upload_queue WHERE id = ?1",
                                      {older}, [](const sql::Row& r) { return r.text(0); }),
            hash.to_hex());
  EXPECT_EQ(ok(db.uploads().unfinished(node('N'), "/same")), (UnfinishedUpload{older, hash}));
  EXPECT_EQ(ok(db.uploads().unfinished(node('N'), "/other")), std::nullopt);

  // Text that is not a hash counts as absent.
  ASSERT_TRUE(db.connection().execute("UPDATE upload_queue SET sent_manifest = ?2 WHERE id = ?1",
                                      {older, hash.to_hex().substr(1)}));
  EXPECT_EQ(ok(db.uploads().sent(older)), std::nullopt);
  EXPECT_EQ(ok(db.uploads().unfinished(node('N'), "/same")),
            (UnfinishedUpload{older, std::nullopt}));

  ok(db.uploads().set_node(older, node('Q')));
  EXPECT_EQ(ok(db.uploads().job(older))->job.node_id, node('Q'));
}

// One process pauses, resumes and finally finishes rows while another
// reads their state: every read succeeds, and a finished row reads as gone.
TEST(UploadQueueTwoProcesses, PauseWhileAnotherProcessReads) {
  // Two processes need a database file; an in-memory one belongs to a single connection.
  TempDir tmp;
  const std::string path = tmp.file("state.db");
  auto db = ok(LocalDb::open(path));
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 20; ++i) {
    ids.push_back(ok(db.uploads().enqueue(edit(space('A'), node('A'), "/s"), 1)));
  }
  // Created before the child starts, so that both processes hold them.
  Signal to_child, to_parent;
  constexpr int kToggles = 20;

  // The return value becomes the exit status, with a different number for each step that can fail,
  // because the child's failures cannot reach the parent's test macros.
  Child child([&]() -> int {
    // The child opens its own connection, as an SQLite connection must not be used across a fork.
    auto own = LocalDb::open(path);
    if (!own) return 10;
    // In step with the parent first.
    auto paused = own->uploads().set_paused(ids[0], true);
    if (!paused || !*paused) return 11;
    to_parent.send();
    // Keeps the first row paused until the parent has read it; without the wait the toggling could
    // change it first.
    to_child.receive();
    // Then free-running.
    for (auto id : ids) {
      for (int i = 0; i < kToggles; ++i) {
        // Each call must change the row, or the child ends with 12. The first row is already
        // paused, so it starts with a resume (i = 0 gives false); the others are pending and start
        // with a pause.
        auto changed = own->uploads().set_paused(id, i % 2 == (id == ids[0] ? 1 : 0));
        if (!changed || !*changed) return 12;
      }
      if (!own->uploads().finish(id)) return 13;
    }
    return 0;
  });
  ASSERT_TRUE(child.started());

  to_parent.receive();
  EXPECT_EQ(ok(db.uploads().state(ids[0])), UploadState::paused);
  auto paused = ok(db.uploads().job(ids[0]));
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->state, UploadState::paused);
  to_child.send();

  for (auto id : ids) {
    bool gone = false;
    // The bound keeps the test from running forever if the child stops before it finishes the row.
    for (int reads = 0; reads < 100'000 && !gone; ++reads) {
      auto got = db.uploads().job(id);
      ASSERT_TRUE(got) << got.error();
      // An empty optional inside a successful result means the row is gone; a failed read has
      // already ended the test above.
      gone = !*got;
      if (gone) break;
      ASSERT_TRUE((*got)->state == UploadState::pending || (*got)->state == UploadState::paused)
          << ostravane_types::json::enum_text((*got)->state);
      ASSERT_EQ((*got)->job.path, "/s");
    }
    if (!gone) break;  // the child stopped early; its status tells why
  }
  // Waiting first makes sure that the child has finished its last row before the final check.
  EXPECT_EQ(child.wait(), 0);
  for (auto id : ids) EXPECT_EQ(ok(db.uploads().job(id)), std::nullopt);
}

}  // namespace
}  // namespace ostravane_localdb
