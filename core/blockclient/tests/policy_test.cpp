// The rules without the network: the rate grammar, how gateway statuses
// are handled, and the ticket holder's renewals.

#include <cstdlib>
#include <limits>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "ostravane_blockclient/block_client.hpp"
#include "ostravane_blockclient/rate.hpp"
#include "ostravane_runtime/runtime.hpp"
#include "ostravane_testing/eventually.hpp"

namespace ostravane_blockclient {
namespace {

using namespace std::chrono_literals;
// Rates saturate here: infinite input, or a number too large for 64 bits, gives this value and is
// not refused.
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

TEST(ParseRate, ReadsTheGrammarAndRefusesTheRest) {
  struct Case {
    const char* text;
    // Empty means the text is refused; 0 is an accepted rate that sets no cap.
    std::optional<std::uint64_t> rate;
  };
  // Suffixes are powers of 1024 applied to the decimal number: 1.5M is 1.5 * 1048576 = 1572864.
  // The result is cut to whole bytes only after the test for a positive number, so 0.5 gives 0
  // while 0 itself is refused, as is 1e-400, which underflows to zero.
  const Case cases[] = {
      {"100", 100},
      {"10K", 10240},
      {"10k", 10240},
      {"  10K\t", 10240},
      {"10 K", 10240},
      {"\u00a010K\u3000", 10240},  // Unicode spaces are trimmed
      {"2G", 2147483648u},
      {"2g", 2147483648u},
      {"1.5M", 1572864},
      {"1e3", 1000},
      {"1E3k", 1024000},
      {"+5", 5},
      {".5K", 512},
      {"3.", 3},
      {"0.5", 0},  // a fraction of a byte: no cap
      {"inf", kMax},
      {"Infinity", kMax},
      {"1e400", kMax},
      {"20000000000G", kMax},
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {"K", std::nullopt},
      {"10KB", std::nullopt},
      {"10KK", std::nullopt},
      {"0", std::nullopt},
      {"0K", std::nullopt},
      {"-1K", std::nullopt},
      {"-5M", std::nullopt},
      {"nan", std::nullopt},
      {"1e-400", std::nullopt},
      {"0x10", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {"ten", std::nullopt},
      {"10\u041a", std::nullopt},  // a Cyrillic letter is no suffix
      {"1 0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_rate(c.text), c.rate) << "'" << c.text << "'";
  }
}

TEST(ParseRate, EnvironmentCapsStartTheClientsPacers) {
  ostravane_runtime::Runtime rt;
  ::setenv(kUploadLimitEnv, "64K", 1);
  ::setenv(kDownloadLimitEnv, "fast", 1);  // refused: no cap
  // The constructor reads both variables, so they have to be set before this line.
  BlockClient client(rt);
  EXPECT_EQ(client.limits()->upload.rate(), 65536u);
  EXPECT_EQ(client.limits()->download.rate(), 0u);
  ::unsetenv(kUploadLimitEnv);
  ::unsetenv(kDownloadLimitEnv);
  EXPECT_EQ(rate_from_env(kUploadLimitEnv), 0u);
  // Five attempts leave four doubling delays, 200 + 400 + 800 + 1600 = 3000 ms, the total the
  // transfer tests expect.
  EXPECT_EQ(client.retry_base, 200ms);
  EXPECT_EQ(client.concurrency, 8u);
  EXPECT_EQ(client.max_attempts, 5u);
}

TEST(Classify, RenewsRetriesOrLeavesFinal) {
  auto renew = classify(401);
  ASSERT_TRUE(renew);
  EXPECT_EQ(renew->kind, Setback::Kind::Renew);
  struct Retried {
    std::uint16_t status;
    const char* text;
  };
  // 599 has no standard reason phrase, so its text is the bare number.
  for (auto [status, text] :
       {Retried{429, "429 Too Many Requests"}, Retried{500, "500 Internal Server Error"},
        Retried{503, "503 Service Unavailable"}, Retried{599, "599"}}) {
    auto s = classify(status);
    ASSERT_TRUE(s) << status;
    EXPECT_EQ(s->kind, Setback::Kind::Retry);
    EXPECT_EQ(s->error, CoreError::server(status, "blockgw", text));
  }
  // An empty result makes the status final. 408 is among these although it reports a timeout; 499
  // and 600 sit just outside the retried range.
  for (std::uint16_t final_status : {400, 403, 404, 408, 410, 418, 499, 600}) {
    EXPECT_FALSE(classify(final_status)) << final_status;
  }
}

// A provider whose renewals wait for the test.
class HeldProvider final : public TicketProvider {
 public:
  // The token serves as a gate: once cancelled it stays so, and later renewals pass without
  // waiting.
  explicit HeldProvider(ostravane_runtime::CancellationToken go) : go_(std::move(go)) {}
  boost::asio::awaitable<Result<BlockTicket>> renew() override {
    // Numbered before the wait, so a ticket's number follows the order of calls, not of
    // completion.
    int n = ++calls;
    co_await go_.cancelled();
    if (fail) co_return std::unexpected(CoreError::network("ticket service down"));
    co_return BlockTicket{"http://gw", "fresh-" + std::to_string(n)};
  }
  std::atomic<int> calls{0};
  // Read after the gate and not atomic: set it only while no renewal is running.
  bool fail = false;

 private:
  ostravane_runtime::CancellationToken go_;
};

TEST(TicketHolder, RefusalsOfOneTicketShareOneRenewalAndAFailureKeepsTheOld) {
  ostravane_runtime::Runtime rt;
  ostravane_runtime::CancellationToken go;
  auto provider = std::make_shared<HeldProvider>(go);
  auto holder = std::make_shared<TicketHolder>(BlockTicket{"http://gw", "old"}, provider);

  // Eight transfers refused with "old" at once: the first renews, the
  // others wait behind it and take its ticket.
  std::vector<ostravane_runtime::Task<Result<BlockTicket>>> renewals;
  for (int i = 0; i < 8; ++i) renewals.push_back(rt.spawn(renew_ticket(holder, "old")));
  // May see either the old or the fresh ticket depending on timing, so its value is not checked.
  auto reader = rt.spawn(current_ticket(holder));
  // Only the first call is certain here. A task arriving after the renewal finds "old" already
  // replaced and still gets fresh-1, so the checks hold either way.
  ASSERT_TRUE(ostravane_testing::eventually([&] { return provider->calls.load() > 0; }));
  go.cancel();
  for (auto& r : renewals) {
    auto t = r.wait();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->ticket, "fresh-1");
  }
  EXPECT_EQ(provider->calls.load(), 1);

  // Refused with a ticket already replaced: the current one, no call.
  auto again = rt.block_on(renew_ticket(holder, "old"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ticket, "fresh-1");
  EXPECT_EQ(provider->calls.load(), 1);

  // A failed renewal returns the provider's error and keeps the ticket.
  provider->fail = true;
  // Naming the current ticket is what forces a provider call; "old" would just return fresh-1.
  auto failed = rt.block_on(renew_ticket(holder, "fresh-1"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), CoreError::network("ticket service down"));
  EXPECT_EQ(rt.block_on(current_ticket(holder)).value().ticket, "fresh-1");
  EXPECT_EQ(provider->calls.load(), 2);
  (void)reader.wait();
}

TEST(TicketHolder, PrintsNoTicket) {
  std::ostringstream os;
  // Streaming a ticket into a log or a failed assertion must not reveal it; the url stays
  // readable.
  os << BlockTicket{"http://gw", "s3cret"};
  EXPECT_EQ(os.str(), "BlockTicket{url: http://gw, ticket: <redacted>}");
}

}  // namespace
}  // namespace ostravane_blockclient
