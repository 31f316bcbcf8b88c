// Notifications, their kinds, the notification page and the moment suffix.
#include <gtest/gtest.h>

#include "model_json_helpers.hpp"
#include "ostravane_types/model/envelope.hpp"
#include "ostravane_types/model/notification.hpp"

namespace {
using namespace ostravane_types;
using namespace model_fixtures;
using model::Notification;
using model::NotificationKind;

// read_at is left out on purpose, since an unread notification need not carry it. The creation
// time has an offset of +01:00, so 15:07:09 has to come back as 14:07:09 in UTC.
const nlohmann::json kNote = {{"id", kNotification},
                              {"kind", "comment.created"},
                              {"payload", {{"at_ms", 65000}, {"x", {1, 2}}}},
                              {"created_at", "2024-03-05T15:07:09+01:00"}};

TEST(NotificationKindJson, OpenWithEightTexts) {
  using K = NotificationKind;
  // `written` is kept apart from `json` because an unknown text is not preserved: it goes in as
  // one word and comes out as "other".
  struct KindCase {
    std::string json;
    K kind;
    std::string written;
  };
  const KindCase cases[] = {
      {R"("version.superseded")", K::version_superseded, "version.superseded"},
      {R"("space.invited")", K::space_invited, "space.invited"},
      {R"("share.uploaded")", K::share_uploaded, "share.uploaded"},
      {R"("space.role_changed")", K::space_role_changed, "space.role_changed"},
      {R"("space.removed")", K::space_removed, "space.removed"},
      {R"("comment.created")", K::comment_created, "comment.created"},
      {R"("share.opened")", K::share_opened, "share.opened"},
      {R"("share.saved")", K::share_saved, "share.saved"},
      // Everything else is the catch-all, written as "other".
      {R"("other")", K::other, "other"},
      {R"("Share.Saved")", K::other, "other"},
      {R"("")", K::other, "other"},
      {R"("share.saved ")", K::other, "other"},
      {R"("space.role\u005fchanged")", K::space_role_changed, "space.role_changed"},
      {R"({"share.opened":null})", K::share_opened, "share.opened"},
      {R"({"plugin.installed":null})", K::other, "other"},
  };
  // A kind has to survive the read and then give the same word from both writers, to_text with
  // quotes and enum_text without.
  for (const auto& c : cases) {
    auto k = json::read<K>(c.json);
    ASSERT_TRUE(k.has_value()) << c.json << ": " << k.error();
    EXPECT_EQ(*k, c.kind) << c.json;
    EXPECT_EQ(json::to_text(*k), "\"" + c.written + "\"");
    EXPECT_EQ(json::enum_text(*k), c.written);
  }
  // A kind is a string, or an object with one key whose value is null. An empty object in place of
  // the null is refused when the kind is read on its own, although WsServerMessage accepts it
  // inside a message. A second key is refused too. These are errors of shape, so they do not fall
  // back to `other`.
  const Case refused[] = {
      {"3", "expected value"},
      {"null", "expected value"},
      {"[\"share.saved\"]", "expected value"},
      {R"({"share.opened":{}})", "invalid type: map, expected unit"},
      {R"({"a":null,"b":null})", "expected value"},
  };
  for (const auto& c : refused) EXPECT_EQ(outcome<K>(c.text), c.expect) << c.text;
}

TEST(NotificationJson, Reads) {
  // title is no field of a notification and is skipped.
  auto n = json::read<Notification>(with(kNote, {{"title", "ignored"}}));
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_EQ(n->id.str(), kNotification);
  EXPECT_EQ(n->kind, NotificationKind::comment_created);
  // The payload is held as a JSON value with its nested list intact; its content is not checked
  // against the kind.
  EXPECT_EQ(n->payload, (nlohmann::json{{"at_ms", 65000}, {"x", {1, 2}}}));
  EXPECT_EQ(n->read_at, std::nullopt);
  EXPECT_EQ(n->created_at.to_rfc3339_z(), "2024-03-05T14:07:09Z");

  // A null payload is a payload; read_at null and absent are both unread.
  auto bare = json::read<Notification>(with(kNote, {{"payload", nullptr}, {"read_at", nullptr}}));
  ASSERT_TRUE(bare.has_value()) << bare.error();
  // The optional read_at turns null into no value, but here null is the content itself and has to
  // be kept.
  EXPECT_EQ(bare->payload, nullptr);
  EXPECT_EQ(bare->read_at, std::nullopt);
  EXPECT_EQ(json::read<Notification>(with(kNote, {{"read_at", "2024-03-05T16:00:00Z"}}))
                ->read_at->to_rfc3339_z(),
            "2024-03-05T16:00:00Z");

  // The payload keeps numbers as written and is written back with its keys
  // in ascending order, without whitespace.
  auto p = json::read<Notification>(
      R"({"payload":{"z":-1,"m":18446744073709551615,"a":1.5,"b":"<script>"},"id":")" +
      kNotification + R"(","kind":"share.opened","created_at":"2024-03-05T14:07:09Z"})");
  ASSERT_TRUE(p.has_value()) << p.error();
  // The keys went in as z, m, a, b and come out sorted. The u64 maximum stays an integer, the
  // fraction stays 1.5, and the angle brackets are not escaped.
  EXPECT_EQ(json::dump(p->payload), R"({"a":1.5,"b":"<script>","m":18446744073709551615,"z":-1})");

  // The array order is id, kind, payload, read_at, created_at, so the null in fourth place means
  // unread.
  const std::string arr =
      R"([")" + kNotification + R"(","space.removed",[1],null,"2024-03-05T14:07:09Z"])";
  auto a = json::read<Notification>(arr);
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->kind, NotificationKind::space_removed);
  // The braces build the one-element array [1], not the number 1.
  EXPECT_EQ(a->payload, (nlohmann::json{1}));
}

