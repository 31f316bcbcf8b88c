// NodeInfo, NodeKind and Incoming, the stored text of Incoming, the bodies
// that create, rename and move nodes, and FolderSize.
#include <gtest/gtest.h>

#include "model_json_helpers.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/envelope.hpp"
#include "ostravane_types/model/node.hpp"

namespace {
using namespace ostravane_types;
using namespace model_fixtures;
using model::Incoming;
using model::NodeInfo;
using model::NodeKind;

// The same text serves as input and as the expected str(), so it has to be in the form the id is
// written back in.
const std::string kParent = "nod_01HZY3J5W6KQ9X8M2N4P7R0STW";
// Sixty-four lowercase hex digits. The refusals in DefaultsAndTheStoredText show that 63 or 65
// digits, or upper case, are not accepted as a hash.
const std::string kManifestHash(64, 'a');

// A node object with its required keys, and what `extra` adds or replaces.
std::string node_json(const nlohmann::json& extra = nlohmann::json::object(),
                      std::initializer_list<std::string> drop = {}) {
  // Keys named in `drop` are left out, which is how the cases below get a missing field from an
  // otherwise complete node.
  return with(kNodeObj, extra, drop);
}

TEST(NodeInfoJson, ReadsTheServicesNode) {
  // Neither seq nor path is a field of NodeInfo, so this also checks that unknown keys are
  // skipped.
  auto n = json::read<NodeInfo>(node_json({{"parent_id", kParent},
                                           {"head_version_id", kVersion},
                                           {"mime", "video/quicktime"},
                                           {"seq", 99},
                                           {"path", "/a/b"}}));
  // ASSERT leaves the test here on failure, before the lines below dereference a result that holds
  // an error.
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_EQ(n->id.str(), kNode);
  EXPECT_EQ(n->space_id.str(), kSpace);
  EXPECT_EQ(n->parent_id->str(), kParent);
  EXPECT_EQ(n->name, "Cut.mov");
  EXPECT_EQ(n->kind, NodeKind::file);
  EXPECT_EQ(n->head_version_id->str(), kVersion);
  EXPECT_EQ(n->size, 10u);
  EXPECT_EQ(n->mime, "video/quicktime");
  EXPECT_EQ(n->meta_rev, 3u);
  EXPECT_FALSE(n->deleted);
  EXPECT_EQ(n->mtime.to_rfc3339_z(), "2024-03-05T14:07:09Z");
  EXPECT_EQ(n->incoming, std::nullopt);
  // With a head version and nothing incoming, the readable version is the text of the head version
  // id.
  EXPECT_EQ(n->readable_version(), kVersion);

  // Absent and null read alike for the optional fields.
  for (const std::string& text : {node_json(), node_json({{"parent_id", nullptr},
                                                          {"head_version_id", nullptr},
                                                          {"mime", nullptr},
                                                          {"incoming", nullptr}})}) {
    auto root = json::read<NodeInfo>(text);
    ASSERT_TRUE(root.has_value()) << root.error();
    EXPECT_EQ(root->parent_id, std::nullopt);
    EXPECT_EQ(root->head_version_id, std::nullopt);
    EXPECT_EQ(root->mime, std::nullopt);
    EXPECT_EQ(root->incoming, std::nullopt);
    // With neither a head version nor an incoming upload there is nothing to open, so no text is
    // returned, not even an empty one.
    EXPECT_EQ(root->readable_version(), std::nullopt);
  }
  EXPECT_EQ(json::read<NodeInfo>(node_json({{"kind", "dir"}}))->kind, NodeKind::dir);
  // The largest u64 must come back exactly; a double cannot hold it and would round it to 2^64.
  EXPECT_EQ(json::read<NodeInfo>(node_json({{"size", 18446744073709551615u}}))->size,
            18446744073709551615u);
}

TEST(NodeInfoJson, RefusesWhatIsNotANode) {
  // With several fields absent, the one declared first is named: dropping id and mtime reports id.
  // Key names and kind texts are matched by exact case, so "Name" does not stand in for name. An
  // id is checked for its own prefix, so a space id is refused as a parent. The "incoming:" text
  // that readable_version can return is not a version id and cannot be read back as
  // head_version_id.
  const Case cases[] = {
      {node_json({}, {"deleted"}), "missing field `deleted`"},
      {node_json({}, {"name", "size"}), "missing field `name`"},
      {node_json({}, {"id", "mtime"}), "missing field `id`"},
      {node_json({{"Name", "x"}}, {"name"}), "missing field `name`"},
      {node_json({{"kind", "folder"}}), "unknown variant `folder`, expected `file` or `dir`"},
      {node_json({{"kind", "Dir"}}), "unknown variant `Dir`, expected `file` or `dir`"},
      {node_json({{"kind", 1}}), "expected value"},
      {node_json({{"size", -1}}), "invalid value: integer `-1`, expected u64"},
      {node_json({{"size", 1.5}}), "invalid type: floating point `1.5`, expected u64"},
      {node_json({{"meta_rev", -2}}), "invalid value: integer `-2`, expected u64"},
      {node_json({{"size", "10"}}), "invalid type: string \"10\", expected u64"},
      {node_json({{"name", 5}}), "invalid type: integer `5`, expected a string"},
      {node_json({{"deleted", 0}}), "invalid type: integer `0`, expected a boolean"},
      {node_json({{"parent_id", 5}}), "invalid type: integer `5`, expected a string"},
      {node_json({{"parent_id", kSpace}}), "invalid nod_ id: \"" + kSpace + "\""},
      {node_json({{"space_id", kNode}}), "invalid spc_ id: \"" + kNode + "\""},
      {node_json({{"head_version_id", "incoming:" + kManifestHash}}),
       "invalid ver_ id: \"incoming:" + kManifestHash + "\""},
      {node_json({{"mtime", "5 March"}}), "input contains invalid characters"},
      {node_json({{"incoming", {{"manifest_hash", kManifestHash}}}}), "missing field `size`"},
      {node_json({{"incoming", 5}}), "invalid type: integer `5`, expected struct Incoming"},
      {"5", "invalid type: integer `5`, expected struct NodeInfo"},
      {"\"node\"", "invalid type: string \"node\", expected struct NodeInfo"},
  };
  // The expected texts carry no position. The duplicate key check below goes through to_string()
  // instead, which adds line and column.
  for (const auto& c : cases) EXPECT_EQ(outcome<NodeInfo>(c.text), c.expect) << c.text;

  // A key twice fails even with equal values; the position is reported.
  std::string twice = node_json();
  // Position 1 is just after the opening brace, so the added key comes first and the node's own
  // deleted becomes the repeat.
  twice.insert(1, "\"deleted\":false,");
  // rfind gives the zero-based index of the repeated key's opening quote. The quoted key is 9
  // characters long, so adding 9 gives the one-based column of its closing quote: an index of 20
  // would be reported as column 29.
  EXPECT_EQ(json::read<NodeInfo>(twice).error().to_string(),
            "duplicate field `deleted` at line 1 column " +
                std::to_string(twice.rfind("\"deleted\"") + 9));
}

TEST(NodeInfoJson, ArrayForm) {
  // Elements follow the declaration order of the fields: id, space, parent, name, kind, head
  // version, size, mime, meta_rev, deleted, mtime. The closing bracket is left off so that the
  // checks below can end the array at different lengths.
  const std::string eleven = R"([")" + kNode + R"(",")" + kSpace +
                             R"(",null,"a","dir",null,0,null,1,true,"2024-03-05T14:07:09Z")";
  auto n = json::read<NodeInfo>(eleven + "]");
  ASSERT_TRUE(n.has_value()) << n.error();  // the twelfth, incoming, may be left off
  EXPECT_EQ(n->kind, NodeKind::dir);
  EXPECT_TRUE(n->deleted);
  EXPECT_EQ(n->incoming, std::nullopt);
  EXPECT_TRUE(json::read<NodeInfo>(eleven + ",null]").has_value());
  // The last comma stands before mtime, so cutting there removes that required field and leaves
  // ten elements.
  const std::string ten = eleven.substr(0, eleven.rfind(','));
  // The length reported is the index of the first required element not found, here 10 for mtime.
  EXPECT_EQ(outcome<NodeInfo>(ten + "]"),
            "invalid length 10, expected struct NodeInfo with 12 elements");
  // Twelve elements fill the struct; a thirteenth is reported as trailing characters and not as a
  // wrong length.
  EXPECT_EQ(outcome<NodeInfo>(eleven + ",null,1]"), "trailing characters");

  // The order is hash, size, mime, by_id, by_name, done_bytes, updated_at.
  const std::string incoming =
      R"([")" + kManifestHash + R"(",5,null,"usr_x","",0,"2024-03-05T14:07:09Z"])";
  auto i = json::read<Incoming>(incoming);
  ASSERT_TRUE(i.has_value()) << i.error();
  // This is kept as plain text: "usr_x" is read without the id check that parent_id and space_id
  // go through.
  EXPECT_EQ(i->by_id, "usr_x");
  // Four elements are given but the message says 6. by_name and done_bytes, at indexes 4 and 5,
  // fall back to their defaults, so the first element that is really missed is updated_at at index
  // 6.
  EXPECT_EQ(json::read<Incoming>(R"([")" + kManifestHash + R"(",5,null,"u"])").error().message,
            "invalid length 6, expected struct Incoming with 7 elements");
}

