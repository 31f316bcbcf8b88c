// The transport against the service double over real loopback sockets.

#include "ostravane_http/client.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "ostravane_runtime/select.hpp"
#include "ostravane_testing/hostile_peer.hpp"
#include "ostravane_testing/service_double.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocator interface (its header does not come
// with g++).
extern "C" {
// A result of zero means that the hooks were not installed, which is how HeapPeak reads it.
int __sanitizer_install_malloc_and_free_hooks(void (*on_alloc)(const volatile void*, std::size_t),
                                              void (*on_free)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace ostravane_http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ostravane_runtime::CancellationToken;
using ostravane_runtime::ManualClock;
using ostravane_runtime::Runtime;
using ostravane_runtime::RuntimeOptions;
using ostravane_testing::BodyPart;
using ostravane_testing::Reply;
using ostravane_testing::ServiceDouble;

// Holds the response by reference, so the caller keeps it alive until the task has ended.
asio::awaitable<Result<std::string>> read_all(Response& r) {
  auto body = co_await r.bytes();
  co_return body;
}

// The most the process's heap grew by while one is alive: every allocation
// and release of every thread is counted through the sanitizer's hooks.
// Under AddressSanitizer only; elsewhere it measures nothing.
class HeapPeak {
 public:
  // The hooks are installed once for the process, by the first instance. Each instance then takes
  // the live count as its base and lowers the shared peak to it, so a second one made while the
  // first is in use would spoil the first one's reading.
  HeapPeak() {
#if defined(__SANITIZE_ADDRESS__)
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(&on_alloc, &on_free) != 0;
    measuring_ = installed;
    base_ = live_.load();
    peak_ = base_;
#endif
  }
  bool measuring() const { return measuring_; }
  // Measured from the peak, not from what is live now: memory released before this call still
  // counts.
  std::int64_t growth() const { return peak_.load() - base_; }

 private:
  static void on_alloc(const volatile void*, std::size_t size) {
    // The sum is this thread's own new total, taken in one atomic step. When another thread
    // changes the peak first, the failed exchange reloads `seen`, and the loop ends once the peak
    // is at least this total.
    auto now = live_ += static_cast<std::int64_t>(size);
    auto seen = peak_.load();
    while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
    }
  }
  static void on_free(const volatile void* p) {
#if defined(__SANITIZE_ADDRESS__)
    // The hook gets no size, so it is asked of the allocator, which still knows the block.
    live_ -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(p));
#else
    (void)p;
#endif
  }
  // Counting starts when the hooks go in. A block allocated earlier and released later takes this
  // below zero, hence the signed type; only differences from the base mean anything.
  static inline std::atomic<std::int64_t> live_{0};
  static inline std::atomic<std::int64_t> peak_{0};
  std::int64_t base_ = 0;
  bool measuring_ = false;
};

// Time stands still unless a test advances the clock, so no request times out by accident however
// slow the machine is. The clock is declared before the runtime that is given it, and each test's
// client is a local, gone before the runtime is.
class ClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Runtime rt{RuntimeOptions{.worker_threads = 4, .clock = clock}};
  ServiceDouble service;

  std::string url(const std::string& path) const { return service.base_url() + path; }

  // Blocks the test's thread until the head is there or the request has failed; the body may still
  // be on its way, and `body` reads it.
  Result<Response> send(Client& client, Request req) {
    return rt.block_on(client.send(std::move(req)));
  }
  Result<std::string> body(Response& r) { return rt.block_on(read_all(r)); }
};

