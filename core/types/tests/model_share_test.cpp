// Share links, their mode and the bodies that create them; comment request
// bodies.
#include <gtest/gtest.h>

#include "model_json_helpers.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/comment.hpp"
#include "ostravane_types/model/envelope.hpp"
#include "ostravane_types/model/share.hpp"

namespace {
using namespace ostravane_types;
using namespace model_fixtures;
using model::CreateShareRequest;
using model::Share;
using model::ShareMode;

// The reader checks the prefix as well as the shape of an id, so this one must start with `shr_`.
// The refusal rows below put ids of another kind in its place to provoke the prefix errors.
const std::string kShare = "shr_01HZY3J5W6KQ9X8M2N4P7R0STV";

// The seven required keys.
const nlohmann::json kShareObj = {{"id", kShare},        {"node_id", kNode},
                                  {"mode", "view"},      {"has_password", false},
                                  {"created_by", kUser}, {"created_at", "2024-03-05T14:00:00Z"},
                                  {"revoked", false}};

// Reads the smallest accepted object, then one that sets the optional keys to values far from
// their defaults, so that a field filled from the wrong key shows up.
TEST(ShareJson, RequiredKeysAndDefaults) {
  auto s = json::read<Share>(with(kShareObj, {}));
  ASSERT_TRUE(s.has_value()) << s.error();
  // Seven values are enough: `expires_at` is spelled out as none because it sits between required
  // fields, and the fields after `revoked` keep their member defaults. 1709647200 seconds is
  // 2024-03-05T14:00:00Z, the `created_at` of the fixture.
  Share expect{id::ShareId::from_str(kShare).value(),
               id::NodeId::from_str(kNode).value(),
               ShareMode::view,
               false,
               std::nullopt,
               id::UserId::from_str(kUser).value(),
               DateTime::from_unix(1709647200)};
  EXPECT_EQ(*s, expect);
  // For an optional field an explicit null equals an absent key. That does not hold for counters
  // and flags, whose nulls are refused further down.
  EXPECT_EQ(json::read<Share>(with(kShareObj, {{"expires_at", nullptr}, {"title", nullptr}})),
            expect);

  // `uploads` is 2^64-1, which would lose digits if the reader went through a double. `password`
  // is not a field of Share, so it must be skipped without failing the read.
  auto full = json::read<Share>(with(kShareObj, {{"mode", "request"},
                                                 {"has_password", true},
                                                 {"expires_at", "2024-04-01T00:00:00+02:00"},
                                                 {"revoked", true},
                                                 {"can_comment", true},
                                                 {"no_download", true},
                                                 {"title", "Send your rushes"},
                                                 {"message", "by Friday"},
                                                 {"uploads", 18446744073709551615u},
                                                 {"require_login", true},
                                                 {"opens", 4},
                                                 {"downloads", 5},
                                                 {"saves", 6},
                                                 {"last_opened_at", "2024-03-06T10:00:00Z"},
                                                 {"people", 7},
                                                 {"mailed", 8},
                                                 {"url", "https://example.test/s/abc"},
                                                 {"password", "never kept"}}));
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->mode, ShareMode::request);
  // Times are normalised to UTC: midnight at +02:00 on 1 April is 22:00 on 31 March.
  EXPECT_EQ(full->expires_at->to_rfc3339_z(), "2024-03-31T22:00:00Z");
  EXPECT_TRUE(full->can_comment && full->no_download && full->require_login && full->revoked);
  EXPECT_EQ(full->title, "Send your rushes");
  EXPECT_EQ(full->uploads, UINT64_MAX);
  // 4+5+6+7+8 is 30, so a counter that was left at zero changes the sum. Two counters read from
  // each other's keys would not be noticed here.
  EXPECT_EQ(full->opens + full->downloads + full->saves + full->people + full->mailed, 30u);
  EXPECT_EQ(full->url, "https://example.test/s/abc");
  // Writing and reading back must give an equal share, so the writer may not drop or rename a
  // field that was set above.
  EXPECT_EQ(json::read<Share>(json::to_text(*full)), full);
}

