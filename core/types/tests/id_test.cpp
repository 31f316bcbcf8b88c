/*
 * Checks the prefixed identifiers and the ULID encoder. Text goes through from_str, which keeps it
 * unchanged or returns an error holding the text and the expected prefix; identifiers from make
 * have to parse again. The encoder is given fixed times and random bytes so that its 26 characters
 * can be compared exactly.
 */
#include "ostravane_types/id.hpp"

#include <set>
#include <unordered_set>

#include <gtest/gtest.h>

namespace {
using namespace ostravane_types::id;

const std::string kUlid = "01HZY3J5W6KQ9X8M2N4P7R0STV";

TEST(TypedId, ParsesAndKeepsTextUnchanged) {
  auto id = NodeId::from_str("nod_" + kUlid);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->str(), "nod_" + kUlid);
  std::ostringstream os;
  os << *id;
  EXPECT_EQ(os.str(), "nod_" + kUlid);

  // Lower case is kept and is a different identifier.
  std::string lower = "nod_01hzy3j5w6kq9x8m2n4p7r0stv";
  auto low = NodeId::from_str(lower);
  ASSERT_TRUE(low.has_value());
  EXPECT_EQ(low->str(), lower);
  EXPECT_NE(*low, *id);
  // Equal identifiers must hash alike, but different ones may collide; this pair of fixed texts is
  // expected not to.
  EXPECT_NE(std::hash<NodeId>{}(*low), std::hash<NodeId>{}(*id));
}

TEST(TypedId, EachTypeChecksItsOwnPrefix) {
  EXPECT_TRUE(ShareId::from_str("shr_" + kUlid));
  EXPECT_TRUE(NotificationId::from_str("ntf_" + kUlid));
  EXPECT_TRUE(UserId::from_str("usr_" + kUlid));
  EXPECT_TRUE(VersionId::from_str("ver_" + kUlid));
  EXPECT_TRUE(DeviceId::from_str("dev_" + kUlid));
  EXPECT_TRUE(SpaceId::from_str("spc_" + kUlid));

  auto wrong = SpaceId::from_str("nod_" + kUlid);
  ASSERT_FALSE(wrong.has_value());
  // kind is the prefix the type asked for, not the one found in the text.
  EXPECT_EQ(wrong.error().kind, "spc_");
  EXPECT_EQ(wrong.error().text, "nod_" + kUlid);
  EXPECT_EQ(wrong.error().to_string(), "invalid spc_ id: \"nod_" + kUlid + "\"");
}

TEST(TypedId, RejectsMalformedText) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"one byte", "n"},
      {"three bytes", "nod"},
      {"prefix only", "nod_"},
      {"upper-case prefix", "NOD_" + kUlid},
      {"25 characters", "nod_" + kUlid.substr(1)},
      {"27 characters", "nod_" + kUlid + "0"},
      {"letter I", "nod_" + kUlid.substr(0, 25) + "I"},
      {"letter L", "nod_" + kUlid.substr(0, 25) + "L"},
      {"letter O", "nod_" + kUlid.substr(0, 25) + "O"},
      {"letter U", "nod_" + kUlid.substr(0, 25) + "U"},
      {"lower-case u", "nod_" + kUlid.substr(0, 25) + "u"},
      {"hyphen", "nod_" + kUlid.substr(0, 25) + "-"},
      {"non-ASCII", "nod_" + kUlid.substr(0, 24) + "\xc3\xa9"},
      {"incoming text", "incoming:" + std::string(64, 'a')},
  };
  for (const auto& c : cases) {
    auto r = VersionId::from_str(c.text);
    EXPECT_FALSE(r.has_value()) << c.name;
    // A failed EXPECT does not leave the loop, so error() is read only after this check.
    if (!r) {
      EXPECT_EQ(r.error().text, c.text) << c.name;
      EXPECT_EQ(r.error().kind, "ver_") << c.name;
    }
  }
}

// 26 characters of 5 bits carry 130 bits, so a first character above 7 stands for a value past 128
// bits. Such text is accepted: length and letters count, not the size of the number. The z shows
// that letter case may be mixed.
TEST(TypedId, AcceptsUlidAbove128Bits) {
  for (char first : std::string("89ABCZz")) {
    std::string text = "nod_" + std::string(1, first) + kUlid.substr(1);
    EXPECT_TRUE(NodeId::from_str(text).has_value()) << text;
  }
}

TEST(TypedId, ErrorTextEscapesLikeAQuotedString) {
  struct Case {
    std::string input;
    std::string shown;
  };
  // Quotes, backslashes and control characters are escaped, as is the invisible U+200B, while an
  // accented letter stays. A byte that is not UTF-8 is shown in hex. The explicit length 5 keeps
  // the zero byte, which would otherwise end the string.
  const Case cases[] = {
      {"", "\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"line\nfeed", "\"line\\nfeed\""},
      {"tab\tcr\r", "\"tab\\tcr\\r\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"bell\x07", "\"bell\\u{7}\""},
      {"del\x7f", "\"del\\u{7f}\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"zw\xe2\x80\x8b", "\"zw\\u{200b}\""},
      {"bad\xff", "\"bad\\xff\""},
      {"it's", "\"it's\""},
  };
  for (const auto& c : cases) {
    auto r = NodeId::from_str(c.input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "invalid nod_ id: " + c.shown);
  }
}

TEST(TypedId, NewIdentifiersAreUpperCaseUniqueAndParse) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    NodeId id = NodeId::make();
    ASSERT_EQ(id.str().size(), 30u);
    EXPECT_EQ(id.str().substr(0, 4), "nod_");
    for (char c : id.str().substr(4)) {
      EXPECT_TRUE(ostravane_types::ulid::kAlphabet.find(c) != std::string_view::npos) << id;
    }
    EXPECT_TRUE(NodeId::from_str(id.str()).has_value());
    // Identifiers made in the same millisecond share their time part, so the 80 random bits have
    // to keep them apart.
    EXPECT_TRUE(seen.insert(id.str()).second) << "duplicate " << id;
  }
  // A default-constructed identifier is a fresh one too.
  EXPECT_NE(SpaceId(), SpaceId());
}

TEST(Ulid, EncodesTimeThenRandomBits) {
  std::array<std::uint8_t, 10> zero{};
  EXPECT_EQ(ostravane_types::ulid::encode(0, zero), std::string(26, '0'));
  std::array<std::uint8_t, 10> ones;
  ones.fill(0xFF);
  // All 128 bits are set; the first character has only three of them, hence 7, and the other 25
  // have five each, hence Z.
  EXPECT_EQ(ostravane_types::ulid::encode((std::uint64_t{1} << 48) - 1, ones),
            "7ZZZZZZZZZZZZZZZZZZZZZZZZZ");
  // 1 ms is the lowest bit of the 48-bit time: character 10 carries it.
  EXPECT_EQ(ostravane_types::ulid::encode(1, zero), "0000000001" + std::string(16, '0'));
  std::array<std::uint8_t, 10> last{};
  // 31 sets the five lowest bits, which belong to the last character.
  last[9] = 31;
  EXPECT_EQ(ostravane_types::ulid::encode(0, last), std::string(25, '0') + "Z");
}

}  // namespace
