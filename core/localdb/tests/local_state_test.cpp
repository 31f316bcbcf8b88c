// What this machine holds of each file: pins, materialised versions, and the
// versions whose chunks the cache must keep.

#include <algorithm>

#include "ostravane_localdb/local_db.hpp"
#include "test_util.hpp"

namespace ostravane_localdb {
namespace {

using testing::node;
using testing::ok;
using testing::version;

class LocalStateStore : public ::testing::Test {
 protected:
  LocalDb db = ok(LocalDb::open_in_memory());
  void add_node(const id::NodeId& n, std::optional<std::string> head, bool deleted = false) {
    ASSERT_TRUE(db.connection().execute(
        "INSERT INTO nodes (node_id, space_id, name, kind, head_version_id, mtime, meta_rev, "
        "deleted) VALUES (?1, 'spc_1', 'f', 'file', ?2, 't', 1, ?3)",
        {n, head, deleted}));
  }
};

TEST_F(LocalStateStore, PinAndMaterialiseKeepEachOther) {
  EXPECT_EQ(ok(db.local_state().get(node('A'))), LocalState{});

  ok(db.local_state().set_pinned(node('A'), true));
  EXPECT_EQ(ok(db.local_state().get(node('A'))),
            (LocalState{std::nullopt, true, false, std::nullopt}));
  ok(db.local_state().set_materialized(node('A'), version('1'), 1000));
  EXPECT_EQ(ok(db.local_state().get(node('A'))), (LocalState{version('1'), true, false, 1000}));
  ok(db.local_state().set_pinned(node('A'), false));
  ok(db.local_state().set_materialized(node('A'), version('2'), 2000));
  EXPECT_EQ(ok(db.local_state().get(node('A'))), (LocalState{version('2'), false, false, 2000}));
  ok(db.local_state().set_materialized(node('A'), std::nullopt, 3000));
  EXPECT_EQ(ok(db.local_state().get(node('A'))), (LocalState{std::nullopt, false, false, 3000}));

  // Versions come back as stored, without a shape check; a flag is any
  // integer but 0; a time of the wrong type fails the read.
  ASSERT_TRUE(db.connection().execute(
      "UPDATE local_state SET materialized_version_id = 'legacy', dirty = 7 WHERE node_id = ?1",
      {node('A')}));
  auto s = ok(db.local_state().get(node('A')));
  EXPECT_EQ(s.materialized_version_id->str(), "legacy");
  EXPECT_TRUE(s.dirty);
  ASSERT_TRUE(db.connection().execute("UPDATE local_state SET last_access = 'x'"));
  auto bad = db.local_state().get(node('A'));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Invalid column type Text at index: 3, name: last_access");
}

TEST_F(LocalStateStore, PinnedVersionsAreHeadsOfLivePinnedNodes) {
  add_node(node('A'), version('A').str());
  add_node(node('B'), version('B').str());
  add_node(node('C'), std::nullopt);              // no head yet
  add_node(node('D'), version('D').str(), true);  // tombstone
  for (char c : {'A', 'C', 'D', 'E'})
    ok(db.local_state().set_pinned(node(c), true));                   // E has no node row
  ok(db.local_state().set_materialized(node('B'), version('B'), 1));  // not pinned
  EXPECT_EQ(ok(db.local_state().pinned_versions()), std::vector<id::VersionId>{version('A')});
  EXPECT_TRUE(ok(db.local_state().get(node('D'))).pinned);  // the row stays
}

}  // namespace
}  // namespace ostravane_localdb
