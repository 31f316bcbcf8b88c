// Version downloads against the service double: the manifest from the
// database or a ticket, only missing chunks fetched, the transfer row and
// its progress, and failures that leave what arrived.

#include "content_support.hpp"

namespace ostravane_sync::testing {
namespace {

using ostravane_localdb::TransferDirection;
using ostravane_localdb::TransferState;
using Event = RecordingDelegate::Event;

constexpr std::size_t KiB = 1024;

class DownloadTest : public ContentTest {
 protected:
  // Runs the fetch to its end on the calling thread, so the rows, events and counters read
  // afterwards belong to a finished download.
  Result<Manifest> fetch(const model::NodeInfo& n, const id::VersionId& v) {
    return rt.block_on(engine->fetch_version(space, n.id, v));
  }
  // Keeps the order in which the delegate received the events, so the last one is the final
  // progress.
  std::vector<Event> progress_events() {
    std::vector<Event> out;
    for (auto& e : delegate->events()) {
      if (e.kind == Event::Kind::transfer_progress) out.push_back(e);
    }
    return out;
  }
};

// With everything local, a fetch comes down to reading the manifest: no ticket, no chunk, and no
// transfer row or progress for the user to see.
TEST_F(DownloadTest, StoredManifestAndCachedChunksMakeNoRequestAndNoRow) {
  auto c = content("V1", {100 * KiB, 50 * KiB}, 1);
  auto f = file("F1", c.version);
  ok(transactions::store_manifest(engine->db(), c.version, c.manifest));
  for (auto& b : c.chunks) put_in_cache(b);
  // Measured as a difference, so requests made while setting up do not count.
  const auto before = service.requests().size();
  EXPECT_EQ(ok(fetch(f, c.version)), c.manifest);
  EXPECT_EQ(service.requests().size(), before);
  EXPECT_TRUE(transfers().empty());
  EXPECT_TRUE(progress_events().empty());
}

// Nothing is local at the start, so one fetch has to bring the manifest and every chunk, and leave
// both stored for the next time.
TEST_F(DownloadTest, AFirstDownloadAsksOnceStoresTheManifestAndShowsProgress) {
  auto c = content("V1", {300 * KiB, 200 * KiB, 100 * KiB}, 2);
  auto f = file("F1", c.version);
  EXPECT_EQ(ok(fetch(f, c.version)), c.manifest);
  EXPECT_EQ(ticket_requests(), 1u);  // the manifest's ticket serves the chunks
  EXPECT_EQ(chunk_gets(), 3u);
  EXPECT_EQ(ok(transactions::manifest_of(engine->db(), c.version)), c.manifest);
  for (const auto& ref : c.manifest.chunks) EXPECT_TRUE(engine->cache()->has(ref.hash));

  auto rows = transfers();
  ASSERT_EQ(rows.size(), 1u);
  // The row's id is derived from the version, so fetching the same version again meets the same
  // row.
  EXPECT_EQ(rows[0].id, "down-" + c.version.str());
  EXPECT_EQ(rows[0].node_id, f.id);
  EXPECT_EQ(rows[0].name, f.name);
  EXPECT_EQ(rows[0].direction, TransferDirection::down);
  EXPECT_EQ(rows[0].state, TransferState::done);
  // 300 + 200 + 100 KiB: each chunk was absent, so the bytes to travel equal the full size.
  EXPECT_EQ(rows[0].total, 600 * KiB);
  EXPECT_EQ(rows[0].done, 600 * KiB);
  auto events = progress_events();
  // How many events arrive is left open; the last one has to show the complete transfer.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().node, f.id);
  EXPECT_EQ(events.back().done, 600 * KiB);
  EXPECT_EQ(events.back().total, 600 * KiB);

  // The ticket's request named the version alone.
  for (const auto& r : service.requests()) {
    if (r.path.ends_with("/download-tickets")) {
      // The raw strings close around the id, which gives {"version_id":"..."} with no other field
      // and no spaces.
      EXPECT_EQ(r.body, R"({"version_id":")" + c.version.str() + R"("})");
    }
  }
}

TEST_F(DownloadTest, AStoredManifestWithMissingChunksFetchesOnlyThose) {
  auto c = content("V1", {100 * KiB, 200 * KiB, 300 * KiB}, 3);
  auto f = file("F1", c.version);
  ok(transactions::store_manifest(engine->db(), c.version, c.manifest));
  put_in_cache(c.chunks[0]);
  put_in_cache(c.chunks[2]);
  ok(fetch(f, c.version));
  EXPECT_EQ(ticket_requests(), 1u);  // the provider's ticket
  EXPECT_EQ(chunk_gets(), 1u);
  // Names the chunk by its hash: the one GET has to be for the middle chunk, the one that was not
  // put in the cache.
  EXPECT_EQ(gateway.count("GET", c.chunk(1).hash.to_hex()), 1u);
  auto rows = transfers();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].total, 200 * KiB);  // the bytes that travel, not the size
  EXPECT_EQ(rows[0].done, 200 * KiB);
}

