// The double seen from a plain Beast client: routes, the request log and the
// WebSocket endpoint's hooks.

#include "ostravane_testing/service_double.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <memory>
#include <set>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "test_socket.hpp"

namespace ostravane_testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Opens a fresh connection for each call, sends one request, blocks until the whole response is
// read, and closes the socket on return. The Beast calls take no error_code, so a failed connect,
// write or read throws and fails the test. An empty bearer leaves the Authorization header out
// altogether.
http::response<http::string_body> roundtrip(asio::io_context& io, std::uint16_t port,
                                            http::verb verb, std::string target,
                                            std::string body = {}, std::string bearer = {}) {
  auto sock = connect_to(io, port);
  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, "127.0.0.1");
  if (!bearer.empty()) req.set(http::field::authorization, "Bearer " + bearer);
  req.set("X-Trace", "t1");
  req.body() = std::move(body);
  // Sets Content-Length from the body, so it has to follow the assignment above; an empty POST
  // still goes out with a length of 0.
  req.prepare_payload();
  http::write(sock, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(sock, buf, res);
  return res;
}

TEST(ServiceDouble, ScriptsRepliesAndLogsRequestsAsSent) {
  ServiceDouble service;
  // Replies are used in order, one per request: the three POSTs below get 201, 409 and 409.
  service.script("POST", "/v1/items",
                 {Reply::json(201, {{"id", 1}}), Reply::error(409, "exists", "already there")});
  // The three parts arrive as one chunked body, which the client's parser joins to "abcdef".
  service.on("GET", "/v1/stream", Reply{.parts = {{"ab"}, {"cd"}, {"ef"}}, .chunked = true});
  asio::io_context io;

  // The query carries an escape, dots and an ampersand, so decoding or tidying by the double would
  // show up in the logged target.
  auto first =
      roundtrip(io, service.port(), http::verb::post, "/v1/items?x=%2F..&y=1", "{\"a\":1}");
  auto second = roundtrip(io, service.port(), http::verb::post, "/v1/items");
  auto third = roundtrip(io, service.port(), http::verb::post, "/v1/items");
  EXPECT_EQ(first.result_int(), 201u);
  EXPECT_EQ(nlohmann::json::parse(first.body()), (nlohmann::json{{"id", 1}}));
  EXPECT_EQ(second.result_int(), 409u);
  EXPECT_EQ(nlohmann::json::parse(second.body())["error"]["code"], "exists");
  EXPECT_EQ(third.result_int(), 409u);  // the last reply repeats

  auto streamed = roundtrip(io, service.port(), http::verb::get, "/v1/stream");
  EXPECT_EQ(streamed.body(), "abcdef");
  EXPECT_TRUE(streamed.chunked());

  // No route fits this path. The dots must reach the log unresolved, as the check on log[4] shows.
  auto missing = roundtrip(io, service.port(), http::verb::get, "/v1/a/../b");
  EXPECT_EQ(missing.result_int(), 404u);
  EXPECT_EQ(nlohmann::json::parse(missing.body())["error"]["code"], "not_found");

  auto log = service.requests();
  // Three POSTs, the stream and the unrouted GET: a request that ends in 404 is logged like the
  // others.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/v1/items?x=%2F..&y=1");
  EXPECT_EQ(log[0].path, "/v1/items");
  EXPECT_EQ(log[0].query, "x=%2F..&y=1");
  EXPECT_EQ(log[0].body, "{\"a\":1}");
  // Sent as "X-Trace" and looked up in lower case, so the lookup ignores the case of header names.
  EXPECT_EQ(log[0].header("x-trace"), "t1");
  EXPECT_EQ(log[4].target, "/v1/a/../b");
  EXPECT_TRUE(service.wait_for_reply(5));
}

