/*
 * Drives the double's derived-token and /mcp routes over real HTTP, with one fresh connection for
 * each request. A token comes from a POST to /v1/token/derive or straight from the auth routes,
 * and then serves as the bearer of JSON-RPC posts. Clock, expiry mode, refusals, faults and reply
 * form are set on the route objects in the test itself, so a setting holds for the requests that
 * follow it. An initialize call yields the session id that later calls send back while the session
 * check is on.
 */
#include "ostravane_testing/mcp_routes.hpp"

#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "test_socket.hpp"

namespace ostravane_testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using json = nlohmann::json;

struct Sent {
  unsigned status;
  std::string session;  // the mcp-session-id header, or ""
  std::string body;
};

// A null `body` sends no payload, and an empty `bearer` or `session` leaves its header out
// altogether, which is how the tests ask without credentials. The Beast calls take no error code,
// so a broken connection throws and fails the test.
Sent send_to(std::uint16_t port, http::verb verb, const std::string& target, const json& body,
             const std::string& bearer, const std::string& session = {}) {
  asio::io_context io;
  auto sock = connect_to(io, port);
  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, "127.0.0.1");
  if (!bearer.empty()) req.set(http::field::authorization, "Bearer " + bearer);
  if (!session.empty()) req.set("mcp-session-id", session);
  if (!body.is_null()) req.body() = body.dump();
  req.prepare_payload();
  http::write(sock, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(sock, buf, res);
  return {res.result_int(), std::string(res["mcp-session-id"]), res.body()};
}

// Always writes an id, so a notification, which must have none, is built by hand where one is
// needed.
json rpc(int id, const std::string& method, json params = json::object()) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

// Members are built in the order declared and destroyed in reverse: the auth routes take the API
// routes, and the MCP routes take the auth routes, so the order must stay.
struct McpDouble {
  ServiceDouble service;
  ApiRoutes routes{service};
  AuthRoutes auth{service, routes};
  McpRoutes mcp{service, auth};

  Sent post(const json& body, const std::string& bearer, const std::string& session = {}) {
    return send_to(service.port(), http::verb::post, "/mcp", body, bearer, session);
  }
  Sent derive(const json& body) {
    return send_to(service.port(), http::verb::post, "/v1/token/derive", body,
                   ApiRoutes::kAccessToken);
  }
};

// The inner braces around a single string make one-element JSON arrays, while the outer pairs make
// an object.
const json kDeriveBody = {{"name", "Ask Ostravane (this Mac)"},
                          {"scopes", {"files:read"}},
                          {"space_ids", {sample::kSpace}},
                          {"expires_in_seconds", 3600}};

// Derived tokens: the fixed stamp by default, the double's clock plus the
// asked lifetime when switched, a refusal for the next derives, and each
// token's secret, spaces and revoked state.
TEST(AuthRoutesDeriveTest, ExpiryClockRefusalAndLookup) {
  McpDouble d;
  auto fixed = d.derive(kDeriveBody);
  ASSERT_EQ(fixed.status, 201u) << fixed.body;
  EXPECT_EQ(json::parse(fixed.body)["info"]["expires_at"], "2024-03-05T15:07:09Z");

  d.auth.real_expiry(true);
  const auto asked_at = d.auth.now();
  auto real = d.derive(kDeriveBody);
  ASSERT_EQ(real.status, 201u);
  const json made = json::parse(real.body);
  EXPECT_NE(made["info"]["expires_at"], "2024-03-05T15:07:09Z");
  const std::string secret = made["token"].get<std::string>();
  auto found = d.auth.derived_by_secret(secret);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->id, made["info"]["id"]);
  EXPECT_EQ(found->space_ids, std::vector<std::string>{sample::kSpace});
  ASSERT_TRUE(found->expires.has_value());
  // `asked_at` is read before the request goes out, so the expiry may fall later than that moment
  // plus 3600 s; two seconds are allowed for it.
  EXPECT_LE(*found->expires - (asked_at + std::chrono::seconds(3600)), std::chrono::seconds(2));
  // The clock moves only when the test moves it.
  d.auth.advance_clock(std::chrono::seconds(3590));
  EXPECT_TRUE(d.auth.token_valid(secret));
  // The advances add up: after 3590 s the token still has about 10 s left, and after 3610 s it is
  // past its 3600 s lifetime even with the allowance above.
  d.auth.advance_clock(std::chrono::seconds(20));
  EXPECT_FALSE(d.auth.token_valid(secret));

  // The refusal stays in force for both requests, until a status of 0 lifts it.
  d.auth.derive_refusal(403, "only an access token can derive tokens");
  for (int i = 0; i < 2; ++i) {
    auto refused = d.derive(kDeriveBody);
    EXPECT_EQ(refused.status, 403u);
    EXPECT_EQ(json::parse(refused.body)["error"]["message"],
              "only an access token can derive tokens");
  }
  d.auth.derive_refusal(0, "");
  EXPECT_EQ(d.derive(kDeriveBody).status, 201u);
  // Fixed, real and the one after the refusal: the two refused derives left no record.
  EXPECT_EQ(d.auth.derived().size(), 3u);

  const std::string id = made["info"]["id"].get<std::string>();
  EXPECT_EQ(send_to(d.service.port(), http::verb::delete_, "/v1/tokens/" + id, json(),
                    ApiRoutes::kAccessToken)
                .status,
            204u);
  // Revoking marks the record and keeps it, so the secret can still be looked up, and another
  // token's record is unchanged.
  EXPECT_TRUE(d.auth.derived_by_secret(secret)->revoked);
  EXPECT_FALSE(d.auth.derived_by_secret(AuthRoutes::derived_secret(1))->revoked);
}

