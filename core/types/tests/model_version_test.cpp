// VersionInfo, commits and their replies, and version comparisons.
#include <gtest/gtest.h>

#include "model_json_helpers.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/envelope.hpp"
#include "ostravane_types/model/version.hpp"

namespace {
using namespace ostravane_types;
using namespace model_fixtures;
using model::CommitVersionRequest;
using model::CommitVersionResponse;
using model::VersionCompare;
using model::VersionInfo;

// Stands for the earlier version wherever one is named: the base, the superseded one and the
// source. It is also the id of side b in comparisons.
const std::string kBase = "ver_01HZY3J5W6KQ9X8M2N4P7R0STW";
// Hash text must be lowercase; the same digit in upper case is used below as a refused value.
const std::string kHash(64, 'e');

// Has no kind, so reading it also covers the default of human.
nlohmann::json author_value() {
  return {{"id", kUser}, {"email", "ann@example.com"}, {"display_name", "Ann"}};
}

// Holds the seven required keys and nothing optional. The refusal cases drop each of them, so a
// new required field belongs here too. Entries in extra add or replace keys; drop removes them.
nlohmann::json version_value(const nlohmann::json& extra = nlohmann::json::object(),
                             std::initializer_list<std::string> drop = {}) {
  return edited({{"id", kVersion},
                 {"node_id", kNode},
                 {"seq", 3},
                 {"size", 1024},
                 {"manifest_hash", kHash},
                 {"author", author_value()},
                 {"created_at", "2024-03-05T14:07:09Z"}},
                extra, drop);
}
// The same version as text, for json::read, which parses a string and not a JSON value.
std::string version_json(const nlohmann::json& extra = nlohmann::json::object(),
                         std::initializer_list<std::string> drop = {}) {
  return json::dump(version_value(extra, drop));
}

// Its head_version_id equals the id in version_value, as after a commit that made this version the
// head.
nlohmann::json node_value() {
  return {{"id", kNode},
          {"space_id", kSpace},
          {"name", "Cut.mov"},
          {"kind", "file"},
          {"size", 1024},
          {"meta_rev", 3},
          {"deleted", false},
          {"mtime", "2024-03-05T14:07:09Z"},
          {"head_version_id", kVersion}};
}

TEST(VersionInfoJson, ReadsEveryField) {
  // Sets every optional field, plus an unknown key, thumbnail, that the reader must skip. The
  // client time uses a space in place of the T, a one-digit fraction and an offset, all of which
  // are accepted.
  auto v = json::read<VersionInfo>(version_json({{"mime", "video/mp4"},
                                                 {"device_id", kDevice},
                                                 {"base_version_id", kBase},
                                                 {"superseded_version_id", kBase},
                                                 {"client_mtime", "2024-03-05 15:00:00.5+01:00"},
                                                 {"label", "Final"},
                                                 {"labeled_by", kUser},
                                                 {"labeled_at", "2024-03-06T00:00:00Z"},
                                                 {"origin", "restore"},
                                                 {"source_version_id", kBase},
                                                 {"thumbnail", {{"w", 1}}}}));
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ(v->id.str(), kVersion);
  EXPECT_EQ(v->node_id.str(), kNode);
  EXPECT_EQ(v->seq, 3u);
  EXPECT_EQ(v->size, 1024u);
  EXPECT_EQ(v->mime, "video/mp4");
  EXPECT_EQ(v->manifest_hash.to_hex(), kHash);
  EXPECT_EQ(v->author.id.str(), kUser);
  EXPECT_EQ(v->author.kind, model::UserKind::human);
  EXPECT_EQ(v->device_id->str(), kDevice);
  EXPECT_EQ(v->base_version_id->str(), kBase);
  EXPECT_EQ(v->superseded_version_id->str(), kBase);
  // 15:00:00.5 at +01:00 becomes 14:00:00.500 in UTC: the offset is applied and the fraction
  // padded to three digits.
  EXPECT_EQ(v->client_mtime->to_rfc3339_z(), "2024-03-05T14:00:00.500Z");
  EXPECT_EQ(v->created_at.to_rfc3339_z(), "2024-03-05T14:07:09Z");
  EXPECT_EQ(v->label, "Final");
  EXPECT_EQ(v->labeled_by->str(), kUser);
  EXPECT_EQ(v->labeled_at->to_rfc3339_z(), "2024-03-06T00:00:00Z");
  EXPECT_EQ(v->origin, "restore");
  EXPECT_EQ(v->source_version_id->str(), kBase);
}

TEST(VersionInfoJson, AbsentNullAndEmpty) {
  // True when no optional field is set. The origin is a plain string and not an optional, so it is
  // tested for being empty.
  const auto nothing = [](const VersionInfo& v) {
    return !v.mime && !v.device_id && !v.base_version_id && !v.superseded_version_id &&
           !v.client_mtime && !v.label && !v.labeled_by && !v.labeled_at && v.origin.empty() &&
           !v.source_version_id;
  };
  auto bare = json::read<VersionInfo>(version_json());
  ASSERT_TRUE(bare.has_value()) << bare.error();
  EXPECT_TRUE(nothing(*bare));
  // Every optional field except origin, which has no null form and is refused when null.
  auto nulls = json::read<VersionInfo>(version_json({{"mime", nullptr},
                                                     {"device_id", nullptr},
                                                     {"base_version_id", nullptr},
                                                     {"superseded_version_id", nullptr},
                                                     {"client_mtime", nullptr},
                                                     {"label", nullptr},
                                                     {"labeled_by", nullptr},
                                                     {"labeled_at", nullptr},
                                                     {"source_version_id", nullptr}}));
  ASSERT_TRUE(nulls.has_value()) << nulls.error();
  // Comparing whole values also covers the required fields, which must not change because of the
  // nulls.
  EXPECT_EQ(*nulls, *bare);
  // An empty label is a label; an empty origin reads as an absent one.
  EXPECT_EQ(json::read<VersionInfo>(version_json({{"label", ""}}))->label,
            std::optional<std::string>(""));
  EXPECT_EQ(json::read<VersionInfo>(version_json({{"origin", ""}})), bare);
}

TEST(VersionInfoJson, ArrayForm) {
  // id, node_id, seq, size, mime, manifest_hash, author, device_id,
  // base_version_id, superseded_version_id, client_mtime, created_at
  const std::string twelve = R"([")" + kVersion + R"(",")" + kNode + R"(",3,1024,null,")" + kHash +
                             R"(",)" + json::dump(author_value()) +
                             R"(,null,null,null,null,"2024-03-05T14:07:09Z")";
  // Twelve elements are the minimum, since created_at is the last required one. The five after it
  // are label, labeled_by, labeled_at, origin and source_version_id, and an array may stop before
  // any of them.
  auto v = json::read<VersionInfo>(twelve + "]");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ(*v, *json::read<VersionInfo>(version_json()));
  // All five trailing positions are filled with distinct values, so a shift by one place would be
  // caught by the checks below or by an id that fails to parse.
  auto seventeen = json::read<VersionInfo>(twelve + R"(,"L",")" + kUser +
                                           R"(","2024-03-06T00:00:00Z","o",")" + kBase + R"("])");
  ASSERT_TRUE(seventeen.has_value()) << seventeen.error();
  EXPECT_EQ(seventeen->label, "L");
  EXPECT_EQ(seventeen->origin, "o");
  EXPECT_EQ(seventeen->source_version_id->str(), kBase);
  // Stops after the second trailing field. A null keeps the place of the absent label so that
  // labeled_by lands in position fourteen; fields past the end get their defaults, which for
  // origin is the empty string.
  auto fourteen = json::read<VersionInfo>(twelve + R"(,null,")" + kUser + R"("])");
  ASSERT_TRUE(fourteen.has_value()) << fourteen.error();
  EXPECT_EQ(fourteen->label, std::nullopt);
  EXPECT_EQ(fourteen->labeled_by->str(), kUser);
  EXPECT_EQ(fourteen->origin, "");

  // The last comma stands before the created_at string, so this cut removes exactly that required
  // element.
  const std::string eleven = twelve.substr(0, twelve.rfind(','));
  // Eleven elements are one too few. The second row has twelve plus six, eighteen in all, so the
  // last one is trailing. In the third, the sixteenth element is a null origin, refused here just
  // as in the object form.
  const Case cases[] = {
      {eleven + "]", "invalid length 11, expected struct VersionInfo with 17 elements"},
      {twelve + R"(,null,null,null,"",null,1])", "trailing characters"},
      {twelve + R"(,null,null,null,null])", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<VersionInfo>(c.text), c.expect) << c.text;
}

