// Chunk transfers against the service double's gateway: what each fault
// leads to, slices, downloads into a real cache, uploads from a real file,
// pacing and the upload pause.

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "ostravane_testing/eventually.hpp"
#include "test_support.hpp"

namespace ostravane_blockclient::testing {
namespace {

using Fault = Gateway::Fault;
using Kind = Fault::Kind;

using ostravane_testing::eventually;

void expect_no_ticket(const std::string& text) {
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("gw%2B"), std::string::npos) << text;
}

TEST_F(GatewayTest, EachFaultIsRetriedRenewedOrFinalAsThePolicySays) {
  debug_log_lines();  // the log is on from here
  struct Row {
    const char* name;
    std::optional<Fault> fault;
    bool slice = false;              // get_slice(100, 900) instead of get
    std::optional<CoreError> error;  // nothing: success
    std::size_t gets;
    int renewals = 0;
    std::chrono::milliseconds slept{0};
  };
  auto blockgw = [](std::uint16_t s, const char* text) {
    return CoreError::server(s, "blockgw", text);
  };
  const auto unverified = CoreError::integrity("chunk {} failed verification");
  const Row rows[] = {
      {"401 once", Fault::with_status(401, 1), false, std::nullopt, 2, 1},
      {"401 always", Fault::with_status(401), false,
       CoreError::unauthorized("block gateway rejected a fresh ticket"), 2, 1},
      {"404", Fault::with_status(404), false, CoreError::not_found("scripted failure"), 1},
      {"418", Fault::with_status(418), false,
       CoreError::server(418, "scripted", "scripted failure"), 1},
      {"429", Fault::with_status(429), false, blockgw(429, "429 Too Many Requests"), 5, 0, 3000ms},
      {"501", Fault::with_status(501), false, blockgw(501, "501 Not Implemented"), 5, 0, 3000ms},
      {"503 once", Fault::with_status(503, 1), false, std::nullopt, 2, 0, 200ms},
      {"503", Fault::with_status(503), false, blockgw(503, "503 Service Unavailable"), 5, 0,
       3000ms},
      {"503 on a slice", Fault::with_status(503, 2), true, std::nullopt, 3, 0, 600ms},
      {"corrupt byte", Fault::of(Kind::CorruptByte), false, unverified, 5, 0, 3000ms},
      {"one byte short", Fault::of(Kind::ShortBody), false, unverified, 5, 0, 3000ms},
      {"one byte long", Fault::of(Kind::LongBody), false, unverified, 5, 0, 3000ms},
      // Read no further than the chunk's length: the attempt ends.
      {"endless body", Fault::of(Kind::Endless), false, unverified, 5, 0, 3000ms},
      {"short 206", Fault::of(Kind::ShortSlice), true,
       CoreError::network("short slice of chunk {}: 400 of 800 bytes"), 5, 0, 3000ms},
      {"long 206", Fault::of(Kind::LongBody), true,
       CoreError::network("short slice of chunk {}: 801 of 800 bytes"), 5, 0, 3000ms},
      {"short 206 once", Fault::of(Kind::ShortSlice, 1), true, std::nullopt, 2, 0, 200ms},
      {"a delay", Fault::delayed(20ms), false, std::nullopt, 1},
  };
  unsigned seed = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto bytes = pattern(1000, ++seed);
    auto hex = gateway.store(bytes);
    if (row.fault) gateway.fault(hex, *row.fault);
    int calls_before = tickets->calls;
    auto src = source();
    auto [result, slept] =
        row.slice ? drive(src->get_slice(ref_of(bytes), 100, 900)) : drive(src->get(ref_of(bytes)));
    if (row.error) {
      ASSERT_FALSE(result);
      auto want = *row.error;
      auto text = want.message();
      if (auto at = text.find("{}"); at != std::string::npos) {
        text.replace(at, 2, hex);
        want = want.kind() == CoreError::Kind::Integrity ? CoreError::integrity(text)
                                                         : CoreError::network(text);
      }
      EXPECT_EQ(result.error(), want);
      expect_no_ticket(result.error().to_string());
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(text_of(*result), row.slice ? bytes.substr(100, 800) : bytes);
    }
    EXPECT_EQ(gateway.count("GET", hex), row.gets);
    EXPECT_EQ(tickets->calls - calls_before, row.renewals);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(slept), row.slept);
  }
  // The retries were logged with their doubling delays, and no line holds
  // a ticket.
  std::vector<std::string> retries;
  for (const auto& line : debug_log_lines()) {
    expect_no_ticket(line);
    if (line.find("ostravane_blockclient: retrying block transfer") != std::string::npos) {
      retries.push_back(line);
    }
  }
  ASSERT_FALSE(retries.empty());
  EXPECT_NE(
      retries.front().find("retrying block transfer delay=\"200ms\" error=\"server error 429"),
      std::string::npos)
      << retries.front();
  // Every request carried its ticket, form-encoded, as "t".
  for (const auto& hit : gateway.hits()) {
    EXPECT_TRUE(hit.query.starts_with("t=gw%2B")) << hit.query;
    EXPECT_EQ(hit.query.find(' '), std::string::npos);
  }
}

