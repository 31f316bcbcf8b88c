// The typed service requests as the double receives them, and their
// decoded answers.

#include "ostravane_apiclient/auth.hpp"
#include "ostravane_apiclient/nodes.hpp"
#include "ostravane_apiclient/notifications.hpp"
#include "ostravane_apiclient/shelf.hpp"
#include "ostravane_apiclient/spaces.hpp"
#include "ostravane_apiclient/tokens.hpp"
#include "ostravane_apiclient/transfers.hpp"
#include "ostravane_apiclient/versions.hpp"
#include "test_support.hpp"

namespace ostravane_apiclient::testing {
namespace {

using Kind = CoreError::Kind;
namespace asio = boost::asio;

// value() throws if a sample constant is not a valid id, so a bad constant ends the test at once
// rather than as a later mismatch.
id::SpaceId space() { return id::SpaceId::from_str(sample::kSpace).value(); }
id::NodeId node_id() { return id::NodeId::from_str(sample::kNode).value(); }
id::NodeId root_id() { return id::NodeId::from_str(sample::kRoot).value(); }
id::VersionId version_id() { return id::VersionId::from_str(sample::kVersion).value(); }

const std::string kSpacePath = "/v1/spaces/" + sample::kSpace;
// Uses kSpacePath, so it must stay below it: variables at namespace scope are initialised in the
// order they are defined in a file.
const std::string kNodePath = kSpacePath + "/nodes/" + sample::kNode;

// What every authorised request carries, and what only a body brings.
void expect_authorised(const LoggedRequest& r, bool with_body) {
  // If-Match has to be absent here, so this helper does not suit conditional requests; the update
  // test compares its headers itself. The target is printed with each failure because callers run
  // this over a whole log.
  EXPECT_EQ(r.header("Authorization"), "Bearer access-0") << r.target;
  EXPECT_EQ(r.header("If-Match"), std::nullopt) << r.target;
  if (with_body) {
    EXPECT_EQ(r.header("Content-Type"), "application/json") << r.target;
  } else {
    EXPECT_EQ(r.header("Content-Type"), std::nullopt) << r.target;
    EXPECT_EQ(r.body, "") << r.target;
  }
}

TEST_F(ApiTest, ReadsANodeAndItsVersions) {
  auto read = run(node(client, space(), node_id()));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->id, node_id());
  EXPECT_EQ(read->parent_id, root_id());
  EXPECT_EQ(read->name, "Cut.mov");
  EXPECT_EQ(read->meta_rev, sample::kMetaRev);
  EXPECT_EQ(read->head_version_id, version_id());

  auto history = run(versions(client, space(), node_id()));
  ASSERT_TRUE(history.has_value()) << history.error();
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].id, version_id());
  EXPECT_EQ((*history)[0].author, sample_user());

  // A folder has no versions, and that reads as an empty list, not as an error.
  auto folder = run(versions(client, space(), root_id()));
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_TRUE(folder->empty());

  auto reqs = log();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, kNodePath);
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].target, kNodePath + "/versions");
  for (const auto& r : reqs) expect_authorised(r, false);

  // An unknown node is the service's 404.
  auto missing = run(node(client, space(), id::NodeId::make()));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), CoreError::not_found("node not found"));
}

TEST_F(ApiTest, CreatesANode) {
  model::CreateNodeRequest request{root_id(), "Renders", model::NodeKind::dir,
                                   model::IfExists::rename};
  auto made = run(create_node(client, space(), request));
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->name, "Renders");
  EXPECT_EQ(made->kind, model::NodeKind::dir);
  EXPECT_EQ(made->parent_id, root_id());

  // An empty optional has to leave its key out of the body altogether; the second body below has
  // no "if_exists", not a null.
  request.if_exists.reset();
  request.name = "Notes.txt";
  request.kind = model::NodeKind::file;
  ASSERT_TRUE(run(create_node(client, space(), request)).has_value());

  auto reqs = log();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, kSpacePath + "/nodes");
    expect_authorised(r, true);
  }
  // Bodies are compared as exact text, which works because the keys come out in alphabetical
  // order: if_exists, kind, name, parent_id. A new field would change the expected string at its
  // sorted place.
  EXPECT_EQ(reqs[0].body, R"({"if_exists":"rename","kind":"dir","name":"Renders","parent_id":")" +
                              sample::kRoot + R"("})");
  EXPECT_EQ(reqs[1].body,
            R"({"kind":"file","name":"Notes.txt","parent_id":")" + sample::kRoot + R"("})");
}

