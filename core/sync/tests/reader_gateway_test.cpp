// The content reader over the block gateway of the service double: real
// HTTP on loopback, the gateway's log of whole and ranged GETs and its gauge
// of requests in flight.

#include "ostravane_testing/gateway.hpp"
#include "reader_support.hpp"

namespace ostravane_sync::testing {
namespace {

using ostravane_blockclient::BlockClient;
using ostravane_blockclient::BlockTicket;
using ostravane_testing::Gateway;

class Tickets final : public ostravane_blockclient::TicketProvider {
 public:
  explicit Tickets(Gateway& g) : g_(g) {}
  boost::asio::awaitable<Result<BlockTicket>> renew() override {
    co_return BlockTicket{g_.url(), g_.issue_ticket()};
  }

 private:
  Gateway& g_;
};

class ReaderGatewayTest : public ReaderTest {
 protected:
  ostravane_testing::ServiceDouble service;
  ostravane_testing::ApiRoutes api{service};
  Gateway gateway{service, api};
  BlockClient client = make_client();
  std::shared_ptr<Tickets> tickets = std::make_shared<Tickets>(gateway);

  BlockClient make_client() {
    BlockClient c(rt);
    // Time stands still here; an attempt limit would fire at once.
    c.attempt_limit = ostravane_runtime::Clock::duration::zero();
    c.limits()->download.set_rate(0);
    return c;
  }
  Version stored(const std::vector<std::uint32_t>& lens, std::uint32_t seed) {
    auto v = Version::of(lens, seed);
    for (auto& [h, b] : v.chunks) gateway.store(std::string(b.begin(), b.end()));
    return v;
  }
  std::shared_ptr<ContentReader> gateway_reader(const Version& v) {
    return ContentReader::make(v.manifest, cache, pool, client,
                               BlockTicket{gateway.url(), gateway.issue_ticket()}, tickets);
  }
};

TEST_F(ReaderGatewayTest, TwoReadsOfOneChunkMakeOneRequest) {
  auto v = stored({4 * MiB}, 3);
  auto r = gateway_reader(v);
  const auto hex = v.chunk(0).hash.to_hex();
  gateway.fault(hex, Gateway::Fault::delayed(0ms, "chunk", 1));
  auto a = spawn_read(r, 0, 3 * MiB);
  auto b = spawn_read(r, 0, 4 * MiB);
  ASSERT_TRUE(service.wait_for_request(1));
  ASSERT_TRUE(Waiter::poll([&] {
    auto f = r->test_flight_of(v.chunk(0).hash);
    return f && f->waiters() == 2;
  }));
  service.open_gate("chunk");
  auto ra = a.wait();
  auto rb = b.wait();
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(text_of(*ra), v.range(0, 3 * MiB));
  EXPECT_EQ(text_of(*rb), v.content);
  EXPECT_EQ(gateway.gets(hex, false), 1u);
  EXPECT_EQ(gateway.gets(hex, true), 0u);
}

TEST_F(ReaderGatewayTest, SmallRandomReadAsksForItsSliceAndThenTheChunk) {
  auto v = stored({4 * MiB, 4 * MiB}, 4);
  auto r = gateway_reader(v);
  const auto first = v.chunk(0).hash.to_hex();
  const auto second = v.chunk(1).hash.to_hex();
  auto got = read(r, MiB + 5, 100);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(text_of(*got), v.range(MiB + 5, MiB + 105));
  EXPECT_EQ(gateway.gets(first, true), 1u);
  ASSERT_TRUE(Waiter::poll([&] { return r->test_flight_count() == 0; }));
  EXPECT_EQ(gateway.gets(first, false), 1u);  // the background flight
  EXPECT_TRUE(cache->has(v.chunk(0).hash));
  // More than half of a chunk: the whole chunk, no range.
  auto big = read(r, 4 * MiB, 3 * MiB);
  ASSERT_TRUE(big);
  EXPECT_EQ(text_of(*big), v.range(4 * MiB, 7 * MiB));
  EXPECT_EQ(gateway.gets(second, false), 1u);
  EXPECT_EQ(gateway.gets(second, true), 0u);
}

TEST_F(ReaderGatewayTest, ReadAheadOfManyReadersLeavesDemandPermitsFree) {
  // Four readers read ahead over versions whose chunks the gateway holds
  // back; a fifth version's read still goes through at once.
  std::vector<std::shared_ptr<ContentReader>> readers;
  std::vector<Version> versions;
  for (std::uint32_t i = 0; i < 4; ++i)
    versions.push_back(stored(std::vector<std::uint32_t>(16, 512 * KiB), 10 + i));
  auto demand = stored({MiB}, 99);
  gateway.fault(demand.chunk(0).hash.to_hex(), Gateway::Fault::delayed(0ms));  // not held
  gateway.fault("", Gateway::Fault::delayed(0ms, "ahead"));
  Observation ahead{64 * MiB, 0, ReadMode::Sequential, false, false};
  for (auto& v : versions) {
    readers.push_back(gateway_reader(v));
    readers.back()->schedule_ahead(ahead);
  }
  ASSERT_TRUE(Waiter::poll([&] { return gateway.in_flight() == 8; }));
  for (auto& r : readers) EXPECT_EQ(r->ahead_slots().available(), 0u);
  EXPECT_EQ(pool->shared().available(), 0u);
  EXPECT_EQ(pool->reserved().available(), 4u);

  auto got = read(gateway_reader(demand), 0, MiB);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(text_of(*got), demand.content);
  EXPECT_EQ(gateway.max_in_flight(), 9u);  // 8 read-ahead, never more, and the read

  service.open_gate("ahead");
  ASSERT_TRUE(Waiter::poll(
      [&] {
        for (auto& r : readers) {
          if (r->test_flight_count() != 0) return false;
        }
        return true;
      },
      60s));
  EXPECT_EQ(gateway.max_in_flight(), 9u);
  EXPECT_EQ(gateway.gets("", false), 4u * 16 + 1);
}

}  // namespace
}  // namespace ostravane_sync::testing
