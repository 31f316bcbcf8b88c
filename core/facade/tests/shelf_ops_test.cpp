// The team shelf against the service double: reading it, notes and nodes
// put on it, items taken off, and files dropped on it, uploaded into the
// space's "Shelf" folder through the upload queue.

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ops_support.hpp"
#include "ostravane_testing/gateway.hpp"
#include "ostravane_testing/work_routes.hpp"

namespace ostravane_core::testing {
namespace {

using json = nlohmann::json;
using ostravane_testing::Gateway;
using ostravane_testing::WorkRoutes;
namespace fs = std::filesystem;
namespace sample = ostravane_testing::sample;

// Gives the whole content as raw bytes. Binary mode rules out line-end translation, so the result
// can be compared with the bytes handed to local_file. A file that cannot be opened gives an empty
// string and no error, so a comparison with non-empty bytes fails.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Members are initialised in the order they are declared: root asks the model about space, so
// space has to stand before it, and the constructor body can then use root. The route objects are
// built on the service and routes of the base class, which exist by then.
class ShelfOpsTest : public OpsTest {
 protected:
  Gateway gateway{service, routes};
  WorkRoutes work{service, routes, model};
  std::string space = model.add_space("Film");
  std::string root = model.root(space);

  ShelfOpsTest() {
    // The node routes create folders and files under the model's root.
    routes.put_node(model.node(root));
  }

  // Writes through a temporary stream that is destroyed at the end of its statement, so the bytes
  // are flushed and the file closed before the path is returned. Using a name again replaces the
  // earlier content.
  fs::path local_file(const std::string& name, const std::string& bytes) {
    fs::create_directories(tmp / "Desktop");
    const fs::path p = tmp / "Desktop" / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // The folders and files the node routes were asked to create, as
  // "kind name".
  std::vector<std::string> created() const {
    std::vector<std::string> out;
    for (const auto& r : service.requests()) {
      // The exact path keeps out requests to other routes, such as those of the uploads
      // themselves. The order of the log is kept, so a test can compare the sequence of creations
      // as well as their number.
      if (r.method != "POST" || r.path != "/v1/spaces/" + space + "/nodes") continue;
      auto body = json::parse(r.body);
      out.push_back(body["kind"].get<std::string>() + " " + body["name"].get<std::string>());
    }
    return out;
  }
};

TEST_F(ShelfOpsTest, NotesNodesListingAndRemoval) {
  auto empty = core->shelf(space).wait();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());

  auto note = core->shelf_add_text(space, "").wait();
  ASSERT_TRUE(note) << note.error();
  // An empty note is sent as an empty string: the text key is neither left out nor refused.
  EXPECT_EQ(service.requests().back().body, "{\"text\":\"\"}");
  auto link = core->shelf_add_text(space, "https://example.test/cut").wait();
  ASSERT_TRUE(link);
  EXPECT_EQ(link->kind, "link");
  EXPECT_EQ(link->text, "https://example.test/cut");
  auto node = core->shelf_add_node(space, sample::kNode).wait();
  ASSERT_TRUE(node) << node.error();
  EXPECT_EQ(service.requests().back().body, "{\"node_id\":\"" + sample::kNode + "\"}");
  EXPECT_EQ(node->node_id, sample::kNode);
  EXPECT_EQ(node->space_id, space);
  EXPECT_EQ(node->author_name, "Ana Novak");
  // 1710252429 seconds is 2024-03-12 14:07:09 UTC; the record holds it in milliseconds.
  EXPECT_EQ(node->expires_ms, 1710252429000);

  // Put straight into the double, without a request from the core. The blank in the id is there
  // for the encoding checked at the removal below.
  const std::string spaced = work.add_shelf_item(space, {{"id", "my item"}, {"text", "x"}});
  auto listed = core->shelf(space).wait();
  ASSERT_TRUE(listed);
  // The note, the link, the node and the item added directly make four. The note was put on first,
  // so it is the last in the list.
  ASSERT_EQ(listed->size(), 4u);
  EXPECT_EQ((*listed)[0].id, spaced);  // newest first, as the service lists
  EXPECT_EQ((*listed)[3].id, note->id);

  ASSERT_TRUE(core->shelf_remove(space, "my item").wait());
  // The blank in the id travels as "+", and the double has to decode it to find the item: the
  // shelf drops from four to three.
  EXPECT_EQ(service.requests().back().target, "/v1/spaces/" + space + "/shelf/my+item");
  EXPECT_EQ(work.shelf_size(space), 3u);
  // Taking the same item off again is an error for the caller, not a silent success.
  auto gone = core->shelf_remove(space, "my item").wait();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), FfiError::Case::NotFound);

