// The engine's database jobs: the poisoned lock, the two-step jobs as one
// transaction, the give-up flag, and the link state under its own lock.

#include "ostravane_sync/db_jobs.hpp"

#include "engine_support.hpp"

namespace ostravane_sync::testing {
namespace {

using model::NodeInfo;
using ostravane_localdb::SpaceRow;
using ostravane_localdb::UploadJob;
using ostravane_localdb::UploadState;
using ostravane_types::DateTime;

const std::string kU = "01HZY3J5W6KQ9X8M2N4P7R0S";
const id::SpaceId kSpace = id::SpaceId::from_stored("spc_" + kU + "T1");
const id::NodeId kRoot = id::NodeId::from_stored("nod_" + kU + "N0");
const id::NodeId kFile = id::NodeId::from_stored("nod_" + kU + "N1");
const id::VersionId kVersion = id::VersionId::from_stored("ver_" + kU + "V1");

// Gives each test an engine whose database knows one space. Nodes and uploads start out empty, so
// ids in a test come from the jobs it runs itself.
class DbJobsTest : public EngineTest {
 protected:
  std::shared_ptr<SyncEngine> engine = engine_at(dir);

  DbJobsTest() {
    ok(engine->db().with([](LocalDb& db) {
      return db.spaces().upsert(
          SpaceRow{.id = kSpace, .name = "Film", .root_node_id = kRoot, .journal_seq = 0});
    }));
  }