TEST_F(GatewayTest, ExpiredTicketsAreRenewedThroughTheProviderAndItsFailureIsReturned) {
  auto bytes = pattern(300, 1);
  gateway.store(bytes);
  auto src = source();
  gateway.expire_tickets();
  auto fetched = drive(src->get(ref_of(bytes))).first;
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(tickets->calls, 1);

  // Expired again and the provider fails: its error, and no second
  // attempt with the old ticket.
  gateway.expire_tickets();
  tickets->failure = CoreError::not_found("upload withdrawn");
  auto failed = drive(src->get(ref_of(bytes))).first;
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), CoreError::not_found("upload withdrawn"));
  EXPECT_EQ(gateway.count("GET"), 3u);
}

TEST_F(GatewayTest, AStalledAttemptEndsAtItsTimeLimitAndIsRetried) {
  auto bytes = pattern(100, 2);
  auto hex = gateway.store(bytes);
  gateway.fault(hex, Fault::delayed(0ms, "never"));
  client.attempt_limit = 1s;
  auto start = clock->now();
  auto task = rt.spawn(source()->get(ref_of(bytes)));
  auto to_next_deadline = [&] {
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    clock->advance(*clock->next_deadline() - clock->now());
  };
  for (std::size_t attempt = 1; attempt <= 5; ++attempt) {
    // Time moves only once the request is at the gateway.
    ASSERT_TRUE(eventually([&] { return gateway.count("GET", hex) == attempt; }));
    to_next_deadline();                   // the attempt's limit
    if (attempt < 5) to_next_deadline();  // the delay before the next
  }
  auto result = task.wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CoreError::network("block gateway request timed out after 1 s"));
  EXPECT_EQ(clock->now() - start, 5s + 3s);  // five limits and the four delays
  EXPECT_EQ(gateway.count("GET", hex), 5u);
}

TEST_F(GatewayTest, SlicesAreClampedAndAWholeChunkAnswerIsCheckedAndCut) {
  auto bytes = pattern(1000, 3);
  auto hex = gateway.store(bytes);
  auto src = source();
  auto tail = drive(src->get_slice(ref_of(bytes), 100, 5000)).first;
  ASSERT_TRUE(tail);
  EXPECT_EQ(text_of(*tail), bytes.substr(100));
  ASSERT_EQ(gateway.hits().size(), 1u);
  EXPECT_EQ(gateway.hits()[0].range, "bytes=100-999");

  // Empty once clamped: nothing is sent.
  for (auto [s, e] : {std::pair{1000u, 2000u}, std::pair{500u, 400u}, std::pair{7u, 7u}}) {
    auto none = drive(src->get_slice(ref_of(bytes), s, e)).first;
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
  }
  EXPECT_EQ(gateway.count("GET"), 1u);

  // A gateway that ignores the range: the whole chunk, verified, then cut;
  // a damaged whole chunk is retried like any other.
  gateway.ignore_range(true);
  auto cut = drive(src->get_slice(ref_of(bytes), 10, 20)).first;
  ASSERT_TRUE(cut);
  EXPECT_EQ(text_of(*cut), bytes.substr(10, 10));
  gateway.fault(hex, Fault::of(Kind::CorruptByte, 1));
  auto again = drive(src->get_slice(ref_of(bytes), 10, 20)).first;
  ASSERT_TRUE(again);
  EXPECT_EQ(text_of(*again), bytes.substr(10, 10));
  EXPECT_EQ(gateway.count("GET"), 4u);
}

