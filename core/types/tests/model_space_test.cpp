// Spaces, roles, member teams, forks and their request bodies.
#include <gtest/gtest.h>

#include "model_json_helpers.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/envelope.hpp"
#include "ostravane_types/model/fork.hpp"
#include "ostravane_types/model/space.hpp"

namespace {
using namespace ostravane_types;
using namespace model_fixtures;
using model::ApplyForkRequest;
using model::ForkApplied;
using model::ForkChange;
using model::ForkInfo;
using model::Space;

const std::string kOrigin = "spc_01HZY3J5W6KQ9X8M2N4P7R0STW";
const std::string kOriginNode = "nod_01HZY3J5W6KQ9X8M2N4P7R0STW";
// The tail shared by the refusals of an unknown role. It lists the roles in a fixed order, so
// adding or moving a role changes these messages.
const std::string kRoles = "expected one of `viewer`, `commenter`, `editor`, `manager`";

// The time has a space where the `T` usually stands, and an offset; both are accepted, and it
// equals 14:00:00Z.
const nlohmann::json kSpaceObj = {{"id", kSpace},
                                  {"name", "Film"},
                                  {"role", "editor"},
                                  {"owner_id", kUser},
                                  {"root_node_id", kNode},
                                  {"journal_seq", 41},
                                  {"created_at", "2024-03-05 15:00:00+01:00"}};

// Reads a space with a fork nested two levels deep, then shows that absent and null optionals give
// the same result.
TEST(SpaceJson, ReadsWithAndWithoutFork) {
  // `members` is not among the ten fields of a space and is skipped.
  auto s = json::read<Space>(with(
      kSpaceObj, {{"storage_id", "eu-1"},
                  {"org_id", "org_7"},
                  {"members", 3},
                  {"fork",
                   {{"from_space_id", kOrigin},
                    {"path", "/Ep01"},
                    {"at_seq", 9},
                    {"copy", {{"state", "copying"}, {"copied", 2}, {"copied_bytes", 2048}}}}}}));
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->id.str(), kSpace);
  EXPECT_EQ(s->name, "Film");
  EXPECT_EQ(s->role, model::Role::editor);
  EXPECT_EQ(s->owner_id.str(), kUser);
  EXPECT_EQ(s->root_node_id.str(), kNode);
  EXPECT_EQ(s->journal_seq, 41u);
  EXPECT_EQ(s->created_at.to_rfc3339_z(), "2024-03-05T14:00:00Z");
  EXPECT_EQ(s->storage_id, "eu-1");
  EXPECT_EQ(s->org_id, "org_7");
  ASSERT_TRUE(s->fork.has_value());
  EXPECT_EQ(s->fork->from_space_id.str(), kOrigin);
  EXPECT_EQ(s->fork->path, "/Ep01");
  EXPECT_EQ(s->fork->at_seq, 9u);
  // The values are state, files copied, bytes copied and error. The input has no error, which
  // reads as none.
  EXPECT_EQ(s->fork->copy, (model::ForkCopy{"copying", 2, 2048, std::nullopt}));

  // An absent key and a null must be indistinguishable for all three optional fields, so both
  // texts go through the same checks.
  for (const std::string& text :
       {with(kSpaceObj, {}),
        with(kSpaceObj, {{"storage_id", nullptr}, {"fork", nullptr}, {"org_id", nullptr}})}) {
    auto plain = json::read<Space>(text);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(plain->storage_id, std::nullopt);
    EXPECT_EQ(plain->fork, std::nullopt);
    EXPECT_EQ(plain->org_id, std::nullopt);
  }
  EXPECT_EQ(json::read<Space>(with(kSpaceObj, {{"journal_seq", 18446744073709551615u}}))
                .value()
                .journal_seq,
            UINT64_MAX);
  // A fork without a copy, and a copy with only its state.
  auto f = json::read<ForkInfo>(R"({"from_space_id":")" + kOrigin +
                                R"(","path":"/","at_seq":0,"copy":null})");
  ASSERT_TRUE(f.has_value()) << f.error();
  EXPECT_EQ(f->copy, std::nullopt);
  // The two counts default to zero when they are missing, so a copy needs no more than its state.
  EXPECT_EQ(json::read<model::ForkCopy>(R"({"state":"failed","error":"disk"})").value(),
            (model::ForkCopy{"failed", 0, 0, "disk"}));
}

