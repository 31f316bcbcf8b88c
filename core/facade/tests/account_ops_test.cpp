// Versions, spaces, plans, organisations, members and devices against the
// service double: what each sends (method, raw target, body keys), parse
// order, the conversion, and the local effects.

#include <string>
#include <vector>

#include "ops_support.hpp"
#include "ostravane_localdb/account.hpp"
#include "ostravane_testing/account_routes.hpp"

namespace ostravane_core::testing {
namespace {

using json = nlohmann::json;
using ostravane_testing::AccountRoutes;

// Each test starts with one space, "Film", holding one file without added versions. Nothing has
// been pulled yet, so a test that looks at the mirror pulls first.
class AccountOpsTest : public OpsTest {
 protected:
  // The order of these members matters: they are initialised from top to bottom, and each id below
  // is made from the ones above it.
  AccountRoutes account{service, routes, model};
  std::string space = model.add_space("Film");
  std::string root = model.root(space);
  std::string file = model.create(space, root, "cut.mov");

  // The body of the latest request whose target matches `part`. No such request gives null, and a
  // body that is not JSON gives a discarded value instead of an exception, so a comparison fails
  // in the test itself.
  json last_body(const std::string& part) const {
    auto found = requests(part);
    if (found.empty()) return json();
    return json::parse(found.back().body, nullptr, false);
  }
};

// ---- Versions -----------------------------------------------------------------

TEST_F(AccountOpsTest, VersionsComeInTheServicesOrder) {
  const std::string v1 = account.add_version(space, file, {{"label", "Rough"}});
  // The null type checks that a missing MIME type comes through as none and not as an empty text.
  const std::string v2 = account.add_version(space, file, {{"size", 2048}, {"mime", nullptr}});
  auto list = core->versions(space, file).wait();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, v1);
  EXPECT_EQ((*list)[0].label, "Rough");
  EXPECT_EQ((*list)[0].seq, 1u);
  EXPECT_EQ((*list)[0].author.id, ostravane_testing::sample::kUser);
  EXPECT_EQ((*list)[1].id, v2);
  EXPECT_EQ((*list)[1].size, 2048u);
  EXPECT_EQ((*list)[1].mime, std::nullopt);
  // Comparing the whole list also proves that a single request was made.
  EXPECT_EQ(targets("/versions"),
            (std::vector<std::string>{"GET /v1/spaces/" + space + "/nodes/" + file + "/versions"}));
}

TEST_F(AccountOpsTest, LabelVersionSendsTheTextAndAnEmptyOneClears) {
  const std::string v = account.add_version(space, file);
  auto named = core->label_version(space, v, "Client cut").wait();
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(named->label, "Client cut");
  EXPECT_EQ(targets("/label").back(), "PUT /v1/spaces/" + space + "/versions/" + v + "/label");
  EXPECT_EQ(last_body("/label"), json({{"label", "Client cut"}}));

  auto cleared = core->label_version(space, v, "").wait();
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(cleared->label, std::nullopt);
  // The raw text is compared to show that the empty label is really sent, neither left out nor
  // turned into null.
  EXPECT_EQ(requests("/label").back().body, R"({"label":""})");
}

TEST_F(AccountOpsTest, RestoreVersionAnswersOnceTheMirrorShowsTheNewHead) {
  const std::string v1 = account.add_version(space, file);
  account.add_version(space, file);
  // Brings the file into the mirror with its second version as head, so that the check below can
  // only pass if the restore changed it.
  ASSERT_TRUE(core->pull(space).wait());

  auto restored = core->restore_version(space, v1).wait();
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_NE(restored->id, v1);
  // Restoring adds a version on top of the two already there instead of moving the head back to
  // the first.
  EXPECT_EQ(restored->seq, 3u);
  auto node = core->engine()->node(id::NodeId::from_stored(file));
  ASSERT_TRUE(node && *node);
  // Read from the engine without another pull: the row must already be right when the call
  // answers.
  EXPECT_EQ((*node)->head_version_id->str(), restored->id);
  EXPECT_EQ(targets("/restore"), (std::vector<std::string>{"POST /v1/spaces/" + space +
                                                           "/versions/" + v1 + "/restore"}));
  EXPECT_TRUE(requests("/restore").front().body.empty());
}

TEST_F(AccountOpsTest, RestoreVersionReportsAFailedPullThoughTheServiceRestored) {
  const std::string v1 = account.add_version(space, file);
  ASSERT_TRUE(core->pull(space).wait());
  // Only the journal route fails, and only once: the restore itself succeeds, and the pull after
  // it gets the 503.
  model.fail(SpaceModel::Route::Journal, 503, 1);
  auto restored = core->restore_version(space, v1).wait();
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().kind(), FfiError::Case::Server);
  // The next pull brings the new head in.
  ASSERT_TRUE(core->pull(space).wait());
  auto node = core->engine()->node(id::NodeId::from_stored(file));
  // A restore makes a new version, so a head other than `v1` shows that the service did restore
  // although the call reported an error.
  EXPECT_NE((*node)->head_version_id->str(), v1);
}

