// The core object's synchronous operations over a real state.db: node
// records with presence, changes, the name search, who is at work, the
// outside index, status, transfers and the upload queue behind them,
// staged copies and the shared settings.

#include <fstream>
#include <map>

#include "local_support.hpp"
#include "ostravane_core/node_records.hpp"
#include "ostravane_localdb/settings.hpp"
#include "ostravane_localdb/transfers.hpp"
#include "ostravane_localdb/uploads.hpp"
#include "ostravane_sync/clocks.hpp"

namespace ostravane_core::testing {
namespace {

using namespace std::chrono_literals;
using model::PresenceState;
using ostravane_ffi::FfiActive;
using ostravane_ffi::FfiError;
using ostravane_localdb::TransferDirection;
using ostravane_localdb::TransferRow;
using ostravane_localdb::TransferState;
using ostravane_localdb::UploadJob;

// Keeps the order of the records, so comparing against a list of names also checks how the
// operation sorted them.
std::vector<std::string> names_of(const std::vector<ostravane_ffi::FfiNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.name);
  return out;
}

// ---- Node records and changes ----------------------------------------------

class ChangesTest : public LocalCoreTest {
 protected:
  // The space's own stored position is 3, and the nodes sit at positions 1 to 3. The two are
  // stored separately: a test that puts a node at 4 does not move the space's position.
  ChangesTest() {
    put_space("AA", "Alpha", 3);
    put(file("AA", "A1", "AR", "one.mov"), 1);
    put(file("AA", "A2", "AR", "two.mov"), 2);
    put(folder("AA", "A3", "AR", "Shows"), 3);
  }
};

TEST_F(ChangesTest, UpdatedNodesCarryPresenceAndTheAnchorsComeBackAlways) {
  present("AA", "A1", "B1", "Bea", PresenceState::viewing);
  present("AA", "A3", "B1", "Bea", PresenceState::editing);  // a folder shows nobody

  // Position 0 with no presence anchor asks for everything, so this batch is the full listing that
  // the later calls continue from.
  auto batch = ok(core->changes_since(space_id("AA").str(), 0, std::nullopt));
  // The nodes are expected in journal order, 1 to 3. list_children sorts by name instead and would
  // put "Shows" in the middle.
  EXPECT_EQ(names_of(batch.updated), (std::vector<std::string>{"one.mov", "two.mov", "Shows"}));
  EXPECT_EQ(batch.updated[0].active,
            (std::vector<FfiActive>{
                {.user_id = user_id("B1").str(), .user_name = "Bea", .editing = false}}));
  EXPECT_TRUE(batch.updated[1].active.empty());
  EXPECT_TRUE(batch.updated[2].active.empty());
  EXPECT_TRUE(batch.deleted.empty());
  EXPECT_EQ(batch.anchor, 3u);
  // The presence anchor comes back although none was passed.
  EXPECT_EQ(batch.presence_anchor, ok(core->presence_anchor()));
  EXPECT_GT(batch.presence_anchor, 0u);

  // Handing the anchors back: nothing new.
  auto again = ok(core->changes_since(space_id("AA").str(), batch.anchor, batch.presence_anchor));
  // Both anchors are exclusive: the node at position 3 and the presence rows already reported do
  // not come back.
  EXPECT_TRUE(again.updated.empty());
  EXPECT_TRUE(again.deleted.empty());
  EXPECT_EQ(again.anchor, batch.anchor);
  EXPECT_EQ(again.presence_anchor, batch.presence_anchor);

  // A presence change alone lists the file; a deletion lists the id only,
  // even when its presence changed too.
  present("AA", "A2", "B2", "Cal", PresenceState::editing);
  auto deleted = file("AA", "A1", "AR", "one.mov");
  deleted.deleted = true;
  put(deleted, 4);
  present("AA", "A1", "B2", "Cal", PresenceState::viewing);
  // "two.mov" sits at position 2, below the anchor 3, so only the presence anchor can bring it in.
  // The deletion at position 4 is found through the journal anchor.
  auto next = ok(core->changes_since(space_id("AA").str(), batch.anchor, batch.presence_anchor));
  EXPECT_EQ(names_of(next.updated), (std::vector<std::string>{"two.mov"}));
  EXPECT_EQ(next.updated[0].active.size(), 1u);
  EXPECT_EQ(next.deleted, (std::vector<std::string>{node_id("A1").str()}));
}

// Covers the text and kind of the error for ids that do not parse, including well-formed ids of
// the wrong kind, such as a node id where a space id belongs.
TEST_F(ChangesTest, BadIdsAreInvalidWithTheTextUnchanged) {
  struct Case {
    std::string what;
    Outcome<void> result;
    std::string message;
  };
  // The operations return different value types. Dropping the value while keeping the error lets
  // them share one table.
  auto drop = [](auto r) -> Outcome<void> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // The calls run while the table is built, before the first check. The id goes into the message
  // raw: quotes and a tab appear unescaped, and no quotes are put around it as the asynchronous
  // file operations do. Where both ids are bad, as in the first list_children case, the space is
  // the one reported.
  for (const Case& c : {
           Case{"changes_since", drop(core->changes_since("spc_nope", 0, 1)),
                "bad space id spc_nope"},
           Case{"anchor", drop(core->anchor("x")), "bad space id x"},
           Case{"anchor, a node id", drop(core->anchor(node_id("A1").str())),
                "bad space id " + node_id("A1").str()},
           Case{"item", drop(core->item(space_id("AA").str())),
                "bad node id " + space_id("AA").str()},
           Case{"list_children, space", drop(core->list_children("a \"b\"", "")),
                "bad space id a \"b\""},
           Case{"list_children, parent", drop(core->list_children(space_id("AA").str(), "")),
                "bad node id "},
           Case{"resolve_path", drop(core->resolve_path("x\ty", "a")), "bad space id x\ty"},
           Case{"active_now", drop(core->active_now("")), "bad space id "},
           Case{"index_done", drop(core->index_done("spotlight", "spc_2", "c")),
                "bad space id spc_2"},
           Case{"search_local", drop(core->search_local("one", "spc_1", std::nullopt, 10)),
                "bad space id spc_1"},
       }) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.result);
    // Compares kind and text together, so an error with the right words but another case still
    // fails.
    EXPECT_EQ(c.result.error(), FfiError(FfiError::Case::Invalid, c.message));
  }
}