TEST(VersionInfoJson, Refuses) {
  std::string twice = version_json({{"label", "a"}});
  // Goes in right after the opening brace, giving the text two label keys. They carry the same
  // value, and the repeat is still refused.
  twice.insert(1, "\"label\":\"a\",");
  // With two keys missing, the one declared first is named: node_id before created_at, size before
  // author. The seq bounds are tried from both ends, with 2 to the power 32 just above a u32 and
  // -1 just below. A device id in labeled_by fails on its prefix even though it is a well-formed
  // id, and the message of the date parser is passed on unchanged.
  const Case cases[] = {
      {twice, "duplicate field `label`"},
      {version_json({{"origin", nullptr}}), "invalid type: null, expected a string"},
      {version_json({}, {"id"}), "missing field `id`"},
      {version_json({}, {"node_id", "created_at"}), "missing field `node_id`"},
      {version_json({}, {"seq"}), "missing field `seq`"},
      {version_json({}, {"size", "author"}), "missing field `size`"},
      {version_json({}, {"manifest_hash"}), "missing field `manifest_hash`"},
      {version_json({}, {"author"}), "missing field `author`"},
      {version_json({}, {"created_at"}), "missing field `created_at`"},
      {version_json({{"seq", 4294967296}}), "invalid value: integer `4294967296`, expected u32"},
      {version_json({{"seq", -1}}), "invalid value: integer `-1`, expected u32"},
      {version_json(
           {{"author", {{"id", kUser}, {"email", "e"}, {"display_name", "d"}, {"kind", "bot"}}}}),
       "unknown variant `bot`, expected `human` or `agent`"},
      {version_json({{"labeled_by", kDevice}}), "invalid usr_ id: \"" + kDevice + "\""},
      {version_json({{"device_id", 5}}), "invalid type: integer `5`, expected a string"},
      {version_json({{"manifest_hash", std::string(64, 'E')}}),
       "invalid chunk hash: " + std::string(64, 'E')},
      {version_json({{"client_mtime", "yesterday"}}), "input contains invalid characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<VersionInfo>(c.text), c.expect) << c.text;

  // One bad version fails the version list.
  EXPECT_EQ(outcome<model::Items<VersionInfo>>(R"({"items":[)" + version_json() + "," +
                                               version_json({{"seq", 1.0}}) + "]}"),
            "invalid type: floating point `1.0`, expected u32");
}

TEST(CommitVersion, ResponseReads) {
  const nlohmann::json version = version_value();
  const nlohmann::json node = node_value();
  // Names the version that the commit replaced and who wrote it; both keys are required once the
  // object is present.
  const nlohmann::json superseded = {{"version_id", kBase}, {"author", author_value()}};

  // Three ways to say that nothing was replaced: no key, a null, and a null in third place of the
  // array form. All must give nullopt.
  for (const nlohmann::json& reply :
       {nlohmann::json{{"version", version}, {"node", node}},
        nlohmann::json{{"version", version}, {"node", node}, {"superseded", nullptr}},
        nlohmann::json::array({version, node, nullptr})}) {
    auto r = json::read<CommitVersionResponse>(json::dump(reply));
    ASSERT_TRUE(r.has_value()) << reply << ": " << r.error();
    EXPECT_EQ(r->version.id.str(), kVersion);
    // The node in the reply points at the version that came with it.
    EXPECT_EQ(r->node.head_version_id->str(), kVersion);
    EXPECT_EQ(r->superseded, std::nullopt);
  }
  // The order written here does not reach the reader: dumping sorts the keys, so the text begins
  // with node. Fields are matched by name, not by position.
  auto replaced = json::read<CommitVersionResponse>(
      json::dump({{"superseded", superseded}, {"version", version}, {"node", node}}));
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  ASSERT_TRUE(replaced->superseded.has_value());
  EXPECT_EQ(replaced->superseded->version_id.str(), kBase);
  EXPECT_EQ(replaced->superseded->author.display_name, "Ann");
  // Both levels are positional here: the reply is an array and so is its third element, a version
  // id followed by an author.
  auto as_array = json::read<CommitVersionResponse>(json::dump(
      nlohmann::json::array({version, node, nlohmann::json::array({kBase, author_value()})})));
  ASSERT_TRUE(as_array.has_value()) << as_array.error();
  // Equality across the two forms shows that they fill the same fields.
  EXPECT_EQ(as_array, replaced);

  // Messages carry no path: a missing author reads the same whether it belongs to the superseded
  // version or to the new one. In the object form superseded may be absent, but the array form
  // needs all three places, so two elements are a length error. A value of false does not count as
  // nothing; just null does.
  const Case cases[] = {
      {json::dump({{"version", version}, {"node", node}, {"superseded", {{"version_id", kBase}}}}),
       "missing field `author`"},
      {json::dump({{"version", version}, {"node", node}, {"superseded", {kBase}}}),
       "invalid length 1, expected struct Superseded with 2 elements"},
      {json::dump({{"version", version}, {"node", node}, {"superseded", false}}),
       "invalid type: boolean `false`, expected struct Superseded"},
      {json::dump(nlohmann::json::array({version, node})),
       "invalid length 2, expected struct CommitVersionResponse with 3 elements"},
      {json::dump({{"node", node}}), "missing field `version`"},
      {json::dump({{"version", version}}), "missing field `node`"},
      {json::dump({{"version", version}, {"node", {{"id", kNode}}}}), "missing field `space_id`"},
      {json::dump({{"version", version_value({}, {"author"})}, {"node", node}}),
       "missing field `author`"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<CommitVersionResponse>(c.text), c.expect) << c.text;
}

TEST(CommitVersion, RequestBodiesByteForByte) {
  // Ten bytes in two adjoining chunks, 0 to 5 and 6 to 9, so offsets and lengths differ and cannot
  // be mixed up unnoticed.
  manifest::Manifest m{"fastcdc-v1",
                       10,
                       {{hash::ChunkHash::from_str(kHash).value(), 0, 6},
                        {hash::ChunkHash::from_str(std::string(64, '0')).value(), 6, 4}}};
  // Keys are sorted at every level, so len comes before offset and size follows chunks, whatever
  // the order of the struct members.
  const std::string manifest_json = R"({"algo":"fastcdc-v1","chunks":[{"hash":")" + kHash +
                                    R"(","len":6,"offset":0},{"hash":")" + std::string(64, '0') +
                                    R"(","len":4,"offset":6}],"size":10})";
  const auto base = id::VersionId::from_str(kBase).value();
  struct BodyCase {
    CommitVersionRequest request;
    std::string expect;
  };
  // An unset base_version_id is written as null, while the other unset fields are left out. The
  // flag if_new appears just when true, and an empty mime is still written because it is set. A
  // time with 250,000,000 nanoseconds prints as .250, a whole second without a fraction. The
  // second row shows that an empty manifest still names its scheme.
  const BodyCase cases[] = {
      {{std::nullopt, m, std::nullopt, std::nullopt, std::nullopt, false},
       R"({"base_version_id":null,"manifest":)" + manifest_json + "}"},
      {{base, manifest::Manifest::empty(), std::nullopt, std::nullopt, std::nullopt, false},
       R"({"base_version_id":")" + kBase +
           R"(","manifest":{"algo":"fastcdc-v1","chunks":[],"size":0}})"},
      {{std::nullopt, m, std::nullopt, std::nullopt, std::nullopt, true},
       R"({"base_version_id":null,"if_new":true,"manifest":)" + manifest_json + "}"},
      {{base, m, "video/mp4", DateTime::from_unix(1709647629, 250'000'000), base, false},
       R"({"base_version_id":")" + kBase +
           R"(","client_mtime":"2024-03-05T14:07:09.250Z","if_version_id":")" + kBase +
           R"(","manifest":)" + manifest_json + R"(,"mime":"video/mp4"})"},
      {{base, m, "", DateTime::from_unix(1709647629), std::nullopt, true},
       R"({"base_version_id":")" + kBase +
           R"(","client_mtime":"2024-03-05T14:07:09Z","if_new":true,"manifest":)" + manifest_json +
           R"(,"mime":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::dump(json::to_value(c.request)), c.expect);
}