TEST_F(AccountOpsTest, CompareVersionsParsesAThenBAndConvertsTheAnswer) {
  const std::string a = account.add_version(space, file);
  const std::string b = account.add_version(space, file, {{"label", "Final"}});
  // Each of these calls has a different first bad id: with "x" and "y" both bad the error names
  // "x", and with a bad space as well it names the space.
  EXPECT_EQ(outcome(core->compare_versions(space, "x", "y").wait()), "bad version id \"x\"");
  EXPECT_EQ(outcome(core->compare_versions(space, a, "y").wait()), "bad version id \"y\"");
  EXPECT_EQ(outcome(core->compare_versions("s", "x", "y").wait()), "bad space id \"s\"");
  // All three calls above failed while reading ids, before anything was sent.
  EXPECT_TRUE(service.requests().empty());

  auto compared = core->compare_versions(space, a, b).wait();
  ASSERT_TRUE(compared) << compared.error();
  EXPECT_EQ(compared->a.id, a);
  EXPECT_EQ(compared->b.id, b);
  EXPECT_TRUE(compared->same_content);
  EXPECT_EQ(compared->shared_ratio, 0.5);
  EXPECT_EQ(compared->media_fields, (std::vector<std::string>{"width", "duration_s"}));
  EXPECT_EQ(compared->sidecar_namespaces, (std::vector<std::string>{"transcript"}));
  // Only its presence is checked, so the wording can change without breaking this test.
  EXPECT_FALSE(compared->summary.empty());
  EXPECT_EQ(targets("/compare").back(),
            "GET /v1/spaces/" + space + "/versions/" + a + "/compare/" + b);
}