TEST_F(ChangesTest, ReadsOfOneNodeAndAPath) {
  present("AA", "A2", "B1", "Bea", PresenceState::editing);
  put(file("AA", "A4", "A3", "ep.mov"), 4);
  // Still 3 although a node was just put at 4: the anchor is the position stored with the space,
  // not the highest one among its nodes.
  EXPECT_EQ(ok(core->anchor(space_id("AA").str())), 3u);
  // A well-formed id of an unknown space answers 0 rather than an error, which a caller can pass
  // on as "from the beginning".
  EXPECT_EQ(ok(core->anchor(space_id("ZZ").str())), 0u);  // not stored

  auto two = ok(core->item(node_id("A2").str()));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->active.size(), 1u);
  // An unknown node is an empty result, not an error; only an id that does not parse is refused.
  EXPECT_EQ(ok(core->item(node_id("ZZ").str())), std::nullopt);

  auto children = ok(core->list_children(space_id("AA").str(), node_id("AR").str()));
  // Names sort without regard to case: by bytes, "Shows" would come first because capitals precede
  // small letters. Folders are mixed in with files, and "ep.mov" is missing because it lies one
  // level down.
  EXPECT_EQ(names_of(children), (std::vector<std::string>{"one.mov", "Shows", "two.mov"}));
  EXPECT_TRUE(children[2].active.size() == 1 && children[2].active[0].editing);

  // The lookup ignores case, a leading slash and a doubled one, so this reaches "Shows/ep.mov".
  auto ep = ok(core->resolve_path(space_id("AA").str(), "/shows//EP.mov"));
  ASSERT_TRUE(ep);
  EXPECT_EQ(ep->id, node_id("A4").str());
  EXPECT_EQ(ok(core->resolve_path(space_id("AA").str(), "Shows/none")), std::nullopt);
  // A path that leads nowhere in a known space is empty, as above, but an unknown space is a
  // NotFound error, even when the path has no parts to look up.
  auto unknown = core->resolve_path(space_id("ZZ").str(), "");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), FfiError::Case::NotFound);

  auto spaces = ok(core->spaces());
  ASSERT_EQ(spaces.size(), 1u);
  EXPECT_EQ(spaces[0], (ostravane_ffi::FfiSpace{.id = space_id("AA").str(),
                                                .name = "Alpha",
                                                .role = "editor",
                                                .root_node_id = node_id("AR").str(),
                                                .journal_seq = 3}));
}

// Presence rows can outlive a node or arrive before it, so the list must be checked against the
// stored nodes. Of the four rows here, two are left: the one on the deleted A1 and the one on the
// unknown Z9 are dropped.
TEST_F(ChangesTest, ActiveNowSkipsDeletedAndUnknownNodes) {
  present("AA", "A2", "B2", "Zed", PresenceState::viewing);
  present("AA", "A1", "B1", "Bea", PresenceState::viewing);
  present("AA", "A2", "B1", "Bea", PresenceState::editing);
  present("AA", "Z9", "B1", "Bea", PresenceState::editing);  // not stored here
  auto gone = file("AA", "A1", "AR", "one.mov");
  gone.deleted = true;
  put(gone, 4);

  // One entry per person and file, so "two.mov" stands twice. Bea, who edits, comes before Zed,
  // who views, although Zed's row was stored first.
  auto active = ok(core->active_now(space_id("AA").str()));
  EXPECT_EQ(active, (std::vector<ostravane_ffi::FfiActiveFile>{{.space_id = space_id("AA").str(),
                                                                .node_id = node_id("A2").str(),
                                                                .name = "two.mov",
                                                                .user_name = "Bea",
                                                                .editing = true},
                                                               {.space_id = space_id("AA").str(),
                                                                .node_id = node_id("A2").str(),
                                                                .name = "two.mov",
                                                                .user_name = "Zed",
                                                                .editing = false}}));
}

