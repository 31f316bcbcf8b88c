// Sign-in against the service double: the bodies and headers sent, the
// browser sign-in's poll answers, approving another program, and what is
// stored.

#include <string>
#include <vector>

#include "ops_support.hpp"
#include "ostravane_testing/auth_routes.hpp"

namespace ostravane_core::testing {
namespace {

using json = nlohmann::json;
using ostravane_testing::AuthRoutes;
using Case = FfiError::Case;

// The double's sign-in routes are added to a base fixture that starts out signed in. That gives
// the checks for a missing Authorization header their meaning, since a token is at hand and must
// not be sent. Tests that need an empty store call sign_out first.
class SigninOpsTest : public OpsTest {
 protected:
  AuthRoutes auth{service, routes};

  // Parsing with exceptions off turns a body that is not JSON into a discarded value, so the
  // comparison fails with a message and the test does not end in a throw.
  json body_of(const LoggedRequest& r) const { return json::parse(r.body, nullptr, false); }
  // Needs at least one logged request that matches part, because back() on an empty list is
  // undefined. Call it after the operation that sends the request.
  LoggedRequest last(const std::string& part) const { return requests(part).back(); }
};

TEST_F(SigninOpsTest, LoginStartPostsTheAddressWithoutAToken) {
  auto sent = core->login_start("ana@example.test").wait();
  ASSERT_TRUE(sent) << sent.error();
  auto req = last("/v1/auth/email/start");
  EXPECT_EQ(body_of(req), json({{"email", "ana@example.test"}}));
  EXPECT_EQ(req.header("Authorization"), std::nullopt);
}

TEST_F(SigninOpsTest, LoginVerifySendsTheDisplayNameOnlyWhenGiven) {
  struct Row {
    // No name and an empty name are different inputs: the first leaves display_name out of the
    // body, the second sends it as "".
    std::optional<std::string> name;
    bool key;
  };
  for (const Row& row : {Row{std::nullopt, false}, Row{"", true}, Row{"Ana", true}}) {
    auto user =
        core->login_verify("ana@example.test", AuthRoutes::kCode, row.name, "Studio Mac").wait();
    ASSERT_TRUE(user) << user.error();
    EXPECT_EQ(user->id, ostravane_testing::sample::kUser);
    auto req = last("/v1/auth/email/verify");
    EXPECT_EQ(req.header("Authorization"), std::nullopt);
    json want = {{"email", "ana@example.test"},
                 {"code", AuthRoutes::kCode},
                 {"device_name", "Studio Mac"},
                 {"platform", "macos"}};
    // The dereference relies on the table: key is true only in rows that hold a name.
    if (row.key) want["display_name"] = *row.name;
    EXPECT_EQ(body_of(req), want) << row.name.value_or("(none)");
  }
}

TEST_F(SigninOpsTest, TheStoredSessionCarriesTheNextAuthorisedCall) {
  // With the earlier session gone, the bearer token seen at the end can only be the one this login
  // brought.
  sign_out();
  auto user = core->login_verify("ana@example.test", AuthRoutes::kCode, std::nullopt, "Mac").wait();
  ASSERT_TRUE(user) << user.error();
  ASSERT_EQ(auth.issued(), std::vector<std::string>{"signin-access-1"});
  auto apps = core->connected_apps().wait();
  ASSERT_TRUE(apps) << apps.error();
  // Links the two halves: the token the double issued was stored and then read back for a call
  // that needs a session.
  EXPECT_EQ(last("/v1/tokens").header("Authorization"), "Bearer signin-access-1");
}

TEST_F(SigninOpsTest, AWrongCodeIsInvalidAndStoresNothing) {
  // Starting from an empty store makes the last check meaningful: anything found there would have
  // been written by the failed login.
  sign_out();
  auto user = core->login_verify("ana@example.test", "000000", std::nullopt, "Mac").wait();
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().kind(), Case::Invalid);
  EXPECT_EQ(store->value(), std::nullopt);
}

// The host's store refusing the session: the person is not signed in, and
// the call must not say otherwise.
TEST_F(SigninOpsTest, ASessionThatCannotBeStoredFailsWithIo) {
  store->fail_with([] { throw std::runtime_error("keychain locked"); });
  // The poll has to be answered with a finished sign-in, or it would not get as far as storing a
  // session.
  auth.script_poll({AuthRoutes::Poll::Pair});
  auto verified =
      core->login_verify("ana@example.test", AuthRoutes::kCode, std::nullopt, "Mac").wait();
  auto polled = core->login_desktop_poll("h-1").wait();
  ASSERT_FALSE(verified);
  ASSERT_FALSE(polled);
  // Both ways of signing in must fail alike. Pointers are listed so that the errors are not
  // copied.
  for (const auto* failed : {&verified.error(), &polled.error()}) {
    EXPECT_EQ(failed->kind(), Case::Io);
    EXPECT_TRUE(failed->message().starts_with("the session could not be stored")) << *failed;
    // The reason thrown by the store is carried on inside the message, after the fixed opening
    // words.
    EXPECT_NE(failed->message().find("keychain locked"), std::string::npos);
  }
}

TEST_F(SigninOpsTest, DesktopStartGivesTheHandleAndExpiry) {
  auto started = core->login_desktop_start("Studio Mac").wait();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->handle, "h-123");
  EXPECT_EQ(started->url, "https://app.example.test/desktop?handle=h-123");
  // 1709648229 seconds is 2024-03-05 14:17:09 UTC, held in milliseconds.
  EXPECT_EQ(started->expires_at_ms, 1709648229000);
  auto req = last("/v1/auth/desktop/start");
  EXPECT_EQ(body_of(req),
            json({{"device_name", "Studio Mac"}, {"platform", "macos"}, {"choose_space", false}}));
  EXPECT_EQ(req.header("Authorization"), std::nullopt);
}

