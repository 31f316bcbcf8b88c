// Session tokens: refresh ahead of expiry and after a 401, one refresh at a
// time, and what each refresh outcome does to the stored session.

#include <limits>

#include "ostravane_apiclient/auth.hpp"
#include "ostravane_apiclient/nodes.hpp"
#include "test_support.hpp"

namespace ostravane_apiclient::testing {
namespace {

using Kind = CoreError::Kind;
using RefreshAnswer = ApiRoutes::RefreshAnswer;

// The ordinary signed-in request that most tests send. The client is taken by value so that the
// coroutine frame owns its copy while a spawned task runs on.
boost::asio::awaitable<Result<model::NodeInfo>> get_node(ApiClient client) {
  auto space = id::SpaceId::from_str(sample::kSpace).value();
  auto node_id = id::NodeId::from_str(sample::kNode).value();
  auto r = co_await node(std::move(client), std::move(space), std::move(node_id));
  co_return r;
}

// Returns copies in the order of the log, so a result stays valid while further requests are
// logged.
std::vector<LoggedRequest> matching(const std::vector<LoggedRequest>& log,
                                    const std::string& method, const std::string& path) {
  std::vector<LoggedRequest> out;
  for (const auto& r : log) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

const std::string kNodePath = "/v1/spaces/" + sample::kSpace + "/nodes/" + sample::kNode;

// Both requests find a token with 30 s left, which is inside the sixty-second window. Only one may
// refresh; the other has to wait and then use the pair that the first one stored.
TEST_F(ApiTest, TwoRequestsMeetingAnExpiringTokenShareOneRefresh) {
  store->save(session(kNow + 30));
  api.script_refresh({RefreshAnswer::pair().behind_gate("refresh")});
  auto a = rt.spawn(get_node(client));
  // The first request is refreshing and holds the lock...
  ASSERT_TRUE(service.wait_for_request(1));
  EXPECT_EQ(log()[0].path, "/v1/auth/refresh");
  // ...and the second has read the same expiring token (loads: the first
  // request's, its refresh's, and the second request's).
  auto b = rt.spawn(get_node(client));
  // The gate must stay shut until the second request has read the old token. Opened earlier, that
  // request could find access-1 at once, and the test would pass without the two ever competing.
  ASSERT_TRUE(store->wait_for_loads(3));
  service.open_gate("refresh");
  auto ra = a.wait();
  auto rb = b.wait();
  ASSERT_TRUE(ra.has_value()) << ra.error();
  ASSERT_TRUE(rb.has_value()) << rb.error();

  EXPECT_EQ(api.refresh_calls(), 1u);
  auto gets = matching(log(), "GET", kNodePath);
  ASSERT_EQ(gets.size(), 2u);
  // The first request carries the new token too, since its refresh ran before it was sent.
  for (const auto& g : gets) EXPECT_EQ(g.header("Authorization"), "Bearer access-1");
  auto refresh = matching(log(), "POST", "/v1/auth/refresh").at(0);
  EXPECT_EQ(refresh.body, R"({"refresh_token":"refresh-0"})");
  EXPECT_EQ(refresh.header("Content-Type"), "application/json");
  // The refresh token in the body is the only credential a refresh carries.
  EXPECT_EQ(refresh.header("Authorization"), std::nullopt);
  EXPECT_EQ(refresh.header("If-Match"), std::nullopt);

  auto stored = store->peek();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, "access-1");
  EXPECT_EQ(stored->refresh_token, "refresh-1");
  // The service gives a lifetime in seconds; the store keeps the moment of expiry, counted from
  // the wall clock.
  EXPECT_EQ(stored->access_expires_at, kNow + 3600);
  EXPECT_EQ(stored->user, sample_user());
  EXPECT_EQ(stored->device_id.str(), sample::kDevice);
}

// The limit is inclusive: 61 s left sends no refresh, 60 s left does. The rows near the smallest
// integer would wrap round to a distant future if sixty were simply subtracted from the expiry.
// With the clock read as 0, an expiry of 60 is exactly on the limit, while kNow - 10 lies far
// ahead.
TEST_F(ApiTest, RefreshIsDueFromSixtySecondsBeforeExpiry) {
  struct Case {
    std::int64_t expires_at;
    std::int64_t wall;
    bool refreshed;
  };
  const std::vector<Case> cases = {
      {kNow + 61, kNow, false},
      {kNow + 60, kNow, true},
      {kNow - 10, kNow, true},
      {std::numeric_limits<std::int64_t>::min(), kNow, true},
      {std::numeric_limits<std::int64_t>::min() + 59, kNow, true},
      {std::numeric_limits<std::int64_t>::max(), kNow, false},
      // A clock before 1970 reads 0: nothing is refreshed ahead of time.
      {kNow - 10, -5'000, false},
      {60, -5'000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.expires_at) + " at " + std::to_string(c.wall));
    wall = c.wall;
    // The count runs on across the cases, so each one looks at the difference.
    auto before = api.refresh_calls();
    auto s = session(c.expires_at);
    // Each case starts from the double's current refresh token.
    if (auto cur = store->peek()) {
      s.access_token = cur->access_token;
      s.refresh_token = cur->refresh_token;
    }
    store->save(s);
    auto got = run(get_node(client));
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(api.refresh_calls() - before, c.refreshed ? 1u : 0u);
  }
}

// By the clock this token needs no refresh, so only the refusal can set one off.
TEST_F(ApiTest, A401IsTrustedOverTheClockAndResentOnce) {
  api.refuse(ApiRoutes::kAccessToken);  // an hour left, but revoked
  auto got = run(get_node(client));
  ASSERT_TRUE(got.has_value()) << got.error();
  auto reqs = log();
  // The refused request, the refresh, and the request sent again.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer access-0");
  EXPECT_EQ(reqs[1].path, "/v1/auth/refresh");
  EXPECT_EQ(reqs[2].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(reqs[2].target, reqs[0].target);
}

// The route answers 401 whatever the token, so a client that refreshed on every refusal would
// never finish. Two sends and one refresh show that it stops after the second refusal and returns
// that answer's error.
TEST_F(ApiTest, A401AfterARefreshIsFinal) {
  service.on("PATCH", "/v1/probe", Reply::error(401, "revoked", "Device revoked"));
  // The client is a parameter and not a capture: parameters are moved into the coroutine frame,
  // while captures stay in the lambda object.
  auto got = run([](ApiClient c) -> boost::asio::awaitable<Result<Response>> {
    nlohmann::json body = {{"name", "b"}};
    // The last argument is the version that goes out as If-Match.
    auto r = co_await c.send(Method::Patch, "/v1/probe", std::move(body), 5);
    co_return r;
  }(client));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), CoreError::unauthorized("Device revoked"));
  auto patches = matching(log(), "PATCH", "/v1/probe");
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(api.refresh_calls(), 1u);
  // The resend is the same request with the new token.
  EXPECT_EQ(patches[1].body, patches[0].body);
  EXPECT_EQ(patches[1].header("If-Match"), "5");
  EXPECT_EQ(patches[1].header("Authorization"), "Bearer access-1");
}

// With 10 s left the refresh comes before the request. Its 401 empties the store, and the caller
// gets "not signed in" instead of the refresh's own error.
TEST_F(ApiTest, ARefreshRefusedWith401EndsTheSession) {
  store->save(session(kNow + 10));
  api.script_refresh({RefreshAnswer::refused(401)});
  auto got = run(get_node(client));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), CoreError::not_signed_in());
  EXPECT_EQ(client.tokens(), std::nullopt);
  EXPECT_EQ(client.current_user(), std::nullopt);
  EXPECT_EQ(client.device_id(), std::nullopt);

