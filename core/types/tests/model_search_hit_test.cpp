// Search hits and their moments.
#include <gtest/gtest.h>

#include "model_json_helpers.hpp"
#include "ostravane_types/model/envelope.hpp"
#include "ostravane_types/model/search_hit.hpp"

namespace {
using namespace ostravane_types;
using namespace model_fixtures;
using model::SearchHit;
using model::SearchMoment;

// Holds just the fields a hit can't do without; the tests add the optional ones or take these
// away.
const nlohmann::json kHit = {{"node", kNodeObj}, {"space_name", "Film"}, {"folder", "Ep01/Raw"}};

TEST(SearchHitJson, Reads) {
  auto h = json::read<SearchHit>(with(kHit));
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_EQ(h->node.name, "Cut.mov");
  EXPECT_EQ(h->space_name, "Film");
  EXPECT_EQ(h->folder, "Ep01/Raw");
  // The lists left out come back empty, and snippet and score come back as nullopt, so a caller
  // can tell no score from a score of 0.
  EXPECT_TRUE(h->matched.empty());
  EXPECT_EQ(h->snippet, std::nullopt);
  EXPECT_TRUE(h->moments.empty());
  EXPECT_EQ(h->score, std::nullopt);

  // Null counts as absent for snippet, the integer 3 reads as 3.0, and the last moment is in array
  // form with null in the until_ms place.
  auto full = json::read<SearchHit>(with(
      kHit,
      {{"folder", ""},
       {"matched", {"name", "transcript"}},
       {"snippet", nullptr},
       {"score", 3},
       {"moments",
        {{{"at_ms", 65000}, {"until_ms", 70500}, {"text", "the cat"}, {"source", "transcript"}},
         {{"at_ms", 90000}, {"text", "nice"}, {"source", "comment"}},
         nlohmann::json::array({1, nullptr, "near", "meaning"})}}}));
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->folder, "");  // at the space's root
  EXPECT_EQ(full->matched, (std::vector<std::string>{"name", "transcript"}));
  EXPECT_EQ(full->snippet, std::nullopt);
  EXPECT_EQ(full->score, 3.0);
  EXPECT_EQ(full->moments, (std::vector<SearchMoment>{{65000, 70500, "the cat", "transcript"},
                                                      {90000, std::nullopt, "nice", "comment"},
                                                      {1, std::nullopt, "near", "meaning"}}));

  // The array form: the first three elements, the rest may be left off.
  const std::string three = "[" + with(kNodeObj) + R"(,"Film",""])";
  auto arr = json::read<SearchHit>(three);
  ASSERT_TRUE(arr.has_value()) << arr.error();
  EXPECT_TRUE(arr->matched.empty());
  // Five values reach as far as snippet; what follows takes its default.
  auto five = json::read<SearchHit>("[" + with(kNodeObj) + R"(,"Film","",["name"],"x"])");
  ASSERT_TRUE(five.has_value()) << five.error();
  EXPECT_EQ(five->snippet, "x");
  EXPECT_TRUE(five->moments.empty());
  // An optional value in the middle can't be skipped by position: "t" lands in the until_ms place
  // and is refused as a number. Null has to hold the place, as in the array moment above.
  EXPECT_EQ(json::read<SearchMoment>(R"([5,"t","s"])").error().message,
            "invalid type: string \"t\", expected u64");
}

TEST(SearchHitJson, Refuses) {
  // Null is refused for the two lists although leaving them out is fine. With node and folder both
  // gone, node is named because it comes first. In the array, folder is the missing value at index
  // 2, hence length 2.
  const Case hits[] = {
      {with(kHit, {{"matched", nullptr}}), "invalid type: null, expected a sequence"},
      {with(kHit, {{"moments", nullptr}}), "invalid type: null, expected a sequence"},
      {with(kHit, {{"score", "high"}}), "invalid type: string \"high\", expected f64"},
      {with(kHit, {}, {"node", "folder"}), "missing field `node`"},
      {with(kHit, {}, {"folder"}), "missing field `folder`"},
      // The node's kind is closed: an unfamiliar one fails the hit.
      {with(kHit, {{"node", nlohmann::json::parse(with(kNodeObj, {{"kind", "link"}}))}}),
       "unknown variant `link`, expected `file` or `dir`"},
      {with(kHit, {{"moments", {{{"at_ms", 1}, {"text", "t"}}}}}), "missing field `source`"},
      {"[" + with(kNodeObj) + R"(,"Film"])",
       "invalid length 2, expected struct SearchHit with 7 elements"},
  };
  for (const auto& c : hits) EXPECT_EQ(outcome<SearchHit>(c.text), c.expect) << c.text;

  // [1] and [1,2] both report length 2. In [1] until_ms, at index 1, takes its default, so the
  // first value missing is text at index 2 either way. A fifth value is trailing text, not a
  // length error.
  const Case moments[] = {
      {R"({"at_ms":-1,"text":"t","source":"s"})", "invalid value: integer `-1`, expected u64"},
      {R"({"at_ms":1,"text":"t"})", "missing field `source`"},
      {R"({"text":"t","source":"s"})", "missing field `at_ms`"},
      {R"({"at_ms":1,"until_ms":-2,"text":"t","source":"s"})",
       "invalid value: integer `-2`, expected u64"},
      {R"([1])", "invalid length 2, expected struct SearchMoment with 4 elements"},
      {R"([1,2])", "invalid length 2, expected struct SearchMoment with 4 elements"},
      {R"([1,2,"t"])", "invalid length 3, expected struct SearchMoment with 4 elements"},
      {R"([1,2,"t","s","x"])", "trailing characters"},
  };
  for (const auto& c : moments) EXPECT_EQ(outcome<SearchMoment>(c.text), c.expect) << c.text;

  // One bad hit fails the whole search reply.
  EXPECT_EQ(outcome<model::Items<SearchHit>>("{\"items\":[" + with(kHit) + "," +
                                             with(kHit, {{"matched", nullptr}}) + "]}"),
            "invalid type: null, expected a sequence");
}

}  // namespace