TEST(IncomingJson, DefaultsAndTheStoredText) {
  // Leaves out mime, by_name and done_bytes to show their defaults. The time carries an offset of
  // +02:00, so 10:00 there is 08:00 in UTC, as the stored text below expects.
  auto i = json::read<Incoming>(
      R"({"manifest_hash":")" + kManifestHash +
      R"(","size":100,"by_id":"anyone","updated_at":"2024-03-05T10:00:00+02:00"})");
  ASSERT_TRUE(i.has_value()) << i.error();
  EXPECT_EQ(i->mime, std::nullopt);
  EXPECT_EQ(i->by_name, "");
  EXPECT_EQ(i->done_bytes, 0u);
  // Stored compact, every key in declaration order, mime null, UTC with Z.
  EXPECT_EQ(json::to_text(*i), R"({"manifest_hash":")" + kManifestHash +
                                   R"(","size":100,"mime":null,"by_id":"anyone","by_name":"",)"
                                   R"("done_bytes":0,"updated_at":"2024-03-05T08:00:00Z"})");
  // The defaults are written out in full, so reading the stored text back has to give an equal
  // value, although the text differs from the one first read.
  EXPECT_EQ(json::read<Incoming>(json::to_text(*i)), i);

  // Each optional or defaulted field gets a value of its own here, so a field that is dropped or
  // swapped on the way through the text breaks the comparison. The second argument of from_unix is
  // in nanoseconds: 250,000,000 of them are the .250 in the stored time. A whole second, as above,
  // is written without a fraction.
  Incoming full{
      hash::ChunkHash::from_str(kManifestHash).value(), 7, "text/plain", "usr_1", "Ann \"A\"", 3,
      DateTime::from_unix(1709625600, 250'000'000)};
  const std::string stored = json::to_text(full);
  EXPECT_EQ(stored, R"({"manifest_hash":")" + kManifestHash +
                        R"(","size":7,"mime":"text/plain","by_id":"usr_1","by_name":"Ann \"A\"",)"
                        R"("done_bytes":3,"updated_at":"2024-03-05T08:00:00.250Z"})");
  EXPECT_EQ(json::read<Incoming>(stored), full);

  // An object with its required keys but no closing brace, so a case can append one more key and
  // then close it.
  const std::string head = R"({"manifest_hash":")" + kManifestHash +
                           R"(","size":1,"by_id":"u","updated_at":"2024-03-05T08:00:00Z")";
  // by_name and done_bytes have defaults when absent, but an explicit null is not treated as
  // absent. The three hash cases with a wrong case or length lack other required fields as well;
  // they still report the hash because it is read first.
  const Case cases[] = {
      {head + R"(,"by_name":null})", "invalid type: null, expected a string"},
      {head + R"(,"done_bytes":null})", "invalid type: null, expected u64"},
      {head + R"(,"done_bytes":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"manifest_hash":")" + std::string(64, 'A') + R"("})",
       "invalid chunk hash: " + std::string(64, 'A')},
      {R"({"manifest_hash":")" + std::string(63, 'a') + R"("})",
       "invalid chunk hash: " + std::string(63, 'a')},
      {R"({"manifest_hash":")" + std::string(65, 'a') + R"("})",
       "invalid chunk hash: " + std::string(65, 'a')},
      {R"({"manifest_hash":")" + kManifestHash + R"(","size":1,"by_id":"u"})",
       "missing field `updated_at`"},
  };
  for (const auto& c : cases) {
    auto r = json::read<Incoming>(c.text);
    // A text that is accepted by mistake shows up as "OK" against the expected message, so the row
    // fails without error() being called on a good result.
    EXPECT_EQ(r ? "OK" : r.error().message, c.expect) << c.text;
  }

  // A node whose first upload is still arriving opens as that upload.
  auto n = json::read<NodeInfo>(node_json({{"incoming", nlohmann::json::parse(stored)}}));
  ASSERT_TRUE(n.has_value()) << n.error();
  // The stored text of an Incoming is also a readable value for the node's incoming field, and
  // nothing is lost on the way.
  EXPECT_EQ(n->incoming, full);
  EXPECT_EQ(n->readable_version(), "incoming:" + kManifestHash);
  // Once there is a head version it takes precedence, even though `incoming` is still set; the
  // upload no longer decides what is opened.
  n->head_version_id = id::VersionId::from_str(kVersion).value();
  EXPECT_EQ(n->readable_version(), kVersion);
}