  static NodeInfo file() {
    NodeInfo n{.id = kFile, .space_id = kSpace, .parent_id = kRoot, .name = "cut.mov"};
    n.mtime = DateTime::from_unix(1'709'647'629);
    return n;
  }
  // Space, node, path and base version are the same on each call, so queueing it twice makes the
  // second supersede the first.
  static UploadJob edit() {
    return UploadJob{
        .space_id = kSpace, .node_id = kFile, .path = "/staged/a", .base_version_id = kVersion};
  }
  // A trigger that refuses every `event` on `table` ("UPDATE ON nodes").
  void refuse(const std::string& name, const std::string& event) {
    // The name must differ for each trigger in a test, since SQLite refuses a second trigger of
    // the same name. All of them stay in force until the test ends.
    auto sql = "CREATE TRIGGER " + name + " BEFORE " + event +
               " BEGIN SELECT RAISE(ABORT, 'refused'); END";
    ok(engine->db().with([&](LocalDb& db) -> Result<void> {
      // Reports its own text, "trigger", so that a failed setup is not taken for the refusal under
      // test.
      if (auto r = db.connection().execute_batch(sql); !r) {
        return std::unexpected(ostravane_types::CoreError::local_database("trigger"));
      }
      return {};
    }));
  }
  // Reads through the job under test and fails the test on an error; nullopt stands for an upload
  // whose row is gone.
  std::optional<UploadState> state_of(std::int64_t upload) {
    return ok(jobs::upload_state(*engine, upload));
  }
};

// Every job has to pass the lock's error on, whether it reads, writes or does both, and none may
// answer as if the database were empty. The link is checked in the same test because it has to
// keep working while the database cannot.
TEST_F(DbJobsTest, APoisonedLockFailsEveryJobAndLeavesTheLinkAlone) {
  poison(engine->db());
  std::vector<std::pair<std::string, std::string>> outcomes;
  // Takes any Result type and keeps its error text beside the job's name; the loop below uses the
  // name to say which job went wrong.
  auto note = [&](std::string job, const auto& result) {
    outcomes.emplace_back(std::move(job), error_text(result));
  };
  SyncEngine& e = *engine;
  note("recent activity", jobs::recent_activity(e, 10));
  note("stored spaces", e.spaces());
  note("person", jobs::person(e, "usr_" + kU + "U1"));
  note("pending uploads", jobs::pending_uploads(e));
  note("retry failed uploads", jobs::retry_failed_uploads(e));
  note("upload job", jobs::upload_job(e, 1));
  note("resume one upload", jobs::resume_upload(e, 1));
  note("upload for a path", jobs::upload_for_path(e, "/staged/a"));
  note("queue an upload", jobs::queue_upload(e, edit()));
  note("upload state", jobs::upload_state(e, 1));
  note("sent manifest", jobs::sent_manifest(e, 1));
  // The last two arguments are will_retry and gone, here the one pairing that would leave the job
  // pending.
  note("record a failure",
       jobs::record_failure(e, 1, ostravane_types::CoreError::network("down"), true, false));
  note("finish an upload", jobs::finish_upload(e, 1));
  note("new file row", jobs::new_file_row(e, file(), 1, 1));
  // A default hash is enough, because the job is expected to fail before it could be stored.
  note("sent manifest mark", jobs::mark_sent(e, 1, ostravane_types::hash::ChunkHash{}));
  note("node row", jobs::node_row(e, file(), 1));
  note("delete a node", jobs::delete_node(e, kFile, 2));
  note("shelf folder", jobs::shelf_folder(e, kSpace, kRoot));
  note("name in a folder", jobs::name_in_folder(e, kSpace, kRoot, "cut.mov"));
  note("manifest of a version", jobs::manifest_of(e, kVersion));
  note("store a manifest", jobs::store_manifest(e, kVersion, {}));
  note("materialised", jobs::materialized(e, kFile, kVersion));
  note("pin", jobs::pin(e, kFile, true));
  note("teammate upload progress",
       jobs::teammate_upload_progress(
           e, model::IncomingProgress{.space_id = kSpace, .node_id = kFile, .done_bytes = 1}));
  note("space row", jobs::space_row(e, kSpace));
  note("live node count", jobs::live_node_count(e, kSpace));
  note("remove space", jobs::remove_space(e, kSpace));
  note("journal position", jobs::journal_position(e, kSpace, 5));
  for (const auto& [job, text] : outcomes) {
    EXPECT_EQ(text, "local database: poisoned") << job;
  }

  // The link has a lock of its own; an unchanged state keeps its time.
  engine->set_link(LinkState::connected, "first");
  // Saved so that it can be compared after the clock has moved on.
  const auto since = engine->link().since_ms;
  EXPECT_EQ(engine->link(), (RealtimeLink{LinkState::connected, "first", time.wall_ms()}));
  time.advance(5s);
  // Same state with a new text: the text changes, the time does not.
  engine->set_link(LinkState::connected, "second");
  EXPECT_EQ(engine->link(), (RealtimeLink{LinkState::connected, "second", since}));
  // Leaving the connected state is a change, so the time is taken anew.
  engine->set_link(LinkState::disconnected, "gone");
  EXPECT_EQ(engine->link().since_ms, time.wall_ms());
}

// For each job a trigger lets the first step through and refuses the second, and the test then
// looks for traces of the first. The order matters: the one upload is queued before no_insert,
// which blocks every later insert, and the parts below go on using that same upload.
TEST_F(DbJobsTest, TwoStepJobsKeepNeitherStepWhenTheSecondFails) {
  // Queue an upload: older saves stay queued when the new one cannot be.
  auto first = ok(jobs::queue_upload(*engine, edit()));
  refuse("no_insert", "INSERT ON upload_queue");
  // The refusal comes back with SQLite's own message, which shows that the trigger stopped the job
  // and not something earlier.
  EXPECT_EQ(error_text(jobs::queue_upload(*engine, edit())), "local database: refused");
  EXPECT_EQ(state_of(first.id), UploadState::pending);

  // New file row: no node when the upload cannot be linked to it.
  refuse("no_link", "UPDATE ON upload_queue");
  EXPECT_FALSE(jobs::new_file_row(*engine, file(), 1, first.id));
  // The node insert itself was not refused, so a row here would mean the first step had been kept
  // on its own.
  EXPECT_EQ(ok(engine->node(kFile)), std::nullopt);

  // Delete a node: its uploads stay queued when the node cannot be marked.
  ok(engine->db().with([](LocalDb& db) { return db.nodes().upsert(file(), 1); }));
  // Added once the node is stored, so that what it stops is the marking as deleted.
  refuse("no_delete", "UPDATE ON nodes");
  EXPECT_FALSE(jobs::delete_node(*engine, kFile, 2));
  // Had the dropping of uploads been kept, the row would be gone and this would be nullopt.
  EXPECT_EQ(state_of(first.id), UploadState::pending);
  EXPECT_FALSE(ok(engine->node(kFile))->deleted);
}

TEST_F(DbJobsTest, TwoStepJobsDoBothStepsAndGiveWhatTheFirstDropped) {
  auto first = ok(jobs::queue_upload(*engine, edit()));
  auto second = ok(jobs::queue_upload(*engine, edit()));
  ASSERT_EQ(second.dropped.size(), 1u);
  EXPECT_EQ(second.dropped[0].id, first.id);
  EXPECT_EQ(state_of(first.id), std::nullopt);

  // Uses the second upload, since the first was dropped when the second was queued.
  ok(jobs::new_file_row(*engine, file(), 1, second.id));
  EXPECT_EQ(ok(jobs::upload_job(*engine, second.id))->job.node_id, kFile);

  // Deleting a node also drops its queued uploads and hands them back, in the same way as
  // queue_upload.
  auto dropped = ok(jobs::delete_node(*engine, kFile, 2));
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].id, second.id);
  // The node row stays in the table with its deleted flag set; engine->node() still finds it.
  EXPECT_TRUE(ok(engine->node(kFile))->deleted);
}

// Goes through all four pairings of the two flags. A job stays pending in one of them: the driver
// will retry and the job is not gone. The other three end as failed.
TEST_F(DbJobsTest, AFailureGivesUpUnlessTheDriverRetriesAJobThatIsStillThere) {
  struct Case {
    bool will_retry;
    bool gone;
    UploadState state;
  };
  for (auto c : {Case{false, false, UploadState::failed}, Case{false, true, UploadState::failed},
                 Case{true, true, UploadState::failed}, Case{true, false, UploadState::pending}}) {
    // Prints the flags as two digits, so "10" is will_retry without gone.
    SCOPED_TRACE(std::to_string(c.will_retry) + std::to_string(c.gone));
    auto queued = ok(jobs::queue_upload(*engine, edit()));
    ok(jobs::record_failure(*engine, queued.id, ostravane_types::CoreError::network("down"),
                            c.will_retry, c.gone));
    // The job is looked up by the id just queued, so what an earlier case left behind does not
    // count. The row must still exist after giving up, as it carries the error.
    auto job = ok(jobs::upload_job(*engine, queued.id));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->state, c.state);
    // The error is stored whatever the resulting state, so a job that waits for its retry shows
    // its last failure too.
    EXPECT_EQ(job->job.error, "network: down");
  }
}

}  // namespace
}  // namespace ostravane_sync::testing
