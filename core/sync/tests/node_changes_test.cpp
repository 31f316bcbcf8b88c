// Deleting a node and creating a folder against the service double: what
// changes on the service, in the mirror and in the upload queue.

#include <fstream>

#include "engine_support.hpp"
#include "ostravane_apiclient/nodes.hpp"
#include "ostravane_apiclient/token_store.hpp"

namespace ostravane_sync::testing {
namespace {

using ostravane_localdb::UploadJob;
using ostravane_testing::ApiRoutes;

// Checks how deletes, folder creation and upload cancelling move three stores together: the
// service double, the local mirror and the upload queue with its staged copies. The fixture signs
// in and copies the root and one file from the service into the mirror, so both sides agree at the
// start. Tests put queue rows straight into the database, call the engine, then ask each store
// separately what is left. A queue row's number ties the stores together: its transfer on the
// board is named "up-" plus that number.
class NodeChangesTest : public EngineTest {
 protected:
  ApiRoutes routes{service};
  std::shared_ptr<SyncEngine> engine = engine_at(dir);
  id::SpaceId space = id::SpaceId::from_str(sample::kSpace).value();
  id::NodeId root = id::NodeId::from_str(sample::kRoot).value();
  id::NodeId file = id::NodeId::from_str(sample::kNode).value();
  fs::path fp = dir / "fp-staging";

  NodeChangesTest() {
    sign_in(*tokens);
    fs::create_directories(fp);
    for (const auto& n : {root, file}) {
      auto info = ok(rt.block_on(ostravane_apiclient::node(api(), space, n)));
      ok(engine->db().with([&](LocalDb& db) { return db.nodes().upsert(info, 3); }));
    }
  }

