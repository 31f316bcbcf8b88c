// Delegated tokens and connected applications against the service double:
// the derive body, the record made of the answer, the grant filter and the
// raw DELETE targets.

#include <string>
#include <vector>

#include "ops_support.hpp"
#include "ostravane_testing/auth_routes.hpp"

namespace ostravane_core::testing {
namespace {

using json = nlohmann::json;
using ostravane_testing::AuthRoutes;
using ostravane_testing::sample::kSpace;
using Case = FfiError::Case;

// Fixture for calls that derive, list and revoke tokens. Its auth routes are built on the
// inherited service and routes, so each test sets up the double's tokens through `auth`, calls
// `core`, then checks both the answer and the requests that went out.
class TokenOpsTest : public OpsTest {
 protected:
  AuthRoutes auth{service, routes};

  // Call this only after a matching request has gone out, since back() on an empty list is
  // undefined. A body that is not JSON parses to a discarded value instead of throwing, so the
  // comparison fails normally.
  json last_body(const std::string& part) const {
    return json::parse(requests(part).back().body, nullptr, false);
  }
};

TEST_F(TokenOpsTest, AgentTokenBodyAndRecord) {
  struct Row {
    std::optional<std::string> space;
    std::uint64_t ttl;
    bool limited;
  };
  // An empty text is every space; the ttl goes out unchanged, 0 and ten
  // days alike.
  const std::vector<Row> rows = {
      {std::nullopt, 900, false}, {"", 0, false}, {kSpace, 864000, true}};
  // Counts the tokens derived so far. The double numbers them from 1, so the first row expects
  // "tok_1" and the third "tok_3".
  std::size_t n = 0;
  for (const Row& row : rows) {
    auto token = core->agent_read_token(row.space, row.ttl).wait();
    ASSERT_TRUE(token) << token.error();
    ++n;
    json want = {{"name", "Ask Ostravane (this Mac)"},
                 {"scopes", {"files:read"}},
                 {"expires_in_seconds", row.ttl}};
    // The whole body is compared, so for the absent and the empty space the key must be missing
    // altogether, not null or an empty list.
    if (row.limited) want["space_ids"] = {kSpace};
    EXPECT_EQ(last_body("/v1/token/derive"), want);
    EXPECT_EQ(token->token, AuthRoutes::derived_secret(n));
    EXPECT_EQ(token->id, "tok_" + std::to_string(n));
    EXPECT_EQ(token->mcp_url, service.base_url() + "/mcp");
    EXPECT_EQ(token->scopes, std::vector<std::string>{"files:read"});
    EXPECT_EQ(token->space_id, row.limited ? std::optional<std::string>(kSpace) : std::nullopt);
    // 15:07:09 UTC on 2024-03-05 for ttls of 900, 0 and 864000 alike: the expiry is read from the
    // answer, not worked out from the ttl.
    EXPECT_EQ(token->expires_at_ms, 1709651229000);
  }
}

TEST_F(TokenOpsTest, AgentTokenWithABadSpaceSendsNothing) {
  auto token = core->agent_read_token("spc", 60).wait();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error(), FfiError(Case::Invalid, "bad space id \"spc\""));
  // The id is rejected before any request is made.
  EXPECT_TRUE(requests("/v1/token").empty());
}

TEST_F(TokenOpsTest, AgentTokenWithoutExpiryAndAServerUrlWithASlash) {
  auth.derive_with_expiry(false);
  // A second core with its own data folder, sharing the fixture's token store and so its session.
  // Joining "/mcp" to the slashed URL as it stands would give "//mcp".
  auto slashed = OstravaneCore::make(service.base_url() + "/", (tmp / "data2").string(), store,
                                     delegate, {.runtime = &runtime});
  ASSERT_TRUE(slashed) << slashed.error();
  auto token = (*slashed)->agent_read_token(std::nullopt, 60).wait();
  ASSERT_TRUE(token) << token.error();
  // An answer without an expiry becomes 0, because the record's field is not optional.
  EXPECT_EQ(token->expires_at_ms, 0);
  EXPECT_EQ(token->mcp_url, service.base_url() + "/mcp");
}

TEST_F(TokenOpsTest, TokenCallsNeedASession) {
  sign_out();
  auto token = core->agent_read_token(std::nullopt, 60).wait();
  auto apps = core->connected_apps().wait();
  ASSERT_FALSE(token);
  ASSERT_FALSE(apps);
  EXPECT_EQ(token.error().kind(), Case::NotSignedIn);
  EXPECT_EQ(apps.error().kind(), Case::NotSignedIn);
  // This text begins both the derive path and the token list's path, so it covers both calls.
  EXPECT_TRUE(requests("/v1/token").empty());
}

TEST_F(TokenOpsTest, ConnectedAppsAreStandingGrantsToOtherApplications) {
  const std::string cutter = auth.add_token({{"name", "Cutter"},
                                             {"app_id", "app_cutter"},
                                             {"scopes", json::array()},
                                             {"space_ids", {kSpace}},
                                             {"last_used_at", "2024-03-05T14:17:09Z"}});
  // Has an application id like the grants that are kept, so only the revocation can drop it.
  auth.add_token({{"name", "Old"}, {"app_id", "app_old"}, {"revoked_at", "2024-03-05T14:07:09Z"}});
  auto agent = core->agent_read_token(std::nullopt, 60).wait();  // no application id
  ASSERT_TRUE(agent) << agent.error();
  const std::string grader =
      auth.add_token({{"name", "Grader"},
                      {"app_id", "app_grader"},
                      {"scopes", {"files:write", "comments:write", "runs:write"}}});

  auto apps = core->connected_apps().wait();
  ASSERT_TRUE(apps) << apps.error();
  // Four tokens exist, but the revoked one and the agent's drop out. The assertion stops the test
  // before the indexing below could run past the end.
  ASSERT_EQ(apps->size(), 2u);
  const auto& first = (*apps)[0];
  EXPECT_EQ(first.token_id, cutter);
  EXPECT_EQ(first.name, "Cutter");
  EXPECT_EQ(first.can, "Nothing yet");
  EXPECT_EQ(first.space_ids, std::vector<std::string>{kSpace});
  // 14:17:09 UTC, the last use given above; the creation time is 600 seconds earlier, 14:07:09.
  EXPECT_EQ(first.last_used_ms, 1709648229000);
  EXPECT_EQ(first.created_ms, 1709647629000);
  const auto& second = (*apps)[1];
  EXPECT_EQ(second.token_id, grader);
  EXPECT_EQ(second.can, "Read and change files, comment, run AI actions");
  // Absent means every space, which differs from an empty list.
  EXPECT_EQ(second.space_ids, std::nullopt);
  EXPECT_EQ(second.last_used_ms, std::nullopt);
}

TEST_F(TokenOpsTest, RevokingSendsTheIdAsGivenAndPassesTheVerdict) {
  const std::string id = auth.add_token({{"name", "Cutter"}, {"app_id", "app_cutter"}});
  auto revoked = core->disconnect_app(id).wait();
  ASSERT_TRUE(revoked) << revoked.error();
  // The space and the slash must be escaped to %20 and %2F, or the slash would split the id into
  // two path segments.
  auto again = core->revoke_agent_token("tok 9/x").wait();
  // Even an empty id is sent, leaving a target that ends in a slash; the refusal comes from the
  // service.
  auto empty = core->disconnect_app("").wait();
  ASSERT_FALSE(again);
  ASSERT_FALSE(empty);
  EXPECT_EQ(again.error().kind(), Case::NotFound);
  EXPECT_EQ(empty.error().kind(), Case::NotFound);
  EXPECT_EQ(targets("/v1/tokens"),
            (std::vector<std::string>{"DELETE /v1/tokens/" + id, "DELETE /v1/tokens/tok%209%2Fx",
                                      "DELETE /v1/tokens/"}));
  auto apps = core->connected_apps().wait();
  ASSERT_TRUE(apps) << apps.error();
  EXPECT_TRUE(apps->empty());
}

}  // namespace
}  // namespace ostravane_core::testing
