// Sidecar documents.
#include <gtest/gtest.h>

#include "model_json_helpers.hpp"
#include "ostravane_types/model/envelope.hpp"
#include "ostravane_types/model/sidecar.hpp"

namespace {
using namespace ostravane_types;
using namespace model_fixtures;
using model::Sidecar;

// `doc` is nested free-form JSON and `producer` is left out, which makes this the smallest
// complete sidecar.
const nlohmann::json kSidecar = {{"namespace", "ai.generation"},
                                 {"doc", {{"prompt", "a cat"}, {"seed", 7}}},
                                 {"schema_version", 2},
                                 {"updated_at", "2024-03-05T14:07:09.250+01:00"}};

// The document and the producer are kept as raw JSON and compared as values, while the fields
// around them are checked strictly.
TEST(SidecarJson, ReadsAndRefuses) {
  // `etag` is unknown to the type and is ignored.
  auto s = json::read<Sidecar>(with(kSidecar, {{"etag", "x"}}));
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->namespace_, "ai.generation");
  EXPECT_EQ(s->doc, (nlohmann::json{{"prompt", "a cat"}, {"seed", 7}}));
  EXPECT_EQ(s->schema_version, 2u);
  EXPECT_EQ(s->producer, std::nullopt);
  // The milliseconds survive the shift to UTC: 14:07:09.250 at +01:00 is 13:07:09.250.
  EXPECT_EQ(s->updated_at.to_rfc3339_z(), "2024-03-05T13:07:09.250Z");

  // A null document is a document; a null producer is none.
  auto nulls = json::read<Sidecar>(with(kSidecar, {{"doc", nullptr}, {"producer", nullptr}}));
  ASSERT_TRUE(nulls.has_value()) << nulls.error();
  EXPECT_EQ(nulls->doc, nullptr);
  EXPECT_EQ(nulls->producer, std::nullopt);
  EXPECT_EQ(json::read<Sidecar>(with(kSidecar, {{"producer", {{"app", "x"}}}}))->producer,
            (nlohmann::json{{"app", "x"}}));

  // Positions are namespace, document, version, producer and time. The document may be an array as
  // well; braces around the single string in the next line build the array `["a"]`.
  const std::string arr = R"(["tags",["a"],1,null,"2024-03-05T14:07:09Z"])";
  EXPECT_EQ(json::read<Sidecar>(arr)->doc, (nlohmann::json{"a"}));

  // Null is a valid document, but a missing `doc` key is an error. 4294967296 is 2^32, one above
  // the range of the version. The last row shows that a null producer fills its place but does not
  // make the time after it optional.
  const Case cases[] = {
      {with(kSidecar, {}, {"doc"}), "missing field `doc`"},
      {with(kSidecar, {}, {"schema_version"}), "missing field `schema_version`"},
      {with(kSidecar, {}, {"namespace", "updated_at"}), "missing field `namespace`"},
      {with(kSidecar, {{"schema_version", 4294967296u}}),
       "invalid value: integer `4294967296`, expected u32"},
      {with(kSidecar, {{"schema_version", nullptr}}), "invalid type: null, expected u32"},
      {with(kSidecar, {{"updated_at", "2024-03-05"}}), "premature end of input"},
      {R"(["tags",["a"],1,null])", "invalid length 4, expected struct Sidecar with 5 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<Sidecar>(c.text), c.expect) << c.text;

  // One bad sidecar fails the list.
  EXPECT_EQ(outcome<model::Items<Sidecar>>("{\"items\":[" + with(kSidecar) + "," +
                                           with(kSidecar, {}, {"doc"}) + "]}"),
            "missing field `doc`");
}

}  // namespace
