// Upload sessions, download tickets and supersede notices.
#include <sstream>

#include <gtest/gtest.h>

#include "model_json_helpers.hpp"
#include "ostravane_types/json.hpp"
#include "ostravane_types/model/transfer.hpp"

namespace {
using namespace ostravane_types;
using namespace model_fixtures;
using model::DownloadTicket;
using model::DownloadTicketRequest;
using model::SupersedeInfo;
using model::UploadSession;
using model::UploadSessionRequest;

const std::string kNewVersion = "ver_01HZY3J5W6KQ9X8M2N4P7R0STW";
// Each is 64 hex digits long. kA and kB repeat one digit and are easy to tell apart in a list; kC
// runs through all sixteen digits, so a swapped or dropped digit would show.
const std::string kA(64, 'a'),
    kB(64, 'b'), kC = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Takes valid hash text only: the parse result is unwrapped with value() and no check. Malformed
// hashes are tested through the JSON reader instead.
hash::ChunkHash h(const std::string& hex) { return hash::ChunkHash::from_str(hex).value(); }

TEST(TransferRequests, BodiesByteForByte) {
  const auto v = id::VersionId::from_str(kVersion).value();
  // The hashes go out in the order given, here kC, kA, kB, and not sorted, while object keys are
  // sorted by name. An empty request still writes its list. For a ticket request, rendition is
  // left out when unset and stream when false, so the plainest body carries version_id alone.
  const Case cases[] = {
      {json::dump(json::to_value(UploadSessionRequest{{h(kC), h(kA), h(kB)}})),
       R"({"hashes":[")" + kC + R"(",")" + kA + R"(",")" + kB + R"("]})"},
      {json::dump(json::to_value(UploadSessionRequest{})), R"({"hashes":[]})"},
      {json::dump(json::to_value(DownloadTicketRequest{v, std::nullopt, false})),
       R"({"version_id":")" + kVersion + R"("})"},
      {json::dump(json::to_value(DownloadTicketRequest{v, "proxy", true})),
       R"({"rendition":"proxy","stream":true,"version_id":")" + kVersion + R"("})"},
      {json::dump(json::to_value(DownloadTicketRequest{v, std::nullopt, true})),
       R"({"stream":true,"version_id":")" + kVersion + R"("})"},
      {json::dump(json::to_value(DownloadTicketRequest{v, "thumb", false})),
       R"({"rendition":"thumb","version_id":")" + kVersion + R"("})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expect);
}

TEST(UploadSessionJson, ReadsAndRefuses) {
  // Begins with a comma and closes the object, so a case only has to supply the opening brace and
  // the keys before it. The expiry is written with an offset on purpose: 15:00 at +01:00 is 14:00
  // in UTC.
  const std::string tail =
      R"(,"ticket":"t-1","blockgw_url":"https://blocks.example.com","expires_at":"2024-03-05T15:00:00+01:00"})";
  auto s = json::read<UploadSession>(R"({"missing":[")" + kA + R"(",")" + kB + R"("])" + tail);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->missing, (std::vector<hash::ChunkHash>{h(kA), h(kB)}));
  EXPECT_EQ(s->ticket, "t-1");
  EXPECT_EQ(s->blockgw_url, "https://blocks.example.com");
  EXPECT_EQ(s->expires_at.to_rfc3339_z(), "2024-03-05T14:00:00Z");

  // An unknown key such as region is skipped, and an empty missing list is a valid reply.
  auto none = json::read<UploadSession>(R"({"region":"eu","missing":[])" + tail);
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_TRUE(none->missing.empty());
  // The array spells the expiry as 14:00Z and the object as 15:00+01:00, yet the two sessions are
  // equal, so times compare by instant and not by their text.
  EXPECT_EQ(json::read<UploadSession>(
                R"([[],"t-1","https://blocks.example.com","2024-03-05T14:00:00Z"])"),
            none);

  // Hashes must be lowercase and exactly 64 digits: the upper-case row and the 63-digit row both
  // fail, and one bad entry fails the list even after a good one. With several keys gone,
  // `missing` is reported first. Too few array elements give a length error, but a fifth one
  // counts as trailing characters, as does a stray quote after the object.
  const Case cases[] = {
      {R"({"missing":[],"ticket":"t","blockgw_url":"u"})", "missing field `expires_at`"},
      {R"({"missing":[],"ticket":"t","blockgw_url":"u","expires_at":null})",
       "invalid type: null, expected an RFC 3339 date-time string"},
      {R"({"missing":[")" + std::string(64, 'A') + R"("])" + tail,
       "invalid chunk hash: " + std::string(64, 'A')},
      {R"({"missing":[")" + kA + R"(",")" + kA.substr(1) + R"("])" + tail,
       "invalid chunk hash: " + kA.substr(1)},
      {R"({"missing":")" + kA + R"(")" + tail,
       "invalid type: string \"" + kA + "\", expected a sequence"},
      {R"({"missing":null)" + tail, "invalid type: null, expected a sequence"},
      {R"({"ticket":"t"})", "missing field `missing`"},
      {R"([[],"t","u"])", "invalid length 3, expected struct UploadSession with 4 elements"},
      {R"([[],"t","u","2024-03-05T14:00:00Z",1])", "trailing characters"},
      {R"({"missing":[])" + tail + "\"", "trailing characters"},
      {"\"t\"", "invalid type: string \"t\", expected struct UploadSession"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<UploadSession>(c.text), c.expect) << c.text;
}

TEST(DownloadTicketJson, ReadsAndRefuses) {
  // The two chunks join without a gap: the first covers bytes 0 to 5, the second starts at 6 and
  // has 4, which adds up to the size of 10.
  const std::string manifest = R"({"algo":"fastcdc-v2","size":10,"chunks":[{"hash":")" + kA +
                               R"(","offset":0,"len":6},{"hash":")" + kB +
                               R"(","offset":6,"len":4}]})";
  const std::string tail = R"(,"blockgw_url":"https://b","expires_at":"2024-03-05T14:00:00.123Z"})";
  auto t = json::read<DownloadTicket>(R"({"ticket":"t-2","manifest":)" + manifest + tail);
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(t->ticket, "t-2");
  EXPECT_EQ(t->manifest.algo, "fastcdc-v2");  // any scheme name reads
  EXPECT_EQ(t->manifest.size, 10u);
  EXPECT_EQ(t->manifest.chunks, (std::vector<manifest::ChunkRef>{{h(kA), 0, 6}, {h(kB), 6, 4}}));
  // A fraction of a second survives reading and is written back with its three digits.
  EXPECT_EQ(t->expires_at.to_rfc3339_z(), "2024-03-05T14:00:00.123Z");
  // The positional form must give the same ticket as the keyed one, manifest included.
  EXPECT_EQ(json::read<DownloadTicket>(R"(["t-2",)" + manifest +
                                       R"(,"https://b","2024-03-05T14:00:00.123Z"])"),
            t);

  // 4294967296 is 2 to the power 32, one more than a u32 can hold. The length must be refused and
  // not wrapped round to 0.
  const std::string bad_len =
      R"({"algo":"x","size":1,"chunks":[{"hash":")" + kA + R"(","offset":0,"len":4294967296}]})";
  // Errors from inside the manifest come out with their own wording and no path, so a missing
  // `algo` reads just like a missing key of the ticket itself. A null manifest is a type error,
  // not an absent key.
  const Case cases[] = {
      {R"({"ticket":"t")" + tail, "missing field `manifest`"},
      {R"({"ticket":"t","manifest":{"size":0,"chunks":[]})" + tail, "missing field `algo`"},
      {R"({"ticket":"t","manifest":)" + bad_len + tail,
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"ticket":"t","manifest":null)" + tail, "invalid type: null, expected struct Manifest"},
      {R"({"ticket":5,"manifest":)" + manifest + tail,
       "invalid type: integer `5`, expected a string"},
      {R"(["t",)" + manifest + R"(,"u"])",
       "invalid length 3, expected struct DownloadTicket with 4 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<DownloadTicket>(c.text), c.expect) << c.text;
}

TEST(SupersedeInfoJson, FromANotificationPayload) {
  const nlohmann::json by = {{"id", kUser}, {"email", "bo@example.com"}, {"display_name", "Bo"}};
  const nlohmann::json payload = {{"space_id", kSpace},
                                  {"node_id", kNode},
                                  {"name", "Cut.mov"},
                                  {"your_version_id", kVersion},
                                  {"new_version_id", kNewVersion},
                                  {"by", by}};
  // Goes through read_value, which takes an already parsed value, where the other types here are
  // read from text.
  auto s = json::read_value<SupersedeInfo>(payload);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->space_id.str(), kSpace);
  EXPECT_EQ(s->node_id.str(), kNode);
  EXPECT_EQ(s->name, "Cut.mov");
  EXPECT_EQ(s->your_version_id.str(), kVersion);
  EXPECT_EQ(s->new_version_id.str(), kNewVersion);
  EXPECT_EQ(s->by.display_name, "Bo");
  EXPECT_EQ(s->by.kind, model::UserKind::human);  // `by` without kind
  // Six plain values in braces make a JSON array, here in the field order that the positional form
  // expects.
  const nlohmann::json six = {kSpace, kNode, "Cut.mov", kVersion, kNewVersion, by};
  EXPECT_EQ(json::read_value<SupersedeInfo>(six), s);

  // Each variant is a copy with one change, so payload and six stay valid for the other cases.
  nlohmann::json without_by = payload;
  without_by.erase("by");
  nlohmann::json seven = six;
  seven.push_back(1);
  nlohmann::json five = six;
  // Index 5 is the last element, `by`, which has no default and cannot be cut off the array.
  five.erase(5);
  nlohmann::json bot = payload;
  bot["by"]["kind"] = "bot";
  struct ValueCase {
    nlohmann::json value;
    std::string expect;
  };
  // A parsed array that is too long gets a length error, seven here, whereas extra elements in
  // text are reported as trailing characters. Keep the two wordings apart when changing either
  // reader.
  const ValueCase cases[] = {
      {without_by, "missing field `by`"},
      {seven, "invalid length 7, expected fewer elements in array"},
      {five, "invalid length 5, expected struct SupersedeInfo with 6 elements"},
      {bot, "unknown variant `bot`, expected `human` or `agent`"},
      {"Cut.mov", "invalid type: string \"Cut.mov\", expected struct SupersedeInfo"},
      {nullptr, "invalid type: null, expected struct SupersedeInfo"},
  };
  for (const auto& c : cases) {
    auto r = json::read_value<SupersedeInfo>(c.value);
    // An input that reads without error yields OK, so a wrongly accepted value shows up as a plain
    // mismatch with the expected message.
    EXPECT_EQ(r ? "OK" : r.error().message, c.expect) << c.value;
  }
}

TEST(TransferSecrets, DebugFormsLeaveTheTicketOut) {
  // The secrets share the prefix SECRET, so one search further down covers both. The Unix time
  // 1709647629 is 14:07:09 UTC on 5 March 2024, as the expected texts show.
  const UploadSession up{{h(kA)}, "SECRET-UP", "https://b", DateTime::from_unix(1709647629)};
  const DownloadTicket down{"SECRET-DOWN", manifest::Manifest{"fastcdc-v1", 6, {{h(kA), 0, 6}}},
                            "https://b", DateTime::from_unix(1709647629)};
  std::ostringstream a, b;
  a << up;
  b << down;
  // The exact text is pinned: chunks appear as a count, not as hashes, and the ticket as a marker.
  EXPECT_EQ(a.str(),
            "UploadSession{missing: 1 chunks, ticket: <redacted>, blockgw_url: https://b, "
            "expires_at: 2024-03-05T14:07:09Z}");
  EXPECT_EQ(
      b.str(),
      "DownloadTicket{ticket: <redacted>, manifest: 6 bytes in 1 chunks, blockgw_url: https://b, "
      "expires_at: 2024-03-05T14:07:09Z}");
  // googletest prints values through its own printer in failure messages, so that route is checked
  // as well as the stream operator.
  for (const std::string& shown : {testing::PrintToString(up), testing::PrintToString(down)}) {
    EXPECT_EQ(shown.find("SECRET"), std::string::npos) << shown;
    EXPECT_NE(shown.find("<redacted>"), std::string::npos) << shown;
  }
}

}  // namespace