// Walks the outside index through its whole cycle: take a batch, confirm it with index_done,
// repeat until nothing is left, then reset and start again. Bea edits "one.mov" throughout, so a
// record that did carry presence would show up in the loop.
TEST_F(ChangesTest, IndexBatchesCarryNoPresence) {
  present("AA", "A1", "B1", "Bea", PresenceState::editing);
  put(file("AA", "A4", "A3", "ep.mov"), 4);
  auto batch = ok(core->index_changes("spotlight", 0));  // a limit of 0 reads as 1
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->space_id, space_id("AA").str());
  // With the limit read as 1, a batch holds one record at most, and since at least four nodes are
  // waiting it must say that more follow.
  EXPECT_LE(batch->upserts.size(), 1u);
  EXPECT_TRUE(batch->more);

  std::map<std::string, std::string> folders;
  std::optional<ostravane_ffi::FfiIndexBatch> next = batch;
  // The bound of 20 rounds turns a cursor that never advances into a failed check after the loop
  // instead of a test that hangs.
  for (int guard = 0; next && guard < 20; ++guard) {
    for (const auto& item : next->upserts) {
      EXPECT_TRUE(item.node.active.empty()) << item.node.name;
      EXPECT_EQ(item.space_name, "Alpha");
      folders[item.node.name] = item.folder;
    }
    // The batch is confirmed with its own space and cursor before the next is asked for, since
    // progress is kept per index name and space.
    ok(core->index_done("spotlight", next->space_id, next->cursor));
    next = ok(core->index_changes("spotlight", 100));
  }
  EXPECT_FALSE(next);
  // The folder text is the path below the space's root, with the root itself left out: "ep.mov"
  // lies in "Shows", while a direct child of the root has an empty text.
  EXPECT_EQ(folders["ep.mov"], "Shows");
  EXPECT_EQ(folders["one.mov"], "");

  // After the reset the same index name has work again, although it was just reported as finished.
  ok(core->index_reset("spotlight"));
  EXPECT_TRUE(ok(core->index_changes("spotlight", 100)));
}

// ---- The local search ----------------------------------------------------------

class SearchTest : public LocalCoreTest {
 protected:
  // Five names contain "clip": three in Alpha at different depths, one in Beta and one in a space
  // without a record. "Shows" and "Ep01" do not match and serve only as the folders above "clip
  // deep.mov".
  SearchTest() {
    put_space("AA", "Alpha");
    put_space("BB", "Beta");
    put(folder("AA", "A1", "AR", "Shows"), 1);
    put(folder("AA", "A2", "A1", "Ep01"), 1);
    put(file("AA", "A3", "A2", "clip deep.mov"), 1);
    put(file("AA", "A4", "AR", "clip top.mov"), 1);
    put(folder("AA", "A5", "AR", "clip folder"), 1);
    put(file("BB", "B3", "BR", "clip beta.mov"), 1);
    // A file of a space this Mac no longer stores.
    put(file("CC", "C3", "CR", "clip lost.mov"), 1);
  }
  // Looks hits up by name, so these tests do not depend on the ranking. emplace keeps the first of
  // two equal names; the fixtures therefore use distinct ones.
  std::map<std::string, ostravane_ffi::FfiSearchHit> by_name(
      const std::vector<ostravane_ffi::FfiSearchHit>& hits) {
    std::map<std::string, ostravane_ffi::FfiSearchHit> out;
    for (const auto& h : hits) out.emplace(h.node.name, h);
    return out;
  }
};