// A failure midway must not throw away the chunks that did arrive, and the repeat must go on from
// them using the same row.
TEST_F(DownloadTest, AFailedChunkMarksTheRowFailedAndARepeatFetchesOnlyWhatIsMissing) {
  auto c = content("V1", {100 * KiB, 100 * KiB, 100 * KiB, 100 * KiB}, 4);
  auto f = file("F1", c.version);
  const auto bad = c.chunk(2).hash.to_hex();
  // The fault is tied to one chunk's hash, so the other three can still be fetched.
  gateway.fault(bad, Gateway::Fault::with_status(403));
  auto failed = fetch(f, c.version);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Kind::PermissionDenied);
  auto rows = transfers();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, TransferState::failed);
  // The row keeps the same text that the caller received.
  EXPECT_EQ(rows[0].error, failed.error().to_string());

  gateway.clear_faults();
  // Counted instead of assumed, because the test does not fix how many of the other chunks arrive
  // before the failure. If all three did, the repeat makes 1 GET and its row's total is 100 KiB.
  std::size_t cached = 0;
  for (const auto& ref : c.manifest.chunks) cached += engine->cache()->has(ref.hash);
  const auto gets_before = chunk_gets();
  ok(fetch(f, c.version));
  EXPECT_EQ(chunk_gets() - gets_before, 4 - cached);
  // One GET for the refused try and one for the repeat, so a 403 is not tried again within a
  // single fetch.
  EXPECT_EQ(gateway.count("GET", bad), 2u);
  rows = transfers();
  // Still one row: the repeat took over the failed one, turned it to done and replaced its total.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, TransferState::done);
  EXPECT_EQ(rows[0].total, (4 - cached) * 100 * KiB);
}

TEST_F(DownloadTest, TicketFailuresComeBackUnchanged) {
  struct Case {
    unsigned status;
    Kind kind;
  };
  // Status 0 is the case that comes back as a network error and not as an answer from the service.
  for (const auto& c : std::vector<Case>{
           {404, Kind::NotFound}, {403, Kind::PermissionDenied}, {0, Kind::Network}}) {
    SCOPED_TRACE(c.status);
    gateway.fail_route(Gateway::Route::DownloadTickets, c.status);
    auto r = rt.block_on(engine->version_manifest(space, version_id("V9")));
    // Cleared before the checks, so each case starts with its own failure alone.
    gateway.clear_faults();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
  }
  // A version the service does not know.
  auto unknown = rt.block_on(engine->version_manifest(space, version_id("V8")));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), Kind::NotFound);
  // Asking for a manifest moves no chunks, so neither the failures nor the unknown version leave a
  // transfer row.
  EXPECT_TRUE(transfers().empty());
}

TEST_F(DownloadTest, APoisonedDatabaseFailsBeforeAnyRequest) {
  auto c = content("V1", {100 * KiB}, 5);
  auto f = file("F1", c.version);
  // Has to come after content() and file(): file() writes to the database, and its ok() would fail
  // on a poisoned lock.
  poison(engine->db());
  auto r = fetch(f, c.version);
  EXPECT_EQ(error_text(r), "local database: poisoned");
  // The database is consulted before the service, so its error ends the fetch with no ticket asked
  // for.
  EXPECT_EQ(ticket_requests(), 0u);
}

}  // namespace
}  // namespace ostravane_sync::testing