TEST_F(AccountOpsTest, SidecarsComeBackAsCompactJsonWithSortedKeys) {
  const std::string v = account.add_version(space, file);
  // The three documents cover different things: key order at the top level, nested keys with
  // number forms and escapes, and a null document.
  account.set_sidecars(v, json::parse(R"([
        {"namespace": "user", "doc": {"b": 1, "a": [true, null]}, "schema_version": 2,
         "producer": {"tool": "x"}, "updated_at": "2024-03-05T14:07:09.250Z"},
        {"namespace": "ai.generation",
         "doc": {"z": {"y": 1.0, "x": 1, "w": -0.5e-3}, "t": "caf\u00e9 \u2028 \"q\"", "e": {}},
         "schema_version": 1, "updated_at": "2024-03-05T14:07:09Z"},
        {"namespace": "empty", "doc": null, "schema_version": 0, "updated_at": "2024-03-05T14:07:09Z"}
      ])"));
  auto list = core->sidecars(space, v).wait();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].namespace_, "user");
  EXPECT_EQ((*list)[0].json, R"({"a":[true,null],"b":1})");
  EXPECT_EQ((*list)[0].schema_version, 2u);
  // The .250 of the time must survive as the last three digits.
  EXPECT_EQ((*list)[0].updated_at_ms, 1709647629250);
  // Keys are sorted at both levels. The é and U+2028 come out as plain UTF-8, not as escapes;
  // -0.5e-3 is rewritten as -0.0005, while 1 and 1.0 keep their difference.
  EXPECT_EQ((*list)[1].json,
            "{\"e\":{},\"t\":\"caf\xc3\xa9 \xe2\x80\xa8 "
            "\\\"q\\\"\",\"z\":{\"w\":-0.0005,\"x\":1,\"y\":1.0}}");
  EXPECT_EQ((*list)[2].json, "null");

  // A sidecar without "doc" gives "null", one without "schema_version" 0;
  // every other key stays required, and a wrong type of either fails too.
  struct Missing {
    const char* item;
    // The expected JSON text and schema version when the item can be read.
    std::optional<std::pair<std::string, std::uint32_t>> read;  // none: Network
  };
  const Missing missing_keys[] = {
      {R"({"namespace": "a", "schema_version": 1, "updated_at": "2024-03-05T14:07:09Z"})",
       std::pair<std::string, std::uint32_t>{"null", 1}},
      {R"({"namespace": "a", "doc": {"k": 1}, "updated_at": "2024-03-05T14:07:09Z"})",
       std::pair<std::string, std::uint32_t>{R"({"k":1})", 0}},
      {R"({"namespace": "a", "updated_at": "2024-03-05T14:07:09Z"})",
       std::pair<std::string, std::uint32_t>{"null", 0}},
      {R"({"doc": 1, "schema_version": 1, "updated_at": "2024-03-05T14:07:09Z"})", std::nullopt},
      {R"({"namespace": "a", "doc": 1, "schema_version": 1})", std::nullopt},
      {R"({"namespace": "a", "schema_version": "1", "updated_at": "2024-03-05T14:07:09Z"})",
       std::nullopt},
  };
  for (const auto& m : missing_keys) {
    // Names the item in any failure message, since all the cases share the same checks.
    SCOPED_TRACE(m.item);
    // Replaces the version's earlier sidecars, which is why exactly one is expected below.
    account.set_sidecars(v, json::array({json::parse(m.item)}));
    auto got = core->sidecars(space, v).wait();
    if (!m.read) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind(), FfiError::Case::Network);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].namespace_, "a");
    EXPECT_EQ((*got)[0].json, m.read->first);
    EXPECT_EQ((*got)[0].schema_version, m.read->second);
  }

  const std::string bare = account.add_version(space, file);
  // A version without sidecars answers with an empty list, not with "not found".
  EXPECT_EQ(core->sidecars(space, bare).wait()->size(), 0u);
}

// The answers that are not a success, for one operation of each group.
TEST_F(AccountOpsTest, RefusalsAndUnreadableAnswersMapToTheirCases) {
  const std::string v = account.add_version(space, file);
  const std::string path = "/v1/spaces/" + space + "/versions/" + v + "/sidecars";
  struct Case {
    Reply reply;
    FfiError::Case expected;
  };
  // The first three are refusals by status. The last two come with status 200 but cannot be read,
  // one for a namespace of the wrong type and one for JSON that is cut off; both count as Network.
  const Case cases[] = {
      {Reply::error(403, "forbidden", "no"), FfiError::Case::Forbidden},
      {Reply::error(404, "not_found", "no"), FfiError::Case::NotFound},
      {Reply::error(409, "conflict", "no"), FfiError::Case::Conflict},
      {Reply::json(200, {{"items", {{{"namespace", 5}}}}}), FfiError::Case::Network},
      {Reply::text(200, "{\"items\": ["), FfiError::Case::Network},
  };
  for (const auto& c : cases) {
    // Each turn sets a new answer for the same route, so the same call meets every case.
    service.on("GET", path, c.reply);
    auto out = core->sidecars(space, v).wait();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), c.expected) << out.error();
  }
}

TEST_F(AccountOpsTest, SignedOutNothingIsSent) {
  sign_out();
  // A well-formed id, so that the calls get past the reading of ids and are stopped by the missing
  // sign-in. A malformed one would give "bad version id" instead.
  const std::string v = "ver_01HZY3J5W6KQ9X8M2N4P7R0S04";
  std::vector<std::string> outcomes = {
      outcome(core->versions(space, file).wait()),
      outcome(core->label_version(space, v, "x").wait()),
      outcome(core->restore_version(space, v).wait()),
      outcome(core->sidecars(space, v).wait()),
      outcome(core->create_space("Work").wait()),
      outcome(core->space_plans().wait()),
      outcome(core->orgs().wait()),
      outcome(core->rename_org("org_1", "x").wait()),
      outcome(core->members(space).wait()),
      outcome(core->add_member(space, "a@b.c", "editor").wait()),
      outcome(core->devices().wait()),
      outcome(core->revoke_device(ostravane_testing::sample::kDevice).wait()),
  };
  for (const auto& o : outcomes) EXPECT_EQ(o, "not signed in");
  // The refusal is made locally: not even the calls without arguments reach the service.
  EXPECT_TRUE(service.requests().empty());
}

