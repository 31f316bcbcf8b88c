// The authorised request path against the service double: request shape,
// the mapping of replies onto errors, decoding, and what is refused before
// anything is sent.

#include <limits>

#include "ostravane_apiclient/nodes.hpp"
#include "ostravane_apiclient/spaces.hpp"
#include "ostravane_testing/hostile_peer.hpp"
#include "test_support.hpp"

namespace ostravane_apiclient::testing {
namespace {

using Kind = CoreError::Kind;

// Sends GET /v1/probe through `send` and returns the error, or nothing.
boost::asio::awaitable<Result<std::uint16_t>> probe(ApiClient client, std::string path) {
  // `client` and `path` are by-value parameters, so the coroutine frame owns both while the
  // request is in flight; a reference could dangle once the caller's temporaries are gone.
  auto r = co_await client.send(Method::Get, std::move(path));
  if (!r) co_return std::unexpected(r.error());
  co_return r->status();
}

// Each row registers /v1/probe again, and the newest registration is the one that answers, so the
// rows do not affect one another.
TEST_F(ApiTest, RepliesMapOntoErrorKinds) {
  const std::string envelope = R"({"error":{"code":"gone","message":"It went away"}})";
  // An empty message lets the code stand in for it: the 404 row with this body expects the text
  // "gone". A message that is missing altogether does not, as the 400 row with only a code expects
  // empty text.
  const std::string code_only = R"({"error":{"code":"gone","message":""}})";
  const std::string html = "<html><body><h1>502 Bad Gateway</h1></body></html>";
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string content_type;
    std::optional<Kind> kind;  // none: success
    std::string text;          // the message (for server errors: the message)
    std::string code;          // server errors only
  };
  // The status alone picks the kind; 418 and 429 have none of their own and fall to Server beside
  // the 5xx rows. The text comes only from a body that is wholly an envelope: a newline after it
  // is fine (418), " trailing" after it voids it (409), and an "error" that is a string instead of
  // an object yields nothing (429).
  const std::vector<Case> cases = {
      {200, "{}", "application/json", std::nullopt, "", ""},
      {204, "", "text/plain", std::nullopt, "", ""},
      {299, "", "text/plain", std::nullopt, "", ""},
      {400, envelope, "application/json", Kind::InvalidRequest, "It went away", ""},
      {422, envelope, "application/json", Kind::InvalidRequest, "It went away", ""},
      {403, envelope, "application/json", Kind::PermissionDenied, "It went away", ""},
      {404, code_only, "application/json", Kind::NotFound, "gone", ""},
      {404, html, "text/html", Kind::NotFound, "", ""},
      {409, "somebody else got there first", "text/plain", Kind::Conflict, "", ""},
      {412, envelope, "application/json", Kind::PreconditionFailed, "It went away", ""},
      {500, html, "text/html", Kind::Server, "", ""},
      {502, "", "text/plain", Kind::Server, "", ""},
      {503, envelope, "application/json", Kind::Server, "It went away", "gone"},
      {429, R"({"error":"slow down"})", "application/json", Kind::Server, "", ""},
      {400, R"({"error":{"code":"x"}})", "application/json", Kind::InvalidRequest, "", ""},
      {409, envelope + " trailing", "application/json", Kind::Conflict, "", ""},
      {418, envelope + "\n", "application/json", Kind::Server, "It went away", "gone"},
  };
  // (401 is refreshed and resent on this path: see the refresh tests.)
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    service.on("GET", "/v1/probe", Reply::text(c.status, c.body, c.content_type));
    auto got = run(probe(client, "/v1/probe"));
    if (!c.kind) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, c.status);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), *c.kind) << got.error();
    EXPECT_EQ(got.error().message(), c.text);
    // Status and code are compared for server errors only. That is why the 403 row leaves its code
    // column blank although its envelope says "gone".
    if (*c.kind == Kind::Server) {
      EXPECT_EQ(got.error().status(), c.status);
      EXPECT_EQ(got.error().code(), c.code);
    }
  }
  EXPECT_EQ(api.refresh_calls(), 0u);
}

