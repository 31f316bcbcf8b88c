// The tokens issued for the signed-in user.
#include <sstream>

#include <gtest/gtest.h>

#include "model_json_helpers.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/envelope.hpp"
#include "ostravane_types/model/share.hpp"
#include "ostravane_types/model/space.hpp"
#include "ostravane_types/model/token.hpp"

namespace {
using namespace ostravane_types;
using namespace model_fixtures;
using model::TokenInfo;

// A second space id, needed so that a two-entry space_ids list can be checked for order as well as
// length.
const std::string kSpace2 = "spc_01HZY3J5W6KQ9X8M2N4P7R0STW";
const nlohmann::json kUserObj = {
    {"id", kUser}, {"email", "ann@example.com"}, {"display_name", "Ann"}};

// Leaves out space_ids, expires_at, last_used_at, revoked_at, s3_access_key_id, app_id and
// parent_id, so reading it unchanged takes the absent-key path. The tests add or drop keys from
// this base.
const nlohmann::json kToken = {{"id", "tok_1"},      {"name", "Claude"},
                               {"prefix", "ost_ab"}, {"user", kUserObj},
                               {"scopes", {"read"}}, {"created_at", "2024-03-05T14:00:00Z"}};

TEST(TokenJson, ReadsTokenInfoAndCreatedToken) {
  // An absent key and an explicit null must read alike, so both texts go through the same checks.
  for (const std::string& text : {with(kToken, {}), with(kToken, {{"space_ids", nullptr},
                                                                  {"expires_at", nullptr},
                                                                  {"last_used_at", nullptr},
                                                                  {"revoked_at", nullptr}})}) {
    auto t = json::read<TokenInfo>(text);
    ASSERT_TRUE(t.has_value()) << t.error();
    EXPECT_EQ(t->space_ids, std::nullopt);  // every space
    EXPECT_EQ(t->expires_at, std::nullopt);
    EXPECT_EQ(t->revoked_at, std::nullopt);
    EXPECT_EQ(t->scopes, std::vector<std::string>{"read"});
  }
  // An empty list must stay apart from an absent one: here the optional is set and holds nothing,
  // while nullopt stands for every space. Merging the two would widen a token that names no space.
  auto empty = json::read<TokenInfo>(with(kToken, {{"space_ids", nlohmann::json::array()}}));
  ASSERT_TRUE(empty.has_value()) << empty.error();
  ASSERT_TRUE(empty->space_ids.has_value());
  EXPECT_TRUE(empty->space_ids->empty());
  auto two = json::read<TokenInfo>(
      with(kToken, {{"space_ids", {kSpace, kSpace2}}, {"app_id", "app"}, {"parent_id", "p"}}));
  ASSERT_TRUE(two.has_value()) << two.error();
  EXPECT_EQ(two->space_ids->at(1).str(), kSpace2);

  // The positional form, left without its closing bracket so that each case can append elements or
  // cut some off. It holds ten values, the shortest array that reads.
  const std::string ten = R"(["t","n","p",)" + json::dump(kUserObj) +
                          R"(,[],null,null,null,"2024-03-05T14:00:00Z",null)";
  auto arr = json::read<TokenInfo>(ten + "]");
  ASSERT_TRUE(arr.has_value()) << arr.error();
  EXPECT_EQ(arr->s3_access_key_id, std::nullopt);
  // Positions eleven to thirteen are s3_access_key_id, app_id and parent_id, in that order. An
  // array may stop before them.
  auto thirteen = json::read<TokenInfo>(ten + R"(,"AKIA","app","parent"])");
  ASSERT_TRUE(thirteen.has_value()) << thirteen.error();
  EXPECT_EQ(thirteen->s3_access_key_id, "AKIA");
  EXPECT_EQ(thirteen->app_id, "app");
  EXPECT_EQ(thirteen->parent_id, "parent");

  // JSON whitespace after the closing brace is accepted here, while the stray x further down is
  // refused.
  auto created = json::read<model::CreatedToken>(R"({"token":"ost_secret","info":)" +
                                                 with(kToken, {}) + "} \n\t\r");
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_EQ(created->token, "ost_secret");
  EXPECT_EQ(created->s3_access_key_id, std::nullopt);
  // The first bracket appended closes the info array and the second the outer one. That gives two
  // of three elements, so the trailing access key id may be left out.
  EXPECT_EQ(json::read<model::CreatedToken>(R"(["ost_secret",)" + ten + "]]")->info.id, "t");
  // Streaming a created token must not print its secret, since such text can end up in logs or
  // failure messages.
  std::ostringstream shown;
  shown << *created;
  EXPECT_EQ(shown.str().find("ost_secret"), std::string::npos) << shown.str();

  // With both prefix and scopes gone, prefix is the one reported. One id of the wrong kind fails
  // the whole space_ids list. The last row cuts the text at its final comma, leaving nine
  // elements; the message names 13 although ten are enough.
  const Case cases[] = {
      {with(kToken, {}, {"created_at"}), "missing field `created_at`"},
      {with(kToken, {}, {"prefix", "scopes"}), "missing field `prefix`"},
      {with(kToken, {{"created_at", nullptr}}),
       "invalid type: null, expected an RFC 3339 date-time string"},
      {with(kToken, {{"scopes", nullptr}}), "invalid type: null, expected a sequence"},
      {with(kToken, {{"space_ids", {kSpace, kNode}}}), "invalid spc_ id: \"" + kNode + "\""},
      {ten.substr(0, ten.rfind(',')) + "]",
       "invalid length 9, expected struct TokenInfo with 13 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<TokenInfo>(c.text), c.expect) << c.text;
  EXPECT_EQ(outcome<model::CreatedToken>(R"({"token":"t","info":)" + with(kToken, {}) + "}x"),
            "trailing characters");
  EXPECT_EQ(outcome<model::CreatedToken>(R"(["t"])"),
            "invalid length 1, expected struct CreatedToken with 3 elements");
  EXPECT_EQ(outcome<model::CreatedToken>(R"({"info":)" + with(kToken, {}) + "}"),
            "missing field `token`");
}

TEST(TokenRequests, DeriveBodyByteForByte) {
  const auto s1 = id::SpaceId::from_str(kSpace).value();
  // Hides the fixtures' Case inside this test, because the input here is a request and not a text.
  struct Case {
    model::DeriveTokenRequest request;
    std::string expect;
  };
  // Keys come out sorted by name. Unset options are left out, but a set value is written even when
  // it is empty or zero: an empty space list gives [] and 0 seconds gives 0. The s3 key appears
  // just when it is true.
  const Case cases[] = {
      {{"agent"}, R"({"name":"agent"})"},
      {{""}, R"({"name":""})"},
      {{"agent", {}, std::vector<id::SpaceId>{}}, R"({"name":"agent","space_ids":[]})"},
      {{"agent", {}, std::nullopt, 0}, R"({"expires_in_seconds":0,"name":"agent"})"},
      {{"agent", {"read", "search"}, std::vector<id::SpaceId>{s1}, 3600, true},
       R"({"expires_in_seconds":3600,"name":"agent","s3":true,"scopes":["read","search"],"space_ids":[")" +
           kSpace + R"("]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::dump(json::to_value(c.request)), c.expect);

  // The password of a link stays out of its debug form.
  model::CreateShareRequest share{
      id::NodeId::from_str(kNode).value(), model::ShareMode::view, false, false, false, "hunter2"};
  std::ostringstream shown;
  shown << share;
  EXPECT_EQ(shown.str().find("hunter2"), std::string::npos) << shown.str();
  // The marker shows that the password field was printed in masked form, which the absence of the
  // password alone would not prove.
  EXPECT_NE(shown.str().find("<redacted>"), std::string::npos) << shown.str();
}

}  // namespace