// The mode is an open enum: text it does not know reads as `other` instead of failing the whole
// share. Matching is exact, so `VIEW` is unknown too. A value that is not a variant at all still
// fails.
TEST(ShareJson, OpenMode) {
  // This local type hides the fixtures' Case of text and expected outcome, because the input here
  // is a JSON value placed under `mode`.
  struct Case {
    nlohmann::json mode;
    ShareMode expect;
  };
  // Besides plain text, a variant may come as an object with one key and a null value, and
  // `{"mystery":null}` falls back to `other` in the same way as unknown text.
  const Case cases[] = {
      {"view", ShareMode::view},
      {"upload", ShareMode::upload},
      {"request", ShareMode::request},
      {"VIEW", ShareMode::other},
      {"download", ShareMode::other},
      {"other", ShareMode::other},
      {{{"upload", nullptr}}, ShareMode::upload},
      {{{"mystery", nullptr}}, ShareMode::other},
  };
  for (const auto& c : cases) {
    auto s = json::read<Share>(with(kShareObj, {{"mode", c.mode}}));
    ASSERT_TRUE(s.has_value()) << s.error() << " " << c.mode;
    EXPECT_EQ(s->mode, c.expect) << c.mode;
  }
  // The unknown spelling is not kept: `download` becomes `other` and is written back as `other`,
  // so a read followed by a write can change the text.
  EXPECT_EQ(json::to_text(ShareMode::other), "\"other\"");
  EXPECT_EQ(json::enum_text(json::read<ShareMode>("\"download\"").value()), "other");
  // A number, a null and an array carry no variant name, so the fallback does not apply. Just the
  // failure is pinned, not its wording.
  for (const nlohmann::json& bad :
       {nlohmann::json(1), nlohmann::json(nullptr), nlohmann::json::array({"view"})}) {
    EXPECT_NE(outcome<Share>(with(kShareObj, {{"mode", bad}})), "OK") << bad;
  }
}

// Pins the exact error messages and the positional array form. In that form the fields follow
// declaration order, and the trailing ones may be left off.
TEST(ShareJson, RefusesAndArrayForm) {
  // Holds the first eight elements up to `revoked` and leaves the bracket open, so that each use
  // below can close it or append more elements.
  const std::string eight = R"([")" + kShare + R"(",")" + kNode + R"(","upload",true,null,")" +
                            kUser + R"(","2024-03-05T14:00:00Z",false)";
  // With several keys missing, the first in declaration order is named: `has_password` comes
  // before `created_by`, although the alphabet has them the other way round. A whole number
  // written as `3.0` is still a float and is refused. The four-element array stops at
  // `expires_at`: an object may omit that key, but an array has to hold its place, here with null.
  const Case cases[] = {
      {with(kShareObj, {}, {"revoked"}), "missing field `revoked`"},
      {with(kShareObj, {}, {"created_by", "has_password"}), "missing field `has_password`"},
      {with(kShareObj, {{"uploads", nullptr}}), "invalid type: null, expected u64"},
      {with(kShareObj, {{"uploads", 3.0}}), "invalid type: floating point `3.0`, expected u64"},
      {with(kShareObj, {{"opens", -1}}), "invalid value: integer `-1`, expected u64"},
      {with(kShareObj, {{"can_comment", nullptr}}), "invalid type: null, expected a boolean"},
      {with(kShareObj, {{"id", kNode}}), "invalid shr_ id: \"" + kNode + "\""},
      {with(kShareObj, {{"created_by", kShare}}), "invalid usr_ id: \"" + kShare + "\""},
      {with(kShareObj, {{"last_opened_at", "2024-03-05"}}), "premature end of input"},
      {eight.substr(0, eight.rfind(',')) + "]",
       "invalid length 7, expected struct Share with 21 elements"},
      {R"([")" + kShare + R"(",")" + kNode + R"(","view",false])",
       "invalid length 4, expected struct Share with 21 elements"},
      {R"({"share":)" + with(kShareObj, {}) + R"(,"url":"u"})", "missing field `token`"},
      {R"({"share":)" + with(kShareObj, {}, {"mode"}) + R"(,"token":"t","url":"u"})",
       "missing field `mode`"},
  };
  // The last two rows describe the response that wraps a share, so they go through another type.
  // Rows for Share must be added above them, or both loops read the wrong ones.
  for (std::size_t i = 0; i < std::size(cases) - 2; ++i) {
    EXPECT_EQ(outcome<Share>(cases[i].text), cases[i].expect) << cases[i].text;
  }
  for (std::size_t i = std::size(cases) - 2; i < std::size(cases); ++i) {
    EXPECT_EQ(outcome<model::CreateShareResponse>(cases[i].text), cases[i].expect) << cases[i].text;
  }

  // Eight elements are the shortest array that reads; the other thirteen of the 21 fields take
  // their defaults.
  auto a = json::read<Share>(eight + "]");
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->mode, ShareMode::upload);
  EXPECT_TRUE(a->has_password);
  EXPECT_EQ(a->uploads, 0u);
  EXPECT_EQ(a->url, std::nullopt);
  // Elements 9 to 13 are `can_comment`, `no_download`, `title`, `message` and `uploads`. The null
  // holds the place of `message`, so that the 2 lands in `uploads`.
  auto longer = json::read<Share>(eight + R"(,true,false,"T",null,2])");
  ASSERT_TRUE(longer.has_value()) << longer.error();
  EXPECT_EQ(longer->title, "T");
  EXPECT_EQ(longer->uploads, 2u);
  EXPECT_FALSE(longer->require_login);

  // The two spaces after the closing brace are deliberate: blanks after the document are not
  // trailing characters.
  auto created = json::read<model::CreateShareResponse>(
      R"({"share":)" + with(kShareObj, {}) +
      R"(,"token":"tok","url":"https://example.test/s/tok"}  )");
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_EQ(created->token, "tok");
  // A single bad element fails the whole list, and its own message comes through without being
  // wrapped.
  EXPECT_EQ(json::read<model::Items<Share>>(R"({"items":[)" + with(kShareObj, {}) + "," +
                                            with(kShareObj, {{"id", "shr_x"}}) + "]}")
                .error()
                .message,
            "invalid shr_ id: \"shr_x\"");
}