TEST_F(ApiTest, CheckMapsA401WithoutRefreshing) {
  // The lower steps never touch the session.
  service.on("GET", "/v1/probe", Reply::error(401, "expired", "Token expired"));
  // The client comes in as a parameter because a lambda coroutine keeps its captures in the
  // closure object, not in its frame, while parameters are copied into the frame.
  auto got = run([](ApiClient c) -> boost::asio::awaitable<Result<Response>> {
    // The last argument is the bearer token, left empty here, so the 401 comes back through
    // execute() and check() with no session involved.
    auto r = co_await c.execute(Method::Get, "/v1/probe", nullptr, std::nullopt, std::nullopt);
    if (!r) co_return std::unexpected(r.error());
    auto checked = co_await ApiClient::check(std::move(*r));
    co_return checked;
  }(client));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), CoreError::unauthorized("Token expired"));
  EXPECT_EQ(got.error().to_string(), "unauthorized: Token expired");
  EXPECT_EQ(api.refresh_calls(), 0u);
  EXPECT_EQ(store->saves(), 1u);  // the fixture's own
}

TEST_F(ApiTest, RequestsCarryTokenBodyAndIfMatchAsSpecified) {
  service.on("POST", "/v1/probe", Reply::json(200, {{"ok", true}}));
  service.on("GET", "/v1/probe", Reply::json(200, {{"ok", true}}));
  nlohmann::json body = nlohmann::json::object();
  // The keys go in unsorted, but nlohmann::json keeps object keys in a sorted map, so the body
  // asserted below starts with choose_space and ends with platform.
  body["platform"] = "macos";
  body["device_name"] = "Ana's Mac";
  body["choose_space"] = true;

  auto posted = run([](ApiClient c, nlohmann::json b) -> boost::asio::awaitable<Result<Response>> {
    // 42 is the revision for If-Match; it leaves as the bare digits "42", without the quotes an
    // entity tag would have.
    auto r = co_await c.send(Method::Post, "/v1/probe", std::move(b), 42);
    co_return r;
  }(client, body));
  ASSERT_TRUE(posted.has_value()) << posted.error();
  auto plain = run(probe(client, "/v1/probe"));
  ASSERT_TRUE(plain.has_value()) << plain.error();

  auto reqs = log();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/probe");
  EXPECT_EQ(reqs[0].body, R"({"choose_space":true,"device_name":"Ana's Mac","platform":"macos"})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("If-Match"), "42");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer access-0");
  EXPECT_EQ(reqs[0].header("Accept"), "*/*");
  EXPECT_EQ(reqs[0].header("User-Agent"), std::nullopt);

  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_EQ(reqs[1].header("Content-Type"), std::nullopt);
  EXPECT_EQ(reqs[1].header("If-Match"), std::nullopt);
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer access-0");
}

TEST_F(ApiTest, TrailingSlashesOfTheBaseUrlAreDropped) {
  service.on("GET", "/v1/spaces", Reply::json(200, {{"items", nlohmann::json::array()}}));
  // With zero, one and three slashes the client must end up at the same base. Were a slash left
  // over, joining it with "/v1/spaces" would log the target as "//v1/spaces".
  for (std::string base :
       {service.base_url(), service.base_url() + "/", service.base_url() + "///"}) {
    auto c = make_client(base);
    EXPECT_EQ(c.base_url(), service.base_url());
    auto got = run(probe(c, "/v1/spaces"));
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(log().back().target, "/v1/spaces");
  }
  // A base of nothing but slashes shrinks to the empty string, so the stripping has to stop when
  // no characters are left.
  EXPECT_EQ(make_client("///").base_url(), "");
}

TEST_F(ApiTest, NothingIsSentWithoutASession) {
  store->save(std::nullopt);
  service.on("GET", "/v1/probe", Reply::json(200, {}));
  auto got = run(probe(client, "/v1/probe"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), Kind::NotSignedIn);
  EXPECT_EQ(got.error().to_string(), "not signed in");
  EXPECT_EQ(sent(), 0u);
}

// A token that would split the Authorization header into more headers (or
// end the request head early) never reaches the wire, whichever path would
// have sent it.
TEST_F(ApiTest, TokensWithControlCharactersAreRefusedBeforeSending) {
  service.on("GET", "/v1/probe", Reply::json(200, {}));
  // One bad character is enough, at the end or in the middle, and DEL and tab count as well. The
  // NUL case needs its explicit length of 3; built from the plain literal the string would stop at
  // "a", an acceptable token.
  const std::vector<std::string> bad = {"access-0\r\nX-Injected: yes", "access-0\n", "a\rb",
                                        std::string("a\0b", 3),        "a\x7f",      "a\tb"};
  for (const auto& token : bad) {
    SCOPED_TRACE(::testing::PrintToString(token));
    auto stored = session(kNow + 3600);
    stored.access_token = token;
    store->save(stored);
    auto got = run(probe(client, "/v1/probe"));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), Kind::Unauthorized);
    EXPECT_EQ(got.error().to_string().find(token), std::string::npos);

    auto direct = run([](ApiClient c, std::string t) -> boost::asio::awaitable<Result<Response>> {
      auto r = co_await c.execute(Method::Get, "/v1/probe", nullptr, std::nullopt, std::move(t));
      co_return r;
    }(client, token));
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error().kind(), Kind::Unauthorized);
  }
  EXPECT_EQ(sent(), 0u);
  EXPECT_TRUE(check_bearer("eyJhbGciOi.J9-_~+/=").has_value());
}