// ---- Spaces, plans, organisations ---------------------------------------------

TEST_F(AccountOpsTest, CreateSpaceAnswersWithTheLocalRowAfterItsFirstPull) {
  auto made = core->create_space("Work").wait();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->name, "Work");
  EXPECT_EQ(made->role, "manager");
  EXPECT_EQ(requests("/v1/spaces").front().method, "POST");
  EXPECT_EQ(requests("/v1/spaces").front().body, R"({"name":"Work"})");
  // The new space's first pull is a snapshot, and it is fetched once.
  EXPECT_EQ(requests("/v1/spaces/" + made->id + "/snapshot").size(), 1u);
  auto rows = core->engine()->spaces();
  ASSERT_TRUE(rows);
  // The fixture's "Film" and the new space.
  EXPECT_EQ(rows->size(), 2u);
  // The root is known to the caller at once, so files can be put into the new space without
  // another call.
  EXPECT_EQ(made->root_node_id, model.root(made->id));
}

TEST_F(AccountOpsTest, CreateSpaceWhosePullFailsReportsNetworkWhileTheSpaceExists) {
  // The snapshot's answer breaks off part way, once. The space has been created by then.
  model.drop_mid_body(SpaceModel::Route::Snapshot, 1);
  auto made = core->create_space("Work").wait();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind(), FfiError::Case::Network);
  auto owners = core->space_owners().wait();
  ASSERT_TRUE(owners);
  // The fixture's space and the new one: the failed call left its space on the service, so trying
  // again would make another.
  EXPECT_EQ(owners->size(), 2u);
}

TEST_F(AccountOpsTest, RenameSpaceRefreshesAndReadsTheRow) {
  // A bad id is refused before anything is sent, as the next line checks.
  EXPECT_EQ(outcome(core->rename_space("spc_x", "New").wait()), "bad space id \"spc_x\"");
  EXPECT_TRUE(service.requests().empty());
  auto renamed = core->rename_space(space, "New").wait();
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(renamed->name, "New");
  // The change is the first request about this space; whatever refreshes the row comes after it.
  EXPECT_EQ(targets("/v1/spaces/" + space).front(), "PATCH /v1/spaces/" + space);
  EXPECT_EQ(requests("/v1/spaces/" + space).front().body, R"({"name":"New"})");
  // A new name does not need the space's contents, so no snapshot is fetched.
  EXPECT_TRUE(requests("/snapshot").empty());
}

TEST_F(AccountOpsTest, SpacePlansAskOneAfterAnotherAndFailAsAWhole) {
  model.remove_space(space);
  auto none = core->space_plans().wait();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The list of spaces only: with no space in it, no plan is asked for.
  EXPECT_EQ(service.requests().size(), 1u);

  const std::string a = model.add_space("A");
  const std::string b = model.add_space("B");
  const std::string c = model.add_space("C");
  auto plans = core->space_plans().wait();
  ASSERT_TRUE(plans) << plans.error();
  ASSERT_EQ(plans->size(), 3u);
  // The plans keep the order in which the spaces were added.
  EXPECT_EQ((*plans)[0].space_id, a);
  EXPECT_EQ((*plans)[2].space_id, c);
  // 100 * 1024 * 1024 * 1024 bytes, a value too large for 32 bits.
  EXPECT_EQ((*plans)[0].storage_limit, 107374182400);
  EXPECT_EQ((*plans)[0].ai_media_minutes, 12.5);
  EXPECT_EQ((*plans)[0].renews_ms, 1711929600000);
  EXPECT_EQ(core->space_plan(b).wait()->space_id, b);

  // The last of the three fails, so the plans of A and B have already been read; the call still
  // gives an error and not a shorter list.
  account.fail_plan(c, 500);
  auto failed = core->space_plans().wait();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), FfiError::Case::Server);
}