  // Queues an edit of an existing node: a base version is set, while parent and name stay unset.
  // The temporary stream closes at the end of its statement, so the staged bytes are on disk
  // before the row that points to them exists.
  std::int64_t queue_edit(const id::NodeId& node, const fs::path& staged) {
    std::ofstream(staged) << "edit";
    UploadJob job;
    job.space_id = space;
    job.node_id = node;
    job.path = staged.string();
    job.base_version_id = id::VersionId::from_str(sample::kVersion).value();
    return ok(engine->db().with([&](LocalDb& db) { return db.uploads().enqueue(job, 1); }));
  }
  // An empty result means the row is gone; a database error goes to ok() instead of passing for a
  // missing row.
  bool queued(std::int64_t id) {
    return ok(engine->db().with([&](LocalDb& db) { return db.uploads().job(id); })).has_value();
  }
};

TEST_F(NodeChangesTest, DeletingANodeDropsItsQueuedUploadsAndCopies) {
  const fs::path staged = fp / "edit-1";
  const auto edit = queue_edit(file, staged);
  const fs::path other_copy = fp / "other";
  // A second upload on another node, to show that the deletion picks rows by node and does not
  // empty the queue.
  const auto other = queue_edit(id::NodeId::from_str(sample::kRoot).value(), other_copy);
  // Started by hand under the name the engine derives from the queue row, so the deletion has a
  // transfer to cancel.
  auto transfer = engine->board()->start("up-" + std::to_string(edit), space, file, "Cut.mov",
                                         ostravane_localdb::TransferDirection::up, 10);

  ok(rt.block_on(engine->delete_node(space, file)));
  EXPECT_EQ(rt.block_on(ostravane_apiclient::node(api(), space, file)).error().kind(),
            Kind::NotFound);
  // The mirror keeps the row and only marks it, so the node can still be looked up after the
  // deletion.
  EXPECT_TRUE(ok(engine->node(file))->deleted);
  EXPECT_FALSE(queued(edit));
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_TRUE(queued(other));
  EXPECT_TRUE(fs::exists(other_copy));
  // Starts false so that a transfer missing from the board fails the test as well as one in
  // another state.
  bool cancelled = false;
  for (const auto& row : ok(engine->board()->list())) {
    if (row.id == "up-" + std::to_string(edit))
      cancelled = row.state == ostravane_localdb::TransferState::cancelled;
  }
  EXPECT_TRUE(cancelled);

  // The service no longer has it: still deleted here, a later edit dropped.
  const auto again = queue_edit(file, fp / "edit-2");
  ok(rt.block_on(engine->delete_node(space, file)));
  EXPECT_FALSE(queued(again));
}

TEST_F(NodeChangesTest, AServiceRefusalChangesNothingHere) {
  const auto edit = queue_edit(file, fp / "edit-1");
  service.on_pattern(
      "DELETE", "/v1/spaces/{}/nodes/{}", [](const ostravane_testing::LoggedRequest&) {
        return ostravane_testing::Reply::error(403, "forbidden", "not yours to delete");
      });
  // A removed staged copy cannot be rolled back, so the refusal has to be known before the local
  // side is touched.
  auto r = rt.block_on(engine->delete_node(space, file));
  ASSERT_FALSE(r);
  EXPECT_FALSE(ok(engine->node(file))->deleted);
  EXPECT_TRUE(queued(edit));
  EXPECT_TRUE(fs::exists(fp / "edit-1"));
}

TEST_F(NodeChangesTest, CreatingAFolderTwiceGivesTheSameFolder) {
  const auto made = ok(rt.block_on(engine->create_node(space, root, "Docs")));
  const auto again = ok(rt.block_on(engine->create_node(space, root, "Docs")));
  EXPECT_EQ(made.id, again.id);
  // Read from the mirror: create_node also stores the new folder locally.
  EXPECT_EQ(ok(engine->node(made.id))->name, "Docs");
  const auto other = ok(rt.block_on(engine->create_node(space, root, "Notes")));
  EXPECT_NE(other.id, made.id);
}

TEST_F(NodeChangesTest, OnlyANewFilesUploadIsCancelled) {
  const auto edit = queue_edit(file, fp / "edit-1");
  // Three ways to miss: a queued edit, an upload number with no row, and an id without the "up-"
  // prefix. All get the same error.
  for (const std::string& id :
       {"up-" + std::to_string(edit), std::string("up-999"), std::string("down-x")}) {
    auto r = rt.block_on(engine->cancel_upload(id));
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().kind(), Kind::InvalidRequest);
    EXPECT_NE(r.error().to_string().find(
                  "only a new file's upload can be cancelled; pause an edit instead"),
              std::string::npos);
  }
  EXPECT_TRUE(queued(edit));
  EXPECT_TRUE(fs::exists(fp / "edit-1"));
}

TEST_F(NodeChangesTest, CancellingAPausedNewFileRemovesRowCopyAndNode) {
  // The node the first attempt made on the service, not yet mirrored here.
  const auto made = ok(rt.block_on(ostravane_apiclient::create_node(
      api(), space,
      model::CreateNodeRequest{root, "new.txt", model::NodeKind::file, model::IfExists::reuse})));
  const fs::path staged = fp / "new-1";
  std::ofstream(staged) << "new";
  // No base version, but a parent and a name: this is what makes the row a new file's upload,
  // unlike the rows of queue_edit.
  UploadJob job;
  job.space_id = space;
  job.node_id = made.id;
  job.parent_id = root;
  job.name = "new.txt";
  job.path = staged.string();
  const auto id = ok(engine->db().with([&](LocalDb& db) { return db.uploads().enqueue(job, 1); }));
  ok(engine->db().with([&](LocalDb& db) { return db.uploads().set_paused(id, true); }));

  EXPECT_TRUE(ok(rt.block_on(engine->cancel_upload("up-" + std::to_string(id)))));
  EXPECT_FALSE(queued(id));
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_EQ(rt.block_on(ostravane_apiclient::node(api(), space, made.id)).error().kind(),
            Kind::NotFound);
  bool cancelled = false;
  for (const auto& row : ok(engine->board()->list())) {
    if (row.id == "up-" + std::to_string(id)) {
      // No transfer was started in this test, so the cancel itself has to write this row and take
      // its name from the job.
      cancelled = row.state == ostravane_localdb::TransferState::cancelled && row.name == "new.txt";
    }
  }
  EXPECT_TRUE(cancelled);
}

TEST_F(NodeChangesTest, TheLocalDeletionIsOneTransaction) {
  // The queue row cannot be dropped: the node is not marked deleted either,
  // and the upload, its transfer and its copy stay.
  const auto edit = queue_edit(file, fp / "edit-1");
  // A TEMP trigger belongs to one SQLite connection and leaves the database file's schema alone,
  // so it has to be created through the engine's own handle. ABORT fails the delete statement, and
  // undoing the earlier steps is left to the surrounding transaction.
  exec(engine->db(),
       "CREATE TEMP TRIGGER refuse BEFORE DELETE ON main.upload_queue "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto r = rt.block_on(engine->delete_node(space, file));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::LocalDatabase);
  EXPECT_FALSE(ok(engine->node(file))->deleted);
  EXPECT_TRUE(queued(edit));
  EXPECT_TRUE(fs::exists(fp / "edit-1"));
  // The test started no transfer, so a row with this id could only be a cancelled one that
  // outlived the rollback.
  for (const auto& row : ok(engine->board()->list())) {
    EXPECT_NE(row.id, "up-" + std::to_string(edit));
  }
}

}  // namespace
}  // namespace ostravane_sync::testing