TEST_F(GatewayTest, AClaimedLengthReservesNoMoreThanTheLargestChunk) {
  // A manifest can claim any length up to 4 GiB for a chunk; the body read
  // must not set that much memory aside before a byte has arrived.
  auto bytes = pattern(1000, 5);
  gateway.store(bytes);
  auto url = chunk_url(first_ticket(), ChunkHash::of(bytes));
  auto [body, elapsed] =
      drive([](BlockClient c, std::string u) -> boost::asio::awaitable<Result<Bytes>> {
        ostravane_http::Request request;
        request.url = std::move(u);
        auto response = co_await c.http().send(std::move(request));
        if (!response) co_return std::unexpected(response.error());
        auto read = co_await read_body_paced(*response, c.limits()->download, 0xFFFF'FFFFu);
        co_return read;
      }(client, url));
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(text_of(*body), bytes);
  EXPECT_LE(body->capacity(), 8u * 1024 * 1024);
}

// A manifest that claims a chunk longer than the chunker makes, served by
// a gateway that never ends its body: every way of fetching or sending it
// is refused before a request, so no body is read towards that length.
TEST_F(GatewayTest, AChunkLongerThanTheChunkerMakesIsRefusedBeforeAnyRequest) {
  auto cache = ostravane_cache::Cache::open(dir.path()).value();
  auto bytes = pattern(1000, 77);
  auto hex = gateway.store(bytes);
  gateway.fault(hex, Fault::of(Kind::Endless));
  auto small = pattern(10, 78);
  gateway.store(small);
  ChunkRef huge = ref_of(bytes);
  huge.len = 512u << 20;
  const auto refused = CoreError::integrity(
      "chunk " + hex + " claims 536870912 bytes, more than the largest chunk (8388608 bytes)");
  const std::filesystem::path staged = dir.path() / "staged.bin";
  std::ofstream(staged, std::ios::binary) << small << bytes;

  struct Row {
    const char* what;
    std::function<Result<void>()> run;
  };
  auto as_void = [](auto r) -> Result<void> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const Row rows[] = {
      {"get", [&] { return as_void(drive(source()->get(huge)).first); }},
      {"get_slice", [&] { return as_void(drive(source()->get_slice(huge, 0, 100)).first); }},
      {"download",
       [&] {
         return drive(client.download(cache, {ref_of(small), huge}, first_ticket(), tickets)).first;
       }},
      {"upload",
       [&] {
         ChunkRef second = huge;
         second.offset = small.size();
         return drive(client.upload_from_file(staged, {ref_of(small), second}, first_ticket(),
                                              tickets))
             .first;
       }},
  };
  for (const auto& row : rows) {
    auto result = row.run();
    ASSERT_FALSE(result) << row.what;
    EXPECT_EQ(result.error(), refused) << row.what;
  }
  EXPECT_EQ(gateway.count("GET"), 0u);
  EXPECT_EQ(gateway.count("PUT"), 0u);
  EXPECT_FALSE(cache->has(ChunkHash::of(small)));

  // The largest chunk the chunker makes still goes through.
  auto largest = pattern(8u << 20, 79);
  gateway.store(largest);
  auto got = drive(source()->get(ref_of(largest))).first;
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->size(), largest.size());
}

TEST_F(GatewayTest, DownloadFillsTheCacheAndReportsRunningSums) {
  auto cache = ostravane_cache::Cache::open(dir.path()).value();
  std::vector<ChunkRef> chunks;
  std::uint64_t offset = 0;
  for (std::size_t len : {10, 20, 30}) {
    auto bytes = pattern(len, static_cast<unsigned>(len));
    gateway.store(bytes);
    chunks.push_back(ref_of(bytes, offset));
    offset += len;
  }
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  auto progress = [&](std::uint64_t done, std::uint64_t total) {
    std::lock_guard lock(mutex);
    calls.emplace_back(done, total);
  };
  auto done = drive(client.download(cache, chunks, first_ticket(), tickets, progress)).first;
  ASSERT_TRUE(done) << done.error();
  for (const auto& c : chunks) EXPECT_TRUE(cache->has(c.hash));
  ASSERT_EQ(calls.size(), 3u);
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls.back(), (std::pair<std::uint64_t, std::uint64_t>{60, 60}));
  for (auto [d, total] : calls) {
    EXPECT_EQ(total, 60u);
    EXPECT_TRUE(d == 10 || d == 20 || d == 30 || d == 40 || d == 50 || d == 60) << d;
  }

  // Nothing to fetch: success at once, no request, no progress.
  calls.clear();
  auto empty = drive(client.download(cache, {}, first_ticket(), tickets, progress)).first;
  ASSERT_TRUE(empty);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(gateway.count("GET"), 3u);
}

