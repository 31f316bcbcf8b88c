// The argument parsers: what parses, and the Invalid message with the
// argument as it came.

#include "ostravane_core/parse.hpp"

#include <string>

#include <gtest/gtest.h>

namespace ostravane_core {
namespace {

using ostravane_ffi::FfiError;
using ostravane_types::model::Role;

// Runs tables of arguments through the id and role parsers and compares one string per case: "ok",
// or the whole refusal message. Valid ids are a kind's prefix followed by kUlid, and the bad ones
// change one thing about that or are plain junk. The message text is compared exactly, so
// rewording a refusal in the parsers means changing these tables too.
constexpr const char* kUlid = "01HZY3J5W6KQ9X8M2N4P7R0S01";

// The message of a parse, or "ok".
template <class T>
std::string outcome(const Outcome<T>& parsed) {
  if (parsed) return "ok";
  // Does not stop the test, so a wrong kind is reported and the message is still compared.
  EXPECT_EQ(parsed.error().kind(), FfiError::Case::Invalid);
  return parsed.error().message();
}

// The asynchronous operations' form quotes the argument; the synchronous
// operations' form shows it exactly as it came.
TEST(Parse, IdsTakeTheirOwnKindOnlyAndShowTheArgumentInEitherForm) {
  // A std::string, because two plain character pointers cannot be joined with +.
  const std::string ulid = kUlid;
  constexpr auto quoted = IdForm::quoted;
  constexpr auto plain = IdForm::plain;
  struct Case {
    std::string parser;
    std::string text;
    IdForm form;
    std::string expected;
  };
  // The prefix must match in case, a leading space is not trimmed, and an id one character short
  // is refused. The notification message carries no argument.
  const Case cases[] = {
      {"sid", "spc_" + ulid, quoted, "ok"},
      {"sid", "nod_" + ulid, quoted, "bad space id \"nod_" + ulid + "\""},
      {"nid", "nod_" + ulid, quoted, "ok"},
      {"nid", "nod_" + ulid.substr(1), quoted, "bad node id \"nod_" + ulid.substr(1) + "\""},
      {"nid", "NOD_" + ulid, quoted, "bad node id \"NOD_" + ulid + "\""},
      {"nid", " nod_" + ulid, quoted, "bad node id \" nod_" + ulid + "\""},
      {"uid", "usr_" + ulid, quoted, "ok"},
      {"vid", "ver_" + ulid, quoted, "ok"},
      {"vid", "incoming:abc", quoted, "bad version id \"incoming:abc\""},
      {"did", "dev_" + ulid, quoted, "ok"},
      {"did", "usr_" + ulid, quoted, "bad device id \"usr_" + ulid + "\""},
      {"shid", "shr_" + ulid, quoted, "ok"},
      {"shid", "x", quoted, "bad share id \"x\""},
      {"ntid", "ntf_" + ulid, quoted, "ok"},
      {"ntid", "ntf_x", quoted, "bad notification id"},
      {"sid", "spc_" + ulid, plain, "ok"},
      {"sid", "nod_" + ulid, plain, "bad space id nod_" + ulid},
      {"sid", "", plain, "bad space id "},
      {"nid", "nod_" + ulid, plain, "ok"},
      {"nid", "a \"b\"\\", plain, "bad node id a \"b\"\\"},
      {"nid", "tab\there\n", plain, "bad node id tab\there\n"},
      {"uid", "usr_x", plain, "bad user id usr_x"},
      {"vid", "incoming:abc", plain, "bad version id incoming:abc"},
      {"did", "usr_" + ulid, plain, "bad device id usr_" + ulid},
      {"shid", "caf\xc3\xa9", plain, "bad share id caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parser + " " + c.text);
    std::string got;
    // One branch runs per case. A misspelt parser name would leave got empty, which equals no
    // expected text, so the case fails.
    if (c.parser == "sid") got = outcome(sid(c.text, c.form));
    if (c.parser == "nid") got = outcome(nid(c.text, c.form));
    if (c.parser == "uid") got = outcome(uid(c.text, c.form));
    if (c.parser == "vid") got = outcome(vid(c.text, c.form));
    if (c.parser == "did") got = outcome(did(c.text, c.form));
    if (c.parser == "shid") got = outcome(shid(c.text, c.form));
    if (c.parser == "ntid") got = outcome(ntid(c.text));
    EXPECT_EQ(got, c.expected);
  }
  // The parsed id gives back its full text, prefix included.
  EXPECT_EQ(nid("nod_" + ulid)->str(), "nod_" + ulid);
}

// The quoted form of a rejected argument, character by character.
TEST(Parse, TheQuotedFormEscapesWhatCannotBeShownAndKeepsPrintableText) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  // Text is decoded from UTF-8 before escaping, so the bytes c2 85 show as the single code point
  // 85, in hex without padding. The case with a zero byte states its length of 3, or the string
  // would end after "a".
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
    // No form is passed, so this also checks that quoted is the default.
    EXPECT_EQ(outcome(nid(c.text)), "bad node id " + c.quoted);
  }
}

TEST(Parse, RolesMatchExactlyAndInOrder) {
  EXPECT_EQ(role("viewer"), Role::viewer);
  EXPECT_EQ(role("commenter"), Role::commenter);
  EXPECT_EQ(role("editor"), Role::editor);
  EXPECT_EQ(role("manager"), Role::manager);
  // Case and trailing spaces count, and an empty role gets the same message with empty quotes.
  for (std::string text : {"Editor", "editor ", "owner", ""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(outcome(role(text)),
              "unknown role \"" + text + "\" (viewer, commenter, editor, manager)");
  }
}

}  // namespace
}  // namespace ostravane_core