// Builds a comparison without media, sidecars and renditions, the three keys that may be absent.
// The two sides differ in id and in seq, 3 and 4, so swapped sides would be noticed.
nlohmann::json compare_value(const nlohmann::json& extra = nlohmann::json::object()) {
  nlohmann::json j = {
      {"a", version_value()},
      {"b", version_value({{"id", kBase}, {"seq", 4}})},
      {"same_content", false},
      {"size_delta", -5},
      {"bytes", {{"shared", -1}, {"only_a", 10}, {"only_b", 0}, {"shared_ratio", 1}}}};
  // Replaces the value of a key as a whole and does not merge it. An override of bytes that gives
  // three of its keys therefore lacks the fourth, which a refusal case relies on.
  for (const auto& [k, v] : extra.items()) j[k] = v;
  return j;
}

TEST(VersionCompareJson, Reads) {
  auto bare = json::read<VersionCompare>(json::dump(compare_value()));
  ASSERT_TRUE(bare.has_value()) << bare.error();
  EXPECT_EQ(bare->a.seq, 3u);
  EXPECT_EQ(bare->b.seq, 4u);
  EXPECT_FALSE(bare->same_content);
  EXPECT_EQ(bare->size_delta, -5);
  // The ratio is written as the integer 1 and must still read as a floating-point 1.0.
  EXPECT_EQ(bare->bytes, (model::CompareBytes{-1, 10, 0, 1.0}));
  // The three lists default to empty when their keys are absent; null is not accepted in their
  // place, as the refusal cases show.
  EXPECT_TRUE(bare->media.empty());
  EXPECT_TRUE(bare->sidecars.empty());
  EXPECT_TRUE(bare->renditions.empty());

  // Kept as a value so that its two versions can be reused in the positional form.
  const nlohmann::json v = compare_value();
  // Five elements are enough, since the three lists come last and may be cut off. The byte counts
  // are positional as well: shared, only_a, only_b, shared_ratio.
  EXPECT_EQ(json::read<VersionCompare>(
                json::dump(nlohmann::json::array({v["a"], v["b"], false, -5, {-1, 10, 0, 1}}))),
            bare);

  // A key twice in `renditions` keeps the later list; keys are held sorted.
  const std::string text = json::dump(
      compare_value({{"media",
                      {{{"field", "width"}, {"a", nullptr}, {"b", 1920}},
                       nlohmann::json::array({"codec", "h264", {{"x", true}}})}},
                     {"sidecars",
                      {{{"namespace", "tags"}, {"change", "changed"}, {"fields", {"a", "b"}}},
                       nlohmann::json::array({"ai.generation", "added"})}},
                     {"renditions", nullptr}}));
  // Written by hand because a JSON object value would drop one of the two thumb keys before the
  // text was made.
  const std::string renditions = R"("renditions":{"thumb":["b"],"proxy":["a"],"thumb":["c","d"]})";
  // Finds the placeholder null that the dump left for renditions, so the hand-written part can
  // take its place.
  const std::size_t at = text.find("\"renditions\":null");
  // The placeholder is 17 characters long: 12 for the quoted key, 1 for the colon and 4 for null.
  // Skipping that many resumes the text just after it; a renamed key would need a new count.
  auto full = json::read<VersionCompare>(text.substr(0, at) + renditions + text.substr(at + 17));
  ASSERT_TRUE(full.has_value()) << full.error();
  ASSERT_EQ(full->media.size(), 2u);
  EXPECT_EQ(full->media[0].field, "width");
  // A null side is a value in its own right. The key must be present, but null is kept as JSON
  // null.
  EXPECT_TRUE(full->media[0].a.is_null());
  EXPECT_EQ(full->media[0].b, 1920);
  EXPECT_EQ(full->media[1].a, "h264");
  // The sides of a media change are held as raw JSON, so a number, a string and an object all pass
  // through unchanged.
  EXPECT_EQ(full->media[1].b, (nlohmann::json{{"x", true}}));
  ASSERT_EQ(full->sidecars.size(), 2u);
  EXPECT_EQ(full->sidecars[0], (model::SidecarChange{"tags", "changed", {"a", "b"}}));
  // This entry came as an array of two, so its field list falls back to empty.
  EXPECT_EQ(full->sidecars[1], (model::SidecarChange{"ai.generation", "added", {}}));
  // The text has three keys, but thumb occurs twice, which leaves two entries.
  ASSERT_EQ(full->renditions.size(), 2u);
  EXPECT_EQ(full->renditions.begin()->first, "proxy");
  // The later list replaces the earlier one outright: b is gone, not joined to c and d.
  EXPECT_EQ(full->renditions.at("thumb"), (std::vector<std::string>{"c", "d"}));
}