TEST_F(SearchTest, HitsCarryTheirSpaceNameAndFolderText) {
  // The query is in capitals and the stored names are not, so the match must ignore case. Neither
  // a space nor a kind is given, so nothing is filtered.
  auto hits = by_name(ok(core->search_local("CLIP", std::nullopt, std::nullopt, 50)));
  ASSERT_EQ(hits.size(), 5u);
  struct Case {
    std::string name, space, folder;
  };
  // "clip deep.mov" has the parents Ep01 and then Shows, which are joined from the top down as
  // "Shows/Ep01". For "clip lost.mov" the space's name is unknown, yet the hit is still returned,
  // with empty texts.
  for (const Case& c : {Case{"clip deep.mov", "Alpha", "Shows/Ep01"},
                        Case{"clip top.mov", "Alpha", ""}, Case{"clip folder", "Alpha", ""},
                        Case{"clip beta.mov", "Beta", ""}, Case{"clip lost.mov", "", ""}}) {
    SCOPED_TRACE(c.name);
    const auto& hit = hits.at(c.name);
    EXPECT_EQ(hit.space_name, c.space);
    EXPECT_EQ(hit.folder, c.folder);
    // The local search looks at names alone, so it reports "name" as the reason and leaves the
    // snippet and the moments empty.
    EXPECT_EQ(hit.matched, (std::vector<std::string>{"name"}));
    EXPECT_EQ(hit.snippet, std::nullopt);
    EXPECT_TRUE(hit.moments.empty());
  }

  // An empty kind counts as no filter: the hit is a file, and the call is not refused as "movies"
  // is below.
  auto in_beta = ok(core->search_local("clip", space_id("BB").str(), "", 50));
  ASSERT_EQ(in_beta.size(), 1u);
  EXPECT_EQ(in_beta[0].node.name, "clip beta.mov");
  auto folders = ok(core->search_local("clip", std::nullopt, "folder", 50));
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].node.name, "clip folder");

  // A blank query finds nothing and never looks at the kind.
  EXPECT_TRUE(ok(core->search_local(" \t", std::nullopt, "movies", 50)).empty());
  // The same unknown kind that passed with a blank query is refused once there is something to
  // search for.
  auto bad_kind = core->search_local("clip", std::nullopt, "movies", 50);
  ASSERT_FALSE(bad_kind);
  EXPECT_EQ(bad_kind.error().kind(), FfiError::Case::Invalid);
  // Only the start of the message is pinned; the part after "not" depends on how the refused value
  // is printed.
  EXPECT_TRUE(bad_kind.error().message().starts_with(
      "invalid request: type must be video, image, audio, folder or other, not "));
}

TEST_F(SearchTest, PresenceIsReadOncePerSpaceAndEachTeammateListedOnce) {
  put(file("AA", "A6", "AR", "clip more.mov"), 1);
  // Bea views the file on one Mac and edits it on another.
  present("AA", "A4", "B1", "Bea", PresenceState::viewing, "mac-1");
  // Two devices give two rows for the same person and file. They must merge into one entry, in
  // which editing wins over viewing.
  present("AA", "A4", "B1", "Bea", PresenceState::editing, "mac-2");
  present("AA", "A4", "B2", "Abe", PresenceState::viewing);
  present("AA", "A5", "B1", "Bea", PresenceState::editing);  // on the folder: not shown

  std::map<std::string, int> reads;
  // Wraps the real presence read with a counter per space, so the number of reads can be checked
  // without changing what the search sees.
  PresenceSource counted = [&](const id::SpaceId& space) {
    ++reads[space.str()];
    return ostravane_sync::space_presence(core->engine(), space);
  };
  auto hits =
      by_name(ok(search_hits(*core->engine(), counted, "clip", std::nullopt, std::nullopt, 50)));
  // Alpha has four hits here and is still read once. CC is read too, although the space is not
  // stored, because the reads follow the spaces named by the hits.
  EXPECT_EQ(reads,
            (std::map<std::string, int>{
                {space_id("AA").str(), 1}, {space_id("BB").str(), 1}, {space_id("CC").str(), 1}}));
  // Bea stands before Abe, so the entries are not sorted by name.
  EXPECT_EQ(hits.at("clip top.mov").node.active,
            (std::vector<FfiActive>{
                {.user_id = user_id("B1").str(), .user_name = "Bea", .editing = true},
                {.user_id = user_id("B2").str(), .user_name = "Abe", .editing = false}}));
  EXPECT_TRUE(hits.at("clip folder").node.active.empty());
  EXPECT_TRUE(hits.at("clip more.mov").node.active.empty());
}

// Runs node_records on made-up nodes and a made-up source, without a database, so that one space's
// read can be made to fail while the other's succeeds.
TEST(NodeRecords, APresenceReadThatFailsShowsNobodyForThatSpace) {
  // The parent is the space's root, named from the first letter of the space: "AA" gives "AR" and
  // "BB" gives "BR".
  auto n = [](const std::string& space, const std::string& node, bool dir = false) {
    return model::NodeInfo{.id = node_id(node),
                           .space_id = space_id(space),
                           .parent_id = node_id(space[0] + std::string("R")),
                           .name = node,
                           .kind = dir ? model::NodeKind::dir : model::NodeKind::file};
  };
  int reads = 0;
  PresenceSource source = [&](const id::SpaceId& space)
      -> ostravane_types::Result<std::vector<ostravane_localdb::PresenceRow>> {
    ++reads;
    if (space == space_id("AA")) {
      // The error must not reach the caller: presence is an addition to the records, and losing it
      // leaves the nodes themselves usable.
      return std::unexpected(ostravane_types::CoreError::local_database("poisoned"));
    }
    // Rows as the database groups them, and a teammate given twice.
    return std::vector<ostravane_localdb::PresenceRow>{{.space_id = space,
                                                        .node_id = node_id("B1"),
                                                        .user_id = user_id("C2"),
                                                        .user_name = "Zed",
                                                        .state = PresenceState::editing},
                                                       {.space_id = space,
                                                        .node_id = node_id("B1"),
                                                        .user_id = user_id("C1"),
                                                        .user_name = "Abe",
                                                        .state = PresenceState::viewing},
                                                       {.space_id = space,
                                                        .node_id = node_id("B1"),
                                                        .user_id = user_id("C1"),
                                                        .user_name = "Abe",
                                                        .state = PresenceState::editing}};
  };
  // The spaces alternate, so two reads for four nodes show that an answer is kept while other
  // spaces are handled. This holds for the failed one as well: the second AA node does not try
  // again.
  auto records =
      node_records({n("AA", "A1"), n("BB", "B1"), n("AA", "A2"), n("BB", "B2", true)}, source);
  EXPECT_EQ(reads, 2);
  // One record per node in the order given, including those of the space whose read failed.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_TRUE(records[0].active.empty());
  EXPECT_TRUE(records[2].active.empty());
  EXPECT_TRUE(records[3].active.empty());
  // Abe's viewing and editing rows become one entry with editing set. The order is that of each
  // person's first row, so Zed stays ahead.
  EXPECT_EQ(records[1].active,
            (std::vector<FfiActive>{
                {.user_id = user_id("C2").str(), .user_name = "Zed", .editing = true},
                {.user_id = user_id("C1").str(), .user_name = "Abe", .editing = true}}));
}

