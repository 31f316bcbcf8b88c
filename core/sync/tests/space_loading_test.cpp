// The space list, members and snapshot loads against the service double's
// space model.

#include "mirror_support.hpp"

namespace ostravane_sync::testing {
namespace {

using ostravane_localdb::SpaceRow;
using ostravane_localdb::UploadJob;

class SpaceLoadingTest : public ModelEngineTest {
 protected:
  // Pairs of name and journal position in the order the engine lists them. Comparing whole vectors
  // also catches a space too many or in the wrong place.
  std::vector<std::pair<std::string, std::int64_t>> stored_spaces() {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& row : ok(engine->spaces())) out.emplace_back(row.name, row.journal_seq);
    return out;
  }
  // Writes the row without asking the service, so a test can put a space at any position or store
  // one the service has never heard of. The root is a fixed sample id, not the model's root.
  void store_space(const std::string& id, const std::string& name, std::int64_t seq) {
    ok(engine->db().with([&](LocalDb& db) {
      return db.spaces().upsert(SpaceRow{
          .id = sid(id), .name = name, .root_node_id = nid(sample::kRoot), .journal_seq = seq});
    }));
  }
  // Reads the first column of a single row. The SQL layer has its own error type, which is
  // converted so that the lambda can return the engine's Result.
  std::int64_t count(const std::string& sql) {
    return ok(engine->db().with([&](LocalDb& db) -> Result<std::int64_t> {
      auto r = db.connection().query_row(
          sql, {}, [](const ostravane_localdb::sql::Row& row) { return row.i64(0); });
      if (!r) return std::unexpected(ostravane_localdb::sql::to_core_error(r.error()));
      return *r;
    }));
  }
};

using Spaces = std::vector<std::pair<std::string, std::int64_t>>;

TEST_F(SpaceLoadingTest, RefreshForgetsUnlistedSpacesKeepsPositionsAndStartsNewOnesAtZero) {
  const std::string kept = model.add_space("Kept");
  const std::string fresh = model.add_space("Fresh");
  // Puts the service ahead of the client: the new space must still be stored at 0, not at 1, or
  // this first entry would count as already seen.
  model.create(fresh, model.root(fresh), "a");  // the service is at 1 for it
  // Known here: the kept space at 7, and one the service no longer lists,
  // with a node, a queued upload, an activity row and local state.
  store_space(kept, "Old name", 7);
  const std::string gone = "spc_01HZY3J5W6KQ9X8M2N4P7R0GON";
  store_space(gone, "Gone", 3);
  const model::NodeInfo node{.id = nid("nod_01HZY3J5W6KQ9X8M2N4P7R0GON"),
                             .space_id = sid(gone),
                             .parent_id = nid(sample::kRoot),
                             .name = "n"};
  // One row in each of the four tables checked below. The pin is stored under the node id alone,
  // so forgetting the space has to reach it through the node.
  ok(engine->db().with([&](LocalDb& db) -> Result<void> {
    if (auto r = db.nodes().upsert(node, 3); !r) return r;
    if (auto r = db.local_state().set_pinned(node.id, true); !r) return r;
    if (auto r =
            db.uploads().enqueue(UploadJob{.space_id = sid(gone), .name = "u", .path = "/s/u"}, 1);
        !r) {
      // The enqueue result carries a value and cannot be returned as Result<void>, so only its
      // error is passed on.
      return std::unexpected(r.error());
    }
    return db.activity().add({model::ActivityRow{
        .space_id = gone, .seq = 3, .op = "node.created", .node_id = node.id.str(), .name = "n"}});
  }));

  auto rows = ok(rt.block_on(ostravane_sync::refresh_spaces(engine)));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "Fresh");
  EXPECT_EQ(rows[0].journal_seq, 0);
  EXPECT_EQ(rows[0].root_node_id.str(), model.root(fresh));
  // The kept space takes its new name from the service, but its position stays at 7, because the
  // service's list must not move what the client has already read.
  EXPECT_EQ(rows[1].name, "Kept");
  EXPECT_EQ(rows[1].journal_seq, 7);
  EXPECT_EQ(stored_spaces(), (Spaces{{"Fresh", 0}, {"Kept", 7}}));
  // Whole tables are counted, which works because only the forgotten space had rows in them.
  for (const char* table : {"nodes", "upload_queue", "activity", "local_state"}) {
    EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table), 0) << table;
  }

  // An empty list forgets every space.
  model.remove_space(kept);
  model.remove_space(fresh);
  // An empty list is a valid answer and clears the table, unlike a failed request, which must
  // leave it alone.
  EXPECT_EQ(ok(rt.block_on(ostravane_sync::refresh_spaces(engine))).size(), 0u);
  EXPECT_EQ(stored_spaces(), Spaces{});
}

