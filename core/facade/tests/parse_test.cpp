// The argument parsers: what parses, and the Invalid message with the
// argument as it came.

#include "ostravane_core/parse.hpp"

#include <string>

#include <gtest/gtest.h>

namespace ostravane_core {
namespace {

using ostravane_ffi::FfiError;
using ostravane_types::model::Role;

constexpr const char* kUlid = "01HZY3J5W6KQ9X8M2N4P7R0S01";

// The message of a parse, or "ok".
template <class T>
std::string outcome(const Outcome<T>& parsed) {
  if (parsed) return "ok";
  EXPECT_EQ(parsed.error().kind(), FfiError::Case::Invalid);
  return parsed.error().message();
}

TEST(Parse, IdsTakeTheirOwnKindOnlyAndQuoteTheArgument) {
  const std::string ulid = kUlid;
  struct Case {
    std::string parser;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"sid", "spc_" + ulid, "ok"},
      {"sid", "nod_" + ulid, "bad space id \"nod_" + ulid + "\""},
      {"nid", "nod_" + ulid, "ok"},
      {"nid", "nod_" + ulid.substr(1), "bad node id \"nod_" + ulid.substr(1) + "\""},
      {"nid", "NOD_" + ulid, "bad node id \"NOD_" + ulid + "\""},
      {"nid", " nod_" + ulid, "bad node id \" nod_" + ulid + "\""},
      {"uid", "usr_" + ulid, "ok"},
      {"vid", "ver_" + ulid, "ok"},
      {"vid", "incoming:abc", "bad version id \"incoming:abc\""},
      {"did", "dev_" + ulid, "ok"},
      {"did", "usr_" + ulid, "bad device id \"usr_" + ulid + "\""},
      {"shid", "shr_" + ulid, "ok"},
      {"shid", "x", "bad share id \"x\""},
      {"ntid", "ntf_" + ulid, "ok"},
      {"ntid", "ntf_x", "bad notification id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parser + " " + c.text);
    std::string got;
    if (c.parser == "sid") got = outcome(sid(c.text));
    if (c.parser == "nid") got = outcome(nid(c.text));
    if (c.parser == "uid") got = outcome(uid(c.text));
    if (c.parser == "vid") got = outcome(vid(c.text));
    if (c.parser == "did") got = outcome(did(c.text));
    if (c.parser == "shid") got = outcome(shid(c.text));
    if (c.parser == "ntid") got = outcome(ntid(c.text));
    EXPECT_EQ(got, c.expected);
  }
  EXPECT_EQ(nid("nod_" + ulid)->str(), "nod_" + ulid);
}

// The quoted form of a rejected argument, character by character.
TEST(Parse, TheQuotedFormEscapesWhatCannotBeShownAndKeepsPrintableText) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"abc", "\"abc\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"\t", "\"\\t\""},
      {"\r", "\"\\r\""},
      {"\n", "\"\\n\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"\x01", "\"\\u{1}\""},
      {"\x1b", "\"\\u{1b}\""},
      {"\x7f", "\"\\u{7f}\""},
      {"\xc2\x85", "\"\\u{85}\""},        // a C1 control
      {"\xe2\x80\x8b", "\"\\u{200b}\""},  // zero-width space
      {"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x8e\xac",
       "\"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x8e\xac\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(outcome(nid(c.text)), "bad node id " + c.quoted);
  }
}

TEST(Parse, RolesMatchExactlyAndInOrder) {
  EXPECT_EQ(role("viewer"), Role::viewer);
  EXPECT_EQ(role("commenter"), Role::commenter);
  EXPECT_EQ(role("editor"), Role::editor);
  EXPECT_EQ(role("manager"), Role::manager);
  for (std::string text : {"Editor", "editor ", "owner", ""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(outcome(role(text)),
              "unknown role \"" + text + "\" (viewer, commenter, editor, manager)");
  }
}

}  // namespace
}  // namespace ostravane_core