TEST(NodeInfoJson, ListsAndParsedValues) {
  // One bad node fails the list.
  const std::string good = node_json();
  // The same node twice is accepted: the list does not check its elements for repeated ids.
  EXPECT_EQ(
      json::read<model::Items<NodeInfo>>(R"({"items":[)" + good + "," + good + "]}")->items.size(),
      2u);
  // The second element has a user id where a node id belongs. Its error is returned as that of the
  // whole list, with the same message as for a single node, and the good first element is not
  // handed out.
  auto bad = json::read<model::Items<NodeInfo>>(
      R"({"items":[)" + good + "," + node_json({{"id", "usr_01HZY3J5W6KQ9X8M2N4P7R0STV"}}) + "]}");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "invalid nod_ id: \"usr_01HZY3J5W6KQ9X8M2N4P7R0STV\"");

  // An enum value may also be an object with the variant as its one key and null as its value, so
  // {"dir":null} reads as dir.
  auto v =
      json::read_value<NodeInfo>(nlohmann::json::parse(node_json({{"kind", {{"dir", nullptr}}}})));
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ(v->kind, NodeKind::dir);
  // The wording depends on the source: the same bad kind gives "expected value" when read from
  // text, but names the type it found when read from a parsed value.
  EXPECT_EQ(
      json::read_value<NodeInfo>(nlohmann::json::parse(node_json({{"kind", 1}}))).error().message,
      "invalid type: integer `1`, expected string or map");
  // to_text gives JSON, with quotes, while enum_text on the next line gives the bare word.
  EXPECT_EQ(json::to_text(NodeKind::dir), "\"dir\"");
  EXPECT_EQ(json::enum_text(NodeKind::file), "file");
}

}  // namespace