// ---- Status, transfers and the queue -------------------------------------------

class TransfersTest : public LocalCoreTest {
 protected:
  // A1 keeps the head version that file() gives it and A2 has none, so A2 stands for a new file
  // whose first upload has not been committed.
  TransfersTest() {
    put_space("AA", "Alpha");
    put(file("AA", "A1", "AR", "edited.mov"), 1);
    auto fresh = file("AA", "A2", "AR", "fresh.mov");
    fresh.head_version_id.reset();
    put(fresh, 1);
  }
  // Writes a real file into the data directory's staging folder, creating the folder on first use.
  // The queue stores the returned path, and the pruning test relies on the file being there.
  fs::path staged(const std::string& name) {
    fs::create_directories(dir / "fp-staging");
    fs::path p = dir / "fp-staging" / name;
    std::ofstream(p) << "bytes";
    return p;
  }
  // Returns the queue row's id, from which up() builds the transfer id: row 7 becomes "up-7".
  std::int64_t enqueue(UploadJob job) {
    return db([&](LocalDb& conn) { return conn.uploads().enqueue(job, 1); });
  }
  // A job for a new file has a parent and a name but no base version. The node is given only when
  // the test wants the file to have been created on the service already.
  UploadJob new_file(const std::string& name, std::optional<std::string> node = std::nullopt) {
    UploadJob job{.space_id = space_id("AA"),
                  .parent_id = node_id("AR"),
                  .name = name,
                  .path = staged(name).string()};
    if (node) job.node_id = node_id(*node);
    return job;
  }
  // Puts a row on the transfer board with the present time, keeping a start time that the caller
  // set and filling in one left at 0.
  void board(TransferRow row) {
    row.space_id = space_id("AA");
    row.updated_ms = static_cast<std::int64_t>(ostravane_sync::now_ms());
    if (row.started_ms == 0) row.started_ms = row.updated_ms;
    db([&](LocalDb& conn) { return conn.transfers().put(row); });
  }
  static std::string up(std::int64_t id) { return "up-" + std::to_string(id); }
  std::map<std::string, ostravane_ffi::FfiTransfer> listed() {
    std::map<std::string, ostravane_ffi::FfiTransfer> out;
    for (auto& t : ok(core->transfers())) out.emplace(t.id, t);
    return out;
  }
};

// An upload may be cancelled only while the file has no version yet. The seven transfers each
// differ in one respect, and just one, a new file without a node, qualifies.
TEST_F(TransfersTest, CancellableOnlyForANewFilesUploadThatIsStillGoing) {
  const auto before_node = enqueue(new_file("new.mov"));
  const auto edit = enqueue(UploadJob{.space_id = space_id("AA"),
                                      .node_id = node_id("A1"),
                                      .path = staged("edit").string(),
                                      .base_version_id = version_id("A1")});
  const auto landed = enqueue(new_file("landed.mov", "A1"));  // its node has a version now
  // The job names A3 before that node is stored; it is put below and then damaged.
  const auto unreadable = enqueue(new_file("odd.mov", "A3"));
  auto odd = file("AA", "A3", "AR", "odd.mov");
  odd.head_version_id.reset();
  put(odd, 1);
  // The negative size is written straight into the table to spoil the node's row. A3 has no head
  // version, so it is not refused for the same reason as the landed upload: when the node cannot
  // be read, the answer falls back to not cancellable.
  exec("UPDATE nodes SET size = -1 WHERE node_id = '" + node_id("A3").str() + "'");
  // These two jobs are still queued and look like the cancellable one. Only the state of their
  // board rows, done and cancelled, makes the difference.
  const auto finished = enqueue(new_file("done.mov"));
  const auto cancelled = enqueue(new_file("cancelled.mov"));

  auto row = [](std::string id, TransferDirection dir, TransferState state) {
    return TransferRow{
        .id = std::move(id), .name = "x", .direction = dir, .total = 10, .state = state};
  };
  // A download's id is built from the version it fetches, not from a queue row, so it has no job
  // to consult.
  board(row("down-" + version_id("A1").str(), TransferDirection::down, TransferState::active));
  for (auto id : {before_node, edit, landed, unreadable}) {
    board(row(up(id), TransferDirection::up, TransferState::active));
  }
  board(row(up(finished), TransferDirection::up, TransferState::done));
  board(row(up(cancelled), TransferDirection::up, TransferState::cancelled));

  auto list = listed();
  struct Case {
    std::string id;
    bool cancellable;
  };
  for (const Case& c : {Case{"down-" + version_id("A1").str(), false}, Case{up(before_node), true},
                        Case{up(edit), false}, Case{up(landed), false}, Case{up(unreadable), false},
                        Case{up(finished), false}, Case{up(cancelled), false}}) {
    SCOPED_TRACE(c.id);
    // Stops here when the row is missing, since at() below would throw instead of naming the case.
    ASSERT_TRUE(list.contains(c.id));
    EXPECT_EQ(list.at(c.id).cancellable, c.cancellable);
  }
}

