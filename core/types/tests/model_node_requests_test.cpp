// The bodies that create, rename and move nodes, and FolderSize.
#include <gtest/gtest.h>

#include "ostravane_types/json.hpp"
#include "ostravane_types/model/node.hpp"

namespace {
using namespace ostravane_types;
using model::CreateNodeRequest;
using model::FolderSize;
using model::IfExists;
using model::NodeKind;
using model::PatchNodeRequest;

const std::string kParent = "nod_01HZY3J5W6KQ9X8M2N4P7R0STW";

// The value() call presumes that kParent parses, so the constant has to stay a well-formed nod_
// id.
id::NodeId parent() { return id::NodeId::from_str(kParent).value(); }

template <class T>
std::string body(const T& request) {
  // Going through to_value puts the keys in ascending order, whatever order the struct declares
  // them in; the expected texts depend on that.
  return json::dump(json::to_value(request));
}

TEST(NodeRequests, BodiesByteForByte) {
  struct Case {
    std::string body;
    std::string expect;
  };
  // An optional without a value is left out of the body instead of being written as null, so an
  // empty patch is {}. An empty name is still a value and is written. In the third row the quotes
  // and the tab are escaped, while the slash and the ü go out unchanged.
  const Case cases[] = {
      {body(CreateNodeRequest{parent(), "Cut.mov", NodeKind::file, std::nullopt}),
       R"({"kind":"file","name":"Cut.mov","parent_id":")" + kParent + R"("})"},
      {body(CreateNodeRequest{parent(), "Rushes", NodeKind::dir, IfExists::reuse}),
       R"({"if_exists":"reuse","kind":"dir","name":"Rushes","parent_id":")" + kParent + R"("})"},
      {body(CreateNodeRequest{parent(), "Ann's \"cut\"\t/ü.mov", NodeKind::file, IfExists::rename}),
       R"({"if_exists":"rename","kind":"file","name":"Ann's \"cut\"\t/ü.mov","parent_id":")" + kParent +
           R"("})"},
      {body(PatchNodeRequest{"New name", std::nullopt}), R"({"name":"New name"})"},
      {body(PatchNodeRequest{std::nullopt, parent()}), R"({"parent_id":")" + kParent + R"("})"},
      {body(PatchNodeRequest{"", parent()}), R"({"name":"","parent_id":")" + kParent + R"("})"},
      {body(PatchNodeRequest{}), "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.body, c.expect);
  // Matching is by exact case, and an unknown text gives no value instead of an error.
  EXPECT_EQ(json::enum_from_text<IfExists>("Rename"), std::nullopt);
}

TEST(FolderSizeJson, ReadsAndRefuses) {
  const std::string full =
      R"({"files":3,"folders":1,"bytes":18446744073709551615,"videos":2,"proxy_files":1,"proxy_bytes":500,"largest":400})";
  // The bytes value is 2^64 - 1, the largest a u64 holds, so a detour through a double would show
  // up as a mismatch.
  const FolderSize want{3, 1, 18446744073709551615u, 2, 1, 500, 400};
  EXPECT_EQ(json::read<FolderSize>(full), want);
  EXPECT_EQ(json::read<FolderSize>("[3,1,18446744073709551615,2,1,500,400]"), want);

  struct Case {
    std::string text;
    std::string expect;
  };
  // Seven of these rows differ in where reading stops. {"largest":-1} lacks six fields but fails
  // on the value it has. One more than the u64 maximum no longer fits an integer, is taken as a
  // floating point number and is refused as such.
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