TEST_F(ApiTest, TransportFailuresAreNetworkErrorsWithoutQueries) {
  Reply dropped;
  dropped.drop = Reply::Drop::BeforeHead;
  service.on("GET", "/v1/probe", dropped);
  auto got = run(probe(client, "/v1/probe?ticket=very-secret&cursor=abc"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), Kind::Network);
  // The text may name the host, which helps to place the failure, but not the query, where tickets
  // travel, nor the bearer token.
  const auto text = got.error().to_string();
  EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
  EXPECT_EQ(text.find("very-secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("access-0"), std::string::npos) << text;
}

TEST_F(ApiTest, AnswersThatDoNotDecodeAreNetworkErrors) {
  struct Case {
    Reply reply;
    bool ok;
  };
  const auto node = api.node(sample::kNode);
  // JSON whitespace after the document is accepted, other bytes after it are not. A success status
  // does not help an empty body, HTML, an object with fields missing or a value of the wrong type,
  // such as the array in the 201 row.
  const std::vector<Case> cases = {
      {Reply::json(200, node), true},
      {Reply::text(200, node.dump() + " \t\r\n", "application/json"), true},
      {Reply::text(200, node.dump() + " x", "application/json"), false},
      {Reply::text(200, "", "application/json"), false},
      {Reply{.status = 204}, false},
      {Reply::text(200, "<html></html>", "text/html"), false},
      {Reply::json(200, {{"id", sample::kNode}}), false},
      {Reply::json(201, nlohmann::json::array()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    service.on("GET", "/v1/decoded", c.reply);
    auto got = run([](ApiClient cl) -> boost::asio::awaitable<Result<model::NodeInfo>> {
      auto r = co_await cl.send_json<model::NodeInfo>(Method::Get, "/v1/decoded");
      co_return r;
    }(client));
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->id.str(), sample::kNode);
    } else {
      ASSERT_FALSE(got.has_value());
      // The error is the same for each failing row, so callers cannot tell a missing field from a
      // body that is no JSON.
      EXPECT_EQ(got.error(), CoreError::network("error decoding response body"));
    }
  }
}

// A success body that never ends fails its request with the network kind
// at the client's cap; the refresh answer has a far lower cap of its own,
// whatever the client's, and a refresh that hits it keeps the session.
TEST_F(ApiTest, AnEndlessAnswerEndsAtItsCap) {
  ostravane_testing::HostilePeer peer;
  // The peer repeats 16 KiB blocks of spaces, which JSON allows as padding, so 64 of them fill the
  // 1 MiB cap below and 4 fill the refresh cap of 65536 bytes.
  peer.endless_body(std::string(16 * 1024, ' '));
  ApiClientOptions options;
  options.clock = [this] { return wall.load(); };
  options.http.max_body = 1 << 20;
  ApiClient capped(rt, peer.base_url(), store, options);
  auto listed = run(spaces(capped));
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().kind(), Kind::Network);
  EXPECT_NE(listed.error().message().find("longer than 1048576 bytes"), std::string::npos)
      << listed.error();

  // Compared again after the refresh fails: a capped answer says nothing about whether the refresh
  // token is still good, so the session must stay as it was.
  const auto before = store->peek();
  auto refreshed = run(make_client(peer.base_url()).refresh(ApiRoutes::kAccessToken));
  ASSERT_FALSE(refreshed.has_value());
  EXPECT_EQ(refreshed.error().kind(), Kind::Network);
  EXPECT_NE(refreshed.error().message().find("longer than 65536 bytes"), std::string::npos)
      << refreshed.error();
  EXPECT_EQ(store->peek(), before);
  EXPECT_TRUE(peer.wait_for_closed(2));
}

TEST_F(ApiTest, SendUnitLeavesTheBodyUnread) {
  service.on("DELETE", "/v1/probe", Reply{.status = 204});
  // The 202 body is not JSON, so the call would fail if send_unit() tried to decode it. The status
  // alone decides.
  service.on("POST", "/v1/probe", Reply::text(202, "not json at all"));
  for (auto method : {Method::Delete, Method::Post}) {
    auto got = run([](ApiClient c, Method m) -> boost::asio::awaitable<Result<void>> {
      auto r = co_await c.send_unit(m, "/v1/probe");
      co_return r;
    }(client, method));
    EXPECT_TRUE(got.has_value()) << got.error();
  }
}

TEST_F(ApiTest, ARequestOutlivesTheClientObjectItCameFrom) {
  service.on("GET", "/v1/probe", Reply::json(200, {{"ok", true}}).with_header("X", "1"));
  auto space = id::SpaceId::from_str(sample::kSpace).value();
  auto node = id::NodeId::from_str(sample::kNode).value();
  ostravane_runtime::Task<Result<model::NodeInfo>> task;
  ostravane_runtime::Task<Result<Response>> raw;
  {
    auto copy = make_client(service.base_url());
    // The qualified name is needed because the local variable `node` hides the function.
    task = rt.spawn(ostravane_apiclient::node(copy, space, node));
    // If send() relied on its `this` pointer later on, that pointer would dangle: `copy` is
    // destroyed at the end of this block, before either wait, while the request may still be
    // running.
    raw = rt.spawn(copy.send(Method::Get, "/v1/probe"));
  }
  auto got = task.wait();
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->id, node);
  auto r = raw.wait();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->header("X"), "1");
}