// Checks how short an array may be for each type, and that one element too many is refused instead
// of ignored.
TEST(SpaceJson, ArrayForms) {
  // The seven required elements with the bracket left open, to be closed or extended below.
  const std::string seven = R"([")" + kSpace + R"(","Film","manager",")" + kUser + R"(",")" +
                            kNode + R"(",1,"2024-03-05T14:00:00Z")";
  auto s = json::read<Space>(seven + "]");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->role, model::Role::manager);
  EXPECT_EQ(s->storage_id, std::nullopt);
  // The nested fork is itself an array, with three of its four elements; the missing `copy` reads
  // as none.
  const std::string fork = R"([")" + kOrigin + R"(","/",3])";
  auto ten = json::read<Space>(seven + R"(,"eu",)" + fork + R"(,"org"])");
  ASSERT_TRUE(ten.has_value()) << ten.error();
  EXPECT_EQ(ten->fork->at_seq, 3u);
  EXPECT_EQ(ten->org_id, "org");

  // The first row cuts at the last comma, which drops `created_at` and leaves six elements. The
  // second appends four to the seven, making eleven where ten fit. An empty array fails for
  // ForkCopy because even its state is missing.
  const Case cases[] = {
      {seven.substr(0, seven.rfind(',')) + "]",
       "invalid length 6, expected struct Space with 10 elements"},
      {seven + R"(,null,null,null,null])", "trailing characters"},
      {R"([")" + kOrigin + R"(","/"])",
       "invalid length 2, expected struct ForkInfo with 4 elements"},
      {"[]", "invalid length 0, expected struct ForkCopy with 4 elements"},
      {R"(["c",1,2,null,5])", "trailing characters"},
      {R"(["t","x"])", "invalid length 2, expected struct MemberTeam with 3 elements"},
  };
  // The rows are for four different types, so they are run by index rather than in a loop. A row
  // inserted in the middle shifts the ones after it onto the wrong type.
  EXPECT_EQ(outcome<Space>(cases[0].text), cases[0].expect);
  EXPECT_EQ(outcome<Space>(cases[1].text), cases[1].expect);
  EXPECT_EQ(outcome<ForkInfo>(cases[2].text), cases[2].expect);
  EXPECT_EQ(outcome<model::ForkCopy>(cases[3].text), cases[3].expect);
  EXPECT_EQ(outcome<model::ForkCopy>(cases[4].text), cases[4].expect);
  EXPECT_EQ(outcome<model::MemberTeam>(cases[5].text), cases[5].expect);
  EXPECT_EQ(json::read<model::ForkCopy>(R"(["done"])").value(),
            (model::ForkCopy{"done", 0, 0, std::nullopt}));
  // A team id is plain text.
  EXPECT_EQ(json::read<model::MemberTeam>(R"(["team 7","Sound","commenter"])").value(),
            (model::MemberTeam{"team 7", "Sound", model::Role::commenter}));
}

