// Share links and the service's search against the service double.

#include <functional>
#include <string>
#include <vector>

#include "ops_support.hpp"
#include "ostravane_apiclient/search.hpp"
#include "ostravane_testing/account_routes.hpp"

namespace ostravane_core::testing {
namespace {

using json = nlohmann::json;
using ostravane_ffi::FfiLinkOptions;
using ostravane_testing::AccountRoutes;
namespace sample = ostravane_testing::sample;

// Each test gets its own core and service double from OpsTest, with one space in the model. Links
// are seeded straight into the double through account, the call under test goes through core and
// is waited on, and the checks then read both the converted result and the requests the double
// recorded.
class ShareSearchTest : public OpsTest {
 protected:
  AccountRoutes account{service, routes, model};
  std::string space = model.add_space("Film");
  // Two well-formed node ids that are not created in the model: the share calls here need an id
  // that parses, not a node that exists.
  std::string node = "nod_01HZY3J5W6KQ9X8M2N4P7R0S21";
  std::string other = "nod_01HZY3J5W6KQ9X8M2N4P7R0S22";

  // Needs at least one recorded request, since back() on an empty list is undefined. A body that
  // is not JSON gives a discarded value instead of an exception, so the comparison fails as an
  // ordinary expectation.
  json last_body() const { return json::parse(service.requests().back().body, nullptr, false); }
};

TEST_F(ShareSearchTest, SharesLeaveOutRevokedLinksAndFilterByExactNodeText) {
  const std::string view = account.add_share(space, {{"node_id", node}});
  // Differs from the link before it only by being revoked, so its absence from the ids below can
  // have no other cause.
  account.add_share(space, {{"node_id", node}, {"revoked", true}});
  const std::string request =
      account.add_share(space, {{"node_id", other},
                                {"mode", "request"},
                                {"title", "Send rushes"},
                                {"uploads", 4},
                                {"expires_at", "2024-04-01T00:00:00.123456Z"}});
  const std::string upload =
      account.add_share(space, {{"node_id", other}, {"mode", "upload"}, {"title", "ignored"}});
  // A mode the client does not know must still list, as a link without uploads. The three flags
  // are set together to show that they come through independently of the mode.
  const std::string review = account.add_share(space, {{"node_id", node},
                                                       {"mode", "something-new"},
                                                       {"can_comment", true},
                                                       {"no_download", true},
                                                       {"has_password", true}});

  auto all = core->shares(space, std::nullopt).wait();
  ASSERT_TRUE(all) << all.error();
  std::vector<std::string> ids;
  for (const auto& s : *all) ids.push_back(s.id);
  // The order is that in which the links were added, and the index checks below rely on it.
  EXPECT_EQ(ids, (std::vector<std::string>{view, request, upload, review}));
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /v1/spaces/" + space + "/shares"}));

  const auto& v = (*all)[0];
  EXPECT_FALSE(v.allows_upload);
  EXPECT_EQ(v.created_ms, 1709647629250);
  EXPECT_EQ(v.expires_ms, std::nullopt);
  EXPECT_EQ(v.request_title, std::nullopt);
  const auto& r = (*all)[1];
  EXPECT_TRUE(r.allows_upload);
  EXPECT_EQ(r.request_title, "Send rushes");
  EXPECT_EQ(r.uploads, 4u);
  // The service's time has microseconds and the result has milliseconds: midnight UTC on 1 April
  // 2024 is 1711929600 s, and .123456 leaves 123 ms.
  EXPECT_EQ(r.expires_ms, 1711929600123);
  EXPECT_TRUE((*all)[2].allows_upload);
  // This link was stored with the title "ignored": a title is only passed on for mode "request",
  // although both modes allow uploads.
  EXPECT_EQ((*all)[2].request_title, std::nullopt);
  const auto& rv = (*all)[3];
  EXPECT_FALSE(rv.allows_upload);
  EXPECT_TRUE(rv.is_review && rv.watch_only && rv.has_password);

  auto of_node = core->shares(space, node).wait();
  ASSERT_TRUE(of_node);
  ASSERT_EQ(of_node->size(), 2u);
  EXPECT_EQ((*of_node)[0].id, view);
  EXPECT_EQ((*of_node)[1].id, review);
  // The node filter is compared as plain text and not parsed: an unknown id, garbage and the first
  // ten characters of a real id all give an empty list, not an error. An empty string is a filter
  // too, unlike nullopt, which lists everything.
  for (std::string filter : {std::string("nod_01HZY3J5W6KQ9X8M2N4P7R0S99"), std::string("garbage"),
                             std::string(""), node.substr(0, 10)}) {
    auto none = core->shares(space, filter).wait();
    ASSERT_TRUE(none) << filter;
    EXPECT_TRUE(none->empty()) << filter;
  }
  EXPECT_EQ(outcome(core->shares("nope", node).wait()), "bad space id \"nope\"");
}

TEST_F(ShareSearchTest, TheThreeEntryPointsSendTheirOwnBodies) {
  struct Case {
    std::string what;
    // Held as a function so that the request goes out inside the loop, which lets the checks on
    // the latest request and body belong to this case.
    std::function<Call<ostravane_ffi::FfiShareLink>()> call;
    json body;
    bool allows_upload;
  };
  // Options that are off are left out of the body instead of being sent as false, and an empty
  // password counts as none. The order matters: the listing after the loop finds the upload link
  // at index 1.
  const std::vector<Case> cases = {
      {"share link, nothing else",
       [&] { return core->create_share_link(space, node, false, std::nullopt); },
       {{"node_id", node}, {"mode", "view"}},
       false},
      {"share link for uploads, empty password",
       [&] { return core->create_share_link(space, node, true, ""); },
       {{"node_id", node}, {"mode", "upload"}},
       true},
      {"review link with a password",
       [&] { return core->create_review_link(space, node, "s3cret"); },
       {{"node_id", node}, {"mode", "view"}, {"can_comment", true}, {"password", "s3cret"}},
       false},
      {"link with every option",
       [&] {
         return core->create_link(
             space, node,
             FfiLinkOptions{
                 .allow_upload = true, .review = true, .no_download = true, .password = "pw"});
       },
       {{"node_id", node},
        {"mode", "upload"},
        {"can_comment", true},
        {"no_download", true},
        {"password", "pw"}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto link = c.call().wait();
    ASSERT_TRUE(link) << link.error();
    EXPECT_EQ(targets().back(), "POST /v1/spaces/" + space + "/shares");
    // Compares the whole object, so an extra key fails as surely as a missing one; key order plays
    // no part.
    EXPECT_EQ(last_body(), c.body);
    EXPECT_EQ(link->allows_upload, c.allows_upload);
    EXPECT_EQ(link->has_password, c.body.contains("password"));
    EXPECT_EQ(link->url, "https://share.example.test/s/tok-" + link->id);
  }
  // The upload link lists as allowing uploads too.
  auto listed = core->shares(space, node).wait();
  ASSERT_TRUE(listed);
  EXPECT_TRUE((*listed)[1].allows_upload);

  const std::size_t before = service.requests().size();
  // Both ids are bad and the space is the one reported, so it is parsed before the node. The next
  // call has a good space, which lets the node's error show.
  EXPECT_EQ(outcome(core->create_share_link("x", "y", false, std::nullopt).wait()),
            "bad space id \"x\"");
  EXPECT_EQ(outcome(core->create_review_link(space, "y", std::nullopt).wait()),
            "bad node id \"y\"");
  EXPECT_EQ(service.requests().size(), before);
}

TEST_F(ShareSearchTest, RevokeShareParsesTheShareFirst) {
  const std::string share = account.add_share(space, {{"node_id", node}});
  // With both ids bad the share is named, the reverse of what the argument order suggests. The
  // second call has a valid share and so reaches the space.
  EXPECT_EQ(outcome(core->revoke_share("bad", "also bad").wait()), "bad share id \"also bad\"");
  EXPECT_EQ(outcome(core->revoke_share("bad", share).wait()), "bad space id \"bad\"");
  // Seeding with add_share makes no request, so the list is empty unless a rejected call reached
  // the service.
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(core->revoke_share(space, share).wait());
  EXPECT_EQ(targets().back(), "DELETE /v1/spaces/" + space + "/shares/" + share);
  EXPECT_TRUE(core->shares(space, std::nullopt).wait()->empty());

  struct Case {
    Reply reply;
    FfiError::Case expected;
  };
  const Case cases[] = {
      {Reply::error(403, "forbidden", "no"), FfiError::Case::Forbidden},
      {Reply::error(404, "not_found", "no"), FfiError::Case::NotFound},
      {Reply::error(409, "conflict", "no"), FfiError::Case::Conflict},
      {Reply::error(422, "invalid", "no"), FfiError::Case::Invalid},
  };
  for (const auto& c : cases) {
    // The scripted reply stands in for the route's normal answer, so it does not matter that the
    // link is already revoked.
    service.on("DELETE", "/v1/spaces/" + space + "/shares/" + share, c.reply);
    auto out = core->revoke_share(space, share).wait();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), c.expected);
  }
  // The status says success but the share is a number, not an object: a body that cannot be read
  // is reported as a Network error.
  service.on("POST", "/v1/spaces/" + space + "/shares", Reply::json(201, {{"share", 1}}));
  auto unreadable = core->create_share_link(space, node, false, std::nullopt).wait();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), FfiError::Case::Network);
}