  // The count is taken before the bad ids so that the last line can show that none of the three
  // calls reached the service. With both ids bad, the space is the one named, so it is checked
  // before the node.
  const std::size_t sent = service.requests().size();
  EXPECT_EQ(outcome(core->shelf_add_node(space, "nope").wait()), "bad node id \"nope\"");
  EXPECT_EQ(outcome(core->shelf_add_node("x", "nope").wait()), "bad space id \"x\"");
  EXPECT_EQ(outcome(core->shelf("x").wait()), "bad space id \"x\"");
  EXPECT_EQ(service.requests().size(), sent);
}

TEST_F(ShelfOpsTest, FilesGoIntoOneShelfFolderUnderFreeNamesAndStayWhereTheyAre) {
  const std::string bytes(200'000, 'v');
  const fs::path clip = local_file("clip.mov", bytes);
  // Taken before the first drop, so that the times compared at the end cover both uploads.
  struct stat before {};
  ASSERT_EQ(::stat(clip.c_str(), &before), 0);

  auto first = core->shelf_add_file(space, clip.string()).wait();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->kind, "file");
  auto second = core->shelf_add_file(space, clip.string()).wait();
  ASSERT_TRUE(second) << second.error();
  // The folder is made once; the second drop finds it and clip.mov in it.
  EXPECT_EQ(created(), (std::vector<std::string>{"dir Shelf", "file clip.mov", "file clip 2.mov"}));
  // The same local file dropped twice gives two nodes, although the bytes are equal.
  EXPECT_NE(first->node_id, second->node_id);

  // Both files are in the mirror's Shelf folder, committed.
  auto shelf = core->resolve_path(space, "shelf");
  // Two checks in one: the lookup itself worked, and it found something. The folder was created as
  // "Shelf" and is found here as "shelf".
  ASSERT_TRUE(shelf && *shelf);
  auto children = core->list_children(space, (*shelf)->id);
  ASSERT_TRUE(children);
  ASSERT_EQ(children->size(), 2u);
  // In byte order the blank of "clip 2.mov" comes before the point of "clip.mov", so the second
  // drop is listed first.
  EXPECT_EQ((*children)[0].name, "clip 2.mov");
  EXPECT_EQ((*children)[1].name, "clip.mov");
  EXPECT_EQ((*children)[1].size, bytes.size());

  // The user's file is where it was, as it was; nothing is left queued.
  struct stat after {};
  ASSERT_EQ(::stat(clip.c_str(), &after), 0);
  EXPECT_EQ(read_file(clip), bytes);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(core->upload_state_for_path(clip.string()).value(), std::nullopt);
}

TEST_F(ShelfOpsTest, AShelfFolderInAnotherCaseIsUsedAndNamesClashWithoutRegardToCase) {
  // The folder is made in the model and not through the node route, so it leaves no entry in the
  // request log that created() reads.
  const std::string folder = model.create(space, root, "shelf", "dir");
  routes.put_node(model.node(folder));
  model.create(space, folder, "Clip.MOV");
  const fs::path clip = local_file("clip.mov", "bytes");

  auto item = core->shelf_add_file(space, clip.string()).wait();
  ASSERT_TRUE(item) << item.error();
  // One entry proves two things: no "dir Shelf" was asked for, and "Clip.MOV" counted as taking
  // "clip.mov", which pushed the new file on to number 2.
  EXPECT_EQ(created(), (std::vector<std::string>{"file clip 2.mov"}));
  auto made = core->item(*item->node_id);
  ASSERT_TRUE(made && *made);
  EXPECT_EQ((*made)->parent_id, folder);
}

TEST_F(ShelfOpsTest, PathsThatAreNoRegularFileAreRefusedBeforeAnyRequest) {
  const fs::path dir = tmp / "Desktop";
  fs::create_directories(dir);
  // A directory, a directory reached through "..", a path with nothing there, and the empty path.
  const std::vector<std::string> paths = {dir.string(), (dir / "..").string(),
                                          (dir / "missing.mov").string(), ""};
  for (const auto& p : paths) {
    auto refused = core->shelf_add_file(space, p).wait();
    ASSERT_FALSE(refused) << p;
    EXPECT_EQ(refused.error().kind(), FfiError::Case::Invalid) << p;
    // The message quotes the path as it was given. For the empty path only " is not a file" is
    // left to match.
    EXPECT_TRUE(refused.error().message().ends_with(p + " is not a file")) << refused.error();
  }
  EXPECT_TRUE(service.requests().empty());
  // This directory is no file either, yet the error names the space: the space id is checked
  // before the path.
  EXPECT_EQ(outcome(core->shelf_add_file("x", dir.string()).wait()), "bad space id \"x\"");
}

}  // namespace
}  // namespace ostravane_core::testing