  // With no session the next request fails locally, without reaching the service.
  auto before = sent();
  auto again = run(get_node(client));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(), "not signed in");
  EXPECT_EQ(sent(), before);
  EXPECT_EQ(api.refresh_calls(), 1u);
}

// Unlike a 401, these answers don't show that the refresh token is dead. The caller gets the error
// that fits the answer, and the stored session must stay as it was so that a later request can try
// again.
TEST_F(ApiTest, OtherRefreshFailuresKeepTheSession) {
  struct Case {
    RefreshAnswer answer;
    CoreError error;
  };
  const std::vector<Case> cases = {
      {RefreshAnswer::refused(503), CoreError::server(503, "refresh_failed", "refresh refused")},
      {RefreshAnswer::refused(403), CoreError::permission_denied("refresh refused")},
      {RefreshAnswer::bad_body(), CoreError::network("error decoding response body")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.to_string());
    // The current session (its refresh token is the double's), about to expire.
    auto expiring = *store->peek();
    expiring.access_expires_at = kNow + 5;
    store->save(expiring);
    api.script_refresh({c.answer});
    auto before = api.refresh_calls();
    auto got = run(get_node(client));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
    // Compares the whole session, so neither token nor the expiry may have changed.
    EXPECT_EQ(store->peek(), expiring);
    // The next request tries again.
    api.script_refresh({RefreshAnswer::pair()});
    auto next = run(get_node(client));
    ASSERT_TRUE(next.has_value()) << next.error();
    // One refresh that failed and one that worked.
    EXPECT_EQ(api.refresh_calls() - before, 2u);
    EXPECT_NE(store->peek()->access_token, expiring.access_token);
  }
}