// Pins the messages for missing keys, wrong types, wrong id prefixes and faults inside the nested
// fork.
TEST(SpaceJson, Refuses) {
  // Missing keys are named in declaration order: of the three removed in the second row,
  // `root_node_id` is reported although it is last in the alphabet. Role names are case sensitive.
  // A null role says `expected value`, not the `invalid type: null` that other fields give. A
  // fault in the fork or in its copy fails the space with the inner message; the optional fork
  // does not fall back to none.
  const Case cases[] = {
      {with(kSpaceObj, {}, {"name", "role"}), "missing field `name`"},
      {with(kSpaceObj, {}, {"created_at", "journal_seq", "root_node_id"}),
       "missing field `root_node_id`"},
      {with(kSpaceObj, {{"role", "owner"}}), "unknown variant `owner`, " + kRoles},
      {with(kSpaceObj, {{"role", "Editor"}}), "unknown variant `Editor`, " + kRoles},
      {with(kSpaceObj, {{"role", nullptr}}), "expected value"},
      {with(kSpaceObj, {{"journal_seq", -1}}), "invalid value: integer `-1`, expected u64"},
      {with(kSpaceObj, {{"journal_seq", 1.5}}), "invalid type: floating point `1.5`, expected u64"},
      {with(kSpaceObj, {{"owner_id", kNode}}), "invalid usr_ id: \"" + kNode + "\""},
      {with(kSpaceObj, {{"root_node_id", kUser}}), "invalid nod_ id: \"" + kUser + "\""},
      {with(kSpaceObj, {{"created_at", "yesterday"}}), "input contains invalid characters"},
      {with(kSpaceObj, {{"fork", {{"from_space_id", kOrigin}, {"path", "/"}}}}),
       "missing field `at_seq`"},
      {with(kSpaceObj, {{"fork", {{"from_space_id", kNode}, {"path", "/"}, {"at_seq", 1}}}}),
       "invalid spc_ id: \"" + kNode + "\""},
      {with(kSpaceObj, {{"fork",
                         {{"from_space_id", kOrigin},
                          {"path", "/"},
                          {"at_seq", 1},
                          {"copy", {{"copied", 1}}}}}}),
       "missing field `state`"},
      {with(kSpaceObj, {{"fork",
                         {{"from_space_id", kOrigin},
                          {"path", "/"},
                          {"at_seq", 1},
                          {"copy", {{"state", "x"}, {"copied_bytes", -1}}}}}}),
       "invalid value: integer `-1`, expected u64"},
      {"\"Film\"", "invalid type: string \"Film\", expected struct Space"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<Space>(c.text), c.expect) << c.text;

  // One bad space fails the whole list.
  EXPECT_EQ(outcome<model::Items<Space>>("{\"items\":[" + with(kSpaceObj, {}) + "," +
                                         with(kSpaceObj, {{"role", "owner"}}) + "]}"),
            "unknown variant `owner`, " + kRoles);
  EXPECT_EQ(
      json::read<model::Items<Space>>("{\"items\":[" + with(kSpaceObj, {}) + "]}")->items.size(),
      1u);
}

// The three keys a change cannot do without; the tests below add to them or take them away.
const nlohmann::json kChange = {{"kind", "modified"}, {"node_kind", "file"}, {"node_id", kNode}};

// Shows which fields have defaults, and that a default covers an absent key but not a null.
TEST(ForkChangeJson, DefaultsAndRefusals) {
  auto c = json::read<ForkChange>(with(kChange, {}));
  ASSERT_TRUE(c.has_value()) << c.error();
  // A missing `path` becomes empty text, whereas a missing `origin_path` becomes none, so the two
  // have to be tested for differently.
  EXPECT_EQ(*c, (ForkChange{"modified",
                            "file",
                            "",
                            id::NodeId::from_str(kNode).value(),
                            std::nullopt,
                            std::nullopt,
                            {},
                            false,
                            std::nullopt}));
  // The order of `sidecars` is kept as received; the input is deliberately not alphabetical.
  auto full = json::read<ForkChange>(with(kChange, {{"kind", "renamed twice"},
                                                    {"path", "/a.mov"},
                                                    {"origin_path", "/b.mov"},
                                                    {"origin_node_id", kOriginNode},
                                                    {"sidecars", {"transcript", "media"}},
                                                    {"conflict", true},
                                                    {"why", "both edited"}}));
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->kind, "renamed twice");  // any text
  EXPECT_EQ(full->origin_node_id->str(), kOriginNode);
  EXPECT_EQ(full->sidecars, (std::vector<std::string>{"transcript", "media"}));
  EXPECT_TRUE(full->conflict);

  // Two elements report length 3 because the missing third, `path`, is filled with its default and
  // the reader then stops at the fourth, `node_id`. Three elements stop at the same place, hence
  // the same message.
  const Case cases[] = {
      {with(kChange, {}, {"kind", "node_id"}), "missing field `kind`"},
      {with(kChange, {}, {"node_id"}), "missing field `node_id`"},
      {with(kChange, {{"path", nullptr}}), "invalid type: null, expected a string"},
      {with(kChange, {{"sidecars", nullptr}}), "invalid type: null, expected a sequence"},
      {with(kChange, {{"conflict", nullptr}}), "invalid type: null, expected a boolean"},
      {with(kChange, {{"origin_node_id", kSpace}}), "invalid nod_ id: \"" + kSpace + "\""},
      // Array form: `path` comes before the required `node_id`.
      {R"(["added","dir"])", "invalid length 3, expected struct ForkChange with 9 elements"},
      {R"(["added","dir","/x"])", "invalid length 3, expected struct ForkChange with 9 elements"},
  };
  for (const auto& k : cases) EXPECT_EQ(outcome<ForkChange>(k.text), k.expect) << k.text;
  // Four elements are the shortest array that reads, as everything after `node_id` has a default.
  auto four = json::read<ForkChange>(R"(["added","dir","/x",")" + kNode + R"("])");
  ASSERT_TRUE(four.has_value()) << four.error();
  EXPECT_EQ(four->path, "/x");
  EXPECT_TRUE(four->sidecars.empty());
}