// A teammate signs in by their own address, and every commit names the
// user of the token it came with: a save over the teammate's head names
// them as the author it replaced.
TEST(ServiceDoubleRoutes, ATeammateSignsInAndCommitsNameTheUserOfTheirToken) {
  ServiceDouble service;
  ApiRoutes routes{service};
  AuthRoutes auth{service, routes};
  asio::io_context io;
  // Signs in with the fixed code and returns the parsed answer, whose "user" and "access_token"
  // are used below. The email alone decides which user comes back.
  const auto sign_in = [&](const std::string& email) {
    auto res = roundtrip(io, service.port(), http::verb::post, "/v1/auth/email/verify",
                         nlohmann::json{{"email", email},
                                        {"code", AuthRoutes::kCode},
                                        {"device_name", "desk"},
                                        {"platform", "linux"}}
                             .dump());
    // EXPECT rather than ASSERT, because ASSERT macros return void and cannot be used in a lambda
    // that returns a value.
    EXPECT_EQ(res.result_int(), 200u);
    return nlohmann::json::parse(res.body());
  };
  const auto teo = sign_in(ApiRoutes::kTeammateEmail);
  EXPECT_EQ(teo["user"], ApiRoutes::teammate());
  const auto ana = sign_in("ana@example.test");
  EXPECT_EQ(ana["user"], ApiRoutes::user());

  const std::string versions =
      "/v1/spaces/" + sample::kSpace + "/nodes/" + sample::kNode + "/versions";
  // Commits an empty manifest with the given token. The base is sample::kVersion on each call, so
  // only the first commit builds on the current head; later ones save over a head that has moved
  // on.
  const auto commit = [&](const nlohmann::json& pair) {
    auto res = roundtrip(
        io, service.port(), http::verb::post, versions,
        nlohmann::json{
            {"manifest", {{"algo", "b3"}, {"size", 0}, {"chunks", nlohmann::json::array()}}},
            {"base_version_id", sample::kVersion}}
            .dump(),
        pair["access_token"].get<std::string>());
    EXPECT_EQ(res.result_int(), 200u) << res.body();
    return nlohmann::json::parse(res.body());
  };
  const auto by_teo = commit(teo);
  EXPECT_EQ(by_teo["version"]["author"]["id"], sample::kTeammate);
  // The base was still the head, so nothing was replaced.
  EXPECT_TRUE(by_teo["superseded"].is_null());
  const auto by_ana = commit(ana);
  EXPECT_EQ(by_ana["version"]["author"]["id"], sample::kUser);
  // Ana's base is now one version behind: the head is Teo's commit, so the answer names his
  // version and him as its author.
  EXPECT_EQ(by_ana["superseded"]["author"]["id"], sample::kTeammate);
  EXPECT_EQ(by_ana["superseded"]["version_id"], by_teo["version"]["id"]);
  // The double's own session is the sample user's.
  EXPECT_EQ(commit({{"access_token", ApiRoutes::kAccessToken}})["version"]["author"]["id"],
            sample::kUser);
}