TEST_F(ClientTest, SendsRequestsAsGivenAndReadsReplies) {
  Client client(rt);
  service.on("GET", "/v1/things", Reply::json(200, {{"items", {1, 2}}}).with_header("X-Seq", "9"));
  service.on("POST", "/v1/things", Reply::json(201, {{"id", "t1"}}));
  service.on("PUT", "/v1/things/t1", Reply::text(200, "put"));
  service.on("PATCH", "/v1/things/t1", Reply::text(200, "patched"));
  service.on("DELETE", "/v1/things/t1", Reply{.status = 204});

  auto got = send(client, {.url = url("/v1/things")});
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->status(), 200);
  // The service sent it as "X-Seq": the lookup ignores case.
  EXPECT_EQ(got->header("x-seq"), "9");
  EXPECT_EQ(body(*got), R"({"items":[1,2]})");

  struct Case {
    Method method;
    std::string path;
    std::optional<std::string> body;
    std::uint16_t status;
    std::string reply;
  };
  // The PATCH has an empty body and the DELETE has none; both are logged as an empty string, which
  // is why the check below uses value_or.
  for (const auto& c : std::vector<Case>{
           {Method::Post, "/v1/things", R"({"name":"a"})", 201, R"({"id":"t1"})"},
           {Method::Put, "/v1/things/t1", "x", 200, "put"},
           {Method::Patch, "/v1/things/t1", "", 200, "patched"},
           {Method::Delete, "/v1/things/t1", std::nullopt, 204, ""},
       }) {
    Request req{.method = c.method,
                .url = url(c.path),
                .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer tok"}},
                .body = c.body};
    auto r = send(client, req);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status(), c.status);
    EXPECT_EQ(body(*r), c.reply);
    auto logged = service.requests().back();
    EXPECT_EQ(logged.method, method_name(c.method));
    EXPECT_EQ(logged.body, c.body.value_or(""));
    EXPECT_EQ(logged.header("Content-Type"), "application/json");
    EXPECT_EQ(logged.header("Authorization"), "Bearer tok");
    // The transfer lists a bare "Expect:", which makes curl leave that header out.
    EXPECT_EQ(logged.header("Expect"), std::nullopt);
  }

  // The GET gave no headers, so what it shows is what curl adds by itself: Accept, but no
  // User-Agent and no content type.
  auto first = service.requests().front();
  EXPECT_EQ(first.header("Accept"), "*/*");
  EXPECT_EQ(first.header("User-Agent"), std::nullopt);
  EXPECT_EQ(first.header("Content-Type"), std::nullopt);
}

TEST_F(ClientTest, KeepsPathsAndQueriesAsGiven) {
  Client client(rt);
  auto r = send(client, {.url = url("/v1/a/../b/./c?q=a%20b&x=..")});
  ASSERT_TRUE(r.has_value()) << r.error();
  // No reply is registered for this path. Only the target that the service logged matters here.
  EXPECT_EQ(r->status(), 404);
  EXPECT_EQ(service.requests().back().target, "/v1/a/../b/./c?q=a%20b&x=..");
}

TEST_F(ClientTest, ErrorBodiesAreCapped) {
  Client client(rt, ClientOptions{.max_error_body = 1000});
  service.on("GET", "/v1/huge", Reply::text(500, std::string(200'000, 'e')));
  auto r = send(client, {.url = url("/v1/huge")});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->status(), 500);
  // The response is passed as a parameter, since a coroutine's frame keeps its parameters, while
  // captures stay in the lambda object and go when that goes.
  auto text = rt.block_on([](Response& r) -> asio::awaitable<Result<std::string>> {
    auto body = co_await r.error_body();
    co_return body;
  }(*r));
  ASSERT_TRUE(text.has_value()) << text.error();
  // An error body over the limit is cut there and still succeeds, unlike bytes(), which fails.
  EXPECT_EQ(*text, std::string(1000, 'e'));
  EXPECT_EQ(r->status(), 500);  // the head stays readable
}

// A body read whole ends at its limit: a longer one fails the read with
// the network error and ends the transfer, whether its length was
// announced or it simply kept coming.
TEST_F(ClientTest, ABodyReadWholeEndsAtItsLimit) {
  Client client(rt);
  struct Case {
    std::size_t size;
    bool chunked;
    bool read;
  };
  // The sizes lie on either side of the limit given to bytes(): exactly 1000 bytes still pass, and
  // one more fails. The last byte is a part of its own, so an overrun may show only after 1000
  // bytes have been taken.
  for (const auto& c : std::vector<Case>{
           {1000, false, true}, {1001, false, false}, {1000, true, true}, {1001, true, false}}) {
    SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " chunked" : ""));
    service.on("GET", "/v1/sized",
               Reply{.parts = {{std::string(c.size - 1, 'a')}, {"b"}}, .chunked = c.chunked});
    // The token in the query is there to be looked for in the error text below.
    auto r = send(client, {.url = url("/v1/sized?token=s3cret")});
    ASSERT_TRUE(r.has_value()) << r.error();
    auto text = rt.block_on([](Response& r) -> asio::awaitable<Result<std::string>> {
      auto body = co_await r.bytes(1000);
      co_return body;
    }(*r));
    if (c.read) {
      ASSERT_TRUE(text.has_value()) << text.error();
      EXPECT_EQ(*text, std::string(c.size - 1, 'a') + "b");
      continue;
    }
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().kind(), CoreError::Kind::Network);
    EXPECT_NE(text.error().message().find("longer than 1000 bytes"), std::string::npos)
        << text.error();
    EXPECT_EQ(text.error().message().find("s3cret"), std::string::npos) << text.error();
  }

  // A body that never ends stops at the client's limit. The heap meanwhile
  // holds at most that much of it, beside what the transport buffers.
  ostravane_testing::HostilePeer peer;
  peer.endless_body(std::string(16 * 1024, 'x'));
  // 16 << 20 is 16777216, the number the error must name: bytes() called without a limit falls
  // back on this one.
  ClientOptions options{.max_body = 16 << 20};
  Client capped(rt, options);
  auto endless = send(capped, {.url = peer.base_url() + "/v1/endless"});
  ASSERT_TRUE(endless.has_value()) << endless.error();
  // Made after the head has come, so that the cost of connecting and sending is already in the
  // base.
  HeapPeak heap;
  auto text = body(*endless);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind(), CoreError::Kind::Network);
  EXPECT_NE(text.error().message().find("longer than 16777216 bytes"), std::string::npos)
      << text.error();
  // The read must end the transfer as well, and not leave the peer sending into an open
  // connection.
  EXPECT_TRUE(peer.wait_for_closed(1));
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's build is the one that must show it.
  ASSERT_TRUE(heap.measuring());
