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
std::string outcome(const Parsed<T>& parsed) {
  if (parsed) return "ok";
  EXPECT_EQ(parsed.error().kind(), FfiError::Case::Invalid);
  return parsed.error().message();
}

TEST(Parse, IdsTakeTheirOwnKindOnlyAndQuoteTheArgumentAsGiven) {
  const std::string ulid = kUlid;
  struct Case {
    std::string parser;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"sid", "spc_" + ulid, "ok"},
      {"sid", "nod_" + ulid, "bad space id nod_" + ulid},
      {"nid", "nod_" + ulid, "ok"},
      {"nid", "nod_" + ulid.substr(1), "bad node id nod_" + ulid.substr(1)},
      {"nid", "NOD_" + ulid, "bad node id NOD_" + ulid},
      {"nid", " nod_" + ulid, "bad node id  nod_" + ulid},
      {"nid", "", "bad node id "},
      {"uid", "usr_" + ulid, "ok"},
      {"uid", "usr_" + ulid + "\n", "bad user id usr_" + ulid + "\n"},
      {"vid", "ver_" + ulid, "ok"},
      {"vid", "incoming:abc", "bad version id incoming:abc"},
      {"vid", "ver_\"x\"", "bad version id ver_\"x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parser + " " + c.text);
    std::string got;
    if (c.parser == "sid") got = outcome(sid(c.text));
    if (c.parser == "nid") got = outcome(nid(c.text));
    if (c.parser == "uid") got = outcome(uid(c.text));
    if (c.parser == "vid") got = outcome(vid(c.text));
    EXPECT_EQ(got, c.expected);
  }
  EXPECT_EQ(nid("nod_" + ulid)->str(), "nod_" + ulid);
}

TEST(Parse, RolesMatchExactlyAndInOrder) {
  EXPECT_EQ(role("viewer"), Role::viewer);
  EXPECT_EQ(role("commenter"), Role::commenter);
  EXPECT_EQ(role("editor"), Role::editor);
  EXPECT_EQ(role("manager"), Role::manager);
  for (std::string text : {"Editor", "editor ", "owner", ""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(outcome(role(text)),
              "unknown role " + text + " (viewer, commenter, editor, manager)");
  }
}

}  // namespace
}  // namespace ostravane_core
