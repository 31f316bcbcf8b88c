// File creation and changes against the service double: what each
// operation sends (the request log, If-Match included), what it leaves in
// the mirror, and two saves of one file racing.

#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "ostravane_apiclient/nodes.hpp"
#include "upload_ops_support.hpp"

namespace ostravane_core::testing {
namespace {

using nlohmann::json;

class FileOpsTest : public UploadOpsTest {
 protected:
  std::optional<ostravane_types::model::NodeInfo> local(const std::string& node) {
    auto r = core->engine()->node(*id::NodeId::from_str(node));
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  }
  // Whether the mirror holds the node at journal position 42 (the space's
  // stored position), not before it.
  bool at_space_position(const std::string& node) {
    auto changes = core->engine()->test_local_changes_since(*id::SpaceId::from_str(space), 41);
    EXPECT_TRUE(changes);
    if (!changes) return false;
    for (const auto& n : changes->updated) {
      if (n.id.str() == node) return true;
    }
    for (const auto& n : changes->deleted) {
      if (n.str() == node) return true;
    }
    return false;
  }
  // The If-Match header of each PATCH of the node, "-" where none was sent.
  std::vector<std::string> if_matches(const std::string& node) {
    std::vector<std::string> out;
    for (const auto& r : service.requests()) {
      if (r.method == "PATCH" && r.path.ends_with(node))
        out.push_back(r.header("If-Match").value_or("-"));
    }
    return out;
  }
};

TEST_F(FileOpsTest, CreatingReusesANodeOfTheSameNameAndStoresItAtTheJournalPosition) {
  auto first = core->create_file(space, root, "notes.txt", std::nullopt).wait();
  ASSERT_TRUE(first) << first.error();
  auto again = core->create_file(space, root, "notes.txt", std::nullopt).wait();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->id, first->id);
  auto folder = core->create_folder(space, root, "Cuts").wait();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(core->create_folder(space, root, "Cuts").wait()->id, folder->id);

  std::vector<std::string> asked;
  for (const auto& r : service.requests()) {
    if (r.method != "POST" || !r.path.ends_with("/nodes")) continue;
    auto body = json::parse(r.body);
    asked.push_back(body["kind"].get<std::string>() + " " + body["if_exists"].get<std::string>());
  }
  EXPECT_EQ(asked,
            (std::vector<std::string>{"file reuse", "file reuse", "dir reuse", "dir reuse"}));
  EXPECT_EQ(local(first->id)->name, "notes.txt");
  EXPECT_TRUE(at_space_position(first->id));
  EXPECT_TRUE(at_space_position(folder->id));
  // The double journals what it made, once per node.
  EXPECT_EQ(routes.journal(space).size(), 2u);
}

TEST_F(FileOpsTest, IdsAreParsedFirstAndTheFirstFailureWins) {
  EXPECT_EQ(outcome(core->create_file("x", "y", "a", std::nullopt).wait()), "bad space id \"x\"");
  EXPECT_EQ(outcome(core->create_folder(space, "y", "a").wait()), "bad node id \"y\"");
  EXPECT_EQ(outcome(core->save_content(space, file, (fp / "s").string(), "v1").wait()),
            "bad version id \"v1\"");
  // The new parent first, then the space.
  EXPECT_EQ(outcome(core->update_metadata("x", file, std::nullopt, "p").wait()),
            "bad node id \"p\"");
  EXPECT_EQ(outcome(core->delete_node(space, "n").wait()), "bad node id \"n\"");
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(db([](LocalDb& d) { return d.uploads().counts(); })->pending, 0u);
}

TEST_F(FileOpsTest, CreatingWithContentUploadsTheFirstVersionAndLeavesTheCopy) {
  const auto copy = staged("up-new", "first words");
  auto made = core->create_file(space, root, "draft.txt", copy.string()).wait();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->name, "draft.txt");
  ASSERT_TRUE(made->head_version_id);
  EXPECT_EQ(local(made->id)->head_version_id->str(), *made->head_version_id);
  EXPECT_EQ(routes.versions(made->id).size(), 1u);
  EXPECT_TRUE(fs::exists(copy));  // the caller's to remove
  EXPECT_EQ(db([](LocalDb& d) { return d.uploads().counts(); })->pending, 0u);
}

