// The transfer list the user interface shows, and the queued uploads behind
// upload rows.

#include <fstream>

#include "engine_support.hpp"

namespace ostravane_sync::testing {
namespace {

using model::NodeInfo;
using ostravane_localdb::SpaceRow;
using ostravane_localdb::UploadJob;
using ostravane_types::DateTime;

const std::string kU = "01HZY3J5W6KQ9X8M2N4P7R0S";
id::SpaceId space(char c) { return id::SpaceId::from_stored("spc_" + kU + "T" + c); }
id::NodeId node(char c) { return id::NodeId::from_stored("nod_" + kU + "N" + c); }

class TransferListTest : public EngineTest {
 protected:
  std::shared_ptr<SyncEngine> engine = engine_at(dir);

  TransferListTest() {
    // These two spaces count as held; the tests use Z for one that is not. The root is just an id
    // on the space row and gets no node row of its own here.
    for (char c : {'A', 'B'}) {
      ok(engine->db().with([c](LocalDb& db) {
        return db.spaces().upsert(SpaceRow{.id = space(c),
                                           .name = std::string("Space ") + c,
                                           .root_node_id = node(c),
                                           .journal_seq = 0});
      }));
    }
  }

  // The head version has the same tag as the base version in edit(), so edit('h') starts from the
  // very head that put_node stored for h.
  void put_node(char c, std::string name, bool with_head) {
    NodeInfo n{.id = node(c), .space_id = space('A'), .parent_id = node('A'), .name = name};
    if (with_head) n.head_version_id = id::VersionId::from_stored("ver_" + kU + "V" + c);
    n.mtime = DateTime::from_unix(1'709'647'629);
    ok(engine->db().with([&n](LocalDb& db) { return db.nodes().upsert(n, 1); }));
  }

  std::int64_t enqueue(UploadJob job) {
    return ok(engine->db().with([&job](LocalDb& db) { return db.uploads().enqueue(job, 1); }));
  }
  // Leaves the node and the base version unset, which is what sets a new file apart from edit()
  // below. The staged path is only recorded, so it may name a file that is not there.
  UploadJob new_file(char s, std::string name, fs::path staged) {
    return UploadJob{.space_id = space(s),
                     .parent_id = node(s),
                     .name = std::move(name),
                     .path = staged.string()};
  }
  UploadJob edit(char n, fs::path staged) {
    return UploadJob{.space_id = space('A'),
                     .node_id = node(n),
                     .path = staged.string(),
                     .base_version_id = id::VersionId::from_stored("ver_" + kU + "V" + n)};
  }
  fs::path staged(const std::string& name, std::size_t size) {
    fs::path p = tmp / name;
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before anyone asks for its size.
    std::ofstream(p, std::ios::binary) << std::string(size, 's');
    return p;
  }
  void pause(std::int64_t queue_id) {
    EXPECT_TRUE(ok(engine->pause_upload("up-" + std::to_string(queue_id))));
  }

  // The 300 ms let the progress report take a sample and be written, so the row is active with a
  // rate above 0 when the test goes on.
  std::shared_ptr<Transfer> start(std::string id, char s, TransferDirection direction) {
    auto t = engine->board()->start(std::move(id), space(s), std::nullopt, "f", direction, 100);
    time.advance(300ms);
    t->progress(10, 100);
    return t;
  }

  std::vector<std::pair<std::string, TransferState>> listed() {
    std::vector<std::pair<std::string, TransferState>> out;
    for (const auto& row : ok(engine->transfer_list())) out.emplace_back(row.id, row.state);
    return out;
  }
};

using Listed = std::vector<std::pair<std::string, TransferState>>;

TEST_F(TransferListTest, BoardRowsOfHeldSpacesThenPausedQueuedUploads) {
  EXPECT_EQ(listed(), Listed{});

  start("down-x", 'A', TransferDirection::down);
  start("down-gone", 'Z', TransferDirection::down);  // a space this Mac does not hold
  const auto kept = enqueue(new_file('A', "report.pdf", staged("one", 1'234)));
  const auto removed = enqueue(new_file('B', "notes.txt", tmp / "missing"));
  const auto elsewhere = enqueue(new_file('Z', "other.txt", staged("two", 5)));
  const auto pending = enqueue(new_file('A', "waiting.txt", staged("three", 5)));
  // The pending upload is not paused and so stays out of the list. The one in space Z is paused,
  // but its space is not held, so it is dropped just as down-gone is. Three rows remain of six.
  for (auto id : {kept, removed, elsewhere}) pause(id);

  const auto rows = ok(engine->transfer_list());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, "down-x");
  const std::string kept_id = "up-" + std::to_string(kept);
  // This upload has no board row, so its row is made up from the queue: the total is the size of
  // the staged file, 1,234 bytes, the start time is 0 and updated_ms is the time of the listing.
  EXPECT_EQ(rows[1], (TransferRow{.id = kept_id,
                                  .space_id = space('A'),
                                  .node_id = std::nullopt,
                                  .name = "report.pdf",
                                  .direction = TransferDirection::up,
                                  .done = 0,
                                  .total = 1'234,
                                  .rate = 0,
                                  .state = TransferState::paused,
                                  .error = std::nullopt,
                                  .started_ms = 0,
                                  .updated_ms = static_cast<std::int64_t>(time.wall_ms()),
                                  .app = std::nullopt}));
  EXPECT_EQ(rows[2].id, "up-" + std::to_string(removed));
  EXPECT_EQ(rows[2].total, 0u);  // its staged copy is gone
  (void)pending;
}

TEST_F(TransferListTest, APausedQueueRowOverridesItsRunningBoardRow) {
  const auto queue_id = enqueue(new_file('A', "big.mov", staged("big", 10)));
  // The board row gets the queue row's transfer id, which is how the list pairs the two. State and
  // rate follow the pause, while the 10 bytes done still come from the board.
  auto t = start("up-" + std::to_string(queue_id), 'A', TransferDirection::up);
  ASSERT_NE(t->row()->rate, 0u);
  pause(queue_id);  // by another process, say: the board row still says active

  const auto rows = ok(engine->transfer_list());
  ASSERT_EQ(rows.size(), 1u);  // listed once, from the board
  EXPECT_EQ(rows[0].state, TransferState::paused);
  EXPECT_EQ(rows[0].rate, 0u);
  EXPECT_EQ(rows[0].done, 10u);
}

TEST_F(TransferListTest, TheGlobalPauseHoldsRunningUploadsOnly) {
  start("up-1", 'A', TransferDirection::up);
  // No progress is reported here, so this row is still preparing; the global pause covers it as
  // well as an active one. Retrying, finished and download rows keep their state.
  engine->board()->start("up-2", space('A'), std::nullopt, "f", TransferDirection::up, 5);
  start("up-3", 'A', TransferDirection::up)->set_state(TransferState::retrying, "503");
  start("up-4", 'A', TransferDirection::up)->finish(std::nullopt);
  start("down-5", 'A', TransferDirection::down);
  engine->limits()->set_uploads_paused(true);

  auto rows = ok(engine->transfer_list());
  std::map<std::string, TransferRow> by_id;
  for (auto& row : rows) by_id[row.id] = row;
  EXPECT_EQ(by_id["up-1"].state, TransferState::paused);
  EXPECT_EQ(by_id["up-1"].rate, 0u);
  EXPECT_EQ(by_id["up-2"].state, TransferState::paused);
  EXPECT_EQ(by_id["up-3"].state, TransferState::retrying);
  EXPECT_EQ(by_id["up-4"].state, TransferState::done);
  EXPECT_EQ(by_id["down-5"].state, TransferState::active);
  EXPECT_NE(by_id["down-5"].rate, 0u);
  // Nothing of it is written back.
  for (auto& row : ok(engine->board()->list())) {
    // The board is read directly here: the pause is laid over its rows only in the list the engine
    // returns.
    EXPECT_NE(row.state, TransferState::paused) << row.id;
  }
}

TEST(UploadId, ReadsTheQueueIdOfUploadTransfers) {
  struct Case {
    std::string_view id;
    std::optional<std::int64_t> queue_id;
  };
  // What follows up- must be one whole signed number that fits 64 bits. A plus sign and leading
  // zeros are accepted, so up-+12 gives 12 and up-007 gives 7, while a space, a trailing letter or
  // 9223372036854775808, one above the maximum, is refused.
  for (const Case& c :
       {Case{"up-12", 12}, Case{"up-+12", 12}, Case{"up--3", -3}, Case{"up-007", 7},
        Case{"up-9223372036854775807", INT64_MAX}, Case{"up--9223372036854775808", INT64_MIN},
        Case{"up-9223372036854775808", std::nullopt}, Case{"up-", std::nullopt},
        Case{"up-+", std::nullopt}, Case{"up-12a", std::nullopt}, Case{"up- 12", std::nullopt},
        Case{"UP-12", std::nullopt}, Case{"down-ver_1", std::nullopt}, Case{"", std::nullopt}}) {
    SCOPED_TRACE(c.id);
    auto got = upload_id(c.id);
    if (c.queue_id) {
      EXPECT_EQ(got, *c.queue_id);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind(), Kind::InvalidRequest);
      EXPECT_EQ(got.error().to_string(), "invalid request: not an upload: " + std::string(c.id));
    }
  }
}

TEST_F(TransferListTest, OnlyANewFileWithoutAVersionMayBeCancelled) {
  put_node('h', "has-head.txt", true);
  put_node('e', "empty.txt", false);
  const auto edit_id = enqueue(edit('h', staged("e1", 1)));
  const auto before_node = enqueue(new_file('A', "new.txt", staged("n1", 1)));
  // A new file that already has a node but, unlike an edit, no base version. The three uses differ
  // in the node: h has a head, e has none and m has no row at all.
  auto with_node = [&](char n) {
    auto job = new_file('A', "x.txt", staged(std::string("n-") + n, 1));
    job.node_id = node(n);
    return enqueue(job);
  };
  const auto landed = with_node('h');
  const auto no_head = with_node('e');
  const auto not_mirrored = with_node('m');

  struct Case {
    std::string id;
    bool cancellable;
  };
  auto up = [](std::int64_t id) { return "up-" + std::to_string(id); };
  // Refused are an edit, a new file whose node already has a head, an unknown queue id and a
  // download. Allowed are new files with no node yet, with a node without a head, or with a node
  // that is not in the database.
  for (const Case& c :
       {Case{"down-ver_1", false}, Case{up(edit_id), false}, Case{up(landed), false},
        Case{up(before_node), true}, Case{up(no_head), true}, Case{up(not_mirrored), true},
        Case{"up-999", false}}) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(engine->upload_cancellable(c.id), c.cancellable);
  }

  EXPECT_EQ(engine->upload_node(up(edit_id)), node('h'));
  EXPECT_EQ(engine->upload_node(up(before_node)), std::nullopt);
  EXPECT_EQ(engine->upload_node("up-999"), std::nullopt);
  EXPECT_EQ(engine->upload_node("down-ver_1"), std::nullopt);

  // A node row that cannot be read may be an edit's: cancelling would
  // delete the file on the service, so it is refused.
  exec(engine->db(), "UPDATE nodes SET size = -1 WHERE node_id = '" + node('e').str() + "'");
  // A size of -1 makes the row unreadable. The same upload was cancellable above, so the refusal
  // comes from the failed read alone.
  ASSERT_FALSE(engine->node(node('e')));
  EXPECT_FALSE(engine->upload_cancellable(up(no_head)));

  // A poisoned lock reads as nothing to cancel and no node.
  poison(engine->db());
  EXPECT_FALSE(engine->upload_cancellable(up(before_node)));
  EXPECT_EQ(engine->upload_node(up(edit_id)), std::nullopt);
}

TEST_F(TransferListTest, PausingAQueuedUploadAndTheCounts) {
  const auto first = enqueue(new_file('A', "a.txt", staged("a", 1)));
  const auto second = enqueue(new_file('A', "b.txt", staged("b", 1)));
  ok(engine->db().with([second](LocalDb& db) { return db.uploads().fail(second, "gone", true); }));
  EXPECT_EQ(ok(engine->upload_counts()), (UploadCounts{.pending = 1, .failed = 1}));

  const std::string id = "up-" + std::to_string(first);
  EXPECT_TRUE(ok(engine->pause_upload(id)));
  EXPECT_FALSE(ok(engine->pause_upload(id)));                             // paused already
  EXPECT_TRUE(ok(engine->pause_upload("up-" + std::to_string(second))));  // failed pauses too
  // An id of the right form without a queue row gives a plain false, as does a second pause; an id
  // that is no upload at all is an error, as checked below.
  EXPECT_FALSE(ok(engine->pause_upload("up-999")));
  EXPECT_EQ(ok(engine->upload_counts()), (UploadCounts{.pending = 0, .failed = 0}));

  auto refused = engine->pause_upload("down-ver_1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "invalid request: not an upload: down-ver_1");
}

TEST_F(TransferListTest, AStagedCopysQueueStateAndItsStoppedNote) {
  const fs::path copy = staged("c", 1);
  EXPECT_EQ(ok(engine->upload_state_for_path(copy.string())), std::nullopt);
  const auto first = enqueue(new_file('A', "c.txt", copy));
  EXPECT_EQ(ok(engine->upload_state_for_path(copy.string())),
            ostravane_localdb::UploadState::pending);
  // The newest row reading the copy speaks for it.
  const auto second = enqueue(new_file('A', "c.txt", copy));
  ok(engine->db().with([first](LocalDb& db) { return db.uploads().fail(first, "x", true); }));
  EXPECT_TRUE(ok(engine->pause_upload("up-" + std::to_string(second))));
  // If the older row were asked, the answer would be failed, since it has just been made to fail.
  EXPECT_EQ(ok(engine->upload_state_for_path(copy.string())),
            ostravane_localdb::UploadState::paused);

  // A note is handed over once.
  auto job = new_file('A', "c.txt", copy);
  job.id = second;
  job.node_id = node('c');
  // The note is kept under the staged path, which is why a take with another path finds nothing.
  // The job's id is that of the row paused above, which matches paused = true in the note.
  engine->note_stopped(job);
  EXPECT_EQ(engine->take_stopped_upload(copy.string()),
            (StoppedUpload{.node_id = node('c'), .paused = true}));
  EXPECT_EQ(engine->take_stopped_upload(copy.string()), std::nullopt);
  EXPECT_EQ(engine->take_stopped_upload((tmp / "other").string()), std::nullopt);

  poison(engine->db());
  // A failed read is an error and not the empty optional given for a copy that no queue row reads,
  // so a caller can tell "not queued" from "not known".
  EXPECT_FALSE(engine->upload_state_for_path(copy.string()));
}

}  // namespace
}  // namespace ostravane_sync::testing