#endif
  if (heap.measuring()) {
    // One MiB for whatever else the process allocates meanwhile, since the hooks count every
    // thread.
    const std::int64_t slack = 1 << 20;
    EXPECT_LE(heap.growth(),
              static_cast<std::int64_t>(options.max_body + options.buffer_limit) + slack);
  }
}

TEST_F(ClientTest, RequestTimesOutAtTheConfiguredLimit) {
  Client client(rt);  // 120 s by default, on the runtime's clock
  service.on("GET", "/v1/slow", Reply{.body = "late", .gate = "never"});
  // Spawned, not blocked on: this thread has to move the clock while the request hangs at a gate
  // that the test leaves shut.
  auto task = rt.spawn(client.send({.url = url("/v1/slow?token=s3cret")}));
  ASSERT_TRUE(service.wait_for_request(1).has_value());
  // On a manual clock the deadline is a task asleep on it. The clock may move only once that task
  // sleeps, or its 120 seconds would be counted from the later time.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(119s);
  EXPECT_FALSE(task.is_finished());
  // 119 s and 1 s make exactly the 120 s of the limit, so the deadline falls due at its limit and
  // not after it.
  clock->advance(1s);
  auto r = task.wait();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Network);
  EXPECT_NE(r.error().message().find("timed out"), std::string::npos) << r.error();
  EXPECT_NE(r.error().message().find("/v1/slow"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().message().find("s3cret"), std::string::npos) << r.error();
  // The service sees the connection close, so the timeout ended the transfer itself and not just
  // the wait for it.
  EXPECT_TRUE(service.wait_for_client_close(1));
}

TEST_F(ClientTest, TheLimitCoversReadingTheBody) {
  Client client(rt, ClientOptions{.request_timeout = 5s});
  // The first part lets the head through and the second stays behind its gate, so send succeeds
  // and the read is what hangs.
  service.on("GET", "/v1/trickle", Reply{.parts = {{"head-"}, {"tail", "never"}}, .chunked = true});
  auto r = send(client, {.url = url("/v1/trickle")});
  ASSERT_TRUE(r.has_value()) << r.error();
  auto reading = rt.spawn(read_all(*r));
  // The sleeper is the deadline set when the request was sent; it still runs although the head has
  // arrived.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(5s);
  auto text = reading.wait();
  // The wording depends on the stage: once the head is ready a failure speaks of reading the body,
  // before that of sending the request.
  ASSERT_FALSE(text.has_value());
  EXPECT_NE(text.error().message().find("error reading response body"), std::string::npos)
      << text.error();
  EXPECT_TRUE(service.wait_for_client_close(1));
}

