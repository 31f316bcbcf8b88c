/*
 * Runs HttpClient against a ServiceDouble listening on this machine and checks what reaches the
 * caller and what reaches the wire. Replies are registered on the double by method and path. The
 * client then sends for a whole body, streams lines or streams raw bytes, and the outcome is read
 * from the result's error kind, the recorded callbacks and the double's request log. Gates hold a
 * reply back at a chosen point, so order and idle limits are tested without guessing at timing.
 * Where the client has to drop a request, the test also waits until the double sees the connection
 * close.
 */
#include "ostravane_platform/http_client.hpp"

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/loopback_cases.hpp"
#include "ostravane_testing/service_double.hpp"

namespace ostravane_platform {
namespace {

using namespace std::chrono_literals;
using ostravane_testing::BodyPart;
using ostravane_testing::eventually;
using ostravane_testing::Reply;
using ostravane_testing::ServiceDouble;
using Kind = HttpError::Kind;

// The default idle limit of 10s is far above what a local reply takes, so only the tests that pass
// a short one should see a timeout.
HttpRequest get(const ServiceDouble& service, std::string path,
                std::chrono::milliseconds idle = 10s) {
  return HttpRequest{.method = "GET",
                     .url = service.base_url() + path,
                     .headers = {},
                     .body = {},
                     .idle_limit = idle};
}

// Each piece can carry its own gate, which is how a test stops a reply between its head and its
// body, or between two pieces.
Reply parts(std::vector<BodyPart> pieces) {
  Reply r;
  r.chunked = true;
  r.headers.push_back({"Content-Type", "text/event-stream"});
  r.parts = std::move(pieces);
  return r;
}

// Every line a stream handed over, and the head, as they came.
struct Lines {
  // Guards the fields below, since one test polls them from its own thread while a worker thread
  // runs the stream. Tests read the fields without the lock only after the stream has returned.
  std::mutex mutex;
  std::vector<std::string> lines;
  std::optional<HttpHead> head;
  // How many lines had already come when the head did; anything but 0 means the body overtook the
  // head.
  std::size_t lines_at_head = 0;