TEST_F(AccountOpsTest, SpaceOwnersAndOrganisations) {
  const std::string other = model.add_space("Team");
  model.set_space_org(other, "org_7");
  auto owners = core->space_owners().wait();
  ASSERT_TRUE(owners);
  ASSERT_EQ(owners->size(), 2u);
  EXPECT_EQ((*owners)[0].space_id, space);
  EXPECT_EQ((*owners)[0].owner_id, ostravane_testing::sample::kUser);
  // A space outside any organisation has no organisation id, as against an empty one.
  EXPECT_EQ((*owners)[0].org_id, std::nullopt);
  EXPECT_EQ((*owners)[1].org_id, "org_7");

  const std::string org = account.add_org("Studio", "admin");
  auto orgs = core->orgs().wait();
  ASSERT_TRUE(orgs);
  EXPECT_EQ(
      *orgs,
      (std::vector<ostravane_ffi::FfiOrg>{
          {.id = org, .name = "Studio", .role = "admin", .members = 3, .teams = 2, .spaces = 5}}));
  auto made = core->create_org("New").wait();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->role, "owner");
  EXPECT_EQ(requests("/v1/orgs").back().body, R"({"name":"New"})");
  auto renamed = core->rename_org(made->id, "Renamed").wait();
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "Renamed");
  // Only the first 11 characters, "not found: ", are compared; the rest is the service's own text.
  EXPECT_EQ(outcome(core->rename_org("org_nope", "x").wait()).substr(0, 11), "not found: ");
}

// The organisation id is the host's text: it stays one segment under
// /v1/orgs/, whatever it holds.
TEST_F(AccountOpsTest, RenameOrgKeepsHostileIdsUnderTheOrgs) {
  struct Case {
    std::string id, target;
  };
  // Each id is paired with the exact target it must give. Left as they are, ".." and "../spaces"
  // could lead out of /v1/orgs/, "?" would start a query, and "#" would cut the id short.
  const Case cases[] = {
      {"org_1", "/v1/orgs/org_1"}, {"..", "/v1/orgs/%2E%2E"},
      {".", "/v1/orgs/%2E"},       {"../spaces", "/v1/orgs/..%2Fspaces"},
      {"a/b", "/v1/orgs/a%2Fb"},   {"a?b=c", "/v1/orgs/a%3Fb%3Dc"},
      {"a#b", "/v1/orgs/a%23b"},   {"a b", "/v1/orgs/a%20b"},
  };
  for (const auto& c : cases) {
    (void)core->rename_org(c.id, "x").wait();
    // The target is compared as sent, before any decoding. Whether the call succeeds does not
    // matter here, so its result is dropped.
    EXPECT_EQ(service.requests().back().target, c.target) << c.id;
  }
}

// ---- Members and devices ----------------------------------------------------------

TEST_F(AccountOpsTest, MembersStoresThePeopleAndUpdatesThemNextTime) {
  const std::string u1 = "usr_01HZY3J5W6KQ9X8M2N4P7R0S11";
  const std::string u2 = "usr_01HZY3J5W6KQ9X8M2N4P7R0S12";
  const std::string u3 = "usr_01HZY3J5W6KQ9X8M2N4P7R0S13";
  model.add_member(space, u1, "Ana", "ana@example.test", "manager");
  model.add_member(space, u2, "Bo", "bo@example.test", "viewer");
  model.add_member(space, u3, "Cy", "cy@example.test", "commenter");
  auto person = [&](const std::string& user) {
    // Reads the local database directly, so the checks below see what `members` stored and not
    // what the service would answer.
    return core->engine()->db().with(
        [&](ostravane_localdb::LocalDb& db) { return db.account().person(user); });
  };

  auto members = core->members(space).wait();
  ASSERT_TRUE(members) << members.error();
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[0].user.display_name, "Ana");
  EXPECT_EQ((*members)[0].role, "manager");
  EXPECT_EQ((*members)[2].role, "commenter");
  EXPECT_EQ(person(u2)->value().display_name, "Bo");

  // The same user id comes back with another name, address and role, as after a change on the
  // service.
  model.remove_member(space, u2);
  model.add_member(space, u2, "Bo Renamed", "bo2@example.test", "editor");
  ASSERT_TRUE(core->members(space).wait());
  // Both fields are overwritten under the same id; the first answer does not stick.
  EXPECT_EQ(person(u2)->value(),
            (ostravane_localdb::Person{.display_name = "Bo Renamed", .email = "bo2@example.test"}));
}

