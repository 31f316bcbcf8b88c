// Presence reports of teammates.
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

std::string presence_json(const nlohmann::json& extra = nlohmann::json::object(),
                          std::initializer_list<std::string> drop = {}) {
  // A complete report; `extra` replaces or adds keys and `drop` removes them, so each case below
  // states just its difference from this one.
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
  // Neither key is a field of Presence, and a nested object is skipped as readily as a string.
  auto p = json::read<Presence>(presence_json({{"colour", "#f00"}, {"avatar", {{"url", "x"}}}}));
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->space_id.str(), kSpace);
  EXPECT_EQ(p->node_id.str(), kNode);
  EXPECT_EQ(p->user_id.str(), kUser);
  EXPECT_EQ(p->user_name, "Ann");
  EXPECT_EQ(p->device_id, "dev_laptop");  // any text, not checked as a device id
  EXPECT_EQ(p->state, PresenceState::editing);
  // The offset is applied on reading: 15:00 at +01:00 is 14:00 in UTC.
  EXPECT_EQ(p->expires_at.to_rfc3339_z(), "2024-03-05T14:00:00Z");

  // An absent device id reads as the empty text, so a caller cannot tell it from one sent as "".
  EXPECT_EQ(json::read<Presence>(presence_json({}, {"device_id"}))->device_id, "");
  EXPECT_EQ(json::read<Presence>(presence_json({{"state", "none"}}))->state, PresenceState::none);
  EXPECT_EQ(json::read<Presence>(presence_json({{"state", {{"viewing", nullptr}}}}))->state,
            PresenceState::viewing);

  // The array form, and the list envelope.
  const std::string arr = R"([")" + kSpace + R"(",")" + kNode + R"(",")" + kUser +
                          R"(","Ann","","viewing","2024-03-05T14:00:00Z"])";
  EXPECT_EQ(json::read<Presence>(arr)->state, PresenceState::viewing);
  // Elements of one list may mix the object form and the array form.
  auto list =
      json::read<model::Items<Presence>>("{\"items\":[" + presence_json() + "," + arr + "]}");
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_EQ(list->items.size(), 2u);
}

TEST(PresenceJson, Refuses) {
  const std::string states = "expected one of `none`, `viewing`, `editing`";
  // A null device_id is refused although an absent one is fine. A time without an offset ends too
  // early for the date parser. The array with four elements is reported as length 5: device_id at
  // index 4 has a default, so `state` at index 5 is the first one missed.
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
      {R"([")" + kSpace + R"(",")" + kNode + R"(",")" + kUser +
           R"(","Ann","","none","2024-03-05T14:00:00Z",1])",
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
  // to_string() adds no line or column here, since a parsed value has no position in a text.
  EXPECT_EQ(v.error().to_string(), "invalid type: integer `2`, expected string or map");
  // Writing uses the plain string form, even though the object form is also accepted on reading.
  EXPECT_EQ(json::dump(json::to_value(PresenceState::viewing)), "\"viewing\"");
}

}  // namespace