TEST_F(ShareSearchTest, SearchEncodesTheQueryAndOrdersItsParameters) {
  struct Case {
    std::string query;
    // An absent value leaves its parameter out, while an empty kind is still sent, as "type=".
    std::optional<std::string> space, kind;
    std::uint32_t limit;
    std::string target;
  };
  // Form encoding: a space becomes "+", so a literal plus must become %2B, and é is escaped as its
  // two UTF-8 bytes, %C3%A9. The limit is passed on unclamped, from 0 to the largest 32-bit value,
  // and the order stays q, limit, space, type.
  const std::vector<Case> cases = {
      {"red car", {}, {}, 20, "/v1/search?q=red+car&limit=20"},
      {"a&b=c+d", {}, {}, 0, "/v1/search?q=a%26b%3Dc%2Bd&limit=0"},
      {"caf\xc3\xa9", {}, {}, 5, "/v1/search?q=caf%C3%A9&limit=5"},
      {"", {}, {}, 50, "/v1/search?q=&limit=50"},
      {"x", space, "video", 3, "/v1/search?q=x&limit=3&space=" + space + "&type=video"},
      {"x", {}, "", 3, "/v1/search?q=x&limit=3&type="},
      {"x", {}, "a b&c", 4294967295u, "/v1/search?q=x&limit=4294967295&type=a+b%26c"},
  };
  for (const auto& c : cases) {
    auto hits = core->search(c.query, c.space, c.kind, c.limit).wait();
    ASSERT_TRUE(hits) << hits.error();
    EXPECT_TRUE(hits->empty());
    EXPECT_EQ(service.requests().back().target, c.target);
  }
  const std::size_t before = service.requests().size();
  EXPECT_EQ(outcome(core->search("x", "spc_bad", std::nullopt, 1).wait()),
            "bad space id \"spc_bad\"");
  EXPECT_EQ(service.requests().size(), before);
}