  // The callback keeps a pointer to this object, so the object must outlive the stream call it is
  // passed to.
  std::function<bool(const HttpHead&)> on_head() {
    return [this](const HttpHead& h) {
      std::lock_guard lock(mutex);
      head = h;
      lines_at_head = lines.size();
      return true;
    };
  }
  // The line that reaches the limit is still kept. With stop_after 3 the sizes 1 and 2 return true
  // and 3 returns false, leaving three lines. The default is never reached, so the stream runs to
  // its end.
  std::function<bool(std::string_view)> on_line(std::size_t stop_after = SIZE_MAX) {
    return [this, stop_after](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
      return lines.size() < stop_after;
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return lines.size();
  }
  bool has_head() {
    std::lock_guard lock(mutex);
    return head.has_value();
  }
};

// Only https, or http to this machine, is sent; the loopback table is the
// one the kit's server rule is held to.
TEST(HttpAddressTest, OnlyHttpsOrPlainHttpToThisMachine) {
  for (const auto& c : ostravane_testing::kLoopbackCases) {
    EXPECT_EQ(check_url(c.url).has_value(), c.this_machine) << c.url;
  }
  struct Case {
    const char* url;
    bool allowed;
  };
  // The scheme is matched without regard to case, https may go to any host, and the exception for
  // this machine covers http alone, not ftp or ws. An address with no scheme or no host is refused
  // as well.
  const Case cases[] = {
      {"https://files.example.com/mcp", true},
      {"https://10.0.0.1:8443/mcp", true},
      {"HTTPS://files.example.com/", true},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"ws://127.0.0.1/", false},
      {"files.example.com/mcp", false},
      {"/mcp", false},
      {"", false},
      {"https://", false},
      {"http://", false},
  };
  for (const auto& c : cases) {
    auto checked = check_url(c.url);
    EXPECT_EQ(checked.has_value(), c.allowed) << c.url;
    if (!checked) {
      EXPECT_EQ(checked.error().kind, Kind::NotAllowed) << c.url;
    }
  }
}

TEST(HttpAddressTest, RefusedAddressIsNeverConnectedTo) {
  // The double really listens and has a reply ready, so a request that slipped through would show
  // up in its log.
  ServiceDouble service;
  service.on("GET", "/x", Reply::text(200, "should not be read"));
  HttpClient client;
  // The IPv4-mapped form reaches the double's listener, but is not this
  // machine by the rule: nothing may go out.
  for (const std::string& url :
       {"http://[::ffff:127.0.0.1]:" + std::to_string(service.port()) + "/x",
        "ftp://127.0.0.1:" + std::to_string(service.port()) + "/x"}) {
    HttpRequest request{.method = "GET", .url = url, .headers = {}, .body = {}, .idle_limit = 5s};
    auto sent = client.send(request, 1024);
    // An ASSERT, because error() may be read only when the result holds no value.
    ASSERT_FALSE(sent.has_value()) << url;
    EXPECT_EQ(sent.error().kind, Kind::NotAllowed);
    Lines lines;
    auto streamed = client.stream(request, lines.on_head(), lines.on_line());
    ASSERT_FALSE(streamed.has_value());
    EXPECT_EQ(streamed.error().kind, Kind::NotAllowed);
  }
  // Checked once after the loop, so it covers send and stream for both addresses.
  EXPECT_TRUE(service.requests().empty());
}

TEST(HttpSendTest, SendsMethodHeadersAndBodyAndReadsTheWholeReply) {
  ServiceDouble service;
  service.on("POST", "/mcp", Reply::json(201, {{"ok", true}}).with_header("Mcp-Session-Id", "s-1"));
  HttpClient client;
  HttpRequest request{
      .method = "POST",
      .url = service.base_url() + "/mcp",
      .headers = {{"content-type", "application/json"}, {"authorization", "Bearer secret"}},
      .body = R"({"a":1})",
      .idle_limit = 10s};
  auto sent = client.send(request, 1 << 20);
  // The text after the assertion is evaluated only when it fails, so error() is not touched on a
  // good result.
  ASSERT_TRUE(sent.has_value()) << sent.error().message;
  EXPECT_EQ(sent->status, 201);
  // The double sent this name as Mcp-Session-Id, so the lookup must ignore case.
  EXPECT_EQ(sent->header("mcp-session-id"), "s-1");
  EXPECT_EQ(nlohmann::json::parse(sent->body), nlohmann::json({{"ok", true}}));
  auto got = service.wait_for_request(1);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->method, "POST");
  EXPECT_EQ(got->body, R"({"a":1})");
  EXPECT_EQ(got->header("authorization"), "Bearer secret");
  // With an Expect header a client may hold its body back until an interim reply arrives, so none
  // may be added to the caller's headers.
  EXPECT_EQ(got->header("expect"), std::nullopt);
}

TEST(HttpSendTest, BodyIsBounded) {
  ServiceDouble service;
  const std::string body(100'000, 'x');
  service.on("GET", "/plain", Reply::text(200, body));
  Reply chunked = Reply::text(200, body);
  chunked.chunked = true;
  service.on("GET", "/chunked", chunked);
  HttpClient client;
  struct Case {
    const char* path;
    std::size_t bound;
    bool whole;
  };
  // The bound is inclusive: 100000 bytes pass at 100000 and fail at 99999. A chunked reply does
  // not state its length up front, so there the bound has to be applied to the bytes as they
  // arrive. Too long a body is an error, not a shortened one.
  const Case cases[] = {
      {"/plain", body.size(), true},
      {"/plain", body.size() - 1, false},
      {"/chunked", body.size(), true},
      {"/chunked", 10, false},
  };
  for (const auto& c : cases) {
    auto sent = client.send(get(service, c.path), c.bound);
    EXPECT_EQ(sent.has_value(), c.whole) << c.path << " " << c.bound;
    if (sent) {
      EXPECT_EQ(sent->body, body);
    } else {
      EXPECT_EQ(sent.error().kind, Kind::TooLarge);
    }
  }
}

// One client keeps its connection: two requests in a row share it. A
// proxy in the environment is never used for this machine.
TEST(HttpSendTest, KeepsConnectionsAndSkipsTheProxyForThisMachine) {
  ServiceDouble service;
  service.on("GET", "/a", Reply::text(200, "a"));
  ::setenv("http_proxy", "http://127.0.0.1:9/", 1);
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:9/", 1);
  HttpClient client;
  auto first = client.send(get(service, "/a"), 16);
  auto second = client.send(get(service, "/a"), 16);
  ::unsetenv("http_proxy");
  ::unsetenv("HTTPS_PROXY");
  // Both variables are already unset here, because a failing ASSERT leaves the test at once and
  // would otherwise leak them into later tests.
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_TRUE(second.has_value()) << second.error().message;
  auto log = service.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].connection, log[1].connection);
}