TEST_F(GatewayTest, ADownloadEndsAtItsFirstFinalFailureAndAbandonsTheRest) {
  auto cache = ostravane_cache::Cache::open(dir.path()).value();
  std::vector<ChunkRef> chunks;
  for (unsigned i = 0; i < 20; ++i) {
    auto bytes = pattern(64, 100 + i);
    auto hex = gateway.store(bytes);
    // The first chunk is gone (said once eight requests are in); the
    // others hang until the end of the test.
    auto fault = i == 0 ? Fault::with_status(404) : Fault::delayed(0ms, "held");
    if (i == 0) fault.gate = "go";
    gateway.fault(hex, fault);
    chunks.push_back(ref_of(bytes, i * 64));
  }
  auto task = rt.spawn(client.download(cache, chunks, first_ticket(), tickets));
  ASSERT_TRUE(eventually([&] { return gateway.count("GET") == 8; }));
  service.open_gate("go");
  auto result = task.wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CoreError::not_found("scripted failure"));
  // No retry, nothing started after the failure, and the seven in flight
  // were abandoned: their connections are closed.
  EXPECT_EQ(gateway.count("GET"), 8u);
  auto requests = service.requests();
  for (const auto& r : requests) {
    if (r.path.ends_with(chunks[0].hash.to_hex())) continue;
    EXPECT_TRUE(service.wait_for_client_close(r.id)) << r.path;
  }
  EXPECT_FALSE(cache->has(chunks[1].hash));
}

TEST_F(GatewayTest, AChunkInHandGivesItsSlotToTheNextWhileTheCacheStoresIt) {
  // One blocking thread, kept busy: every chunk whose bytes are in waits to
  // be stored. Eight requests go out, then eight more in their place; the
  // sixteen chunks held in memory stop the rest until the cache moves on.
  Runtime small{RuntimeOptions{.worker_threads = 2, .max_blocking_threads = 1, .clock = clock}};
  BlockClient on_small(small);
  on_small.attempt_limit = Clock::duration::zero();
  on_small.limits()->download.set_rate(0);
  auto cache = ostravane_cache::Cache::open(dir.path()).value();
  std::vector<ChunkRef> chunks;
  for (unsigned i = 0; i < 30; ++i) {
    auto bytes = pattern(64, 300 + i);
    gateway.store(bytes);
    chunks.push_back(ref_of(bytes, i * 64));
  }
  std::promise<void> go;
  const std::shared_future<void> gate = go.get_future().share();
  auto hold = [](Runtime& r, const std::shared_future<void>* wait) -> boost::asio::awaitable<void> {
    // Named, not a temporary of the co_await (g++ 12 destroys those twice).
    auto job = r.run_blocking([wait] { wait->wait(); });
    co_await std::move(job);
  };
  auto held = small.spawn(hold(small, &gate));
  ASSERT_TRUE(eventually([&] { return small.blocking_threads() == 1; }));
  auto task = small.spawn(on_small.download(cache, chunks, first_ticket(), tickets));
  ASSERT_TRUE(eventually([&] { return gateway.count("GET") == 16; }));
  EXPECT_TRUE(cache->is_empty());
  go.set_value();
  EXPECT_TRUE(held.wait());
  auto done = task.wait();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(gateway.count("GET"), 30u);
  for (const auto& chunk : chunks) EXPECT_TRUE(cache->has(chunk.hash));
}

TEST_F(GatewayTest, RefusalsOfOneTicketAcrossChunksCauseOneRenewal) {
  auto cache = ostravane_cache::Cache::open(dir.path()).value();
  std::vector<ChunkRef> chunks;
  for (unsigned i = 0; i < 8; ++i) {
    auto bytes = pattern(500, 200 + i);
    gateway.store(bytes);
    chunks.push_back(ref_of(bytes, i * 500));
  }
  auto ticket = first_ticket();
  gateway.expire_tickets();
  auto done = drive(client.download(cache, chunks, ticket, tickets)).first;
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(tickets->calls, 1);
  // Every chunk once with the new ticket; a chunk whose first request left
  // only after the renewal was never refused, so the refusals number one to
  // eight depending on timing.
  EXPECT_GE(gateway.count("GET"), 9u);
  EXPECT_LE(gateway.count("GET"), 16u);
  for (const auto& chunk : chunks) EXPECT_TRUE(cache->has(chunk.hash));
}

