// Activity rows from journal entries, and the engine's write transactions
// on a real state.db: all or nothing.

#include "ostravane_sync/transactions.hpp"

#include "engine_support.hpp"

namespace ostravane_sync::testing {
namespace {

using model::ActorKind;
using model::JournalEntry;
using model::JournalOp;
using model::NodeInfo;
using model::NodeKind;
using ostravane_localdb::SpaceRow;
using ostravane_types::DateTime;

const std::string kU = "01HZY3J5W6KQ9X8M2N4P7R0";
const id::SpaceId kSpace = id::SpaceId::from_stored("spc_" + kU + "SPA");
const id::NodeId kRoot = id::NodeId::from_stored("nod_" + kU + "ROT");
id::NodeId nid(const std::string& tag) { return id::NodeId::from_stored("nod_" + kU + tag); }

// Builds an entry that agrees with itself: the node inside carries the same id as the entry. The
// node is not marked deleted even for node_deleted, so a test that wants that flag sets it
// afterwards.
JournalEntry entry(std::uint64_t seq, JournalOp op, const id::NodeId& node,
                   std::optional<id::NodeId> parent, std::string name,
                   NodeKind kind = NodeKind::file) {
  JournalEntry e;
  e.seq = seq;
  e.op = op;
  e.node_id = node;
  e.actor_id = id::UserId::from_stored("usr_" + kU + "ANA");
  // The time follows the seq, so seq 4 is stamped 1,700,000,004 and later entries are also later
  // in time.
  e.ts = DateTime::from_unix(1'700'000'000 + static_cast<std::int64_t>(seq));
  e.node = NodeInfo{.id = node,
                    .space_id = kSpace,
                    .parent_id = std::move(parent),
                    .name = std::move(name),
                    .kind = kind};
  return e;
}

TEST(ActivityRows, OnlyNodeChangesAndNewVersionsMakeRows) {
  struct Row {
    JournalOp op;
    const char* text;  // nullptr: no row
  };
  const Row rows[] = {
      {JournalOp::node_created, "node.created"},   {JournalOp::node_renamed, "node.renamed"},
      {JournalOp::node_moved, "node.moved"},       {JournalOp::node_deleted, "node.deleted"},
      {JournalOp::node_restored, "node.restored"}, {JournalOp::version_created, "version.created"},
      {JournalOp::version_labeled, nullptr},       {JournalOp::sidecar_updated, nullptr},
      {JournalOp::rendition_updated, nullptr},     {JournalOp::incoming_started, nullptr},
      {JournalOp::incoming_stopped, nullptr},      {JournalOp::other, nullptr},
  };
  for (const auto& row : rows) {
    auto made = activity_row(entry(4, row.op, nid("AAA"), kRoot, "a"));
    // Without this branch a nullptr text would reach the comparison below, and made->op would read
    // an empty optional.
    if (!row.text) {
      EXPECT_FALSE(made) << static_cast<int>(row.op);
      continue;
    }
    ASSERT_TRUE(made) << row.text;
    EXPECT_EQ(made->op, row.text);
  }
}

TEST(ActivityRows, CarryTheEntrysNodeActorAndTimeInMilliseconds) {
  auto e = entry(9, JournalOp::node_deleted, nid("DIR"), kRoot, "Old folder", NodeKind::dir);
  e.node.deleted = true;
  // The nanoseconds test the cut to milliseconds: 1.999999999 s must give 1999, where rounding
  // would give 2000.
  e.ts = ostravane_types::json::read<DateTime>("\"1970-01-01T00:00:01.999999999Z\"").value();
  auto row = activity_row(e);
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, (model::ActivityRow{.space_id = kSpace.str(),
                                      .seq = 9,
                                      .op = "node.deleted",
                                      .node_id = nid("DIR").str(),
                                      .name = "Old folder",
                                      .is_dir = true,
                                      .actor_id = "usr_" + kU + "ANA",
                                      .at_ms = 1999,
                                      .actor_kind = "human"}));

  const std::pair<ActorKind, const char*> kinds[] = {{ActorKind::human, "human"},
                                                     {ActorKind::agent, "agent"},
                                                     {ActorKind::plugin, "plugin"},
                                                     {ActorKind::other, "other"}};
  for (const auto& [kind, text] : kinds) {
    e.actor_kind = kind;
    EXPECT_EQ(activity_row(e)->actor_kind, text);
  }
  // An actor kind the model does not know reads as other.
  auto read = ostravane_types::json::read<ActorKind>("\"robot\"");
  // Reading an unknown word has to succeed, not fail: the value is dereferenced next and must map
  // to the same text as ActorKind::other.
  ASSERT_TRUE(read);
  e.actor_kind = *read;
  EXPECT_EQ(activity_row(e)->actor_kind, "other");
}

class TransactionsTest : public EngineTest {
 protected:
  // Declared before db, because members are initialised in this order and db is bound to what the
  // engine returns.
  std::shared_ptr<SyncEngine> engine = engine_at(dir);
  GuardedDb& db = engine->db();