// On the real clock the client waits for every deadline with one timer of
// its own, which stays set for the deadline of a request that has ended
// meanwhile: it must still end a later request at that one's deadline.
TEST(ClientOnTheSteadyClock, TimesOutAfterAnEarlierRequestEndedInTime) {
  // Without a clock in the options the runtime uses the real one, so this test does wait out the
  // second of its limit.
  Runtime rt{RuntimeOptions{.worker_threads = 2}};
  ServiceDouble service;
  service.on("GET", "/v1/quick", Reply::text(200, "quick"));
  service.on("GET", "/v1/slow", Reply{.body = "late", .gate = "never"});
  Client client(rt, ClientOptions{.request_timeout = 1s});
  auto get = [&](const std::string& path) {
    return rt.block_on([](Client& c, std::string u) -> asio::awaitable<Result<std::string>> {
      Request req{.url = std::move(u)};
      auto r = co_await c.send(std::move(req));
      if (!r) co_return std::unexpected(r.error());
      auto body = co_await r->bytes();
      co_return body;
    }(client, service.base_url() + path));
  };
  EXPECT_EQ(get("/v1/quick"), "quick");
  // The timer may first go off for the quick request, whose deadline came earlier and no longer
  // matters. It must then be set again for this one, or the call would hang.
  auto slow = get("/v1/slow?token=s3cret");
  ASSERT_FALSE(slow.has_value());
  EXPECT_NE(slow.error().message().find("timed out"), std::string::npos) << slow.error();
  EXPECT_EQ(slow.error().message().find("s3cret"), std::string::npos) << slow.error();
  EXPECT_TRUE(service.wait_for_client_close(2));
  // A request that timed out leaves the client fit for the next one.
  EXPECT_EQ(get("/v1/quick"), "quick");
}

TEST_F(ClientTest, AbortedRequestClosesItsConnection) {
  Client client(rt);
  service.on("GET", "/v1/slow", Reply{.body = "late", .gate = "never"});
  auto task = rt.spawn(client.send({.url = url("/v1/slow")}));
  ASSERT_TRUE(service.wait_for_request(1).has_value());
  // The service has logged the request by now, so the abort meets a transfer in flight and there
  // is a connection to close.
  task.abort();
  auto r = task.wait();
  ASSERT_FALSE(r.has_value());
  // Giving up a request is reported as a cancellation, not as a network error.
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Cancelled);
  EXPECT_TRUE(service.wait_for_client_close(1));
}

TEST_F(ClientTest, CancellationTokenAbortsTheTransfer) {
  Client client(rt);
  service.on("GET", "/v1/slow", Reply{.body = "late", .gate = "never"});
  CancellationToken token;
  // The coroutine gets its own copy of the token, and cancelling the test's copy reaches it.
  auto task = rt.spawn([](Client& client, CancellationToken token,
                          std::string u) -> asio::awaitable<Result<std::uint16_t>> {
    // Built apart: g++ 12 destroys a braced temporary in a co_await twice
    // (house rule 2, core/runtime/README.md).
    Request req{.url = std::move(u)};
    auto r = co_await ostravane_runtime::with_cancel<Response>(token, client.send(std::move(req)));
    if (!r) co_return std::unexpected(r.error());
    co_return r->status();
  }(client, token, url("/v1/slow")));
  ASSERT_TRUE(service.wait_for_request(1).has_value());
  token.cancel();
  EXPECT_EQ(task.wait(), std::unexpected(CoreError::cancelled()));
  EXPECT_TRUE(service.wait_for_client_close(1));
  // The client still works afterwards.
  service.open_gate("never");
  // The gate is open now, so the path that hung before is answered and its body can be read.
  auto again = send(client, {.url = url("/v1/slow")});
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(body(*again), "late");
}

TEST_F(ClientTest, StreamedBodyArrivesInPartsAndCanBePaused) {
  Client client(rt);
  // The first part goes out at once, and each later one waits for its own gate, so the test
  // decides when there is more to read.
  service.on("GET", "/v1/stream",
             Reply{.parts = {{"part1"}, {"part2", "g2"}, {"part3", "g3"}}, .chunked = true});
  service.on("GET", "/v1/other", Reply::text(200, "other"));
  auto r = send(client, {.url = url("/v1/stream")});
  ASSERT_TRUE(r.has_value()) << r.error();
  // Three outcomes are possible: a piece, an empty optional at the end of the body, or an error in
  // the result.
  auto next = [&] {
    return rt.block_on([](Response& r) -> asio::awaitable<Result<std::optional<std::string>>> {
      auto piece = co_await r.next_chunk();
      co_return piece;
    }(*r));
  };
  auto first = next();
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, std::optional<std::string>("part1"));

  // The pause comes before the gates open, or the later parts could be taken in before it and the
  // count below would exceed 5.
  r->pause();
  service.open_gate("g2");
  service.open_gate("g3");
  ASSERT_TRUE(service.wait_for_reply(1));  // the whole body is on the wire
  // Another exchange on the same client runs while the first stays paused.
  auto other = send(client, {.url = url("/v1/other")});
  ASSERT_TRUE(other.has_value()) << other.error();
  EXPECT_EQ(body(*other), "other");
  // Only "part1" counts. While the reader is paused the write callback refuses the bytes, and curl
  // keeps them to offer again.
  EXPECT_EQ(r->received_bytes(), 5u);

  r->resume();
  std::string rest;
  // Parts sent separately may arrive joined in one piece, so the loop gathers the text and does
  // not compare piece by piece.
  for (;;) {
    auto piece = next();
    ASSERT_TRUE(piece.has_value()) << piece.error();
    if (!*piece) break;
    rest += **piece;
  }
  EXPECT_EQ(rest, "part2part3");
  // Three parts of five bytes each: what was held back was neither lost nor counted twice.
  EXPECT_EQ(r->received_bytes(), 15u);
}

