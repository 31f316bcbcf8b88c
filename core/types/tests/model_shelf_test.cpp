// Shelf items, shelf changes and the body that puts something on a shelf.
#include <gtest/gtest.h>

#include "model_json_helpers.hpp"
#include "ostravane_types/model/envelope.hpp"
#include "ostravane_types/model/shelf.hpp"

namespace {
using namespace ostravane_types;
using namespace model_fixtures;
using model::ShelfChange;
using model::ShelfItem;
using model::ShelfRequest;

// No `kind` is given, so reading this author also exercises the default, which is human.
const nlohmann::json kAuthor = {
    {"id", kUser}, {"email", "ann@example.com"}, {"display_name", "Ann"}};

// A text item without node, name, size or mime. The offset in `created_at` differs from the Z in
// `expires_at`, so the tests can tell whether it is applied.
const nlohmann::json kShelfItem = {{"id", "shf_1"},
                                   {"space_id", kSpace},
                                   {"kind", "text"},
                                   {"text", "see https://example.com/cut"},
                                   {"author", kAuthor},
                                   {"created_at", "2024-03-05T14:07:09+01:00"},
                                   {"expires_at", "2024-03-06T14:07:09Z"}};

// The array form up to `count` elements of a file item.
std::string item_array(std::size_t count) {
  // The elements follow the declaration order of ShelfItem. The item has twelve fields; the
  // thirteenth element is there to overrun it. `count` must not exceed 13, the length of this
  // array.
  const std::string all[] = {R"("i")",
                             "\"" + kSpace + "\"",
                             R"("file")",
                             "null",
                             "\"" + kNode + "\"",
                             R"("Cut.mov")",
                             "-1",
                             R"("video/quicktime")",
                             "true",
                             with(kAuthor),
                             R"("2024-03-05T14:07:09Z")",
                             R"("2024-03-06T14:07:09Z")",
                             "1"};
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + all[i];
  return out + "]";
}

// Covers both forms of an item, the defaults of the fields that may be missing, and the values
// that are deliberately taken as they come.
TEST(ShelfItemJson, Reads) {
  // `pinned` is not a field of the item and must be ignored.
  auto t = json::read<ShelfItem>(with(kShelfItem, {{"pinned", true}}));
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(t->id, "shf_1");
  EXPECT_EQ(t->space_id.str(), kSpace);
  EXPECT_EQ(t->kind, "text");
  EXPECT_EQ(t->text, "see https://example.com/cut");
  EXPECT_EQ(t->node_id, std::nullopt);
  EXPECT_EQ(t->name, std::nullopt);
  EXPECT_EQ(t->size, std::nullopt);
  EXPECT_EQ(t->mime, std::nullopt);
  EXPECT_FALSE(t->is_folder);
  EXPECT_EQ(t->author.display_name, "Ann");
  EXPECT_EQ(t->author.kind, model::UserKind::human);
  // 14:07:09 at +01:00 is 13:07:09 in UTC, whereas `expires_at` below was in UTC already and stays
  // as it was.
  EXPECT_EQ(t->created_at.to_rfc3339_z(), "2024-03-05T13:07:09Z");
  EXPECT_EQ(t->expires_at.to_rfc3339_z(), "2024-03-06T14:07:09Z");

  // The five optional fields null read as none.
  auto nulls = json::read<ShelfItem>(with(kShelfItem, {{"text", nullptr},
                                                       {"node_id", nullptr},
                                                       {"name", nullptr},
                                                       {"size", nullptr},
                                                       {"mime", nullptr}}));
  ASSERT_TRUE(nulls.has_value()) << nulls.error();
  EXPECT_EQ(nulls->text, std::nullopt);
  EXPECT_EQ(nulls->size, std::nullopt);

  // Any kind reads unchanged, and is not checked against the other fields.
  for (const char* kind : {"folder", "FILE", "file", ""}) {
    EXPECT_EQ(json::read<ShelfItem>(with(kShelfItem, {{"kind", kind}}))->kind, kind);
  }
  // Twelve elements make a complete item. The null in fourth place is the `text`, which a file
  // item does not have.
  auto file = json::read<ShelfItem>(item_array(12));
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(file->node_id->str(), kNode);
  EXPECT_EQ(file->size, -1);  // signed
  EXPECT_TRUE(file->is_folder);
  // The smallest signed 64-bit value must survive; the refusal test covers the first value above
  // the upper end.
  EXPECT_EQ(json::read<ShelfItem>(with(kShelfItem, {{"size", INT64_MIN}}))->size, INT64_MIN);
  EXPECT_EQ(
      json::read<ShelfItem>(
          with(kShelfItem,
               {{"author",
                 {{"id", kUser}, {"email", ""}, {"display_name", "Bot"}, {"kind", "agent"}}}}))
          ->author.kind,
      model::UserKind::agent);

  // The two forms may be mixed within one list, as each element is read on its own.
  auto list = json::read<model::Items<ShelfItem>>("{\"items\":[" + with(kShelfItem) + "," +
                                                  item_array(12) + "]}");
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_EQ(list->items.size(), 2u);
}

// Pins the message for each kind of fault. Null is fine for the five optional fields, but not for
// `is_folder`, which may be absent and yet has to be a boolean when present.
TEST(ShelfItemJson, Refuses) {
  const std::string twelve = "struct ShelfItem with 12 elements";
  // 9223372036854775808 is one more than the largest signed 64-bit value. The `kind` of the author
  // is a closed set and refuses `bot`, while the `kind` of the item takes any text. In the array
  // rows, three elements report length 9: places four to nine have defaults, so the reader runs
  // past them and stops at the tenth, `author`. Two elements stop at once, because the third,
  // `kind`, is required.
  const Case cases[] = {
      {with(kShelfItem, {{"is_folder", nullptr}}), "invalid type: null, expected a boolean"},
      {with(kShelfItem, {{"size", 9223372036854775808u}}),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {with(kShelfItem, {{"size", 1.5}}), "invalid type: floating point `1.5`, expected i64"},
      {with(kShelfItem, {{"node_id", kSpace}}), "invalid nod_ id: \"" + kSpace + "\""},
      {with(kShelfItem, {{"space_id", "space"}}), "invalid spc_ id: \"space\""},
      {with(kShelfItem, {{"kind", nullptr}}), "invalid type: null, expected a string"},
      {with(kShelfItem,
            {{"author", {{"id", kUser}, {"email", ""}, {"display_name", "B"}, {"kind", "bot"}}}}),
       "unknown variant `bot`, expected `human` or `agent`"},
      {with(kShelfItem, {{"created_at", "2024-03-05"}}), "premature end of input"},
      // Missing keys, in declaration order.
      {with(kShelfItem, {}, {"expires_at"}), "missing field `expires_at`"},
      {with(kShelfItem, {}, {"author", "created_at"}), "missing field `author`"},
      {with(kShelfItem, {}, {"kind", "author"}), "missing field `kind`"},
      {with(kShelfItem, {}, {"id", "space_id"}), "missing field `id`"},
      // The array form needs all twelve; an early end fails at `author`.
      {item_array(2), "invalid length 2, expected " + twelve},
      {item_array(3), "invalid length 9, expected " + twelve},
      {item_array(9), "invalid length 9, expected " + twelve},
      {item_array(10), "invalid length 10, expected " + twelve},
      {item_array(11), "invalid length 11, expected " + twelve},
      {item_array(13), "trailing characters"},
  };
  // outcome gives "OK" or the bare message; putting the input in the failure output shows which
  // row broke.
  for (const auto& c : cases) EXPECT_EQ(outcome<ShelfItem>(c.text), c.expect) << c.text;

  // One bad item fails the shelf.
  EXPECT_EQ(outcome<model::Items<ShelfItem>>("{\"items\":[" + with(kShelfItem) + "," +
                                             with(kShelfItem, {}, {"author"}) + "]}"),
            "missing field `author`");
}

// Both fields of a change are optional in both forms, so an empty object and an empty array are
// valid and mean that nothing was added or removed.
TEST(ShelfChangeJson, Reads) {
  const std::string item = with(kShelfItem);
  // Only the presence of an added item is checked here, since its fields are covered by the tests
  // of ShelfItem.
  struct ChangeCase {
    std::string text;
    bool added;
    std::optional<std::string> removed;
  };
  // A change may carry an added item and a removed id at the same time. In the array form the
  // added item comes first, so a lone removal needs a null in front of it.
  const ChangeCase cases[] = {
      {"{}", false, std::nullopt},
      {"[]", false, std::nullopt},
      {R"({"added":null,"removed":null})", false, std::nullopt},
      {R"({"removed":"shf_9"})", false, "shf_9"},
      {"{\"added\":" + item + "}", true, std::nullopt},
      {"{\"added\":" + item + ",\"removed\":\"shf_0\"}", true, "shf_0"},
      {"[" + item + "]", true, std::nullopt},
      {R"([null,"shf_2"])", false, "shf_2"},
  };
  for (const auto& c : cases) {
    auto ch = json::read<ShelfChange>(c.text);
    ASSERT_TRUE(ch.has_value()) << c.text << ": " << ch.error();
    EXPECT_EQ(ch->added.has_value(), c.added) << c.text;
    EXPECT_EQ(ch->removed, c.removed) << c.text;
  }
  // A faulty item fails the change; it must not quietly read as if nothing had been added.
  EXPECT_EQ(outcome<ShelfChange>("{\"added\":" + with(kShelfItem, {}, {"author"}) + "}"),
            "missing field `author`");
  EXPECT_EQ(outcome<ShelfChange>(R"({"removed":5})"),
            "invalid type: integer `5`, expected a string");
}

// A field is written when it is set, whatever its value: an empty text still appears in the body.
// Neither the empty request nor the one with both fields is rejected at this level, so a caller
// who needs exactly one of them has to see to it.
TEST(ShelfRequestJson, BodiesByteForByte) {
  const auto node = id::NodeId::from_str(kNode).value();
  struct BodyCase {
    ShelfRequest request;
    std::string body;
  };
  // With both fields set, `node_id` comes before `text`, as the dumped keys are sorted.
  const BodyCase cases[] = {
      {ShelfRequest{"hello \"team\"", std::nullopt}, R"({"text":"hello \"team\""})"},
      {ShelfRequest{std::nullopt, node}, R"({"node_id":")" + kNode + R"("})"},
      {ShelfRequest{"", std::nullopt}, R"({"text":""})"},
      {ShelfRequest{"t", node}, R"({"node_id":")" + kNode + R"(","text":"t"})"},
      {ShelfRequest{}, "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::dump(json::to_value(c.request)), c.body);
}

}  // namespace

namespace incoming_progress {
namespace {
// The using directives of the unnamed namespace above also reach into this one, so taking them
// away up there can break the names used here.
TEST(IncomingProgressJson, ReadsAndRefuses) {
  // Both counts are 2^64-1, the top of the unsigned range, and must arrive without rounding.
  const std::string full = R"({"space_id":")" + kSpace + R"(","node_id":")" + kNode +
                           R"(","manifest_hash":")" + kHash +
                           R"(","size":18446744073709551615,"done_bytes":18446744073709551615})";
  auto p = json::read<model::IncomingProgress>(full);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->size, UINT64_MAX);
  EXPECT_EQ(p->done_bytes, UINT64_MAX);
  EXPECT_EQ(p->manifest_hash.to_hex(), kHash);
  // Done beyond the size reads unchanged.
  auto beyond = json::read<model::IncomingProgress>(R"([")" + kSpace + R"(",")" + kNode + R"(",")" +
                                                    kHash + R"(",10,20])");
  ASSERT_TRUE(beyond.has_value()) << beyond.error();
  EXPECT_EQ(beyond->done_bytes, 20u);

  // Ends after a comma with the object still open; each row supplies the remaining keys and the
  // closing brace.
  const std::string head = R"({"space_id":")" + kSpace + R"(","node_id":")" + kNode + R"(",)";
  // Cutting the first character leaves a hash of the wrong length, and the message quotes it as
  // received. An exponent makes a number a float, so `1e2` is refused even though it is whole, and
  // it is reported as `100.0`. No field has a default, so an array of four is one short.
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
  for (const auto& c : cases)
    EXPECT_EQ(outcome<model::IncomingProgress>(c.text), c.expect) << c.text;
}

}  // namespace
}  // namespace incoming_progress