TEST_F(ApiTest, UpdatesANodeWithAndWithoutIfMatch) {
  // The request holds a name and a parent; the one given as nullopt is left out of the body, so a
  // rename does not mention the parent.
  model::PatchNodeRequest rename{"Final cut.mov", std::nullopt};
  // This rename must come first: it raises the revision from 7 to 8, which is what makes
  // sample::kMetaRev stale for the move below.
  auto renamed = run(update_node(client, space(), node_id(), rename, std::nullopt));
  ASSERT_TRUE(renamed.has_value()) << renamed.error();
  EXPECT_EQ(renamed->name, "Final cut.mov");
  EXPECT_EQ(renamed->meta_rev, sample::kMetaRev + 1);

  // A stale revision is refused; the service's revision then goes through.
  model::PatchNodeRequest move{std::nullopt, root_id()};
  auto stale = run(update_node(client, space(), node_id(), move, sample::kMetaRev));
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().kind(), Kind::PreconditionFailed);
  // The refused move changed nothing, so a fresh read yields revision 8, and the same move sent
  // with it passes.
  auto current = run(node(client, space(), node_id()));
  ASSERT_TRUE(current.has_value());
  auto moved = run(update_node(client, space(), node_id(), move, current->meta_rev));
  ASSERT_TRUE(moved.has_value()) << moved.error();

  auto reqs = log();
  // The entries are the rename, the refused move, the read and the accepted move. So the client
  // did not resend the refused one by itself, and the moves to compare sit at 1 and 3.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].method, "PATCH");
  EXPECT_EQ(reqs[0].target, kNodePath);
  EXPECT_EQ(reqs[0].body, R"({"name":"Final cut.mov"})");
  EXPECT_EQ(reqs[0].header("If-Match"), std::nullopt);
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[1].body, R"({"parent_id":")" + sample::kRoot + R"("})");
  EXPECT_EQ(reqs[1].header("If-Match"), "7");
  EXPECT_EQ(reqs[3].header("If-Match"), "8");
}

TEST_F(ApiTest, AsksForDownloadTickets) {
  struct Case {
    std::optional<std::string> rendition;
    bool stream;
    std::string body;
  };
  // The first raw string ends with the opening quote of the value and the last one closes it.
  // version_id sorts after rendition and stream, so this part comes last in each body.
  const std::string v = R"("version_id":")" + sample::kVersion + R"(")";
  // Defaults are not sent: a missing rendition and a false stream leave their keys out. {nullopt,
  // false} thus sends only the version, while {"proxy", true} sends all three keys.
  const std::vector<Case> cases = {
      {std::nullopt, false, "{" + v + "}"},
      {"proxy", true, R"({"rendition":"proxy","stream":true,)" + v + "}"},
      {"thumb", false, R"({"rendition":"thumb",)" + v + "}"},
      {std::nullopt, true, R"({"stream":true,)" + v + "}"},
  };
  for (const auto& c : cases) {
    auto ticket = run(download_ticket(client, space(), version_id(), c.rendition, c.stream));
    ASSERT_TRUE(ticket.has_value()) << ticket.error();
    EXPECT_EQ(ticket->ticket, "ticket-secret");
    EXPECT_EQ(ticket->manifest.size, 1024u);
    ASSERT_EQ(ticket->manifest.chunks.size(), 1u);
    EXPECT_EQ(ticket->manifest.chunks[0].hash.to_hex(), sample::kHash);
    auto r = log().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, kSpacePath + "/download-tickets");
    EXPECT_EQ(r.body, c.body);
    expect_authorised(r, true);
  }
}

TEST_F(ApiTest, EndsAnIncomingUpload) {
  auto hash = ostravane_types::hash::ChunkHash::from_str(sample::kHash).value();
  auto node = run(end_incoming(client, space(), node_id(), hash));
  ASSERT_TRUE(node.has_value()) << node.error();
  EXPECT_EQ(node->id, node_id());
  auto r = log().back();
  EXPECT_EQ(r.method, "DELETE");
  EXPECT_EQ(r.target, kNodePath + "/incoming?manifest_hash=" + sample::kHash);
  expect_authorised(r, false);

  // A 204 without a body is no node.
  service.on("DELETE", kNodePath + "/incoming", Reply{.status = 204});
  // The route was registered without a query while the request carries one, so the double matches
  // on the path alone. This call has to return a node, so an empty success is a failure here,
  // unlike with send_unit().
  auto empty = run(end_incoming(client, space(), node_id(), hash));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), CoreError::network("error decoding response body"));
}

TEST_F(ApiTest, RevokesTokensByEncodedId) {
  // The second id holds a slash and a space. Left as it is, the slash would split the id into two
  // path segments and name a different resource. Encoded it is "a%2Fb%20c", with "%20" for the
  // space, not the "+" of a query.
  for (std::string token_id : {"tok_1", "a/b c"}) {
    auto done = run(revoke_token(client, token_id));
    ASSERT_TRUE(done.has_value()) << done.error();
  }
  auto reqs = log();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "DELETE");
  EXPECT_EQ(reqs[0].target, "/v1/tokens/tok_1");
  EXPECT_EQ(reqs[1].target, "/v1/tokens/a%2Fb%20c");
  for (const auto& r : reqs) expect_authorised(r, false);

  // A reply registered on the service takes the place of the double's usual answer for that path.
  // The kind must stay NotFound so that a caller can tell an unknown token from a failed call.
  service.on("DELETE", "/v1/tokens/x", Reply::error(404, "not_found", "no such token"));
  auto missing = run(revoke_token(client, "x"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), Kind::NotFound);
}