TEST_F(SpaceLoadingTest, AFailedRefreshLeavesTheListAsItWas) {
  store_space("spc_01HZY3J5W6KQ9X8M2N4P7R0AAA", "Here", 4);
  // Fails a single request, so the second refresh below gets through to the service and reaches
  // the store step.
  model.fail(Route::Spaces, 503, 1);
  auto r = rt.block_on(ostravane_sync::refresh_spaces(engine));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::Server);
  // A store that fails rolls back: the unlisted space stays.
  exec(engine->db(),
       "CREATE TEMP TRIGGER refuse BEFORE DELETE ON spaces BEGIN SELECT RAISE(ABORT, 'refused'); "
       "END");
  // The model lists no spaces, so this refresh tries to delete "Here" and runs into the trigger,
  // whose text comes back as a local database error.
  EXPECT_EQ(error_text(rt.block_on(ostravane_sync::refresh_spaces(engine))),
            CoreError::local_database("refused").to_string());
  EXPECT_EQ(stored_spaces(), (Spaces{{"Here", 4}}));
}

TEST_F(SpaceLoadingTest, MembersAreStoredAsPeopleAndNobodyIsRemoved) {
  const std::string s = model.add_space("Team");
  EXPECT_EQ(ok(rt.block_on(ostravane_sync::refresh_members(engine, sid(s)))).size(), 0u);

  model.add_member(s, sample::kUser, "Ana Novak", "ana@example.test");
  model.add_member(s, "usr_01HZY3J5W6KQ9X8M2N4P7R0BXB", "Bob", "bob@example.test");
  auto members = ok(rt.block_on(ostravane_sync::refresh_members(engine, sid(s))));
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[1].user.display_name, "Bob");

  auto person = [&](const std::string& user) {
    return ok(engine->db().with([&](LocalDb& db) { return db.account().person(user); }));
  };
  EXPECT_EQ(person(sample::kUser), (ostravane_localdb::Person{"Ana Novak", "ana@example.test"}));

  model.remove_member(s, "usr_01HZY3J5W6KQ9X8M2N4P7R0BXB");
  // The returned list follows the service and shrinks to one, while the stored person remains and
  // can still be looked up by id.
  EXPECT_EQ(ok(rt.block_on(ostravane_sync::refresh_members(engine, sid(s)))).size(), 1u);
  EXPECT_TRUE(person("usr_01HZY3J5W6KQ9X8M2N4P7R0BXB"));

  // This space was never added to the model, so the service's refusal comes through as NotFound,
  // not as an empty list.
  auto missing =
      rt.block_on(ostravane_sync::refresh_members(engine, sid("spc_01HZY3J5W6KQ9X8M2N4P7R0ZZZ")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Kind::NotFound);
}