// Compares the dumped bodies as text, so a changed key name, number format or rule for leaving out
// a field is caught. Keys appear in alphabetical order because nlohmann::json keeps its objects
// sorted.
TEST(ShareAndCommentRequests, BodiesByteForByte) {
  const auto node = id::NodeId::from_str(kNode).value();
  // Just the node is given. The body still carries `"mode":"view"`, as the mode is written even at
  // its default, while false flags and unset optionals are left out.
  CreateShareRequest view{node};
  CreateShareRequest review{node, ShareMode::view, true, false, false, "pa\"ss"};
  // The second argument of from_unix is in nanoseconds: 250'000'000 becomes the `.250` of the
  // expected text.
  CreateShareRequest everything{node,
                                ShareMode::request,
                                true,
                                true,
                                true,
                                "pw",
                                DateTime::from_unix(1709647200, 250'000'000),
                                "Rushes",
                                "Thanks"};
  model::CommentRequest reply{"Nice", 65000, std::nullopt, std::nullopt, "cmt_1"};
  model::CommentRequest pinned{"Here",
                               1,
                               2,
                               model::Region{0, 0.25, 1, 0.5},
                               std::nullopt,
                               id::VersionId::from_str(kVersion).value()};
  struct Case {
    nlohmann::json body;
    std::string expect;
  };
  // False flags vanish from a share body, but a `resolved` of false in a patch is written, because
  // there unset and false mean different things. Region numbers are doubles, so 1 prints as `1.0`,
  // and an infinite one prints as null since JSON has no form for it.
  const Case cases[] = {
      {json::to_value(view), R"({"mode":"view","node_id":")" + kNode + R"("})"},
      {json::to_value(review),
       R"({"can_comment":true,"mode":"view","node_id":")" + kNode + R"(","password":"pa\"ss"})"},
      {json::to_value(everything),
       R"({"can_comment":true,"expires_at":"2024-03-05T14:00:00.250Z","message":"Thanks","mode":"request",)"
       R"("no_download":true,"node_id":")" +
           kNode + R"(","password":"pw","require_login":true,"title":"Rushes"})"},
      {json::to_value(CreateShareRequest{node, ShareMode::other}),
       R"({"mode":"other","node_id":")" + kNode + R"("})"},
      {json::to_value(model::CommentRequest{"Hi"}), R"({"body":"Hi"})"},
      {json::to_value(reply), R"({"at_ms":65000,"body":"Nice","parent_id":"cmt_1"})"},
      {json::to_value(pinned),
       R"({"at_ms":1,"body":"Here","region":{"h":0.5,"w":1.0,"x":0.0,"y":0.25},"until_ms":2,"version_id":")" +
           kVersion + R"("})"},
      {json::to_value(model::CommentRequest{"x", std::nullopt, std::nullopt,
                                            model::Region{HUGE_VAL, 0, 0, 0}}),
       R"({"body":"x","region":{"h":0.0,"w":0.0,"x":null,"y":0.0}})"},
      {json::to_value(model::CommentPatch{}), "{}"},
      {json::to_value(model::CommentPatch{std::nullopt, false}), R"({"resolved":false})"},
      {json::to_value(model::CommentPatch{"New text", true}),
       R"({"body":"New text","resolved":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::dump(c.body), c.expect);
}

TEST(RegionJson, ObjectAndArray) {
  // Key names are case sensitive: `H` counts as unknown, which leaves `h` missing. Whole numbers
  // are accepted for the doubles, numbers in quotes are not, and the array form needs all four
  // elements.
  const Case cases[] = {
      {R"({"x":0,"y":0.25,"w":1,"h":0.5})", "OK"},
      {"[0,0.25,1,0.5]", "OK"},
      {R"({"x":0,"y":0.25,"w":1,"H":0.5})", "missing field `h`"},
      {R"({"left":0,"y":0,"width":1,"h":1})", "missing field `x`"},
      {R"({"x":"0","y":0,"w":1,"h":1})", "invalid type: string \"0\", expected f64"},
      {"[0,0.25,1]", "invalid length 3, expected struct Region with 4 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<model::Region>(c.text), c.expect) << c.text;
  EXPECT_EQ(json::read<model::Region>("[0,0.25,1,0.5]").value(),
            (model::Region{0.0, 0.25, 1.0, 0.5}));
}

}  // namespace