TEST(McpRoutesTest, BearerMustBeALiveDerivedToken) {
  McpDouble d;
  // Set before the derives so that the 60 s lifetime counts on the double's clock; moving it 61 s
  // then expires that token while the live one remains good.
  d.auth.real_expiry(true);
  const auto live = d.auth.derive(std::nullopt);
  const auto revoked = d.auth.derive(std::nullopt);
  const auto expiring = d.auth.derive(std::nullopt, 60);
  send_to(d.service.port(), http::verb::delete_, "/v1/tokens/" + revoked.id, json(),
          ApiRoutes::kAccessToken);
  d.auth.advance_clock(std::chrono::seconds(61));
  struct Case {
    const char* name;
    std::string bearer;
    unsigned status;
  };
  const Case cases[] = {
      {"none", "", 401},
      {"the session's own token", ApiRoutes::kAccessToken, 401},
      {"unknown", "osv_agent_secret_99", 401},
      {"revoked", revoked.secret, 401},
      {"expired", expiring.secret, 401},
      {"live", live.secret, 200},
  };
  // Initialize needs no session id, so the status depends on the bearer alone.
  for (const auto& c : cases) {
    auto sent = d.post(rpc(1, "initialize"), c.bearer);
    EXPECT_EQ(sent.status, c.status) << c.name;
    if (c.status == 401) {
      EXPECT_EQ(json::parse(sent.body)["error"]["code"], "unauthorized") << c.name;
    }
  }
}

TEST(McpRoutesTest, SessionToolsAndCalls) {
  McpDouble d;
  // Limited to the second space, so that list_spaces below has something to leave out.
  const auto token = d.auth.derive(std::vector<std::string>{McpRoutes::kSecondSpace});
  auto init = d.post(rpc(1, "initialize"), token.secret);
  ASSERT_EQ(init.status, 200u);
  EXPECT_EQ(init.session, "mcp-session-1");
  const json result = json::parse(init.body);
  EXPECT_EQ(result["id"], 1);
  EXPECT_EQ(result["result"]["protocolVersion"], "2025-06-18");

  // A missing session id and an unknown one get the same 404, though the bearer is good.
  EXPECT_EQ(d.post(rpc(2, "tools/list"), token.secret).status, 404u);
  EXPECT_EQ(d.post(rpc(2, "tools/list"), token.secret, "mcp-session-7").status, 404u);
  auto note = d.post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}, token.secret,
                     init.session);
  EXPECT_EQ(note.status, 202u);
  EXPECT_TRUE(note.body.empty());
  auto listed = d.post(rpc(2, "tools/list"), token.secret, init.session);
  ASSERT_EQ(listed.status, 200u);
  EXPECT_EQ(json::parse(listed.body)["result"]["tools"].size(), 15u);

  // list_spaces names only the token's spaces.
  auto spaces =
      d.post(rpc(3, "tools/call", {{"name", "list_spaces"}, {"arguments", json::object()}}),
             token.secret, init.session);
  ASSERT_EQ(spaces.status, 200u);
  // The tool's result is JSON held as a string inside the JSON reply, hence the two parses.
  const json text =
      json::parse(json::parse(spaces.body)["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(text["spaces"], json::array({{{"id", McpRoutes::kSecondSpace}, {"name", "Archive"}}}));

  // From here on calls carry no session id and are still answered.
  d.mcp.check_session(false);
  EXPECT_EQ(d.post(rpc(4, "tools/list"), token.secret).status, 200u);

  // The event stream carries the reply last, after other ids.
  d.mcp.reply_form({.event_stream = true, .trailing_cr = true, .same_id_twice = true});
  auto streamed = d.post(rpc(5, "tools/list"), token.secret);
  ASSERT_EQ(streamed.status, 200u);
  // Takes the last event of the stream; the 6 below is the length of "data: ", and the parser
  // skips the line ends after the object.
  const auto last = streamed.body.rfind("data: ");
  ASSERT_NE(last, std::string::npos);
  const json reply = json::parse(streamed.body.substr(last + 6));
  EXPECT_EQ(reply["id"], 5);
  EXPECT_EQ(reply["result"]["tools"].size(), 15u);
  EXPECT_NE(streamed.body.find("\r\n"), std::string::npos);

  // The fault is tied to the method name, so tools/list still succeeds afterwards.
  d.mcp.fault("tools/call", {.status = 500});
  EXPECT_EQ(d.post(rpc(6, "tools/call", {{"name", "search"}}), token.secret).status, 500u);
  EXPECT_EQ(d.post(rpc(7, "tools/list"), token.secret).status, 200u);

  const auto calls = d.mcp.calls();
  // Every post counts, including the two 404s and the faulted call; index 3 is the notification,
  // the first call to carry the session id that initialize gave.
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_EQ(calls[0].body["method"], "initialize");
  EXPECT_EQ(calls[3].request.header("mcp-session-id"), "mcp-session-1");
}

}  // namespace
}  // namespace ostravane_testing