TEST_F(SpaceLoadingTest, ASnapshotLoadsInPagesAtTheFirstPagesPosition) {
  const std::string s = model.add_space("Big");
  const std::string root = model.root(s);
  // Each create moves the journal on by one, so 2499 files leave the space at position 2499, with
  // 2500 live nodes once the root is counted.
  for (int i = 0; i < 2499; ++i) model.create(s, root, "f" + std::to_string(i));
  ASSERT_EQ(model.live_count(s), 2500u);
  store_space(s, "Big", 0);

  // The result is the journal position and not the number of rows, which is one higher here
  // because of the root.
  EXPECT_EQ(ok(rt.block_on(ostravane_sync::load_snapshot(engine, sid(s)))), 2499u);
  auto asked = targets("/snapshot");
  // 2500 nodes at 1000 a page take three requests, of 1000, 1000 and 500. The number ending each
  // cursor is how many nodes came before that page.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0], "/v1/spaces/" + s + "/snapshot?limit=1000");
  EXPECT_EQ(asked[1], "/v1/spaces/" + s + "/snapshot?limit=1000&cursor=snap1.1000");
  EXPECT_EQ(asked[2], "/v1/spaces/" + s + "/snapshot?limit=1000&cursor=snap1.2000");
  auto rows = stored_nodes(engine->db(), sid(s));
  EXPECT_EQ(rows.size(), 2500u);
  // Rows carry the position of the snapshot rather than that of their own creation, so even f0,
  // created first, is stored at 2499.
  for (const auto& row : rows) EXPECT_EQ(row.seq, 2499u) << row;
  EXPECT_EQ(ok(engine->journal_seq(sid(s))), 2499u);
}

TEST_F(SpaceLoadingTest, AFailureKeepsEarlierPagesAndLeavesThePositionAlone) {
  const std::string s = model.add_space("Big");
  for (int i = 0; i < 4; ++i) model.create(s, model.root(s), "f" + std::to_string(i));
  store_space(s, "Big", 0);
  // The root and four files make five nodes, so with two to a page the load needs three pages and
  // can break in the middle.
  model.snapshot_page_size(2);
  // Lets one snapshot request through and cuts off the next, so page 1 is stored and page 2 never
  // arrives whole.
  model.drop_mid_body(Route::Snapshot, 1, /*after=*/1);

  auto r = rt.block_on(ostravane_sync::load_snapshot(engine, sid(s)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::Network);
  EXPECT_EQ(stored_nodes(engine->db(), sid(s)).size(), 2u);  // the first page's
  // The position is not moved by a partial load. A nonzero value here would claim nodes that were
  // never stored.
  EXPECT_EQ(ok(engine->journal_seq(sid(s))), 0u);

  // A page whose store fails is rolled back whole.
  exec(engine->db(),
       "CREATE TEMP TRIGGER refuse BEFORE INSERT ON nodes WHEN NEW.name = 'f2' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The cut-off applied to one request only, so this load gets as far as storing f2, where the
  // trigger refuses the insert.
  EXPECT_EQ(error_text(rt.block_on(ostravane_sync::load_snapshot(engine, sid(s)))),
            CoreError::local_database("refused").to_string());
  EXPECT_EQ(stored_nodes(engine->db(), sid(s)).size(), 2u);  // not page 2's other row either
}

TEST_F(SpaceLoadingTest, ASnapshotAtPositionZeroStoresItsRowsAtOne) {
  const std::string s = model.add_space("Empty");
  store_space(s, "Empty", 0);
  // Nothing has happened in this space, so the load reports 0, and the stored position below stays
  // 0 as well. Only the row is lifted to 1.
  EXPECT_EQ(ok(rt.block_on(ostravane_sync::load_snapshot(engine, sid(s)))), 0u);
  auto rows = stored_nodes(engine->db(), sid(s));
  ASSERT_EQ(rows.size(), 1u);  // the root
  EXPECT_EQ(rows[0].seq, 1u);
  EXPECT_EQ(ok(engine->journal_seq(sid(s))), 0u);
}

TEST(NewFileName, ANameIsRequired) {
  EXPECT_EQ(ok(new_file_name("a.txt")), "a.txt");
  // An empty name passes; only a missing one is refused.
  EXPECT_EQ(ok(new_file_name("")), "");
  EXPECT_EQ(error_text(new_file_name(std::nullopt)),
            CoreError::invalid_request("new file needs a name").to_string());
}

}  // namespace
}  // namespace ostravane_sync::testing