// The keys of the change lie on the same level as `result` and `error` rather than in an object of
// their own. The order in which faults are reported is part of what is pinned here.
TEST(ForkAppliedJson, FlattenedChangeAndErrorOrder) {
  // Own keys and the change's keys in any order; unknown keys ignored.
  const std::string texts[] = {
      R"({"kind":"deleted","node_kind":"dir","node_id":")" + kNode +
          R"(","result":"failed","error":"locked"})",
      R"({"result":"failed","extra":{"deep":[1,2]},"node_id":")" + kNode +
          R"(","error":"locked","node_kind":"dir","kind":"deleted"})",
      R"({"error":"locked","kind":"deleted","result":"failed","node_kind":"dir","node_id":")" +
          kNode + R"("})",
  };
  // All three texts describe one outcome, so they must give equal values whatever the order of the
  // keys and whatever unknown nested data lies between them.
  for (const auto& text : texts) {
    auto a = json::read<ForkApplied>(text);
    ASSERT_TRUE(a.has_value()) << a.error() << " " << text;
    EXPECT_EQ(a->result, "failed");
    EXPECT_EQ(a->error, "locked");
    EXPECT_EQ(a->change, (ForkChange{"deleted",
                                     "dir",
                                     "",
                                     id::NodeId::from_str(kNode).value(),
                                     std::nullopt,
                                     std::nullopt,
                                     {},
                                     false,
                                     std::nullopt}));
  }

  // The three required keys without braces, so that rows can place other keys next to them in the
  // same object.
  const std::string change = R"("kind":"added","node_kind":"file","node_id":")" + kNode + R"(")";
  // Once `result` is there, the missing keys of the change are named in declaration order. A
  // repeated key is an error, whether it belongs to the change or to the wrapper. The value of an
  // unknown key is ignored but still has to be valid JSON, so `[tru]` fails. ForkChange alone also
  // reads from an array; with the wrapper's fields beside it, only an object will do.
  const Case cases[] = {
      // `result` is settled before any key of the change is looked at.
      {R"({"node_kind":"file"})", "missing field `result`"},
      {R"({"kind":5,"node_id":"bad"})", "missing field `result`"},
      {R"({"result":"applied","node_kind":"file","node_id":")" + kNode + R"("})",
       "missing field `kind`"},
      {R"({"result":"applied","kind":"added","node_id":")" + kNode + R"("})",
       "missing field `node_kind`"},
      {R"({"result":"applied","kind":"added","node_kind":"file"})", "missing field `node_id`"},
      {"{" + change + R"(,"kind":"added","result":"applied"})", "duplicate field `kind`"},
      {"{" + change + R"(,"result":"applied","result":"applied"})", "duplicate field `result`"},
      {"{" + change + R"(,"result":7})", "invalid type: integer `7`, expected a string"},
      {"{" + change + R"(,"result":"applied","conflict":null})",
       "invalid type: null, expected a boolean"},
      {"{" + change + R"(,"result":"applied","origin_node_id":")" + kUser + R"("})",
       "invalid nod_ id: \"" + kUser + "\""},
      {"{" + change + R"(,"result":"applied","x":[tru]})", "expected ident"},
      {R"(["added","file","",")" + kNode + R"(",null,null,[],false,null,"applied",null])",
       "invalid type: sequence, expected struct ForkApplied"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<ForkApplied>(c.text), c.expect) << c.text;

  // A fault of the change is reported where the object ends.
  const std::string late = "{" + change + R"(,"conflict":"yes","result":"applied"})";
  // to_string adds the position to the message. The column equals the length of the one-line text,
  // which is the place of the closing brace and not that of `"yes"`.
  EXPECT_EQ(json::read<ForkApplied>(late).error().to_string(),
            "invalid type: string \"yes\", expected a boolean at line 1 column " +
                std::to_string(late.size()));

  // The applied list, and the same from a parsed value.
  const std::string list = R"({"items":[{)" + change + R"(,"result":"would apply"},{)" + change +
                           R"(,"result":"skipped","conflict":true}]})";
  auto items = json::read<model::Items<ForkApplied>>(list);
  ASSERT_TRUE(items.has_value()) << items.error();
  ASSERT_EQ(items->items.size(), 2u);
  EXPECT_EQ(items->items[1].result, "skipped");
  EXPECT_TRUE(items->items[1].change.conflict);
  // Reading from a parsed value takes another route than reading text, and both must agree. A
  // parsed nlohmann object holds a key once, so the duplicate errors above can arise from text
  // only.
  EXPECT_EQ(json::read_value<model::Items<ForkApplied>>(nlohmann::json::parse(list)), items);
  // The rule that `result` is reported first holds on this route too.
  EXPECT_EQ(
      json::read_value<ForkApplied>(nlohmann::json::parse(R"({"kind":"added"})")).error().message,
      "missing field `result`");
}

// The rules for leaving out a field differ from one request to the next, so the whole body is
// compared as text, with its keys in sorted order.
TEST(SpaceRequests, BodiesByteForByte) {
  struct Case {
    nlohmann::json body;
    std::string expect;
  };
  // An optional `storage_id` set to empty text is written, but an empty `path` in a fork request
  // is left out, as is a false `copy`. ApplyForkRequest does the opposite with its flags:
  // `dry_run` and `force` are written even when false, and only an empty list of paths is dropped.
  // The paths keep the order given, `/b` before `/a`.
  const Case cases[] = {
      {json::to_value(model::CreateSpaceRequest{"Film", std::nullopt, std::nullopt}),
       R"({"name":"Film"})"},
      {json::to_value(model::CreateSpaceRequest{"Film", "eu-1", "org_7"}),
       R"({"name":"Film","org_id":"org_7","storage_id":"eu-1"})"},
      {json::to_value(model::CreateSpaceRequest{"", "", std::nullopt}),
       R"({"name":"","storage_id":""})"},
      {json::to_value(model::PatchSpaceRequest{}), "{}"},
      {json::to_value(model::PatchSpaceRequest{"Renamed \"cut\"", std::nullopt}),
       R"({"name":"Renamed \"cut\""})"},
      {json::to_value(model::AddMemberRequest{"ann@example.com", model::Role::manager}),
       R"({"email":"ann@example.com","role":"manager"})"},
      {json::to_value(model::PatchMemberRequest{model::Role::commenter}),
       R"({"role":"commenter"})"},
      {json::to_value(model::ForkRequest{"Try", "", false, std::nullopt}), R"({"name":"Try"})"},
      {json::to_value(model::ForkRequest{"Try", "/Ep01", true, "eu-2"}),
       R"({"copy":true,"name":"Try","path":"/Ep01","storage_id":"eu-2"})"},
      {json::to_value(ApplyForkRequest{}), R"({"dry_run":false,"force":false})"},
      {json::to_value(ApplyForkRequest{{"/b", "/a"}, true, true}),
       R"({"dry_run":true,"force":true,"paths":["/b","/a"]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::dump(c.body), c.expect);
}

}  // namespace

namespace member {
namespace {
using model::Member;
using model::Role;

// Nested as the `user` of each member below.
const nlohmann::json kUserObj = {
    {"id", kUser}, {"email", "ann@example.com"}, {"display_name", "Ann"}};

// A member carries a required role, an optional direct role and a list of teams. Code that reads
// it must expect the direct role to be none and the list to be empty.
TEST(MemberJson, RolesAndTeams) {
  const nlohmann::json m = {{"user", kUserObj}, {"role", "editor"}};
  // An absent list and an empty one read alike, and so do an absent and a null direct role. A null
  // list is not a third way; it is refused below.
  for (const std::string& text :
       {with(m, {}), with(m, {{"direct_role", nullptr}, {"teams", nlohmann::json::array()}})}) {
    auto r = json::read<Member>(text);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->user.display_name, "Ann");
    EXPECT_EQ(r->role, Role::editor);
    EXPECT_EQ(r->direct_role, std::nullopt);
    EXPECT_TRUE(r->teams.empty());
  }
  // The first team is an object and the second an array. Its three strings cannot be read as key
  // and value pairs, so the braces build an array.
  auto full = json::read<Member>(with(m, {{"direct_role", "viewer"},
                                          {"teams",
                                           {{{"id", "t1"}, {"name", "Sound"}, {"role", "editor"}},
                                            {"t2", "Grade", "commenter"}}}}));
  ASSERT_TRUE(full.has_value()) << full.error();
  // The direct role is kept apart from `role`: viewer here, editor there, and neither is adjusted
  // to the other.
  EXPECT_EQ(full->direct_role, Role::viewer);
  EXPECT_EQ(full->teams, (std::vector<model::MemberTeam>{{"t1", "Sound", Role::editor},
                                                         {"t2", "Grade", Role::commenter}}));
  // Two elements, user and role, are enough; the direct role and the teams after them have
  // defaults.
  auto arr = json::read<Member>("[" + json::dump(kUserObj) + R"(,"manager"])");
  ASSERT_TRUE(arr.has_value()) << arr.error();
  EXPECT_EQ(arr->role, Role::manager);

  // An optional role still has to be one of the four when it is given. A bad role inside a team,
  // or a bad id inside the user, fails the member with the inner message.
  const Case cases[] = {
      {with(m, {}, {"user", "role"}), "missing field `user`"},
      {with(m, {}, {"role"}), "missing field `role`"},
      {with(m, {{"teams", nullptr}}), "invalid type: null, expected a sequence"},
      {with(m, {{"direct_role", "owner"}}),
       "unknown variant `owner`, expected one of `viewer`, `commenter`, `editor`, `manager`"},
      {with(m, {{"teams", {{{"id", "t1"}, {"name", "Sound"}, {"role", "Editor"}}}}}),
       "unknown variant `Editor`, expected one of `viewer`, `commenter`, `editor`, `manager`"},
      {with(m, {{"user", {{"id", kSpace}, {"email", ""}, {"display_name", ""}}}}),
       "invalid usr_ id: \"" + kSpace + "\""},
      {"[" + json::dump(kUserObj) + "]",
       "invalid length 1, expected struct Member with 4 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<Member>(c.text), c.expect) << c.text;
  EXPECT_EQ(json::read<model::Items<Member>>(R"({"items":[)" + with(m, {}) + "]}")->items.size(),
            1u);
}

}  // namespace
}  // namespace member

namespace role {
namespace {
// The counterpart of the open share mode: an unknown role is an error and has no fallback, so a
// fifth role cannot be read until it is added to the enum.
TEST(RoleJson, ClosedWithFourValues) {
  using model::Role;
  struct Case {
    std::string text;
    Role role;
  };
  // The last row is the object form of a variant, one key with a null value, which is accepted
  // beside the plain text.
  const Case cases[] = {
      {"\"viewer\"", Role::viewer},          {"\"commenter\"", Role::commenter},
      {"\"editor\"", Role::editor},          {"\"manager\"", Role::manager},
      {"{\"manager\":null}", Role::manager},
  };
  for (const auto& c : cases) EXPECT_EQ(json::read<Role>(c.text).value(), c.role) << c.text;
  // `"owner"` with its quotes is seven characters long, so column 7 is the closing quote, the
  // point at which the text is known in full.
  EXPECT_EQ(json::read<Role>("\"owner\"").error().to_string(),
            "unknown variant `owner`, expected one of `viewer`, `commenter`, `editor`, `manager` "
            "at line 1 column 7");
  // Text and value must map back to each other for all four roles, through JSON and through the
  // bare text without quotes.
  for (Role r : {Role::viewer, Role::commenter, Role::editor, Role::manager}) {
    EXPECT_EQ(json::read<Role>(json::to_text(r)).value(), r);
    EXPECT_EQ(json::enum_from_text<Role>(json::enum_text(r)), r);
  }
  // The bare lookup answers an unknown name with none rather than with an error, and it is case
  // sensitive like the reader.
  EXPECT_EQ(json::enum_from_text<Role>("Manager"), std::nullopt);
}

}  // namespace
}  // namespace role