// Covers a refresh that gets no answer in time, then one whose connection is dropped before the
// response begins.
TEST_F(ApiTest, ATransportFailureOrTimeoutOfTheRefreshKeepsTheSession) {
  const auto expiring = session(kNow + 5);
  store->save(expiring);
  api.script_refresh({RefreshAnswer::pair().behind_gate("never")});
  auto task = rt.spawn(get_node(client));
  ASSERT_TRUE(service.wait_for_request(1));
  // The timeout must be waiting on the fake clock before the clock moves. Advanced too early, the
  // clock would not reach a deadline set afterwards, and the wait below would hang.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(121s);  // past the 120 s limit of a request
  auto got = task.wait();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), Kind::Network) << got.error();
  EXPECT_EQ(store->peek(), expiring);
  EXPECT_EQ(sent(), 1u);  // the request itself never went out

  Reply dropped;
  dropped.drop = Reply::Drop::BeforeHead;
  // The stored session is still about to expire, so the next request tries to refresh again and
  // meets this answer.
  service.on("POST", "/v1/auth/refresh", dropped);
  auto again = run(get_node(client));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), Kind::Network);
  EXPECT_EQ(store->peek(), expiring);
}

// The refresh and sign-in bodies hold what only the service may see: a
// redirect to another origin fails them there and then, and the other
// origin hears nothing; within the origin the body follows as before.
TEST_F(ApiTest, CredentialBodiesNeverFollowARedirectToAnotherOrigin) {
  // A second service on its own address, which makes it another origin.
  ServiceDouble elsewhere;
  // The prefix leads this client's requests to the redirecting routes below, while it shares the
  // store with the other clients.
  auto moved = make_client(service.base_url() + "/moved");
  const auto before = store->peek();
  // These two statuses repeat the method and the body at the new location, so following them would
  // hand over the credentials.
  for (unsigned status : {307u, 308u}) {
    SCOPED_TRACE(status);
    for (const std::string path : {"/v1/auth/refresh", "/v1/auth/desktop/start"}) {
      service.on("POST", "/moved" + path, Reply::redirect(status, elsewhere.base_url() + path));
    }
    auto refreshed = run(moved.refresh(ApiRoutes::kAccessToken));
    ASSERT_FALSE(refreshed.has_value());
    EXPECT_EQ(refreshed.error().kind(), Kind::Network);
    EXPECT_NE(refreshed.error().message().find("another origin"), std::string::npos)
        << refreshed.error();
    auto started = run(desktop_start(moved, "Mac", "macos", false));
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().kind(), Kind::Network);
  }
  EXPECT_TRUE(elsewhere.requests().empty());
  // The refusal comes before any tokens are exchanged, so the session is untouched as well.
  EXPECT_EQ(api.refresh_calls(), 0u);
  EXPECT_EQ(store->peek(), before);

  // A location without a host stays within the origin, so this one is followed, body included.
  service.on("POST", "/moved/v1/auth/refresh", Reply::redirect(307, "/v1/auth/refresh"));
  auto refreshed = run(moved.refresh(ApiRoutes::kAccessToken));
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error();
  EXPECT_EQ(*refreshed, "access-1");
  EXPECT_EQ(log().back().body, R"({"refresh_token":"refresh-0"})");
}

// The access token still has 5 s left, but it is inside the window and can't be renewed. The call
// fails before anything is sent, and the session is not cleared.
TEST_F(ApiTest, NoRefreshTokenMeansNoRefreshRequest) {
  auto s = session(kNow + 5);
  s.refresh_token.clear();
  store->save(s);
  auto got = run(get_node(client));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(),
            CoreError::unauthorized("the access token was refused (expired or revoked)"));
  EXPECT_EQ(sent(), 0u);
  EXPECT_EQ(store->peek(), s);
}

