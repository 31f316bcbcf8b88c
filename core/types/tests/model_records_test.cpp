// Presence, upload progress, roles and activity rows.
#include <gtest/gtest.h>

#include "model_json_helpers.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/activity.hpp"
#include "ostravane_types/model/envelope.hpp"
#include "ostravane_types/model/presence.hpp"
#include "ostravane_types/model/shelf.hpp"
#include "ostravane_types/model/space.hpp"

namespace {
using namespace ostravane_types;
using namespace model_fixtures;
using model::Presence;
using model::PresenceState;

// A complete presence as JSON text, with extra laid over it and the keys in drop taken out. Each
// case then differs from a valid presence only in what it passes.
std::string presence_json(const nlohmann::json& extra = nlohmann::json::object(),
                          std::initializer_list<std::string> drop = {}) {
  return with({{"space_id", kSpace},
               {"node_id", kNode},
               {"user_id", kUser},
               {"user_name", "Ann"},
               {"device_id", "dev_laptop"},
               {"state", "editing"},
               {"expires_at", "2024-03-05T15:00:00+01:00"}},
              extra, drop);
}

TEST(PresenceJson, Reads) {
  auto p = json::read<Presence>(presence_json({{"colour", "#f00"}, {"avatar", {{"url", "x"}}}}));
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->space_id.str(), kSpace);
  EXPECT_EQ(p->node_id.str(), kNode);
  EXPECT_EQ(p->user_id.str(), kUser);
  EXPECT_EQ(p->user_name, "Ann");
  EXPECT_EQ(p->device_id, "dev_laptop");  // any text, not checked as a device id
  EXPECT_EQ(p->state, PresenceState::editing);
  // The offset is applied, not dropped: 15:00 at +01:00 is 14:00 in UTC.
  EXPECT_EQ(p->expires_at.to_rfc3339_z(), "2024-03-05T14:00:00Z");

  // Leaving device_id out gives an empty string, while an explicit null is an error, as the first
  // case of the Refuses test shows.
  EXPECT_EQ(json::read<Presence>(presence_json({}, {"device_id"}))->device_id, "");
  EXPECT_EQ(json::read<Presence>(presence_json({{"state", "none"}}))->state, PresenceState::none);
  // An enum value may also come as an object whose one key is the variant's name and whose value
  // is null.
  EXPECT_EQ(json::read<Presence>(presence_json({{"state", {{"viewing", nullptr}}}}))->state,
            PresenceState::viewing);

  // The array form, and the list envelope.
  const std::string arr = R"([")" + kSpace + R"(",")" + kNode + R"(",")" + kUser +
                          R"(","Ann","","viewing","2024-03-05T14:00:00Z"])";
  // By position the values are space, node, user, name, device, state and expiry, so the empty
  // string here is the device id.
  EXPECT_EQ(json::read<Presence>(arr)->state, PresenceState::viewing);
  auto list = json::read<model::Items<Presence>>("{\"items\":[" + presence_json() + "," + arr + "]}");
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_EQ(list->items.size(), 2u);
}