// Served from several threads, the double still shares its routes, gates,
// log and pushes over all its connections.
TEST(ServiceDouble, SeveralThreadsServeAsOne) {
  ServiceDouble service(0, 3);
  service.on("GET", "/v1/gated", Reply{.body = "late", .gate = "go"});
  auto big = std::make_shared<const std::string>(300'000, 'b');
  service.on("GET", "/v1/big", Reply{.shared_body = big});
  asio::io_context io;
  std::vector<tcp::socket> socks;
  // The requests are written without reading any response, which leaves three connections waiting
  // at the same gate at once.
  for (int i = 0; i < 3; ++i) {
    socks.push_back(connect_to(io, service.port()));
    http::request<http::empty_body> req{http::verb::get, "/v1/gated", 11};
    http::write(socks.back(), req);
  }
  // All three requests must have arrived before the gate opens; otherwise a late one would find it
  // open already and the test would not show one gate releasing several connections.
  ASSERT_TRUE(service.wait_for_request(3).has_value());
  service.open_gate("go");
  for (auto& sock : socks) {
    // One buffer per connection, kept across its reads, because a read may pull in bytes past the
    // end of one response that belong to the next.
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(sock, buf, res);
    EXPECT_EQ(res.body(), "late");
    // The large body, twice on the same connection.
    for (int i = 0; i < 2; ++i) {
      http::request<http::empty_body> req{http::verb::get, "/v1/big", 11};
      http::write(sock, req);
      http::response_parser<http::string_body> parser;
      // Allows 1,048,576 bytes, enough for the 300,000-byte body; a body over the limit would make
      // the read throw.
      parser.body_limit(1 << 20);
      http::read(sock, buf, parser);
      EXPECT_EQ(parser.get().body(), *big);
    }
  }
  // Nine requests were logged, three gated and six large, yet the set folds them into three
  // connection numbers. That shows each socket was kept open and that numbering starts at 1.
  std::set<std::size_t> connections;
  for (const auto& r : service.requests()) connections.insert(r.connection);
  EXPECT_EQ(connections, (std::set<std::size_t>{1, 2, 3}));

  std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> sockets;
  for (int i = 0; i < 3; ++i) {
    sockets.push_back(
        std::make_unique<websocket::stream<tcp::socket>>(connect_to(io, service.port())));
    sockets.back()->handshake("127.0.0.1", "/v1/ws");
  }
  // A finished client handshake only proves that the response arrived, so wait until the double
  // itself counts three open sockets before pushing to them.
  ASSERT_TRUE(service.wait_for_ws_open(3));
  service.ws_push("to all");
  for (auto& ws : sockets) {
    beast::flat_buffer buf;
    ws->read(buf);
    EXPECT_EQ(beast::buffers_to_string(buf.data()), "to all");
  }
}

TEST(ServiceDouble, NoticesAClientThatLeavesDuringADelay) {
  ServiceDouble service;
  // Nothing in this test opens the gate, so the reply stays held while the client leaves.
  service.on("GET", "/v1/slow", Reply{.body = "late", .gate = "never"});
  asio::io_context io;
  {
    auto sock = connect_to(io, service.port());
    http::request<http::empty_body> req{http::verb::get, "/v1/slow", 11};
    http::write(sock, req);
    // The request has to be in before the block ends and closes the socket, so that the close
    // falls within the held reply.
    ASSERT_TRUE(service.wait_for_request(1).has_value());
  }  // the client closes its socket
  EXPECT_TRUE(service.wait_for_client_close(1));
  EXPECT_FALSE(service.requests()[0].replied);
}

TEST(ServiceDouble, WebSocketRoundTripWithPushAndDrop) {
  ServiceDouble service;
  asio::io_context io;
  websocket::stream<tcp::socket> ws(connect_to(io, service.port()));
  // The decorator edits the upgrade request while the handshake builds it, so it must be set
  // first.
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.set(http::field::authorization, "Bearer tok"); }));
  ws.handshake("127.0.0.1", "/v1/ws");
  ASSERT_TRUE(service.wait_for_ws_open(1));
  auto upgrade = service.requests().at(0);
  EXPECT_EQ(upgrade.path, "/v1/ws");
  EXPECT_EQ(upgrade.header("Authorization"), "Bearer tok");

  beast::flat_buffer buf;
  ws.text(true);
  ws.write(asio::buffer(std::string(R"({"type":"subscribe","spaces":[]})")));
  ws.write(asio::buffer(std::string(R"({"type":"ping"})")));
  // The first frame back is the pong, so the subscribe sent before the ping drew no answer of its
  // own.
  ws.read(buf);
  EXPECT_EQ(nlohmann::json::parse(beast::buffers_to_string(buf.data())),
            (nlohmann::json{{"type", "pong"}}));
  // Reads append to the buffer. Without emptying it, the next parse would see the pong followed by
  // the journal message.
  buf.consume(buf.size());
  ASSERT_TRUE(service.wait_for_ws_frames(2));
  EXPECT_EQ(service.ws_frames()[0], R"({"type":"subscribe","spaces":[]})");

  service.ws_push(R"({"type":"journal","space_id":"spc_1","seq":7})");
  ws.read(buf);
  EXPECT_EQ(nlohmann::json::parse(beast::buffers_to_string(buf.data()))["seq"], 7);
  buf.consume(buf.size());

  // Silent: pings go unanswered, the next frame is the push after them.
  service.ws_silent(true);
  ws.write(asio::buffer(std::string(R"({"type":"ping"})")));
  // Waiting for the third frame proves the ping was received while silent and before the push.
  // Reading "after" next then shows that no pong was sent.
  ASSERT_TRUE(service.wait_for_ws_frames(3));
  service.ws_push("after");
  ws.read(buf);
  EXPECT_EQ(beast::buffers_to_string(buf.data()), "after");
  buf.consume(buf.size());

  service.ws_drop();
  beast::error_code ec;
  ws.read(buf, ec);
  EXPECT_TRUE(ec);  // the stream ended without a close frame
  // Beast reports error::closed only after a proper close frame, so any other error here means the
  // connection was cut.
  EXPECT_NE(ec, websocket::error::closed);
  // Waits for the count of open sockets to fall back to zero.
  EXPECT_TRUE(service.wait_for_ws_open(0));
}

TEST(ServiceDouble, WebSocketUpgradeCanBeRefused) {
  ServiceDouble service;
  service.ws_refuse(401);
  asio::io_context io;
  websocket::stream<tcp::socket> ws(connect_to(io, service.port()));
  // Receives the HTTP answer even when the upgrade is declined, which lets the test check the
  // status.
  websocket::response_type res;
  beast::error_code ec;
  ws.handshake(res, "127.0.0.1", "/v1/ws", ec);
  EXPECT_EQ(ec, websocket::error::upgrade_declined);
  EXPECT_EQ(res.result_int(), 401u);
  EXPECT_EQ(service.ws_accepted(), 0u);

  // Zero lifts the refusal, and a new connection then upgrades normally.
  service.ws_refuse(0);
  websocket::stream<tcp::socket> again(connect_to(io, service.port()));
  again.handshake("127.0.0.1", "/v1/ws");
  EXPECT_TRUE(service.wait_for_ws_accepted(1));
}

