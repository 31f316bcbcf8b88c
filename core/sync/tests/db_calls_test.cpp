// The engine's single reads and writes of state.db: the poisoned lock, a
// queued save that supersedes older ones, and the link state under its own
// lock.

#include "engine_support.hpp"
#include "ostravane_sync/transactions.hpp"

namespace ostravane_sync::testing {
namespace {

using model::NodeInfo;
using ostravane_localdb::GuardedDb;
using ostravane_localdb::SpaceRow;
using ostravane_localdb::UploadJob;
using ostravane_localdb::UploadState;
using ostravane_types::DateTime;

const std::string kU = "01HZY3J5W6KQ9X8M2N4P7R0S";
const id::SpaceId kSpace = id::SpaceId::from_stored("spc_" + kU + "T1");
const id::NodeId kRoot = id::NodeId::from_stored("nod_" + kU + "N0");
const id::NodeId kFile = id::NodeId::from_stored("nod_" + kU + "N1");
const id::VersionId kVersion = id::VersionId::from_stored("ver_" + kU + "V1");

// Holds one space whose root id is kRoot, but no node rows and no uploads; a test queues or stores
// what it needs.
class DbCallsTest : public EngineTest {
 protected:
  std::shared_ptr<SyncEngine> engine = engine_at(dir);

  DbCallsTest() {
    ok(engine->db().with([](LocalDb& db) {
      return db.spaces().upsert(
          SpaceRow{.id = kSpace, .name = "Film", .root_node_id = kRoot, .journal_seq = 0});
    }));
  }

  static NodeInfo file() {
    NodeInfo n{.id = kFile, .space_id = kSpace, .parent_id = kRoot, .name = "cut.mov"};
    // A fixed time, so the row is the same on every run.
    n.mtime = DateTime::from_unix(1'709'647'629);
    return n;
  }
  // Every call describes the same save of the same node, which is what makes a second queued one
  // supersede the first.
  static UploadJob edit() {
    return UploadJob{
        .space_id = kSpace, .node_id = kFile, .path = "/staged/a", .base_version_id = kVersion};
  }
  // A trigger that refuses every `event` on `table` ("UPDATE ON nodes").
  void refuse(const std::string& name, const std::string& event) {
    // For "INSERT ON upload_queue" this reads CREATE TRIGGER ... BEFORE INSERT ON upload_queue.
    // RAISE(ABORT) undoes the failing statement but leaves earlier statements of an open
    // transaction in place, so undoing those is up to the code under test.
    auto sql = "CREATE TRIGGER " + name + " BEFORE " + event +
               " BEGIN SELECT RAISE(ABORT, 'refused'); END";
    ok(engine->db().with([&](LocalDb& db) -> Result<void> {
      // A trigger that cannot be created reports "trigger", which keeps a broken setup apart from
      // the "refused" a test waits for.
      if (auto r = db.connection().execute_batch(sql); !r) {
        return std::unexpected(ostravane_types::CoreError::local_database("trigger"));
      }
      return {};
    }));
  }
  // nullopt means that no upload has this id, which is how a dropped save shows.
  std::optional<UploadState> state_of(std::int64_t upload) {
    return ok(transactions::upload_state(engine->db(), upload));
  }
};

// Collects the error text of each call first and compares afterwards, so one wrong result does not
// hide the others and each is reported under its call's name.
TEST_F(DbCallsTest, APoisonedLockFailsEveryCallAndLeavesTheLinkAlone) {
  poison(engine->db());
  std::vector<std::pair<std::string, std::string>> outcomes;
  // Generic in the result, because the calls return Results of different types and the error text
  // is all that matters here.
  auto note = [&](std::string call, const auto& result) {
    outcomes.emplace_back(std::move(call), error_text(result));
  };
  SyncEngine& e = *engine;
  GuardedDb& db = e.db();
  note("recent activity", transactions::recent_activity(db, 10));
  note("stored spaces", e.spaces());
  note("person", transactions::person(db, "usr_" + kU + "U1"));
  note("pending uploads", transactions::pending_uploads(db));
  note("retry failed uploads", transactions::retry_failed_uploads(db));
  // Nothing has been queued, so upload 1 does not exist. The poisoned text is still expected, so a
  // call may not answer "no such row" in place of the lock's error.
  note("upload job", transactions::upload_job(db, 1));
  note("resume one upload", transactions::resume_upload(db, 1));
  note("upload for a path", transactions::upload_for_path(db, "/staged/a"));
  note("queue an upload", transactions::queue_upload(db, edit(), 1));
  note("upload state", transactions::upload_state(db, 1));
  note("node row", transactions::node_row(db, file(), 1));
  note("name in a folder", transactions::name_in_folder(db, kSpace, kRoot, "cut.mov"));
  note("manifest of a version", transactions::manifest_of(db, kVersion));
  note("store a manifest", transactions::store_manifest(db, kVersion, {}));
  note("materialised", transactions::materialized(db, kFile, kVersion, 1));
  note("pin", transactions::pin(db, kFile, true));
  for (const auto& [call, text] : outcomes) {
    EXPECT_EQ(text, "local database: poisoned") << call;
  }

  // The link has a lock of its own; an unchanged state keeps its time.
  engine->set_link(LinkState::connected, "first");
  // Taken before the clock moves, as the value that a repeated connected state has to keep.
  const auto since = engine->link().since_ms;
  EXPECT_EQ(engine->link(), (RealtimeLink{LinkState::connected, "first", time.wall_ms()}));
  // Without this step a time that was wrongly renewed would look the same as one that was kept.
  time.advance(5s);
  engine->set_link(LinkState::connected, "second");
  // The text is replaced although the state is unchanged; since_ms is the one part that stays.
  EXPECT_EQ(engine->link(), (RealtimeLink{LinkState::connected, "second", since}));
  // A different state starts a new period, so since_ms becomes the current time.
  engine->set_link(LinkState::disconnected, "gone");
  EXPECT_EQ(engine->link().since_ms, time.wall_ms());
}

// Replacing a save is all or nothing: when the new row is refused, the older one must still be
// waiting, or the user's edit would be in no queue at all.
TEST_F(DbCallsTest, AQueuedSaveThatCannotBeQueuedDropsNothing) {
  auto first = ok(transactions::queue_upload(engine->db(), edit(), 1));
  // Installed after the first save is queued, so that just the second meets the trigger.
  refuse("no_insert", "INSERT ON upload_queue");
  EXPECT_EQ(error_text(transactions::queue_upload(engine->db(), edit(), 1)),
            "local database: refused");
  EXPECT_EQ(state_of(first.id), UploadState::pending);
}

// The caller gets the superseded jobs back in dropped, since their rows are gone from the database
// by then and could not be looked up.
TEST_F(DbCallsTest, AQueuedSaveDropsTheOnesItSupersedesAndGivesThem) {
  auto first = ok(transactions::queue_upload(engine->db(), edit(), 1));
  auto second = ok(transactions::queue_upload(engine->db(), edit(), 1));
  ASSERT_EQ(second.dropped.size(), 1u);
  EXPECT_EQ(second.dropped[0].id, first.id);
  // The row is removed, not kept in some finished state.
  EXPECT_EQ(state_of(first.id), std::nullopt);
  EXPECT_EQ(ok(transactions::upload_job(engine->db(), second.id))->job.node_id, kFile);
}

}  // namespace
}  // namespace ostravane_sync::testing
