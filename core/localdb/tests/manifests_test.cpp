// Content manifests stored once per hash, and stored bodies that do not
// read.

#include "ostravane_localdb/manifests.hpp"

#include "ostravane_localdb/local_db.hpp"
#include "test_util.hpp"

namespace ostravane_localdb {
namespace {

using ostravane_types::hash::ChunkHash;
using ostravane_types::manifest::ChunkRef;
using ostravane_types::manifest::Manifest;
using testing::ok;
using testing::version;

// Puts manifests for versions into a store, reads them back through the version, and uses raw SQL
// to count the rows or to overwrite a stored body. One test follows two versions that share a
// manifest until one of them is mapped to another; the other goes through bodies the reader
// refuses and a manifest the writer refuses. The fixture opens a new in-memory database for each
// test, so row counts start at zero.
class ManifestStore : public ::testing::Test {
 protected:
  LocalDb db = ok(LocalDb::open_in_memory());
};

// The chunks lie end to end: the second offset is the length of the first text and size is the
// sum, so "a" and "b" give offsets 0 and 1 and size 2.
Manifest manifest(std::string_view a, std::string_view b) {
  Manifest m = Manifest::empty();
  m.chunks.push_back(ChunkRef{ChunkHash::of(a), 0, static_cast<std::uint32_t>(a.size())});
  m.chunks.push_back(ChunkRef{ChunkHash::of(b), a.size(), static_cast<std::uint32_t>(b.size())});
  m.size = a.size() + b.size();
  return m;
}

// SQL cannot bind a table name as a parameter, so it is joined into the text; pass literals here.
std::int64_t rows(LocalDb& db, const char* table) {
  return ok(db.connection().query_row(std::string("SELECT count(*) FROM ") + table, {},
                                      [](const sql::Row& r) { return r.i64(0); }));
}

TEST_F(ManifestStore, ManifestsAreStoredOncePerHash) {
  const auto m = manifest("second chunk", "first");  // chunk order is kept
  ok(db.manifests().put(version('1'), m));
  ok(db.manifests().put(version('2'), m));
  EXPECT_EQ(rows(db, "manifests"), 1);
  EXPECT_EQ(rows(db, "version_manifests"), 2);
  EXPECT_EQ(ok(db.manifests().for_version(version('1'))), m);
  EXPECT_EQ(ok(db.manifests().for_version(version('3'))), std::nullopt);
  // Comparing the whole text pins the key order and the lack of spaces. The second offset is 12,
  // the length of "second chunk", and size is 12 + 5 = 17.
  EXPECT_EQ(ok(db.connection().query_row("SELECT body FROM manifests WHERE hash = ?1",
                                         {m.hash().to_hex()},
                                         [](const sql::Row& r) { return r.text(0); })),
            "{\"algo\":\"fastcdc-v1\",\"size\":17,\"chunks\":[{\"hash\":\"" +
                ChunkHash::of("second chunk").to_hex() +
                "\",\"offset\":0,\"len\":12},{\"hash\":\"" + ChunkHash::of("first").to_hex() +
                "\",\"offset\":12,\"len\":5}]}");

  // A version mapped again follows the new manifest; the old body stays.
  const auto other = manifest("x", "y");
  ok(db.manifests().put(version('2'), other));
  EXPECT_EQ(ok(db.manifests().for_version(version('2'))), other);
  // Version 1 still needs the first body, so mapping version 2 elsewhere must not remove it.
  EXPECT_EQ(ok(db.manifests().for_version(version('1'))), m);
  EXPECT_EQ(rows(db, "manifests"), 2);
}

TEST_F(ManifestStore, UnreadableManifestBodiesFail) {
  const auto m = manifest("a", "b");
  ok(db.manifests().put(version('1'), m));
  // A chunk hash of the right length, so that the case using it fails on its len alone: 4294967296
  // is 2^32, one more than a 32-bit len can hold.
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
      {"bad chunk hash",
       "{\"algo\":\"a\",\"size\":0,\"chunks\":[{\"hash\":\"xyz\",\"offset\":0,"
       "\"len\":1}]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The table holds one row here, so no WHERE is needed; its hash stays as it was, and version 1
    // still leads to the replaced body.
    ASSERT_TRUE(db.connection().execute("UPDATE manifests SET body = ?1", {c.body}));
    auto r = db.manifests().for_version(version('1'));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidRequest);
    EXPECT_TRUE(r.error().message().starts_with("json: ")) << r.error().message();
  }
  // The array form reads too.
  ASSERT_TRUE(
      db.connection().execute("UPDATE manifests SET body = ?1", {" [\"fastcdc-v1\", 0, []] "}));
  // The array carries algo, size and chunks by position, without keys, and the spaces around it do
  // no harm.
  EXPECT_EQ(ok(db.manifests().for_version(version('1'))), Manifest::empty());

  // A body that could not be read back is never stored.
  auto bad = Manifest::empty();
  // The byte 0xff does not occur in valid UTF-8, so JSON text cannot carry this algo.
  bad.algo = "\xff";
  auto refused = db.manifests().put(version('9'), bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreError::Kind::InvalidRequest);
  EXPECT_EQ(ok(db.manifests().for_version(version('9'))), std::nullopt);
  // The one row left is the body of version 1; the refused put added neither a body nor a mapping.
  EXPECT_EQ(rows(db, "manifests"), 1);
}

}  // namespace
}  // namespace ostravane_localdb