TEST_F(GatewayTest, PacedDownloadsEndWhenTheirBytesAllow) {
  auto cache = ostravane_cache::Cache::open(dir.path()).value();
  auto a = pattern(2'000'000, 7);
  auto b = pattern(2'000'000, 8);
  gateway.store(a);
  gateway.store(b);
  client.limits()->download.set_rate(1'000'000);
  auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };

  // One chunk of 2 MB at 1 MB/s: 2 s.
  auto [one, one_took] = drive(client.download(cache, {ref_of(a)}, first_ticket(), tickets));
  ASSERT_TRUE(one) << one.error();
  EXPECT_NEAR(ms(one_took), 2000, 2);

  // Two downloads at once on the same pacer: 4 s for both.
  auto both = [](BlockClient c, std::shared_ptr<ostravane_cache::Cache> cache,
                 std::vector<ChunkRef> x, std::vector<ChunkRef> y, BlockTicket t,
                 std::shared_ptr<TicketProvider> p) -> boost::asio::awaitable<Result<void>> {
    auto first = c.runtime().spawn(c.download(cache, std::move(x), t, p));
    auto second = c.runtime().spawn(c.download(cache, std::move(y), t, p));
    auto r1 = co_await first.join();
    auto r2 = co_await second.join();
    if (!r1) co_return r1;
    co_return r2;
  };
  auto cache2 = ostravane_cache::Cache::open(dir / "second").value();
  auto [two, two_took] =
      drive(both(client, cache2, {ref_of(a)}, {ref_of(b)}, first_ticket(), tickets));
  ASSERT_TRUE(two) << two.error();
  EXPECT_NEAR(ms(two_took), 4000, 4);

  // Every wake-up 10 ms late: the pieces taken meanwhile book their slots
  // right after the ones before, so the lateness is not added up piece by
  // piece (about 120 pieces: over 1 s more); only the last wait's counts.
  auto cache3 = ostravane_cache::Cache::open(dir / "third").value();
  auto [late, late_took] =
      drive(client.download(cache3, {ref_of(a)}, first_ticket(), tickets), 10ms);
  ASSERT_TRUE(late) << late.error();
  EXPECT_GE(ms(late_took), 2000);
  EXPECT_LE(ms(late_took), 2020);
}

class UploadTest : public GatewayTest {
 protected:
  std::vector<std::string> parts = {pattern(700, 31), pattern(900, 32), pattern(500, 33)};
  std::filesystem::path staged = dir / "staged";
  std::vector<ChunkRef> chunks;

  UploadTest() {
    std::ofstream out(staged, std::ios::binary);
    std::uint64_t offset = 0;
    for (const auto& p : parts) {
      out << p;
      chunks.push_back(ref_of(p, offset));
      offset += p.size();
    }
  }
};

TEST_F(UploadTest, StoresEveryChunkAndAChangedFileSendsNothingForTheChangedChunk) {
  std::atomic<std::uint64_t> last{0};
  auto sent = drive(client.upload_from_file(
                        staged, chunks, first_ticket(), tickets,
                        [&](std::uint64_t d, std::uint64_t) { last = std::max(last.load(), d); }))
                  .first;
  ASSERT_TRUE(sent) << sent.error();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(gateway.chunk(chunks[i].hash.to_hex()), parts[i]);
  }
  EXPECT_EQ(last.load(), 2100u);

  // The middle chunk changed after chunking.
  {
    std::fstream f(staged, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(700 + 10);
    f.put('#');
  }
  auto changed = drive(client.upload_from_file(staged, {chunks[1]}, first_ticket(), tickets)).first;
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), CoreError::integrity("file changed while uploading"));
  EXPECT_EQ(gateway.count("PUT", chunks[1].hash.to_hex()), 1u);  // the first upload's only

  auto missing =
      drive(client.upload_from_file(dir / "gone", chunks, first_ticket(), tickets)).first;
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::Io);
}

TEST_F(UploadTest, PausedUploadsReadTheirChunksAndWaitUntilResumed) {
  client.limits()->set_uploads_paused(true);
  auto task = rt.spawn(client.upload_from_file(staged, chunks, first_ticket(), tickets));
  ASSERT_TRUE(eventually([&] { return client.limits()->waiting_uploads() == 3; }));
  EXPECT_EQ(gateway.count("PUT"), 0u);
  client.limits()->set_uploads_paused(false);
  auto sent = task.wait();
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(gateway.count("PUT"), 3u);
}

}  // namespace
}  // namespace ostravane_blockclient::testing