TEST_F(SigninOpsTest, DesktopPollAnswers) {
  using Poll = AuthRoutes::Poll;
  struct Row {
    Poll answer;
    // The case is written as its number, so "8 " followed by nothing is an error of case 8 with an
    // empty message. Renumbering FfiError::Case breaks these rows.
    std::string want;  // "absent", "user", or the error's case and message
  };
  const std::vector<Row> rows = {
      {Poll::Pending, "absent"},
      {Poll::Pair, "user"},
      {Poll::Gone, "8 " + std::string(AuthRoutes::kGoneMessage)},
      {Poll::GoneBare, "8 "},
      {Poll::NoContent, "7 network: error decoding response body"},
  };
  for (const Row& row : rows) {
    auth.script_poll({row.answer});
    auto polled = core->login_desktop_poll("h-123").wait();
    std::string got;
    if (!polled) {
      got =
          std::to_string(static_cast<int>(polled.error().kind())) + " " + polled.error().message();
    } else {
      // A poll that works has two outcomes: an empty optional while the person has not yet
      // approved, and a user once they have. Waiting is thus no error.
      got = *polled ? "user" : "absent";
    }
    EXPECT_EQ(got, row.want) << static_cast<int>(row.answer);
    auto req = last("/v1/auth/desktop/poll");
    EXPECT_EQ(body_of(req), json({{"handle", "h-123"}}));
    EXPECT_EQ(req.header("Authorization"), std::nullopt);
  }
  // Only the approved poll stored a session.
  EXPECT_EQ(auth.issued().size(), 1u);
  // Read after the rows that follow Pair, so it also shows that the later failed polls left the
  // stored session in place.
  ASSERT_TRUE(store->value());
  EXPECT_NE(store->value()->find("signin-access-1"), std::string::npos);
}

// Two requests in a fixed order: the start sends the other program's platform and carries no
// token, then the approval sends the handle from that answer with this session's token.
TEST_F(SigninOpsTest, ApproveStartsASignInAndApprovesItWithThisSession) {
  auto handle = core->approve_device_sign_in("Terminal", "cli-linux").wait();
  ASSERT_TRUE(handle) << handle.error();
  EXPECT_EQ(*handle, "h-123");
  EXPECT_EQ(body_of(last("/v1/auth/desktop/start"))["platform"], "cli-linux");
  EXPECT_EQ(last("/v1/auth/desktop/start").header("Authorization"), std::nullopt);
  auto approve = last("/v1/auth/desktop/approve");
  EXPECT_EQ(body_of(approve), json({{"handle", "h-123"}}));
  EXPECT_EQ(approve.header("Authorization"), std::string("Bearer ") + ApiRoutes::kAccessToken);
  EXPECT_EQ(auth.approved(), std::vector<std::string>{"h-123"});
}

TEST_F(SigninOpsTest, ApproveWhileSignedOutStartsThenFails) {
  sign_out();
  auto handle = core->approve_device_sign_in("Terminal", "cli").wait();
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error().kind(), Case::NotSignedIn);
  // The start needs no session and is sent. The missing session shows only at the approval, which
  // fails before its request goes out, so a started sign-in is left behind unapproved.
  EXPECT_EQ(targets("/v1/auth/desktop"), std::vector<std::string>{"POST /v1/auth/desktop/start"});
}

}  // namespace
}  // namespace ostravane_core::testing