TEST_F(ClientTest, ASlowReaderHoldsTheTransferBack) {
  // The body is 4 MiB, 64 times the limit, so the write callback has to pause the transfer
  // whenever the buffer is full, and reading has to let it go on.
  Client client(rt, ClientOptions{.buffer_limit = 64 * 1024});
  std::string big(4 << 20, 'x');
  // Marks the start of every 4096-byte block with a letter: 'a' at 0, 'b' at 4096, and 'a' again
  // at 26 * 4096. A block lost, repeated or swapped with its neighbour then changes the text.
  for (std::size_t i = 0; i < big.size(); i += 4096)
    big[i] = static_cast<char>('a' + (i / 4096) % 26);
  service.on("GET", "/v1/big", Reply::text(200, big));
  auto r = send(client, {.url = url("/v1/big")});
  ASSERT_TRUE(r.has_value()) << r.error();
  auto whole = body(*r);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_EQ(whole->size(), big.size());
  // Compared inside EXPECT_TRUE, so that a failure does not print both texts of 4 MiB.
  EXPECT_TRUE(*whole == big);
}

TEST_F(ClientTest, BrokenConnectionsAreNetworkErrors) {
  Client client(rt);
  // The connection drops after "abc": the head has arrived, so send succeeds and the error comes
  // from reading the body.
  service.on("GET", "/v1/cut",
             Reply{.parts = {{"abc"}, {"def"}}, .drop = Reply::Drop::AfterParts, .drop_after = 1});
  service.on("GET", "/v1/gone", Reply{.drop = Reply::Drop::BeforeHead});
  auto cut = send(client, {.url = url("/v1/cut")});
  ASSERT_TRUE(cut.has_value()) << cut.error();
  auto text = body(*cut);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind(), CoreError::Kind::Network);

  // Here nothing at all is answered, so send itself fails.
  auto gone = send(client, {.url = url("/v1/gone")});
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind(), CoreError::Kind::Network);

  std::string closed_url;
  {
    // The service stops at the end of this block, leaving an address where nothing listens any
    // more.
    ServiceDouble stopped;
    closed_url = stopped.base_url() + "/v1/x?access_token=abc123";
  }
  auto refused = send(client, {.url = closed_url});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), CoreError::Kind::Network);
  // The text form of the error is checked too, since that is what would be logged or shown.
  EXPECT_EQ(refused.error().to_string().find("abc123"), std::string::npos) << refused.error();
}

// The URL is taken by value: it is copied into the coroutine, so a spawned task does not depend on
// a string of the caller's loop.
asio::awaitable<Result<std::string>> fetch(Client* client, std::string url) {
  Request req{.url = std::move(url)};
  auto r = co_await client->send(std::move(req));
  if (!r) co_return std::unexpected(r.error());
  auto body = co_await r->bytes();
  co_return body;
}

struct Answer {
  std::uint16_t status = 0;
  std::string body;
  bool operator==(const Answer&) const = default;
};

// One task sends them all and reads each body to its end before the next send, so the handle is
// free for reuse by then. A failed send ends the list early, and the shorter list then fails the
// comparison.
asio::awaitable<std::vector<Answer>> one_after_another(Client* client,
                                                       std::vector<Request> requests) {
  std::vector<Answer> answers;
  for (auto& req : requests) {
    auto r = co_await client->send(std::move(req));
    if (!r) co_return answers;
    auto body = co_await r->bytes();
    answers.push_back({r->status(), body.value_or("(failed)")});
  }
  co_return answers;
}