// refresh() is given the token the caller holds and compares it with the stored one. If they
// differ, someone has already refreshed, and the stored token is returned without a request.
TEST_F(ApiTest, ATokenAlreadyReplacedByAnotherProcessIsTakenAsIs) {
  // The store is shared: another process refreshed while this one held the
  // refused token.
  auto theirs = session(kNow + 3600);
  theirs.access_token = "access-from-elsewhere";
  store->save(theirs);
  api.accept("access-from-elsewhere");
  auto token = run(client.refresh(ApiRoutes::kAccessToken));
  ASSERT_TRUE(token.has_value()) << token.error();
  EXPECT_EQ(*token, "access-from-elsewhere");
  EXPECT_EQ(sent(), 0u);

  // A replacement that is itself about to expire is refreshed again.
  theirs.access_expires_at = kNow + 60;
  // The refresh token has to be the one the double accepts, because this time a refresh is really
  // sent.
  theirs.refresh_token = ApiRoutes::kRefreshToken;
  store->save(theirs);
  token = run(client.refresh(ApiRoutes::kAccessToken));
  ASSERT_TRUE(token.has_value()) << token.error();
  EXPECT_EQ(*token, "access-1");
  EXPECT_EQ(api.refresh_calls(), 1u);

  // An empty store gives "not signed in" whatever token the caller passes.
  store->save(std::nullopt);
  EXPECT_EQ(run(client.refresh("access-1")).error(), CoreError::not_signed_in());
}

// A token that lives 60 s is on the limit the moment it is stored, so every request finds a
// refresh due. Each request still refreshes just once and then uses the new token, rather than
// refreshing again and again.
TEST_F(ApiTest, ShortLivedTokensAreRefreshedBeforeEveryRequest) {
  store->save(session(kNow + 1));
  api.script_refresh({RefreshAnswer::pair(60)});
  for (int i = 0; i < 3; ++i) {
    auto got = run(get_node(client));
    ASSERT_TRUE(got.has_value()) << got.error();
  }
  EXPECT_EQ(api.refresh_calls(), 3u);
  // Still 60 s after the third refresh, so the single scripted answer served all of them.
  EXPECT_EQ(store->peek()->access_expires_at, kNow + 60);
}

// The lock is for refreshing only. If every request took it, the GET below would wait behind the
// gate, which is opened only after that GET has finished.
TEST_F(ApiTest, RequestsThatNeedNoRefreshDoNotWaitForOne) {
  // A refresh in progress (the stored token is the one in hand, so it is
  // sent although the token is fresh) holds the lock...
  api.script_refresh({RefreshAnswer::pair().behind_gate("refresh")});
  auto refreshing = rt.spawn(client.refresh(ApiRoutes::kAccessToken));
  ASSERT_TRUE(service.wait_for_request(1));
  // ...while a request with a fresh token goes through.
  auto got = run(get_node(client));
  ASSERT_TRUE(got.has_value()) << got.error();
  // The store keeps the old pair until the refresh is answered, so the request goes out with
  // access-0.
  EXPECT_EQ(log().back().header("Authorization"), "Bearer access-0");
  service.open_gate("refresh");
  auto token = refreshing.wait();
  ASSERT_TRUE(token.has_value()) << token.error();
  EXPECT_EQ(*token, "access-1");
}

TEST_F(ApiTest, SessionAccessorsReadTheSharedStore) {
  // A second client over the same store stands for another process.
  auto other = make_client(service.base_url());
  store->save(std::nullopt);
  EXPECT_EQ(client.current_user(), std::nullopt);
  EXPECT_EQ(client.device_id(), std::nullopt);

  // The third value is the lifetime in seconds, so saving it stores an expiry of kNow + 100.
  model::TokenPair pair{"a",
                        "r",
                        100,
                        sample_user(),
                        id::DeviceId::from_str(sample::kDevice).value(),
                        id::SpaceId::from_str(sample::kSpace).value()};
  other.save_pair(pair);
  EXPECT_EQ(client.current_user(), sample_user());
  EXPECT_EQ(client.device_id()->str(), sample::kDevice);
  EXPECT_EQ(client.tokens()->access_expires_at, kNow + 100);

  // The expiry saturates instead of overflowing.
  pair.expires_in = std::numeric_limits<std::uint64_t>::max();
  other.save_pair(pair);
  EXPECT_EQ(client.tokens()->access_expires_at, std::numeric_limits<std::int64_t>::max());

  // Signing out through one client shows in the other at once, so neither may keep a session of
  // its own in memory.
  other.sign_out();
  EXPECT_EQ(client.tokens(), std::nullopt);
}

TEST(MemoryTokenStore, StartsEmptyAndKeepsCopies) {
  MemoryTokenStore store;
  EXPECT_EQ(store.load(), std::nullopt);
  auto s = session(kNow);
  store.save(s);
  auto loaded = store.load();
  loaded->access_token = "changed";
  // Changing the loaded session must not reach the stored one.
  EXPECT_EQ(store.load(), s);
  // Saving nothing is how a session is removed.
  store.save(std::nullopt);
  EXPECT_EQ(store.load(), std::nullopt);
}

}  // namespace
}  // namespace ostravane_apiclient::testing
