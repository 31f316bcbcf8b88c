// What this machine holds of each file: pins, materialised versions, and the
// versions whose chunks the cache must keep.

#include <algorithm>

#include "ostravane_localdb/local_db.hpp"
#include "test_util.hpp"

namespace ostravane_localdb {
namespace {

using testing::ok;

const std::string kU = "01HZY3J5W6KQ9X8M2N4P7R0ST";
id::NodeId node(char c) { return ok(id::NodeId::from_str("nod_" + kU + c)); }
id::VersionId version(char c) { return ok(id::VersionId::from_str("ver_" + kU + c)); }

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
  EXPECT_EQ(ok(db.local_state(node('A'))), LocalState{});

  ok(db.set_pinned(node('A'), true));
  EXPECT_EQ(ok(db.local_state(node('A'))), (LocalState{std::nullopt, true, false, std::nullopt}));
  ok(db.set_materialized(node('A'), version('1'), 1000));
  EXPECT_EQ(ok(db.local_state(node('A'))), (LocalState{version('1'), true, false, 1000}));
  ok(db.set_pinned(node('A'), false));
  ok(db.set_materialized(node('A'), version('2'), 2000));
  EXPECT_EQ(ok(db.local_state(node('A'))), (LocalState{version('2'), false, false, 2000}));
  ok(db.set_materialized(node('A'), std::nullopt, 3000));
  EXPECT_EQ(ok(db.local_state(node('A'))), (LocalState{std::nullopt, false, false, 3000}));

  // Versions come back as stored, without a shape check; a flag is any
  // integer but 0; a time of the wrong type fails the read.
  ASSERT_TRUE(db.connection().execute(
      "UPDATE local_state SET materialized_version_id = 'legacy', dirty = 7 WHERE node_id = ?1",
      {node('A')}));
  auto s = ok(db.local_state(node('A')));
  EXPECT_EQ(s.materialized_version_id->str(), "legacy");
  EXPECT_TRUE(s.dirty);
  ASSERT_TRUE(db.connection().execute("UPDATE local_state SET last_access = 'x'"));
  auto bad = db.local_state(node('A'));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Invalid column type Text at index: 3, name: last_access");
}

TEST_F(LocalStateStore, PinnedVersionsAreHeadsOfLivePinnedNodes) {
  add_node(node('A'), version('A').str());
  add_node(node('B'), version('B').str());
  add_node(node('C'), std::nullopt);                  // no head yet
  add_node(node('D'), version('D').str(), true);      // tombstone
  for (char c : {'A', 'C', 'D', 'E'}) ok(db.set_pinned(node(c), true));  // E has no node row
  ok(db.set_materialized(node('B'), version('B'), 1));                    // not pinned
  EXPECT_EQ(ok(db.pinned_versions()), std::vector<id::VersionId>{version('A')});
  EXPECT_TRUE(ok(db.local_state(node('D'))).pinned);  // the row stays
}

using ostravane_types::hash::ChunkHash;
using ostravane_types::manifest::ChunkRef;
using ostravane_types::manifest::Manifest;

Manifest manifest(std::string_view a, std::string_view b) {
  Manifest m = Manifest::empty();
  m.chunks.push_back(ChunkRef{ChunkHash::of(a), 0, static_cast<std::uint32_t>(a.size())});
  m.chunks.push_back(
      ChunkRef{ChunkHash::of(b), a.size(), static_cast<std::uint32_t>(b.size())});
  m.size = a.size() + b.size();
  return m;
}

std::int64_t rows(LocalDb& db, const char* table) {
  return ok(db.connection().query_row(std::string("SELECT count(*) FROM ") + table, {},
                                      [](const sql::Row& r) { return r.i64(0); }));
}

TEST_F(LocalStateStore, ManifestsAreStoredOncePerHash) {
  const auto m = manifest("second chunk", "first");  // chunk order is kept
  ok(db.put_manifest(version('1'), m));
  ok(db.put_manifest(version('2'), m));
  EXPECT_EQ(rows(db, "manifests"), 1);
  EXPECT_EQ(rows(db, "version_manifests"), 2);
  EXPECT_EQ(ok(db.manifest_for(version('1'))), m);
  EXPECT_EQ(ok(db.manifest_for(version('3'))), std::nullopt);
  EXPECT_EQ(ok(db.connection().query_row("SELECT body FROM manifests WHERE hash = ?1",
                                         {m.hash().to_hex()},
                                         [](const sql::Row& r) { return r.text(0); })),
            "{\"algo\":\"fastcdc-v1\",\"size\":17,\"chunks\":[{\"hash\":\"" +
                ChunkHash::of("second chunk").to_hex() + "\",\"offset\":0,\"len\":12},{\"hash\":\"" +
                ChunkHash::of("first").to_hex() + "\",\"offset\":12,\"len\":5}]}");

  // A version mapped again follows the new manifest; the old body stays.
  const auto other = manifest("x", "y");
  ok(db.put_manifest(version('2'), other));
  EXPECT_EQ(ok(db.manifest_for(version('2'))), other);
  EXPECT_EQ(ok(db.manifest_for(version('1'))), m);
  EXPECT_EQ(rows(db, "manifests"), 2);
}

TEST_F(LocalStateStore, UnreadableManifestBodiesFail) {
  const auto m = manifest("a", "b");
  ok(db.put_manifest(version('1'), m));
  const std::string h = std::string(64, 'a');
  struct Case {
    const char* what;
    std::string body;
  };
  const Case cases[] = {
      {"trailing text", "{\"algo\":\"fastcdc-v1\",\"size\":0,\"chunks\":[]} x"},
      {"len beyond 32 bits", "{\"algo\":\"a\",\"size\":0,\"chunks\":[{\"hash\":\"" + h +
                                 "\",\"offset\":0,\"len\":4294967296}]}"},
      {"size given twice", "{\"algo\":\"a\",\"size\":0,\"size\":0,\"chunks\":[]}"},
      {"bad chunk hash", "{\"algo\":\"a\",\"size\":0,\"chunks\":[{\"hash\":\"xyz\",\"offset\":0,"
                         "\"len\":1}]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(db.connection().execute("UPDATE manifests SET body = ?1", {c.body}));
    auto r = db.manifest_for(version('1'));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidRequest);
    EXPECT_TRUE(r.error().message().starts_with("json: ")) << r.error().message();
  }
  // The array form reads too.
  ASSERT_TRUE(db.connection().execute("UPDATE manifests SET body = ?1",
                                      {" [\"fastcdc-v1\", 0, []] "}));
  EXPECT_EQ(ok(db.manifest_for(version('1'))), Manifest::empty());

  // A body that could not be read back is never stored.
  auto bad = Manifest::empty();
  bad.algo = "\xff";
  auto refused = db.put_manifest(version('9'), bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreError::Kind::InvalidRequest);
  EXPECT_EQ(ok(db.manifest_for(version('9'))), std::nullopt);
  EXPECT_EQ(rows(db, "manifests"), 1);
}

}  // namespace
}  // namespace ostravane_localdb