TEST(VersionCompareJson, Refuses) {
  const nlohmann::json v = compare_value();
  // Inner arrays are built with json::array because braces alone would turn {{"w", 1}} into an
  // object with the key w. A bad value is reported before a missing key: the sidecar row with null
  // fields also lacks change, and the row with a shared of 1.5 lacks three keys, yet both give the
  // type error. An array of four stops before bytes, which is required, so it is too short.
  const Case cases[] = {
      {json::dump(compare_value({{"media", nullptr}})), "invalid type: null, expected a sequence"},
      {json::dump(compare_value({{"sidecars", nullptr}})),
       "invalid type: null, expected a sequence"},
      {json::dump(compare_value({{"renditions", nullptr}})), "invalid type: null, expected a map"},
      {json::dump(compare_value({{"renditions", {{"proxy", "a"}}}})),
       "invalid type: string \"a\", expected a sequence"},
      {json::dump(compare_value({{"media", {{{"a", 1}, {"b", 2}}}}})), "missing field `field`"},
      {json::dump(compare_value({{"media", {{{"field", "w"}, {"b", 2}}}}})), "missing field `a`"},
      {json::dump(
           compare_value({{"media", nlohmann::json::array({nlohmann::json::array({"w", 1})})}})),
       "invalid length 2, expected struct FieldChange with 3 elements"},
      {json::dump(
           compare_value({{"sidecars", nlohmann::json::array({nlohmann::json::array({"tags"})})}})),
       "invalid length 1, expected struct SidecarChange with 3 elements"},
      {json::dump(compare_value({{"sidecars", {{{"namespace", "tags"}, {"fields", nullptr}}}}})),
       "invalid type: null, expected a sequence"},
      {json::dump(compare_value({{"bytes", {{"shared", 1}, {"only_a", 1}, {"only_b", 1}}}})),
       "missing field `shared_ratio`"},
      {json::dump(compare_value({{"bytes", {{"shared", 1.5}}}})),
       "invalid type: floating point `1.5`, expected i64"},
      {json::dump(compare_value({{"same_content", nullptr}})),
       "invalid type: null, expected a boolean"},
      {json::dump(nlohmann::json::array({v["a"], v["b"], false, -5})),
       "invalid length 4, expected struct VersionCompare with 8 elements"},
      {json::dump({{"b", v["b"]}}), "missing field `a`"},
      {json::dump({{"a", v["a"]}, {"b", v["b"]}, {"same_content", true}, {"bytes", v["bytes"]}}),
       "missing field `size_delta`"},
  };
  // The input text is added to each failure, since several rows expect the same message and could
  // not be told apart otherwise.
  for (const auto& c : cases) EXPECT_EQ(outcome<VersionCompare>(c.text), c.expect) << c.text;
}

}  // namespace