// Requests one after another on one worker go out on the curl handles the
// earlier ones left: none carries anything of the request before it.
TEST_F(ClientTest, ARequestCarriesNothingOfTheOneBefore) {
  Client client(rt);
  // The reply repeats the method and body as the service received them, so anything left over from
  // an earlier request shows up in the answer.
  for (const char* m : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    service.on(m, "/v1/seq", [](const ostravane_testing::LoggedRequest& r) {
      return Reply::text(200, r.method + ":" + r.body);
    });
  }
  service.on("HEAD", "/v1/seq", Reply::text(200, ""));
  // The order puts each kind of leftover to the test: a GET after a POST would show its body or
  // headers, a DELETE without a body follows, and a POST and a GET each come after a HEAD, whose
  // lack of a body must not stick.
  const std::vector<Request> requests{
      {.method = Method::Post,
       .url = url("/v1/seq"),
       .headers = {{"Authorization", "Bearer first"}, {"Content-Type", "application/json"}},
       .body = "one"},
      {.url = url("/v1/seq")},
      {.url = url("/v1/seq")},
      {.method = Method::Delete, .url = url("/v1/seq")},
      {.method = Method::Put, .url = url("/v1/seq"), .body = "two"},
      {.method = Method::Patch, .url = url("/v1/seq"), .body = ""},
      {.url = url("/v1/seq")},
      {.method = Method::Head, .url = url("/v1/seq")},
      {.method = Method::Post, .url = url("/v1/seq"), .body = "three"},
      {.method = Method::Head, .url = url("/v1/seq")},
      {.url = url("/v1/seq")},
  };
  // The coroutine gets a copy of the list, because the loop below compares the log with the
  // original.
  auto answers = rt.block_on(one_after_another(&client, requests));
  EXPECT_EQ(answers, (std::vector<Answer>{{200, "POST:one"},
                                          {200, "GET:"},
                                          {200, "GET:"},
                                          {200, "DELETE:"},
                                          {200, "PUT:two"},
                                          {200, "PATCH:"},
                                          {200, "GET:"},
                                          {200, ""},
                                          {200, "POST:three"},
                                          {200, ""},
                                          {200, "GET:"}}));
  auto log = service.requests();
  ASSERT_EQ(log.size(), requests.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].method, method_name(requests[i].method));
    EXPECT_EQ(log[i].header("Authorization").has_value(), i == 0);
    EXPECT_EQ(log[i].header("Content-Type").has_value(), i == 0);
    // An empty body is still a body: the PATCH announces a length, while the GETs, the HEADs and
    // the bare DELETE announce none.
    EXPECT_EQ(log[i].header("Content-Length").has_value(), requests[i].body.has_value());
  }
}

// One request after another from one task, so the second finds the first's
// connection kept.
asio::awaitable<Result<std::string>> warm_then(Client* client, std::string warm, Request req) {
  // The first body is read to its end, which leaves the connection free to be kept, and the same
  // task sends the second request, so that it can find it.
  auto first = co_await fetch(client, std::move(warm));
  if (!first) co_return std::unexpected(first.error());
  auto r = co_await client->send(std::move(req));
  if (!r) co_return std::unexpected(r.error());
  auto body = co_await r->bytes();
  co_return body;
}

