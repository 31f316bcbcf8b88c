// Keep downloaded: the pinned mark over a subtree, head versions fetched
// when pinning and nothing when unpinning, and walks over parent links that
// loop.

#include "content_support.hpp"

namespace ostravane_sync::testing {
namespace {

constexpr std::size_t KiB = 1024;

class OfflineWalkTest : public ContentTest {
 protected:
  Result<void> walk(const id::NodeId& n, bool pin) {
    return rt.block_on(engine->offline_walk(n, pin));
  }
  bool pinned(const id::NodeId& n) {
    return ok(engine->db().with([&](LocalDb& db) { return db.local_state().get(n); })).pinned;
  }
  bool cached(const Content& c) {
    for (const auto& ref : c.manifest.chunks) {
      if (!engine->cache()->has(ref.hash)) return false;
    }
    return true;
  }
};

TEST_F(OfflineWalkTest, PinningAFileFetchesItsHeadOnceAndUnpinningFetchesNothing) {
  auto c = content("V1", {100 * KiB, 50 * KiB}, 1);
  auto f = file("F1", c.version);
  ok(walk(f.id, true));
  EXPECT_TRUE(pinned(f.id));
  EXPECT_TRUE(cached(c));
  EXPECT_EQ(chunk_gets(), 2u);
  ok(walk(f.id, true));
  EXPECT_EQ(chunk_gets(), 2u);
  EXPECT_EQ(ticket_requests(), 1u);  // the manifest is stored now
  const auto requests = service.requests().size();
  ok(walk(f.id, false));
  EXPECT_FALSE(pinned(f.id));
  EXPECT_EQ(service.requests().size(), requests);
  EXPECT_TRUE(cached(c));  // unpinning evicts nothing by itself
}

TEST_F(OfflineWalkTest, PinningAFolderMarksEveryNodeAndFetchesEveryFileWithContent) {
  auto a = content("V1", {30 * KiB}, 2);
  auto b = content("V2", {40 * KiB}, 3);
  auto top = folder("D1");
  auto sub = folder("D2", top.id);
  auto f1 = file("F1", a.version, top.id);
  auto f2 = file("F2", b.version, sub.id);
  auto arriving = file("F3", std::nullopt, sub.id);  // first upload still running
  model::NodeInfo with_incoming = arriving;
  with_incoming.incoming = model::Incoming{.manifest_hash = ChunkHash::of("m"), .size = 10};
  ok(transactions::node_row(engine->db(), with_incoming, 2));
  auto outside = content("V3", {10 * KiB}, 4);
  auto elsewhere = file("F4", outside.version);

  ok(walk(top.id, true));
  for (const auto& n : {top.id, sub.id, f1.id, f2.id, arriving.id}) EXPECT_TRUE(pinned(n)) << n;
  EXPECT_FALSE(pinned(elsewhere.id));
  EXPECT_TRUE(cached(a));
  EXPECT_TRUE(cached(b));
  EXPECT_FALSE(cached(outside));
  EXPECT_EQ(transfers().size(), 2u);

  const auto requests = service.requests().size();
  ok(walk(top.id, false));
  for (const auto& n : {top.id, sub.id, f1.id, f2.id, arriving.id}) EXPECT_FALSE(pinned(n)) << n;
  EXPECT_EQ(service.requests().size(), requests);
}

TEST_F(OfflineWalkTest, AParentCycleEndsTheWalk) {
  // Two folders each the other's parent, as a confused journal could leave
  // them, with a file below.
  auto c = content("V1", {10 * KiB}, 5);
  auto d1 = folder("D1");
  auto d2 = folder("D2", d1.id);
  auto f = file("F1", c.version, d2.id);
  model::NodeInfo looped = d1;
  looped.parent_id = d2.id;
  ok(transactions::node_row(engine->db(), looped, 2));
  ok(walk(d1.id, true));
  EXPECT_TRUE(pinned(d1.id));
  EXPECT_TRUE(pinned(d2.id));
  EXPECT_TRUE(pinned(f.id));
  EXPECT_EQ(chunk_gets(), 1u);
}

TEST_F(OfflineWalkTest, AMissingNodeAndAFailedFetchStopTheWalk) {
  EXPECT_EQ(error_text(walk(node_id("NX"), true)), "not found: node " + node_id("NX").str());
  auto top = folder("D1");
  auto f = file("F1", version_id("V9"), top.id);  // unknown to the service
  auto r = walk(top.id, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::NotFound);
  EXPECT_TRUE(pinned(top.id));
  EXPECT_TRUE(pinned(f.id));  // the failing node keeps its new mark
}

}  // namespace
}  // namespace ostravane_sync::testing
