// User and UserKind.
#include <gtest/gtest.h>

#include "model_json_helpers.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/user.hpp"

namespace {
using namespace ostravane_types;
using namespace model_fixtures;
using model::User;
using model::UserKind;

// Builds the text of a user with the three required keys and no kind. Entries in extra add or
// replace keys, and drop names keys to remove.
std::string user_json(const nlohmann::json& extra = nlohmann::json::object(),
                      std::initializer_list<std::string> drop = {}) {
  return with({{"id", kUser}, {"email", "ann@example.com"}, {"display_name", "Ann"}}, extra, drop);
}

TEST(UserJson, ReadsBothFormsAndWritesEveryKey) {
  struct Case {
    std::string text;
    UserKind kind;
  };
  // Left open at the end, so a case can close it after three elements or add the kind as a fourth.
  const std::string arr = R"([")" + kUser + R"(","ann@example.com","Ann")";
  // A kind may also come as an object with the variant as its key and null as its value. Unknown
  // keys such as avatar are skipped, and an array of three gets the same default kind as an object
  // without one.
  const Case cases[] = {
      {user_json(), UserKind::human},  // absent kind: a person
      {user_json({{"kind", "human"}}), UserKind::human},
      {user_json({{"kind", "agent"}, {"avatar", {{"url", "x"}}}}), UserKind::agent},
      {user_json({{"kind", {{"agent", nullptr}}}}), UserKind::agent},
      {arr + "]", UserKind::human},
      {arr + R"(,"agent"])", UserKind::agent},
  };
  for (const auto& c : cases) {
    auto u = json::read<User>(c.text);
    ASSERT_TRUE(u.has_value()) << c.text << ": " << u.error();
    EXPECT_EQ(u->id.str(), kUser);
    EXPECT_EQ(u->email, "ann@example.com");
    EXPECT_EQ(u->display_name, "Ann");
    EXPECT_EQ(u->kind, c.kind) << c.text;
  }

  // The written form: all four keys in declaration order, kind included.
  auto u = json::read<User>(user_json());
  // to_text keeps declaration order, so id comes first; json::dump on a parsed object would sort
  // the keys and put display_name first.
  EXPECT_EQ(
      json::to_text(*u),
      R"({"id":")" + kUser + R"(","email":"ann@example.com","display_name":"Ann","kind":"human"})");
  u->kind = UserKind::agent;
  // The quote and the line break must be escaped on writing, and the read at the end of this test
  // must turn them back.
  u->display_name = "Bot \"7\"\n";
  EXPECT_EQ(json::to_text(*u),
            R"({"id":")" + kUser +
                R"(","email":"ann@example.com","display_name":"Bot \"7\"\n","kind":"agent"})");
  EXPECT_EQ(json::read<User>(json::to_text(*u)), u);
}

TEST(UserJson, Refuses) {
  std::string twice = user_json();
  // Position 1 is just after the opening brace. The second email has to be spliced into the text
  // because a JSON object value cannot hold one key twice.
  twice.insert(1, "\"email\":\"b@example.com\",");
  // A null kind is refused although an absent one has a default. Variant names are case-sensitive,
  // and an id needs its own prefix: another kind of id fails, and so does a bare one. When id and
  // email are both gone, id is reported.
  const Case cases[] = {
      {user_json({{"kind", nullptr}}), "expected value"},
      {user_json({{"kind", "bot"}}), "unknown variant `bot`, expected `human` or `agent`"},
      {user_json({{"kind", "Agent"}}), "unknown variant `Agent`, expected `human` or `agent`"},
      {user_json({{"kind", 1}}), "expected value"},
      {user_json({{"id", kNode}}), "invalid usr_ id: \"" + kNode + "\""},
      {user_json({{"id", "01HZY3J5W6KQ9X8M2N4P7R0STV"}}),
       "invalid usr_ id: \"01HZY3J5W6KQ9X8M2N4P7R0STV\""},
      {user_json({}, {"email", "id"}), "missing field `id`"},
      {user_json({}, {"display_name"}), "missing field `display_name`"},
      {user_json({{"email", nullptr}}), "invalid type: null, expected a string"},
      {user_json({{"display_name", 7}}), "invalid type: integer `7`, expected a string"},
      {twice, "duplicate field `email`"},
      {R"([")" + kUser + R"(","a@b"])", "invalid length 2, expected struct User with 4 elements"},
      {R"([")" + kUser + R"(","a@b","A","human",1])", "trailing characters"},
      {"\"" + kUser + "\"", "invalid type: string \"" + kUser + "\", expected struct User"},
      {user_json() + " {}", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<User>(c.text), c.expect) << c.text;

  // From a parsed value (a supersede notice's `by`): a kind that is neither
  // a string nor an object is an invalid type.
  EXPECT_EQ(json::read_value<User>(nlohmann::json::parse(user_json({{"kind", 1}}))).error().message,
            "invalid type: integer `1`, expected string or map");
  // An unknown kind name gets the same message from a parsed value as from text; the wording
  // differs for a number.
  EXPECT_EQ(
      json::read_value<User>(nlohmann::json::parse(user_json({{"kind", "bot"}}))).error().message,
      "unknown variant `bot`, expected `human` or `agent`");
  EXPECT_EQ(json::read_value<User>(nlohmann::json::parse(user_json()))->kind, UserKind::human);
  EXPECT_EQ(json::dump(json::to_value(UserKind::agent)), "\"agent\"");
}

}  // namespace