// A kept connection that the server closes after reading a request, before
// any answer: curl would send the request again on a new connection. A
// request that may not be repeated (POST, PATCH, DELETE) goes out once and
// fails; one that may (GET, PUT of the same bytes) goes again.
TEST_F(ClientTest, ARequestThatMayNotBeRepeatedIsSentOnce) {
  Client client(rt);
  service.on("GET", "/v1/warm", Reply::text(200, "warm"));
  struct Case {
    Method method;
    bool repeated;
  };
  for (const auto& c : std::vector<Case>{{Method::Post, false},
                                         {Method::Patch, false},
                                         {Method::Delete, false},
                                         {Method::Get, true},
                                         {Method::Put, true}}) {
    const std::string method(method_name(c.method));
    SCOPED_TRACE(method);
    const std::string path = "/v1/kept-" + method;
    // The replies are used in turn: the first request is read and dropped, and a second one would
    // get "again". Each method has its own path, so no round uses up another's replies.
    service.script(method, path,
                   {Reply{.drop = Reply::Drop::BeforeHead}, Reply::text(200, "again")});
    auto before = service.requests().size();
    Request req{.method = c.method, .url = url(path + "?token=s3cret")};
    if (c.method != Method::Get) req.body = R"({"n":1})";
    auto got = rt.block_on(warm_then(&client, url("/v1/warm"), std::move(req)));

    auto log = service.requests();
    // At least the warming request and one attempt must be logged, since the log is indexed from
    // `before` on.
    ASSERT_GE(log.size(), before + 2);
    const auto& warm = log[before];
    std::vector<ostravane_testing::LoggedRequest> sent;
    for (std::size_t i = before + 1; i < log.size(); ++i) {
      if (log[i].path == path) sent.push_back(log[i]);
    }
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].connection, warm.connection);  // it went out on the kept connection
    if (c.repeated) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, "again");
      ASSERT_EQ(sent.size(), 2u);
      // The kept connection is dead, so the repeat has to come over another one, with the same
      // bytes.
      EXPECT_NE(sent[1].connection, warm.connection);
      EXPECT_EQ(sent[1].body, sent[0].body);
    } else {
      // The callback before sending counts the attempts and stops curl at the second, so the
      // service sees only one.
      EXPECT_EQ(sent.size(), 1u);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind(), CoreError::Kind::Network);
      EXPECT_NE(got.error().message().find(path), std::string::npos) << got.error();
      EXPECT_NE(got.error().message().find("not sent a second time"), std::string::npos)
          << got.error();
      EXPECT_EQ(got.error().message().find("s3cret"), std::string::npos) << got.error();
    }
  }
  // The client goes on working.
  EXPECT_EQ(rt.block_on(fetch(&client, url("/v1/warm"))), "warm");
}

// The connections the client keeps follow the most transfers it had in
// flight, up to its bound over all its workers: a second burst like the
// first finds them open, and only what the bound left out reconnects.
TEST_F(ClientTest, KeepsAConnectionForEveryTransferItHadInFlight) {
  struct Case {
    long max_idle;
    std::size_t in_flight;
    std::size_t reconnects;  // in the second burst
  };
  // With 40 in flight and room for 64, all stay open and none reconnects. With 16 and room for 8,
  // the workers together keep 8, and the other 8 reconnect. With no room, all 4 do.
  for (const auto& c : std::vector<Case>{{64, 40, 0}, {8, 16, 8}, {0, 4, 4}}) {
    SCOPED_TRACE(c.max_idle);
    // A new client for each case starts with its full allowance and no open connections.
    Client client(rt, ClientOptions{.max_idle_connections = c.max_idle});
    std::vector<std::set<std::size_t>> connections;
    for (int burst = 0; burst < 2; ++burst) {
      // Every request of the burst is in flight before any is answered. As
      // many per worker each time: tasks are spread over them in turn.
      auto path = "/v1/burst-" + std::to_string(c.max_idle) + "-" + std::to_string(burst);
      // The gate bears the path's name, which differs for each case and burst, so opening it
      // releases only this burst.
      service.on("GET", path, Reply{.body = "ok", .gate = path});
      auto before = service.requests().size();
      std::vector<ostravane_runtime::Task<Result<std::string>>> tasks;
      for (std::size_t i = 0; i < c.in_flight; ++i)
        tasks.push_back(rt.spawn(fetch(&client, url(path))));
      // Waiting for the whole burst to arrive shows that all of it was in flight at once; answered
      // sooner, some requests could share a connection.
      ASSERT_TRUE(service.wait_for_request(before + c.in_flight).has_value());
      service.open_gate(path);
      for (auto& t : tasks) EXPECT_EQ(t.wait(), "ok");
      std::set<std::size_t> used;
      for (const auto& r : service.requests()) {
        if (r.path == path) used.insert(r.connection);
      }
      connections.push_back(used);
    }
    // Every request of the first burst needed a connection of its own, which the comparison with
    // the second burst builds on.
    EXPECT_EQ(connections[0].size(), c.in_flight);
    std::size_t reconnects = 0;
    // Adds one for each connection of the second burst that the first did not use.
    for (auto id : connections[1]) reconnects += !connections[0].contains(id);
    EXPECT_EQ(reconnects, c.reconnects);
  }
}