TEST(NotificationJson, Refuses) {
  // payload may be null but not absent, so it is required in a way that read_at is not. When two
  // fields are dropped, the one declared first is named. A wrong type and a malformed date give
  // different messages: 0 is no string at all, while "soon" is a string that does not parse.
  const Case cases[] = {
      {with(kNote, {}, {"payload"}), "missing field `payload`"},
      {with(kNote, {}, {"kind", "payload"}), "missing field `kind`"},
      {with(kNote, {}, {"id", "kind"}), "missing field `id`"},
      {with(kNote, {}, {"created_at"}), "missing field `created_at`"},
      {with(kNote, {{"kind", 3}}), "expected value"},
      {with(kNote, {{"kind", nullptr}}), "expected value"},
      {with(kNote, {{"id", kUser}}), "invalid ntf_ id: \"" + kUser + "\""},
      {with(kNote, {{"read_at", "soon"}}), "input contains invalid characters"},
      {with(kNote, {{"created_at", 0}}),
       "invalid type: integer `0`, expected an RFC 3339 date-time string"},
      {R"([")" + kNotification + R"(","space.removed",[1],null])",
       "invalid length 4, expected struct Notification with 5 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<Notification>(c.text), c.expect) << c.text;
}

TEST(NotificationJson, Pages) {
  using NotePage = model::Page<Notification>;
  const std::string one = with(kNote);
  // The same notification twice is accepted, as ids are not compared within a page.
  auto last = json::read<NotePage>("{\"items\":[" + one + "," + one + "]}");
  ASSERT_TRUE(last.has_value()) << last.error();
  EXPECT_EQ(last->items.size(), 2u);
  EXPECT_EQ(last->next_cursor, std::nullopt);
  // A null cursor and an absent one both read as no further cursor; a text is handed on unchanged.
  EXPECT_EQ(json::read<NotePage>("{\"items\":[],\"next_cursor\":null}")->next_cursor, std::nullopt);
  EXPECT_EQ(json::read<NotePage>("{\"items\":[],\"next_cursor\":\"c2\"}")->next_cursor, "c2");
  // `items` is required even when a cursor is given, and one notification with a bad kind fails
  // the whole page.
  const Case cases[] = {
      {"{\"next_cursor\":\"c\"}", "missing field `items`"},
      {"{\"items\":[" + one + "," + with(kNote, {{"kind", 1}}) + "]}", "expected value"},
      {"{\"items\":{}}", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<NotePage>(c.text), c.expect) << c.text;
}

TEST(NotificationText, MomentSuffix) {
  struct SuffixCase {
    std::uint64_t ms;
    std::string text;
  };
  // Milliseconds are cut off, not rounded, so 59999 is still 0:59. Seconds have two digits and
  // minutes are not split into hours, so one hour is 60:00. 6'000'000'000 does not fit in 32 bits.
  // The u64 maximum is 18446744073709551 whole seconds, which is 307445734561825 minutes and 51
  // seconds; adding to the value before dividing, to round it, would wrap around here.
  const SuffixCase cases[] = {
      {0, " at 0:00"},
      {999, " at 0:00"},
      {1000, " at 0:01"},
      {59999, " at 0:59"},
      {60000, " at 1:00"},
      {65000, " at 1:05"},
      {3600000, " at 60:00"},
      {3599999, " at 59:59"},
      {6'000'000'000, " at 100000:00"},
      {UINT64_MAX, " at 307445734561825:51"},
  };
  for (const auto& c : cases) EXPECT_EQ(model::at_moment_suffix(c.ms), c.text) << c.ms;
}

}  // namespace