TEST_F(TransfersTest, AnUploadsNodeComesFromItsQueuedJob) {
  // The board row began before the new file had its node; the job has it now.
  const auto got_node = enqueue(new_file("fresh.mov", "A2"));
  // The row has no node, so the A2 expected below can come only from the job with the same id.
  board(TransferRow{
      .id = up(got_node), .name = "fresh.mov", .total = 5, .state = TransferState::active});
  const auto no_node = enqueue(new_file("later.mov"));
  board(TransferRow{
      .id = up(no_node), .name = "later.mov", .total = 5, .state = TransferState::active});
  // A finished upload's job is gone; its row still names the file.
  board(TransferRow{.id = "up-9999",
                    .node_id = node_id("A1"),
                    .name = "edited.mov",
                    .state = TransferState::done});
  board(TransferRow{.id = "down-" + version_id("A1").str(),
                    .node_id = node_id("A1"),
                    .name = "edited.mov",
                    .direction = TransferDirection::down});

  auto list = listed();
  // The job's node fills the gap in the board row. With neither, the field stays empty, and where
  // no job is left the row's own node is used.
  EXPECT_EQ(list.at(up(got_node)).node_id, node_id("A2").str());
  EXPECT_EQ(list.at(up(no_node)).node_id, std::nullopt);
  EXPECT_EQ(list.at("up-9999").node_id, node_id("A1").str());
  EXPECT_EQ(list.at("down-" + version_id("A1").str()).node_id, node_id("A1").str());
  // The row was put without a direction, so this also pins "up" as the default.
  EXPECT_EQ(list.at(up(got_node)).direction, "up");
  EXPECT_EQ(list.at(up(got_node)).state, "active");
}

TEST_F(TransfersTest, PauseTransferInEachStateAndWithOtherIds) {
  // Three queue rows in three states: waiting, failed and already paused.
  const auto pending = enqueue(new_file("a.mov"));
  const auto failed = enqueue(new_file("b.mov"));
  db([&](LocalDb& conn) { return conn.uploads().fail(failed, "gone", true); });
  const auto paused = enqueue(new_file("c.mov"));
  db([&](LocalDb& conn) { return conn.uploads().set_paused(paused, true); });

  // The result tells whether the call changed a row. A failed upload can be paused as well as a
  // waiting one.
  EXPECT_TRUE(ok(core->pause_transfer(up(pending))));
  EXPECT_TRUE(ok(core->pause_transfer(up(failed))));
  EXPECT_FALSE(ok(core->pause_transfer(up(paused))));   // already paused
  EXPECT_FALSE(ok(core->pause_transfer("up-424242")));  // no such row
  // An id must be "up-" followed by a number. A download, a bare prefix and "up-x1" are errors,
  // unlike "up-424242" above, which is well formed and merely finds no row.
  for (std::string id :
       {"down-" + version_id("A1").str(), std::string("up-"), std::string("up-x1")}) {
    SCOPED_TRACE(id);
    auto refused = core->pause_transfer(id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              FfiError(FfiError::Case::Invalid, "invalid request: not an upload: " + id));
  }
  // The state is looked up by the staged copy's path, so a caller that knows only its file can
  // ask. A path with no job gives an empty result.
  EXPECT_EQ(ok(core->upload_state_for_path((dir / "fp-staging" / "a.mov").string())), "paused");
  EXPECT_EQ(ok(core->upload_state_for_path((dir / "fp-staging" / "zzz").string())), std::nullopt);

  // Paused rows stand in the list without a board row, with no time left.
  auto list = listed();
  ASSERT_TRUE(list.contains(up(pending)));
  EXPECT_EQ(list.at(up(pending)).state, "paused");
  EXPECT_EQ(list.at(up(pending)).eta_secs, std::nullopt);
}