TEST(UrlEncode, FormEncodesEveryByteButTheUnreservedOnes) {
  struct Case {
    std::string in, form, segment;
  };
  // Form style turns a space into "+", so a real plus must become "%2B": "a b+c" gives "a+b%2Bc".
  // In a path "+" has no such meaning, so the space is "%20" there. Encoding goes byte by byte:
  // "é" is two bytes in UTF-8 and gives "%C3%A9".
  const std::vector<Case> cases = {
      {"", "", ""},
      {"abcXYZ019", "abcXYZ019", "abcXYZ019"},
      {"*-._", "*-._", "*-._"},
      {"a b", "a+b", "a%20b"},
      {"a b+c", "a+b%2Bc", "a%20b%2Bc"},
      {"~", "%7E", "%7E"},
      {"é", "%C3%A9", "%C3%A9"},
      {"a/b", "a%2Fb", "a%2Fb"},
      {"?&=#%", "%3F%26%3D%23%25", "%3F%26%3D%23%25"},
      {"\r\n", "%0D%0A", "%0D%0A"},
      {std::string("\0\xff", 2), "%00%FF", "%00%FF"},
      // A dot segment stays a name; dots beside other text stay as they are.
      {".", ".", "%2E"},
      {"..", "..", "%2E%2E"},
      {"...", "...", "..."},
      {".a", ".a", ".a"},
      {"../x", "..%2Fx", "..%2Fx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(urlencode(c.in), c.form) << c.in;
    EXPECT_EQ(urlencode_path_segment(c.in), c.segment) << c.in;
  }
}

TEST(Clock, NowReadsWholeSecondsSinceTheEpoch) {
  auto before = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // `before` has to be read first to serve as a lower bound. The second may tick over between the
  // two readings, so `n` may be one higher but no more.
  auto n = now();
  EXPECT_GE(n, before);
  EXPECT_LE(n, before + 1);
}

}  // namespace
}  // namespace ostravane_apiclient::testing