TEST_F(ClientTest, RedirectToAnotherOriginDropsCredentials) {
  Client client(rt);
  ServiceDouble other;
  // The other service listens on a different port, which is enough to make it another origin.
  service.on("GET", "/v1/start", Reply::redirect(302, other.base_url() + "/v1/landing?x=1"));
  other.on("GET", "/v1/landing", Reply::text(200, "landed"));
  service.on("POST", "/v1/moved", Reply::redirect(307, "/v1/here/../there"));
  // A trap: if the location were appended to the directory of the current path, the request would
  // land here and get a 500.
  service.on("POST", "/v1/v1/here/../there", Reply::text(500, "wrong resolution"));
  service.on("POST", "/v1/here/../there", Reply::text(200, "same origin"));

  Request start{.url = url("/v1/start"),
                .headers = {{"Authorization", "Bearer secret"}, {"X-Keep", "1"}}};
  auto r = send(client, start);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(body(*r), "landed");
  // The response reports the URL that finally answered, with its query, not the one first asked
  // for.
  EXPECT_EQ(r->url(), other.base_url() + "/v1/landing?x=1");
  auto landed = other.requests().at(0);
  EXPECT_EQ(landed.target, "/v1/landing?x=1");
  EXPECT_EQ(landed.header("Authorization"), std::nullopt);
  // Only the credential headers are dropped on the way; this one arrives.
  EXPECT_EQ(landed.header("X-Keep"), "1");

  Request moved{.method = Method::Post,
                .url = url("/v1/moved"),
                .headers = {{"Authorization", "Bearer secret"}},
                .body = "payload"};
  auto m = send(client, moved);
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(body(*m), "same origin");
  auto here = service.requests().back();
  // The target still has its dots, so resolving the location did not tidy the path.
  EXPECT_EQ(here.target, "/v1/here/../there");
  EXPECT_EQ(here.method, "POST");
  EXPECT_EQ(here.body, "payload");
  // The origin stayed the same, so the credentials go along, and a 307 keeps the method and the
  // body.
  EXPECT_EQ(here.header("Authorization"), "Bearer secret");

  // A body is never carried to another origin: a 307 or 308 there fails,
  // and the other origin hears nothing.
  for (unsigned status : {307u, 308u}) {
    service.on("POST", "/v1/away", Reply::redirect(status, other.base_url() + "/v1/took"));
    Request away{.method = Method::Post,
                 .url = url("/v1/away"),
                 .headers = {{"Authorization", "Bearer secret"}},
                 .body = R"({"refresh_token":"r-1"})"};
    auto a = send(client, away);
    ASSERT_FALSE(a.has_value()) << status;
    EXPECT_EQ(a.error().kind(), CoreError::Kind::Network);
    EXPECT_NE(a.error().message().find("another origin"), std::string::npos) << a.error();
  }
  EXPECT_EQ(other.requests().size(), 1u);  // the landing above
}

TEST_F(ClientTest, RedirectChainsAreBounded) {
  Client client(rt);
  // It redirects to itself, so only the client's own bound can end the chain.
  service.on("GET", "/v1/loop", Reply::redirect(302, "/v1/loop"));
  auto r = send(client, {.url = url("/v1/loop")});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("too many redirects"), std::string::npos) << r.error();
  EXPECT_EQ(service.requests().size(), 11u);  // the first request and 10 redirects
}

TEST_F(ClientTest, ProxyComesFromTheEnvironment) {
  Client client(rt);
  // A proxy is asked for the whole URL, not just the path, so the reply is registered under that.
  // The .invalid name never resolves, so only a request through the proxy can succeed.
  service.on("GET", "http://service.invalid/v1/via", Reply::text(200, "proxied"));
  ::setenv("http_proxy", service.base_url().c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  // The variables are set after the client was made, so they must be read when the request goes
  // out. They are cleared right after it, ahead of the assertions, because a failing ASSERT
  // returns at once and would leave the proxy set for later tests.
  auto r = send(client, {.url = "http://service.invalid/v1/via"});
  ::unsetenv("http_proxy");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(body(*r), "proxied");
  EXPECT_EQ(service.requests().back().target, "http://service.invalid/v1/via");
}

TEST(TransportFailure, IsNetworkWithoutQueriesOrCancelled) {
  // Only the query goes; the words after the URL stay.
  EXPECT_EQ(
      transport_failure(CoreError::network("timed out on https://h/v1/x?ticket=abc after 10 s")),
      CoreError::network("timed out on https://h/v1/x after 10 s"));
  // A cancellation passes through as it is and does not become a network error.
  EXPECT_EQ(transport_failure(CoreError::cancelled()), CoreError::cancelled());
}

}  // namespace
}  // namespace ostravane_http