TEST(PresenceJson, Refuses) {
  const std::string states = "expected one of `none`, `viewing`, `editing`";
  // With two fields gone, the error names user_name, which comes before state. The short array has
  // four values but reports length 5: device_id, the fifth, may be left off and takes its default,
  // so the first value really missing is state, after five. An eighth value counts as trailing
  // text, not as a wrong length.
  const Case cases[] = {
      {presence_json({{"device_id", nullptr}}), "invalid type: null, expected a string"},
      {presence_json({{"state", "idle"}}), "unknown variant `idle`, " + states},
      {presence_json({{"state", "Editing"}}), "unknown variant `Editing`, " + states},
      {presence_json({{"state", 2}}), "expected value"},
      {presence_json({}, {"expires_at"}), "missing field `expires_at`"},
      {presence_json({}, {"user_name", "state"}), "missing field `user_name`"},
      {presence_json({{"user_id", kNode}}), "invalid usr_ id: \"" + kNode + "\""},
      {presence_json({{"expires_at", "2024-03-05T15:00:00"}}), "premature end of input"},
      {R"([")" + kSpace + R"(",")" + kNode + R"(",")" + kUser + R"(","Ann"])",
       "invalid length 5, expected struct Presence with 7 elements"},
      {R"([")" + kSpace + R"(",")" + kNode + R"(",")" + kUser + R"(","Ann","","none","2024-03-05T14:00:00Z",1])",
       "trailing characters"},
      {"true", "invalid type: boolean `true`, expected struct Presence"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<Presence>(c.text), c.expect) << c.text;

  // One bad element fails the presence list.
  EXPECT_EQ(outcome<model::Items<Presence>>("{\"items\":[" + presence_json() + "," +
                                            presence_json({{"state", "idle"}}) + "]}"),
            "unknown variant `idle`, " + states);
  // From a parsed value a state that is not a string or an object is an
  // invalid type.
  auto v = json::read_value<Presence>(nlohmann::json::parse(presence_json({{"state", 2}})));
  // Read from text, the same number gives "expected value" instead, so the message depends on the
  // entry point and both are pinned.
  EXPECT_EQ(v.error().to_string(), "invalid type: integer `2`, expected string or map");
  EXPECT_EQ(json::dump(json::to_value(PresenceState::viewing)), "\"viewing\"");
}

TEST(IncomingProgressJson, ReadsAndRefuses) {
  // Both counts are 2^64 - 1, the largest u64. A reader that went through a double or a signed
  // integer would not give them back exactly.
  const std::string full = R"({"space_id":")" + kSpace + R"(","node_id":")" + kNode +
                           R"(","manifest_hash":")" + kHash +
                           R"(","size":18446744073709551615,"done_bytes":18446744073709551615})";
  auto p = json::read<model::IncomingProgress>(full);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->size, UINT64_MAX);
  EXPECT_EQ(p->done_bytes, UINT64_MAX);
  EXPECT_EQ(p->manifest_hash.to_hex(), kHash);
  // Done beyond the size reads unchanged.
  auto beyond = json::read<model::IncomingProgress>(
      R"([")" + kSpace + R"(",")" + kNode + R"(",")" + kHash + R"(",10,20])");
  ASSERT_TRUE(beyond.has_value()) << beyond.error();
  // 20 bytes done of 10: code that works out a remainder from these two has to expect done_bytes
  // above size, since the unsigned subtraction would wrap.
  EXPECT_EQ(beyond->done_bytes, 20u);

  const std::string head = R"({"space_id":")" + kSpace + R"(","node_id":")" + kNode + R"(",)";
  // Dropping the first digit leaves the hash one short, and the message repeats the text as given.
  // 1e2 is refused although it is the whole number 100: the exponent makes it a floating point
  // value. The array stops after size, so done_bytes, at index 4, is the one missing.
  const Case cases[] = {
      {head + R"("manifest_hash":")" + kHash.substr(1) + R"(","size":1,"done_bytes":0})",
       "invalid chunk hash: " + kHash.substr(1)},
      {head + R"("manifest_hash":")" + kHash + R"(","size":-1,"done_bytes":0})",
       "invalid value: integer `-1`, expected u64"},
      {head + R"("manifest_hash":")" + kHash + R"(","size":1,"done_bytes":1e2})",
       "invalid type: floating point `100.0`, expected u64"},
      {head + R"("manifest_hash":")" + kHash + R"(","size":1})", "missing field `done_bytes`"},
      {R"([")" + kSpace + R"(",")" + kNode + R"(",")" + kHash + R"(",10])",
       "invalid length 4, expected struct IncomingProgress with 5 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<model::IncomingProgress>(c.text), c.expect) << c.text;
}

TEST(RoleJson, ClosedWithFourValues) {
  using model::Role;
  // Hides the fixtures' Case inside this test, because the expected result is a Role and not a
  // message.
  struct Case {
    std::string text;
    Role role;
  };
  const Case cases[] = {
      {"\"viewer\"", Role::viewer},   {"\"commenter\"", Role::commenter},
      {"\"editor\"", Role::editor},   {"\"manager\"", Role::manager},
      {"{\"manager\":null}", Role::manager},
  };
  for (const auto& c : cases) EXPECT_EQ(json::read<Role>(c.text).value(), c.role) << c.text;
  // to_string adds the position that outcome leaves off. Column 7 is the closing quote: five
  // letters and two quotes.
  EXPECT_EQ(json::read<Role>("\"owner\"").error().to_string(),
            "unknown variant `owner`, expected one of `viewer`, `commenter`, `editor`, `manager` "
            "at line 1 column 7");
  for (Role r : {Role::viewer, Role::commenter, Role::editor, Role::manager}) {
    EXPECT_EQ(json::read<Role>(json::to_text(r)).value(), r);
    EXPECT_EQ(json::enum_from_text<Role>(json::enum_text(r)), r);
  }
  EXPECT_EQ(json::enum_from_text<Role>("Manager"), std::nullopt);
}

// A journal entry as the journal records declare it, for activity_row.
enum class Op { created, renamed, moved, deleted, restored, version_created, labeled, other };
// The pointer is never read; its type alone picks this overload for Op. Op::other is not in the
// table and gets its text from open_with, so enum_text has a name for it too.
constexpr auto json_enum(const Op*) {
  return json::enumeration<Op>("JournalOp", {{Op::created, "node.created"},
                                             {Op::renamed, "node.renamed"},
                                             {Op::moved, "node.moved"},
                                             {Op::deleted, "node.deleted"},
                                             {Op::restored, "node.restored"},
                                             {Op::version_created, "version.created"},
                                             {Op::labeled, "version.labeled"}})
      .open_with(Op::other, "other");
}
enum class Actor { human, agent, plugin, other };
constexpr auto json_enum(const Actor*) {
  return json::enumeration<Actor>("ActorKind", {{Actor::human, "human"},
                                                {Actor::agent, "agent"},
                                                {Actor::plugin, "plugin"}})
      .open_with(Actor::other, "other")
      .string_only();
}
// activity_row accepts this local type, so it must be a template that reads the entry by member
// name. Renaming a field here can stop the test from compiling.
struct Entry {
  std::uint64_t seq;
  Op op;
  id::NodeId node_id;
  id::UserId actor_id;
  Actor actor_kind;
  DateTime ts;
  model::NodeInfo node;
};

TEST(ActivityRow, FromJournalEntries) {
  // Filled by position, so the values have to keep the order in which NodeInfo declares its
  // members. The kind is dir, which the row below shows as is_dir true.
  model::NodeInfo node{id::NodeId::from_str(kNode).value(),
                       id::SpaceId::from_str(kSpace).value(),
                       std::nullopt,
                       "Cut.mov",
                       model::NodeKind::dir,
                       std::nullopt,
                       0,
                       std::nullopt,
                       1,
                       true,
                       DateTime{},
                       std::nullopt};
  // 1.999999 seconds after the epoch tells truncation from rounding: the row must say 1999 ms, not
  // 2000.
  Entry e{42,
          Op::deleted,
          node.id,
          id::UserId::from_str(kUser).value(),
          Actor::other,
          DateTime::parse_rfc3339("1970-01-01T00:00:01.999999Z").value(),
          node};
  auto row = model::activity_row(e);
  ASSERT_TRUE(row.has_value());
  // The ids become plain text, the op becomes its JSON name, and space, name and kind come from
  // the nested node, not from the entry itself.
  EXPECT_EQ(*row, (model::ActivityRow{kSpace, 42, "node.deleted", kNode, "Cut.mov", true, kUser, 1999,
                                      "other"}));

  struct Case {
    Op op;
    bool gives_row;
  };
  // A label and an unfamiliar op give no row; the other six do. A new Op needs a line here, since
  // nothing makes the table cover the whole enum.
  const Case cases[] = {{Op::created, true},         {Op::renamed, true},  {Op::moved, true},
                        {Op::deleted, true},         {Op::restored, true}, {Op::version_created, true},
                        {Op::labeled, false},        {Op::other, false}};
  for (const auto& c : cases) {
    e.op = c.op;
    EXPECT_EQ(model::activity_row(e).has_value(), c.gives_row) << json::enum_text(c.op);
  }
  // The loop left op at Op::other, which gives no row. Without this reset the lines below would
  // dereference an empty optional.
  e.op = Op::created;
  e.actor_kind = Actor::human;
  e.node.kind = model::NodeKind::file;
  EXPECT_EQ(model::activity_row(e)->actor_kind, "human");
  EXPECT_FALSE(model::activity_row(e)->is_dir);
  EXPECT_EQ(model::activity_row(e)->op, "node.created");
}

}  // namespace