namespace node_requests {
namespace {
using namespace ostravane_types;
using model::CreateNodeRequest;
using model::FolderSize;
using model::IfExists;
using model::NodeKind;
using model::PatchNodeRequest;

// Declared again inside node_requests, where it hides the constant of the same name in the outer
// unnamed namespace. Code further down sees this one.
const std::string kParent = "nod_01HZY3J5W6KQ9X8M2N4P7R0STW";

id::NodeId parent() { return id::NodeId::from_str(kParent).value(); }

template <class T>
std::string body(const T& request) {
  // The JSON value keeps its keys sorted, so the texts compared below follow the alphabet and not
  // the struct.
  return json::dump(json::to_value(request));
}

TEST(NodeRequests, BodiesByteForByte) {
  struct Case {
    std::string body;
    std::string expect;
  };
  // if_exists is present just when the request sets it, and sorts before kind. For the patch body
  // an absent field and an empty one differ: {"",parent} sends an empty name, while
  // {nullopt,parent} sends no name key at all.
  const Case cases[] = {
      {body(CreateNodeRequest{parent(), "Cut.mov", NodeKind::file, std::nullopt}),
       R"({"kind":"file","name":"Cut.mov","parent_id":")" + kParent + R"("})"},
      {body(CreateNodeRequest{parent(), "Rushes", NodeKind::dir, IfExists::reuse}),
       R"({"if_exists":"reuse","kind":"dir","name":"Rushes","parent_id":")" + kParent + R"("})"},
      {body(CreateNodeRequest{parent(), "Ann's \"cut\"\t/ü.mov", NodeKind::file, IfExists::rename}),
       R"({"if_exists":"rename","kind":"file","name":"Ann's \"cut\"\t/ü.mov","parent_id":")" +
           kParent + R"("})"},
      {body(PatchNodeRequest{"New name", std::nullopt}), R"({"name":"New name"})"},
      {body(PatchNodeRequest{std::nullopt, parent()}), R"({"parent_id":")" + kParent + R"("})"},
      {body(PatchNodeRequest{"", parent()}), R"({"name":"","parent_id":")" + kParent + R"("})"},
      {body(PatchNodeRequest{}), "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.body, c.expect);
  // The body spells the variant "rename". The capitalised text is not recognised, and the result
  // is an empty optional.
  EXPECT_EQ(json::enum_from_text<IfExists>("Rename"), std::nullopt);
}

TEST(FolderSizeJson, ReadsAndRefuses) {
  // The bytes count is the u64 maximum; the other counts are small and mostly different, so that
  // swapped fields are noticed.
  const std::string full =
      R"({"files":3,"folders":1,"bytes":18446744073709551615,"videos":2,"proxy_files":1,"proxy_bytes":500,"largest":400})";
  const FolderSize want{3, 1, 18446744073709551615u, 2, 1, 500, 400};
  EXPECT_EQ(json::read<FolderSize>(full), want);
  // The array carries the same seven numbers in declaration order, which matches the initialiser
  // of `want`.
  EXPECT_EQ(json::read<FolderSize>("[3,1,18446744073709551615,2,1,500,400]"), want);

  struct Case {
    std::string text;
    std::string expect;
  };
  // A negative number is an invalid value, while a fraction, a string or null is an invalid type.
  // All seven counts are required: six elements give "invalid length 6", and eight give "trailing
  // characters". An object that leaves out `largest` is refused too, with no default of 0.
  const Case cases[] = {
      {R"({"files":3,"folders":1,"bytes":0,"videos":2,"proxy_files":1,"proxy_bytes":500})",
       "missing field `largest`"},
      {R"({"largest":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"files":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"files":"3"})", "invalid type: string \"3\", expected u64"},
      {R"({"files":null})", "invalid type: null, expected u64"},
      {R"({"files":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"[3,1,0,2,1,500]", "invalid length 6, expected struct FolderSize with 7 elements"},
      {"[3,1,0,2,1,500,400,0]", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = json::read<FolderSize>(c.text);
    EXPECT_EQ(r ? "OK" : r.error().message, c.expect) << c.text;
  }
}

}  // namespace
}  // namespace node_requests