TEST_F(AccountOpsTest, AddMemberChecksTheSpaceThenTheRoleBeforeSending) {
  model.set_caller_role(space, "manager");
  // Role names are matched with their case: "Editor" is unknown although "editor" is a role.
  EXPECT_EQ(outcome(core->add_member(space, "a@b.c", "Editor").wait()),
            "unknown role \"Editor\" (viewer, commenter, editor, manager)");
  // Space and role are both bad here, and the space is the one reported.
  EXPECT_EQ(outcome(core->add_member("bad", "a@b.c", "Editor").wait()), "bad space id \"bad\"");
  EXPECT_TRUE(service.requests().empty());

  auto added = core->add_member(space, "dee@example.test", "editor").wait();
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->role, "editor");
  EXPECT_EQ(added->user.email, "dee@example.test");
  EXPECT_EQ(targets("/members").back(), "POST /v1/spaces/" + space + "/members");
  EXPECT_EQ(last_body("/members"), json({{"email", "dee@example.test"}, {"role", "editor"}}));

  // A well-formed id of another kind is refused too: this one names a device, not a user.
  EXPECT_EQ(
      outcome(core->set_member_role(space, ostravane_testing::sample::kDevice, "viewer").wait()),
      "bad user id \"" + ostravane_testing::sample::kDevice + "\"");
  auto changed = core->set_member_role(space, added->user.id, "viewer").wait();
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(changed->role, "viewer");
  EXPECT_EQ(targets("/members/").back(),
            "PATCH /v1/spaces/" + space + "/members/" + added->user.id);
  EXPECT_EQ(last_body("/members/"), json({{"role", "viewer"}}));

  EXPECT_TRUE(core->remove_member(space, added->user.id).wait());
  EXPECT_EQ(targets("/members/").back(),
            "DELETE /v1/spaces/" + space + "/members/" + added->user.id);
  // Removing someone twice is an error the second time, so callers must be ready for NotFound.
  auto again = core->remove_member(space, added->user.id).wait();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), FfiError::Case::NotFound);

  // No longer a manager: the service refuses.
  model.set_caller_role(space, "editor");
  auto refused = core->add_member(space, "e@example.test", "viewer").wait();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), FfiError::Case::Forbidden);
  // This person has already been removed, yet the answer is about permission and not "not found":
  // the caller's role is what decides.
  EXPECT_EQ(outcome(core->remove_member(space, changed->user.id).wait()),
            "permission denied: only managers can change members");
}

TEST_F(AccountOpsTest, DevicesCopyTheServicesFlags) {
  // The time has more digits than milliseconds hold. The .250999 is cut to 250 in the check below;
  // rounding would give 251.
  const std::string seen = account.add_device(
      {{"name", "Studio Mac"}, {"last_seen_at", "2024-03-05T14:07:09.250999Z"}, {"current", true}});
  // Revoked at time zero on purpose: the device counts as revoked because a time is present, not
  // because it differs from zero.
  const std::string gone = account.add_device({{"revoked_at", "1970-01-01T00:00:00Z"}});
  auto list = core->devices().wait();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (ostravane_ffi::FfiDevice{.id = seen,
                                                  .name = "Studio Mac",
                                                  .platform = "macos",
                                                  .last_seen_ms = 1709647629250,
                                                  .revoked = false,
                                                  .current = true}));
  // A device that was never seen has no time at all, not a zero.
  EXPECT_EQ((*list)[1].last_seen_ms, std::nullopt);
  EXPECT_TRUE((*list)[1].revoked);
  EXPECT_FALSE((*list)[1].current);

  // A user id in place of a device id is refused while it is read, so the delete below is the only
  // one sent.
  EXPECT_EQ(outcome(core->revoke_device("usr_01HZY3J5W6KQ9X8M2N4P7R0S11").wait()),
            "bad device id \"usr_01HZY3J5W6KQ9X8M2N4P7R0S11\"");
  // `seen` is the device marked as current, so this revokes the one the test itself runs as.
  EXPECT_TRUE(core->revoke_device(seen).wait());
  EXPECT_EQ(targets("/v1/devices/").back(), "DELETE /v1/devices/" + seen);
  // Our own device too: still signed in until the service refuses the tokens.
  EXPECT_TRUE(core->devices().wait());
}

}  // namespace
}  // namespace ostravane_core::testing