TEST_F(ShareSearchTest, SearchKeepsTheServicesHitsAsTheyCome) {
  json hit_node = routes.node(sample::kNode);
  json unknown = hit_node;
  // Puts the second hit in a different space from the others; it must be kept, with the space name
  // the service gave.
  unknown["space_id"] = "spc_01HZY3J5W6KQ9X8M2N4P7R0S77";
  // The last two hits lack matched, snippet, moments and score, and the second moment lacks
  // until_ms: these may be missing without making the answer unreadable.
  account.set_hits(json::array(
      {{{"node", hit_node},
        {"space_name", "Film"},
        {"folder", "Rushes/Day 1"},
        {"matched", {"name", "transcript"}},
        {"snippet", "the red car"},
        {"moments",
         {{{"at_ms", 1500}, {"until_ms", 4000}, {"text", "red car"}, {"source", "transcript"}},
          {{"at_ms", 9000}, {"text", "nice"}, {"source", "comments"}}}},
        {"score", 0.9}},
       {{"node", unknown}, {"space_name", "Elsewhere"}, {"folder", ""}},
       {{"node", hit_node}, {"space_name", "Film"}, {"folder", "Rushes/Day 1"}}}));
  auto hits = core->search("red", std::nullopt, std::nullopt, 10).wait();
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 3u);
  const auto& first = (*hits)[0];
  EXPECT_EQ(first.node.id, sample::kNode);
  EXPECT_TRUE(first.node.active.empty());
  EXPECT_EQ(first.folder, "Rushes/Day 1");
  EXPECT_EQ(first.matched, (std::vector<std::string>{"name", "transcript"}));
  EXPECT_EQ(first.snippet, "the red car");
  ASSERT_EQ(first.moments.size(), 2u);
  EXPECT_EQ(first.moments[0].until_ms, 4000u);
  // A missing end stays absent and is not filled in from at_ms.
  EXPECT_EQ(first.moments[1].until_ms, std::nullopt);
  EXPECT_EQ(first.moments[1].source, "comments");
  EXPECT_EQ((*hits)[1].space_name, "Elsewhere");
  EXPECT_TRUE((*hits)[1].matched.empty() && (*hits)[1].moments.empty());
  EXPECT_EQ((*hits)[2].node.id, sample::kNode);  // the same node twice, both kept

  // One unreadable hit fails the whole search; it is not skipped to return a shorter list.
  service.on("GET", "/v1/search", Reply::json(200, {{"items", {{{"node", 1}}}}}));
  auto bad = core->search("red", std::nullopt, std::nullopt, 10).wait();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), FfiError::Case::Network);
}

}  // namespace
}  // namespace ostravane_core::testing