TEST(ServiceDouble, WebSocketScriptsCloseRefuseAndBinaryFrames) {
  ServiceDouble service;
  asio::io_context io;
  beast::flat_buffer buf;

  // Binary frames go out as binary.
  websocket::stream<tcp::socket> ws(connect_to(io, service.port()));
  ws.handshake("127.0.0.1", "/v1/ws");
  ASSERT_TRUE(service.wait_for_ws_open(1));
  // The payload looks like an ordinary text message, so only the frame type tells it apart;
  // got_text() reports the type of the message last read.
  service.ws_push_binary(R"({"type":"pong"})");
  service.ws_push("text");
  ws.read(buf);
  EXPECT_FALSE(ws.got_text());
  EXPECT_EQ(beast::buffers_to_string(buf.data()), R"({"type":"pong"})");
  buf.consume(buf.size());
  ws.read(buf);
  EXPECT_TRUE(ws.got_text());
  buf.consume(buf.size());

  // Closed right after the upgrade with a close frame.
  service.ws_close_after_upgrade(true);
  websocket::stream<tcp::socket> closing(connect_to(io, service.port()));
  // The handshake itself succeeds, since the close comes after the upgrade; the read below is what
  // reports it.
  closing.handshake("127.0.0.1", "/v1/ws");
  beast::error_code ec;
  closing.read(buf, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  // An upgrade that is closed at once still counts as accepted.
  EXPECT_TRUE(service.wait_for_ws_accepted(2));

  // Refused: the connection is reset before the upgrade is read.
  service.refuse_connections(true);
  // connect_to throws if the TCP connect fails, so the refusal is expected to surface in the
  // handshake.
  websocket::stream<tcp::socket> refused(connect_to(io, service.port()));
  refused.handshake("127.0.0.1", "/v1/ws", ec);
  EXPECT_TRUE(ec);
  EXPECT_TRUE(service.wait_for_refused(1));
  EXPECT_EQ(service.ws_accepted(), 2u);
  EXPECT_EQ(service.requests().size(), 2u);  // the two upgrades that were served
}

}  // namespace
}  // namespace ostravane_testing

namespace ostravane_testing {
namespace {

// A match returns the text of the holes from left to right, and nullopt means no match.
TEST(ServiceDoublePatterns, MatchOneSegmentPerHole) {
  using V = std::vector<std::string>;
  EXPECT_EQ(match_path("/v1/spaces/{}/nodes/{}", "/v1/spaces/s1/nodes/n2"), (V{"s1", "n2"}));
  // The hole's text comes back still escaped, so %2F does not count as a segment break.
  EXPECT_EQ(match_path("/v1/tokens/{}", "/v1/tokens/a%2Fb"), V{"a%2Fb"});
  // A pattern without holes that matches gives an empty vector, which is distinct from nullopt.
  EXPECT_EQ(match_path("/v1/spaces", "/v1/spaces"), V{});
  EXPECT_EQ(match_path("/v1/spaces/{}/nodes/{}", "/v1/spaces/s1/nodes/n2/versions"), std::nullopt);
  // An empty segment does not fill a hole.
  EXPECT_EQ(match_path("/v1/spaces/{}/nodes", "/v1/spaces//nodes"), std::nullopt);
  EXPECT_EQ(match_path("/v1/tokens/{}", "/v1/tokens/a/b"), std::nullopt);
}

TEST(ServiceDoublePatterns, ExactRoutesWinOverPatterns) {
  ServiceDouble service;
  // The handler matches against r.path, which excludes the query: "/v1/things/t1?x=1" has the path
  // "/v1/things/t1", so the hole yields "t1".
  service.on_pattern("GET", "/v1/things/{}", [](const LoggedRequest& r) {
    return Reply::text(200, "pattern " + match_path("/v1/things/{}", r.path)->at(0));
  });
  // This path fits the pattern too, and the pattern was registered first, so "exact" can only come
  // from exact routes taking precedence.
  service.on("GET", "/v1/things/special", Reply::text(200, "exact"));
  asio::io_context io;
  EXPECT_EQ(roundtrip(io, service.port(), http::verb::get, "/v1/things/t1?x=1").body(),
            "pattern t1");
  EXPECT_EQ(roundtrip(io, service.port(), http::verb::get, "/v1/things/special").body(), "exact");
  // Two segments cannot fill one hole, so no route applies.
  EXPECT_EQ(roundtrip(io, service.port(), http::verb::get, "/v1/things/a/b").result_int(), 404u);
}

}  // namespace
}  // namespace ostravane_testing