TEST(HttpSendTest, NothingListeningIsATransportFailure) {
  std::string url;
  {
    // The double ends with this block, so the address is well formed and allowed but its port no
    // longer has a listener.
    ServiceDouble gone;
    url = gone.base_url() + "/x";
  }
  HttpClient client;
  auto sent = client.send(
      HttpRequest{.method = "GET", .url = url, .headers = {}, .body = {}, .idle_limit = 5s}, 16);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().kind, Kind::Transport);
}

TEST(HttpStreamTest, HeadComesBeforeAnyByteOfTheBody) {
  ServiceDouble service;
  service.on("GET", "/s",
             parts({BodyPart{.data = "one\n", .gate = "body", .delay = {}},
                    BodyPart{.data = "two\n", .gate = {}, .delay = {}}}));
  HttpClient client;
  Lines lines;
  // Starts as an error so that only a finished stream can make it a success. The worker writes it
  // and the test reads it after join, which is why it needs no lock.
  HttpResult<HttpHead> result = std::unexpected(HttpError{});
  // The stream returns only when the body has ended, and the body waits for a gate this thread
  // opens, so the call needs a thread of its own.
  std::thread worker(
      [&] { result = client.stream(get(service, "/s"), lines.on_head(), lines.on_line()); });
  // EXPECT and not ASSERT: returning early would destroy a thread that is still joinable, which
  // terminates the process.
  EXPECT_TRUE(eventually([&] { return lines.has_head(); }));
  EXPECT_EQ(lines.count(), 0u);
  service.open_gate("body");
  worker.join();
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->header("content-type"), "text/event-stream");
  EXPECT_EQ(lines.head->status, 200);
  EXPECT_EQ(lines.lines_at_head, 0u);
  EXPECT_EQ(lines.lines, (std::vector<std::string>{"one", "two"}));
}

TEST(HttpStreamTest, LineEndsAndBounds) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::size_t max_line;
    std::vector<std::string> lines;  // empty with `over`
    bool over;
  };
  const std::string long_line(64, 'y');
  // The mixed case reads as a LF, empty LF, b CR, empty CR, c CRLF, empty CRLF, then d with no
  // end. In the split case the LF that opens the second piece completes the CR before it and must
  // not yield an empty line. The bound counts the line without its end, so 64 characters plus LF
  // pass at 64 and 65 fail. The endless case has no line end in its 128 characters, so the client
  // must fail without waiting for one.
  const std::vector<Case> cases = {
      {"lf", {"a\nb\n"}, 64, {"a", "b"}, false},
      {"cr lf", {"a\r\nb\r\n"}, 64, {"a", "b"}, false},
      {"cr", {"a\rb\r"}, 64, {"a", "b"}, false},
      {"mixed, blank lines kept",
       {"a\n\nb\r\rc\r\n\r\nd"},
       64,
       {"a", "", "b", "", "c", "", "d"},
       false},
      {"cr lf split between pieces", {"a\r", "\nb\r", "\n"}, 64, {"a", "b"}, false},
      {"a line across pieces", {"da", "ta: 1", "\n"}, 64, {"data: 1"}, false},
      {"last line without an end", {"a\nlast"}, 64, {"a", "last"}, false},
      {"a line at its bound", {long_line + "\n"}, 64, {long_line}, false},
      {"a line over its bound", {"ok\n", long_line + "y\n"}, 64, {}, true},
      {"an endless line over its bound", {long_line, long_line}, 64, {}, true},
  };
  ServiceDouble service;
  HttpClient client;
  for (const auto& c : cases) {
    std::vector<BodyPart> body;
    for (const auto& p : c.pieces) body.push_back(BodyPart{.data = p, .gate = {}, .delay = {}});
    service.on("GET", "/lines", parts(body));
    Lines lines;
    auto result =
        client.stream(get(service, "/lines"), lines.on_head(), lines.on_line(), c.max_line);
    // The lines are not compared here, since those before the long one, such as "ok", may already
    // have been handed over.
    if (c.over) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().kind, Kind::TooLarge) << c.name;
    } else {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
      EXPECT_EQ(lines.lines, c.lines) << c.name;
    }
  }
}