TEST_F(TransfersTest, SyncStatusReportsTheLinkAndTheQueue) {
  enqueue(new_file("a.mov"));
  enqueue(new_file("b.mov"));
  const auto failed = enqueue(new_file("c.mov"));
  db([&](LocalDb& conn) { return conn.uploads().fail(failed, "gone", true); });

  auto status = ok(core->sync_status());
  // The link has not been set yet, so this is the state a new core starts in.
  EXPECT_EQ(status.realtime, "connecting");
  EXPECT_EQ(status.pending_uploads, 2u);
  EXPECT_EQ(status.failed_uploads, 1u);
  EXPECT_FALSE(status.uploads_paused);

  // Sets the link on the engine directly, so the disconnected state and its detail can be checked
  // without a connection.
  core->engine()->set_link(ostravane_sync::LinkState::disconnected, "socket closed");
  ok(core->set_transfer_settings({.upload_limit = 0, .download_limit = 0, .uploads_paused = true}));
  status = ok(core->sync_status());
  EXPECT_EQ(status.realtime, "disconnected");
  EXPECT_EQ(status.realtime_detail, "socket closed");
  // The time is compared with the engine's own record because its value depends on when the link
  // was set.
  EXPECT_EQ(status.realtime_since_ms, static_cast<std::int64_t>(core->engine()->link().since_ms));
  EXPECT_TRUE(status.uploads_paused);
}

TEST_F(TransfersTest, AStoppedUploadsNoteIsTakenOnce) {
  UploadJob job = new_file("stopped.mov", "A2");
  // enqueue() takes a copy, so the new row's id has to be put back into the job before the engine
  // is told about it.
  job.id = enqueue(job);
  db([&](LocalDb& conn) { return conn.uploads().set_paused(job.id, true); });
  core->engine()->note_stopped(job);

  auto note = core->take_stopped_upload(job.path);
  EXPECT_EQ(note,
            (ostravane_ffi::FfiStoppedUpload{.node_id = node_id("A2").str(), .paused = true}));
  // Taking the note removes it, so a second question about the same path finds nothing.
  EXPECT_EQ(core->take_stopped_upload(job.path), std::nullopt);
}

// ---- Staged copies -----------------------------------------------------------------

TEST_F(TransfersTest, PruningSweepsOnlyTheDataDirectorysOwnStagingFolder) {
  // Pruning deletes files, so this test is mostly about what must survive: queued copies, links,
  // and folders that are not the staging folder of this data directory.
  const fs::path staging = dir / "fp-staging";
  const fs::path old_copy = staged("old");
  const fs::path queued = staged("queued");
  // The job's path contains an extra ".", so comparing it as text with the file's path would miss
  // it and the queued copy would be swept.
  enqueue(UploadJob{.space_id = space_id("AA"),
                    .parent_id = node_id("AR"),
                    .name = "q",
                    .path = (staging / "." / "queued").string()});  // another spelling
  // Outside the staging folder: a file of the user's reached through a
  // link in it, and a folder of the user's with an old file of its own.
  const fs::path mine = tmp / "mine";
  fs::create_directories(mine);
  std::ofstream(mine / "keep.txt") << "mine";
  // Has the same name and age as the copy that gets swept, so only its location protects it.
  std::ofstream(mine / "old") << "mine";
  fs::create_symlink(mine / "keep.txt", staging / "link");
  fs::create_symlink(mine, tmp / "to-mine");
  // Two hours on, every file here is old enough to sweep.
  wall_ahead->store(2 * 3600 * 1000);

  // Another folder, however it is reached, removes nothing.
  for (const fs::path& other : {mine, tmp / "to-mine", dir, fs::path()}) {
    // The data directory itself and an empty path are among the refused ones. A refusal is a count
    // of 0, not an error.
    SCOPED_TRACE(other.string());
    EXPECT_EQ(ok(core->prune_staged_uploads(other.string())), 0u);
  }
  EXPECT_TRUE(fs::exists(mine / "old"));
  EXPECT_TRUE(fs::exists(mine / "keep.txt"));

  // The staging folder, spelled another way: the old copy goes; the queued
  // one and the link stay, and the link's target is never touched.
  EXPECT_EQ(ok(core->prune_staged_uploads((dir / "." / "fp-staging").string())), 1u);
  // The count of 1 is this file: the queued copy and the link were passed over and are not
  // counted.
  EXPECT_FALSE(fs::exists(old_copy));
  EXPECT_TRUE(fs::exists(queued));
  EXPECT_TRUE(fs::is_symlink(staging / "link"));
  EXPECT_TRUE(fs::exists(mine / "keep.txt"));

  // A staging folder that is itself a link elsewhere is not swept either.
  fs::remove_all(staging);
  // remove_all deletes a link itself and not its target, so the user's files are still there. The
  // path given below is now spelled exactly like the staging folder but leads to them, so
  // comparing names alone would not protect them.
  fs::create_symlink(mine, staging);
  EXPECT_EQ(ok(core->prune_staged_uploads(staging.string())), 0u);
  EXPECT_TRUE(fs::exists(mine / "old"));
}