TEST_F(FileOpsTest, RenameIsConditionedOnTheLocalRevisionAndRetriedOnceAfterAConflict) {
  // Known here at revision 7; someone renames it first, so 7 is refused.
  auto known = core->engine()->api();
  auto info = runtime.block_on(
      ostravane_apiclient::node(known, *id::SpaceId::from_str(space), *id::NodeId::from_str(file)));
  ASSERT_TRUE(info);
  ASSERT_TRUE(db([&](LocalDb& d) { return d.nodes().upsert(*info, 40); }));
  routes.rename_before_next_patch(file, "Theirs.mov");

  auto renamed = core->update_metadata(space, file, "Mine.mov", std::nullopt).wait();
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(renamed->name, "Mine.mov");
  EXPECT_EQ(if_matches(file), (std::vector<std::string>{"7", "8"}));
  std::vector<std::string> order;
  for (const auto& r : service.requests()) {
    if (r.path.ends_with(file)) order.push_back(r.method);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"GET", "PATCH", "GET", "PATCH"}));
  EXPECT_EQ(local(file)->name, "Mine.mov");
  EXPECT_EQ(local(file)->meta_rev, 9u);
  EXPECT_TRUE(at_space_position(file));
  const auto journal = routes.journal(space);
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0]["op"], "node.renamed");
  EXPECT_EQ(journal[1]["node"]["name"], "Mine.mov");
}

TEST_F(FileOpsTest, PatchBodiesAndConditions) {
  // A node this Mac has never seen goes without If-Match; a patch with
  // nothing to change is an empty object and answers the node as it is.
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> parent;
    std::string body;
  };
  const std::string folder = core->create_folder(space, root, "Old").wait()->id;
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "{}"},
      {"Cut 2.mov", std::nullopt, R"({"name":"Cut 2.mov"})"},
      {std::nullopt, folder, R"({"parent_id":")" + folder + "\"}"},
      {"Cut 3.mov", root, R"({"name":"Cut 3.mov","parent_id":")" + root + "\"}"},
  };
  for (const auto& c : cases) {
    const std::size_t before = service.requests().size();
    auto r = core->update_metadata(space, file, c.name, c.parent).wait();
    ASSERT_TRUE(r) << c.body << ": " << r.error();
    const auto log = service.requests();
    ASSERT_EQ(log.size(), before + 1) << c.body;
    EXPECT_EQ(log.back().body, c.body);
    if (c.name) {
      EXPECT_EQ(r->name, *c.name);
    }
  }
  // Only the first call ran on a node the mirror lacked; each later one
  // carried the revision the one before stored (an empty patch changes
  // nothing, so it keeps 7).
  EXPECT_EQ(if_matches(file), (std::vector<std::string>{"-", "7", "8", "9"}));
}

TEST_F(FileOpsTest, DeleteAfterANotFoundStillTombstonesTheSubtree) {
  // The mirror holds a folder with a file in it; the service has neither.
  ostravane_types::model::NodeInfo dir;
  dir.id = *id::NodeId::from_str("nod_01HZY3J5W6KQ9X8M2N4P7R0D01");
  dir.space_id = *id::SpaceId::from_str(space);
  dir.parent_id = *id::NodeId::from_str(root);
  dir.name = "Gone";
  dir.kind = ostravane_types::model::NodeKind::dir;
  auto inner = dir;
  inner.id = *id::NodeId::from_str("nod_01HZY3J5W6KQ9X8M2N4P7R0D02");
  inner.parent_id = dir.id;
  inner.name = "inside.txt";
  inner.kind = ostravane_types::model::NodeKind::file;
  ASSERT_TRUE(db([&](LocalDb& d) { return d.nodes().upsert(dir, 3); }));
  ASSERT_TRUE(db([&](LocalDb& d) { return d.nodes().upsert(inner, 3); }));

  auto r = core->delete_node(space, dir.id.str()).wait();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(local(dir.id.str())->deleted);
  EXPECT_TRUE(local(inner.id.str())->deleted);
  EXPECT_TRUE(at_space_position(inner.id.str()));
}