TEST(HttpStreamTest, CallbackReturningFalseClosesTheConnection) {
  ServiceDouble service;
  Reply endless = parts({BodyPart{.data = "data: tick\n", .gate = {}, .delay = {}}});
  endless.endless = true;
  service.on("GET", "/endless", endless);
  service.on("GET", "/head", parts({BodyPart{.data = "x\n", .gate = "never", .delay = {}}}));
  HttpClient client;

  Lines lines;
  auto by_line = client.stream(get(service, "/endless"), lines.on_head(), lines.on_line(3));
  ASSERT_FALSE(by_line.has_value());
  EXPECT_EQ(by_line.error().kind, Kind::Stopped);
  EXPECT_EQ(lines.lines, (std::vector<std::string>(3, "data: tick")));
  // A stopped stream leaves the rest of the body unread, so its connection cannot be kept for
  // another request.
  EXPECT_TRUE(service.wait_for_client_close(1));

  // The body sits behind a gate that is never opened, so this returns early only if refusing the
  // head ends the request by itself.
  auto by_head = client.stream(
      get(service, "/head"), [](const HttpHead&) { return false; }, lines.on_line());
  ASSERT_FALSE(by_head.has_value());
  EXPECT_EQ(by_head.error().kind, Kind::Stopped);
  EXPECT_TRUE(service.wait_for_client_close(2));
}

// The bytes of a body as they came, line ends and all, in pieces; a piece
// callback that returns false closes the connection.
TEST(HttpStreamTest, BytesComeUncutAndStopWhenAsked) {
  ServiceDouble service;
  // The second piece is 3 MiB with its only line end at the very end, so nothing may depend on
  // finding lines or on a line bound.
  service.on("GET", "/bytes",
             parts({BodyPart{.data = "a\r\nb", .gate = {}, .delay = {}},
                    BodyPart{.data = std::string(3u << 20, 'x') + "\n", .gate = {}, .delay = {}}}));
  Reply endless = parts({BodyPart{.data = "tick", .gate = {}, .delay = {}}});
  endless.endless = true;
  service.on("GET", "/endless", endless);
  HttpClient client;

  std::string body;
  long status = 0;
  auto whole = client.stream_bytes(
      get(service, "/bytes"),
      [&](const HttpHead& head) {
        status = head.status;
        // Returns false if a byte came before the head, which would stop the stream and fail the
        // check on its result.
        return body.empty();
      },
      [&](std::string_view data) {
        body.append(data);
        return true;
      });
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "a\r\nb" + std::string(3u << 20, 'x') + "\n");

  std::size_t pieces = 0;
  // The head callback may be left empty; the piece callback alone then decides when to stop.
  auto stopped = client.stream_bytes(get(service, "/endless"), {},
                                     [&](std::string_view) { return ++pieces < 3; });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, Kind::Stopped);
  // The third call returns false, and a count of exactly 3 shows that no piece is delivered after
  // that.
  EXPECT_EQ(pieces, 3u);
  EXPECT_TRUE(service.wait_for_client_close(2));
}

// No byte for the idle limit ends the request, before the head and between
// two pieces of the body alike, and the double sees the client leave.
TEST(HttpStreamTest, IdleLimitEndsAHeldReply) {
  ServiceDouble service;
  // The gate is on the reply itself rather than on a piece, so not even the head goes out.
  service.on("GET", "/before-head", Reply{.body = "late", .gate = "never"});
  service.on("GET", "/mid-body",
             parts({BodyPart{.data = "first\n", .gate = {}, .delay = {}},
                    BodyPart{.data = "never\n", .gate = "never", .delay = {}}}));
  HttpClient client;

  auto held = client.send(get(service, "/before-head", 200ms), 1024);
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error().kind, Kind::Timeout);
  EXPECT_TRUE(service.wait_for_client_close(1));

  Lines lines;
  auto mid = client.stream(get(service, "/mid-body", 200ms), lines.on_head(), lines.on_line());
  ASSERT_FALSE(mid.has_value());
  EXPECT_EQ(mid.error().kind, Kind::Timeout);
  // A timeout does not take back what was already delivered: the caller has the first line and the
  // error.
  EXPECT_EQ(lines.lines, (std::vector<std::string>{"first"}));
  EXPECT_TRUE(service.wait_for_client_close(2));
}

TEST(HttpSendTest, HeaderWithALineBreakIsRefusedBeforeSending) {
  ServiceDouble service;
  service.on("GET", "/x", Reply::text(200, "x"));
  HttpClient client;
  auto request = get(service, "/x");
  // Sent as it stands, the value would end at the break and x-injected would become a header of
  // its own.
  request.headers = {{"authorization", "Bearer a\r\nx-injected: 1"}};
  auto sent = client.send(request, 16);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().kind, Kind::NotAllowed);
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace ostravane_platform