  // The space starts at journal position 3, so the first page of a test begins at seq 4.
  // apply_journal_page moves this position, and seq() reads it back.
  TransactionsTest() {
    ok(db.with([](LocalDb& conn) {
      return conn.spaces().upsert(
          SpaceRow{.id = kSpace, .name = "Film", .root_node_id = kRoot, .journal_seq = 3});
    }));
  }
  std::vector<model::ActivityRow> feed() {
    return ok(db.with([](LocalDb& conn) { return conn.activity().recent(100); }));
  }
  std::int64_t seq() {
    return ok(db.with([](LocalDb& conn) { return conn.spaces().journal_seq(kSpace); }));
  }
  // Entries with consecutive seqs from the given one: page(4, 2) holds seqs 4 and 5 for nodes
  // tagged N4 and N5, named n0 and n1. The names start again at n0 on the next page, while the ids
  // follow the seqs.
  std::vector<JournalEntry> page(std::uint64_t from, std::size_t n) {
    std::vector<JournalEntry> out;
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(entry(from + i, JournalOp::node_created, nid("N" + std::to_string(from + i)),
                          kRoot, "n" + std::to_string(i)));
    }
    return out;
  }
  // Dereferences the result unchecked, so pass only entries whose op makes a row, such as
  // node_created or node_deleted; version_labeled would give an empty optional.
  std::vector<model::ActivityRow> rows_of(const std::vector<JournalEntry>& entries) {
    std::vector<model::ActivityRow> rows;
    for (const auto& e : entries) rows.push_back(*activity_row(e));
    return rows;
  }
};

TEST_F(TransactionsTest, AJournalPageAppliesWholeOrNotAtAll) {
  auto good = page(4, 2);
  ok(transactions::apply_journal_page(db, rows_of(good), good, kSpace));
  EXPECT_EQ(seq(), 5);
  EXPECT_EQ(feed().size(), 2u);

  // The second entry's upsert fails: the first entry, the feed rows and
  // the position go back with it.
  auto bad = page(6, 2);
  bad[1].node.name = "boom";
  // RAISE(ABORT) undoes only the statement that fired the trigger and leaves earlier ones of the
  // transaction in place. The checks below therefore need a rollback of the whole transaction.
  // Being a temp trigger, it exists only on the connection that created it.
  exec(db,
       "CREATE TEMP TRIGGER boom BEFORE INSERT ON nodes WHEN NEW.name = 'boom' "
       "BEGIN SELECT RAISE(ABORT, 'boom'); END");
  EXPECT_EQ(error_text(transactions::apply_journal_page(db, rows_of(bad), bad, kSpace)),
            CoreError::local_database("boom").to_string());
  EXPECT_EQ(seq(), 5);
  EXPECT_EQ(feed().size(), 2u);
  EXPECT_EQ(ok(engine->node(bad[0].node_id)), std::nullopt);

  // A page without entries commits and leaves the position.
  ok(transactions::apply_journal_page(db, {}, {}, kSpace));
  EXPECT_EQ(seq(), 5);

  // The same page again changes nothing: rows are inserted once.
  ok(transactions::apply_journal_page(db, rows_of(good), good, kSpace));
  EXPECT_EQ(feed().size(), 2u);
}

TEST_F(TransactionsTest, ADeletionMarksTheLiveSubtreeAtItsSeq) {
  // DIR holds SUB, which holds FIL; OUT sits beside DIR under the root and must survive the
  // deletion. These entries are applied with no activity rows, since feed rows and entries are
  // passed separately.
  std::vector<JournalEntry> made = {
      entry(4, JournalOp::node_created, nid("DIR"), kRoot, "dir", NodeKind::dir),
      entry(5, JournalOp::node_created, nid("SUB"), nid("DIR"), "sub", NodeKind::dir),
      entry(6, JournalOp::node_created, nid("FIL"), nid("SUB"), "f"),
      entry(7, JournalOp::node_created, nid("OUT"), kRoot, "out"),
  };
  ok(transactions::apply_journal_page(db, {}, made, kSpace));
  // The deletion's record itself is not marked deleted.
  std::vector<JournalEntry> del = {
      entry(8, JournalOp::node_deleted, nid("DIR"), kRoot, "dir", NodeKind::dir)};
  // The entry names DIR alone, so the marks on SUB and FIL have to come from the stored tree.
  ok(transactions::apply_journal_page(db, rows_of(del), del, kSpace));
  for (const char* tag : {"DIR", "SUB", "FIL"})
    EXPECT_TRUE(ok(engine->node(nid(tag)))->deleted) << tag;
  EXPECT_FALSE(ok(engine->node(nid("OUT")))->deleted);
  // The nodes were created at 4 to 7, and the deletion restamps DIR, SUB and FIL with 8. The bound
  // is exclusive: OUT, stored at 7, is left out, which gives 3 rather than 4.
  auto changed = ok(db.with([](LocalDb& conn) { return conn.tree().changed_since(kSpace, 7); }));
  EXPECT_EQ(changed.size(), 3u);
  EXPECT_EQ(seq(), 8);
}

TEST_F(TransactionsTest, ATransactionOnAPoisonedLockRunsNothing) {
  poison(db);
  auto p = page(4, 1);
  EXPECT_EQ(error_text(transactions::apply_journal_page(db, rows_of(p), p, kSpace)),
            CoreError::local_database("poisoned").to_string());
  // Even an empty page needs the lock, so this must fail too instead of passing as nothing to do.
  EXPECT_EQ(error_text(transactions::store_snapshot_page(db, {}, 4)),
            CoreError::local_database("poisoned").to_string());
}

TEST_F(TransactionsTest, AnUploadCommitRecordsNodeManifestAndMaterialisation) {
  const auto version = id::VersionId::from_stored("ver_" + kU + "VER");
  NodeInfo node{.id = nid("FIL"),
                .space_id = kSpace,
                .parent_id = kRoot,
                .name = "f",
                .head_version_id = version,
                .size = 3};
  ostravane_types::manifest::Manifest manifest;
  manifest.algo = "fastcdc-v1";
  manifest.size = 3;
  // The node's head, the manifest under its version and the local state are each read back
  // separately below, so a write left out shows up. The last argument becomes last_access.
  ok(transactions::record_upload_commit(db, version, node, 12, manifest, node.id, 1'700'000'000));
  EXPECT_EQ(ok(engine->node(node.id))->head_version_id, version);
  EXPECT_TRUE(ok(db.with([&](LocalDb& conn) { return conn.manifests().for_version(version); })));
  auto state = ok(db.with([&](LocalDb& conn) { return conn.local_state().get(node.id); }));
  EXPECT_EQ(state.last_access, 1'700'000'000);
}

}  // namespace
}  // namespace ostravane_sync::testing