TEST_F(FileOpsTest, DeletingAFileDropsItsQueuedUploadTransferAndCopy) {
  auto info = runtime.block_on(ostravane_apiclient::node(
      core->engine()->api(), *id::SpaceId::from_str(space), *id::NodeId::from_str(file)));
  ASSERT_TRUE(info);
  ASSERT_TRUE(db([&](LocalDb& d) { return d.nodes().upsert(*info, 40); }));
  const auto copy = staged("up-edit", "edited");
  const auto queued = enqueue(edit_job(copy), UploadState::paused);
  const auto folder = core->create_folder(space, root, "Keep").wait();
  ASSERT_TRUE(folder);

  auto r = core->delete_node(space, file).wait();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(row(queued));
  EXPECT_FALSE(fs::exists(copy));
  // The service has the file in its trash and journals the deletion.
  EXPECT_EQ(routes.trashed(file)["deleted"], true);
  EXPECT_TRUE(routes.node(file).is_null());
  EXPECT_EQ(routes.journal(space).back()["op"], "node.deleted");
  EXPECT_TRUE(local(file)->deleted);
  EXPECT_FALSE(local(folder->id)->deleted);
}

TEST_F(FileOpsTest, ANewerSaveCancelsTheOlderOneWhichLosesItsCopyUnlessItIsTheSame) {
  for (const bool same_copy : {false, true}) {
    SCOPED_TRACE(same_copy ? "one copy" : "two copies");
    const std::string round = same_copy ? " (one copy)" : " (two copies)";
    const auto first_copy = staged(same_copy ? "up-same" : "up-first", "version one" + round);
    gateway.hold_puts();
    const std::size_t puts = gateway.count("PUT");
    auto first = core->save_content(space, file, first_copy.string(), sample::kVersion);
    ASSERT_TRUE(eventually([&] { return gateway.count("PUT") > puts; }));
    const auto second_copy = same_copy ? first_copy : staged("up-second", "version two" + round);
    if (same_copy) staged("up-same", "version two" + round);
    auto second = core->save_content(space, file, second_copy.string(), sample::kVersion);
    // The first row is gone at once; its run stops at its next look.
    auto first_end = finish(first);
    EXPECT_EQ(outcome(first_end), "cancelled");
    gateway.release_puts();
    auto second_end = finish(second);
    ASSERT_TRUE(second_end) << second_end.error();
    EXPECT_EQ(fs::exists(first_copy), same_copy);
    EXPECT_TRUE(fs::exists(second_copy));
    const auto first_transfer = transfer("up-" + std::to_string(same_copy ? 3 : 1));
    ASSERT_TRUE(first_transfer);
    EXPECT_EQ(first_transfer->state, TransferState::cancelled);
  }
  // Each round committed one version: the second save's.
  EXPECT_EQ(routes.commits(), 2u);
}

TEST_F(FileOpsTest, ASaveOnAStaleBaseCommitsAndNamesTheSaveItReplaced) {
  const auto copy = staged("up-stale", "mine");
  auto saved = core->save_content(space, file, copy.string(), sample::kVersion).wait();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(saved->replaced_save_by);  // saved over the head it started from
  // Now the head is the save above; a save that started from the old one
  // still becomes the head and names whose save it replaced.
  const auto stale = staged("up-stale-2", "mine, from the old base");
  auto over = core->save_content(space, file, stale.string(), sample::kVersion).wait();
  ASSERT_TRUE(over) << over.error();
  ASSERT_TRUE(over->replaced_save_by);
  EXPECT_EQ(over->replaced_save_by->display_name, "Ana Novak");
  EXPECT_EQ(over->node.head_version_id, over->version.id);
  EXPECT_GT(over->uploaded_bytes, 0u);
  EXPECT_EQ(local(file)->head_version_id->str(), over->version.id);
}

}  // namespace
}  // namespace ostravane_core::testing