TEST_F(ApiTest, ListsSpacesAndReadsAPlan) {
  auto listed = run(spaces(client));
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, space());
  EXPECT_EQ((*listed)[0].role, model::Role::editor);
  EXPECT_EQ((*listed)[0].root_node_id, root_id());
  EXPECT_EQ((*listed)[0].journal_seq, 42u);

  auto plan = run(space_plan(client, space()));
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan->space_id, space());
  EXPECT_EQ(plan->plan.name, "Team");
  EXPECT_EQ(plan->limits.members_per_space, 10);
  EXPECT_EQ(plan->usage.stored_bytes, 1536);

  auto reqs = log();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/v1/spaces");
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].target, kSpacePath + "/plan");
  for (const auto& r : reqs) expect_authorised(r, false);
}

TEST_F(ApiTest, PagesThroughNotifications) {
  auto first = run(notifications(client, true, std::nullopt));
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(first->items.size(), 1u);
  EXPECT_EQ(first->items[0].kind, model::NotificationKind::space_invited);
  EXPECT_EQ(first->items[0].read_at, std::nullopt);
  // The cursor is fed to the next call unchanged, and its space shows that the client encodes it:
  // "page 2" must leave as "page+2", form style.
  ASSERT_EQ(first->next_cursor, "page 2");

  auto second = run(notifications(client, true, first->next_cursor));
  ASSERT_TRUE(second.has_value()) << second.error();
  ASSERT_EQ(second->items.size(), 1u);
  EXPECT_EQ(second->items[0].kind, model::NotificationKind::other);
  // No cursor marks the last page, so a loop over pages would end here.
  EXPECT_EQ(second->next_cursor, std::nullopt);

  // `false` means no filter rather than only the read ones: both items come back, the unread one
  // included. The parameter is still sent, as unread=false.
  auto all = run(notifications(client, false, std::nullopt));
  ASSERT_TRUE(all.has_value()) << all.error();
  EXPECT_EQ(all->items.size(), 2u);

  auto reqs = log();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/v1/notifications?limit=100&unread=true");
  EXPECT_EQ(reqs[1].target, "/v1/notifications?limit=100&unread=true&cursor=page+2");
  EXPECT_EQ(reqs[2].target, "/v1/notifications?limit=100&unread=false");
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "GET");
    expect_authorised(r, false);
  }
}

TEST_F(ApiTest, PutsTextsAndNodesOnTheShelf) {
  // Each request fills one of its two fields, text or node, and the body carries only that one.
  model::ShelfRequest note{"Call me about the grade", std::nullopt};
  auto added = run(add_to_shelf(client, space(), note));
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_EQ(added->text, "Call me about the grade");
  EXPECT_EQ(added->author, sample_user());

  model::ShelfRequest file{std::nullopt, node_id()};
  auto put = run(add_to_shelf(client, space(), file));
  ASSERT_TRUE(put.has_value()) << put.error();
  EXPECT_EQ(put->node_id, node_id());

  auto reqs = log();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, kSpacePath + "/shelf");
    expect_authorised(r, true);
  }
  EXPECT_EQ(reqs[0].body, R"({"text":"Call me about the grade"})");
  EXPECT_EQ(reqs[1].body, R"({"node_id":")" + sample::kNode + R"("})");
}

TEST_F(ApiTest, StartsADesktopSignInWithoutAToken) {
  // With the store empty, send() would stop at "not signed in"; this request has to get through,
  // since it is what a user without a session starts with.
  store->save(std::nullopt);
  auto started = run(desktop_start(client, "Ana's MacBook", "macos", true));
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(started->handle, "h-123");
  EXPECT_EQ(started->url, "https://app.example.test/desktop?handle=h-123");

  auto r = log().back();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/auth/desktop/start");
  EXPECT_EQ(r.body, R"({"choose_space":true,"device_name":"Ana's MacBook","platform":"macos"})");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Authorization"), std::nullopt);
  EXPECT_EQ(r.header("If-Match"), std::nullopt);

  // A 401 is final even with a session stored: nothing is refreshed.
  store->save(session(kNow + 5));
  // The session just stored is what makes the zero refreshes below mean something: with the store
  // still empty there would be nothing to refresh.
  service.on("POST", "/v1/auth/desktop/start", Reply::error(401, "no", "Sign-in is closed"));
  auto refused = run(desktop_start(client, "Mac", "macos", false));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), CoreError::unauthorized("Sign-in is closed"));
  EXPECT_EQ(api.refresh_calls(), 0u);
  // The stored token is not attached either, so starting a sign-in does not depend on an old
  // session.
  EXPECT_EQ(log().back().header("Authorization"), std::nullopt);
}

}  // namespace
}  // namespace ostravane_apiclient::testing