// ---- Settings ---------------------------------------------------------------------

TEST_F(TransfersTest, SettingsWrittenByOneCoreReachAnotherWithinTheWatchPeriod) {
  // A second core over the same directory shares the database but keeps its own settings in
  // memory, like another process would.
  auto second = make_core(dir);
  EXPECT_EQ(second->transfer_settings(), (ostravane_ffi::FfiTransferSettings{}));
  EXPECT_TRUE(second->share_presence());

  const ostravane_ffi::FfiTransferSettings wanted{
      .upload_limit = 1'000'000, .download_limit = 2'000'000, .uploads_paused = true};
  ok(core->set_transfer_settings(wanted));
  ok(core->set_share_presence(false));
  EXPECT_EQ(core->transfer_settings(), wanted);  // the writer at once
  EXPECT_FALSE(core->share_presence());

  // Both waits must have begun before the clock is moved by hand; one that starts afterwards would
  // count its second from the new time and the change would not be noticed.
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  clock->advance(1s);
  // The other core picks the change up on its own threads, so the test polls instead of checking
  // once.
  EXPECT_TRUE(ostravane_testing::eventually([&] { return second->transfer_settings() == wanted; }));
  EXPECT_TRUE(ostravane_testing::eventually([&] { return !second->share_presence(); }));

  // Only "0" turns sharing off.
  for (std::string value : {"false", "no", "", "1"}) {
    SCOPED_TRACE(value);
    // Writes the text directly, past set_share_presence, to reach values the setter would not
    // store. The engine then has to be told to read the settings again.
    db([&](LocalDb& conn) {
      return conn.settings().set(ostravane_localdb::settings::kSharePresence, value);
    });
    core->engine()->apply_transfer_settings();
    EXPECT_TRUE(core->share_presence());
    // Goes back to "0" so that the next value starts from sharing turned off and has to turn it
    // on.
    db([&](LocalDb& conn) {
      return conn.settings().set(ostravane_localdb::settings::kSharePresence, "0");
    });
    core->engine()->apply_transfer_settings();
    EXPECT_FALSE(core->share_presence());
  }
}

// ---- The chunk cache's limit -------------------------------------------------------

TEST_F(TransfersTest, TheCacheLimitSetRemovedAndEnforced) {
  // The default without a stored limit is 20 GiB: 20 × 1,073,741,824 bytes.
  EXPECT_EQ(ok(core->cache_limit_bytes()), 21'474'836'480u);
  EXPECT_EQ(ok(core->cache_usage_bytes()), 0u);
  // Three chunks of 1,000 bytes, the first the least recently used.
  const auto& cache = core->engine()->cache();
  // Chunks are stored under the hash of their bytes, so the letters must differ; three equal
  // chunks would share one key.
  for (char c : {'a', 'b', 'c'}) {
    const std::string bytes(1000, c);
    ok(cache->put(ostravane_types::hash::ChunkHash::of(bytes),
                  std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  }
  EXPECT_EQ(ok(core->cache_usage_bytes()), 3000u);
  EXPECT_EQ(ok(core->enforce_cache_limit()), 0u);  // within the default

  // A second core object reads the limit this one stores.
  auto second = make_core(dir);
  // The new limit is enforced at once and the bytes freed are returned. Whole chunks go: 3,000 is
  // over 2,500, and removing one chunk of 1,000 leaves 2,000, which fits.
  EXPECT_EQ(ok(core->set_cache_limit(2500)), 1000u);
  // The limit is read from the database on demand, so unlike the transfer settings it needs no
  // move of the clock to reach the other core.
  EXPECT_EQ(ok(second->cache_limit_bytes()), 2500u);
  EXPECT_EQ(ok(second->cache_usage_bytes()), 2000u);

  // Removed: the default again, and nothing more to evict.
  EXPECT_EQ(ok(core->set_cache_limit(std::nullopt)), 0u);
  EXPECT_EQ(ok(second->cache_limit_bytes()), 21'474'836'480u);

  // A limit another process stored is enforced on demand.
  db([&](LocalDb& conn) {
    // The leading plus sign is accepted, so "+1000" reads as 1,000.
    return conn.settings().set(ostravane_localdb::settings::kCacheLimit, "+1000");
  });
  EXPECT_EQ(ok(second->cache_limit_bytes()), 1000u);
  // Eviction stops as soon as the usage is not above the limit: from 2,000 one chunk goes, and the
  // 1,000 left may equal the limit.
  EXPECT_EQ(ok(second->enforce_cache_limit()), 1000u);
  EXPECT_EQ(ok(core->cache_usage_bytes()), 1000u);
}

}  // namespace
}  // namespace ostravane_core::testing
