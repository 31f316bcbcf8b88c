// The realtime channel's messages: the client's frames byte for byte, and
// every kind of service frame with the tag anywhere, in array form and at
// the nesting limit.
#include <gtest/gtest.h>

#include "model_json_helpers.hpp"
#include "ostravane_types/model/realtime.hpp"

namespace {
using namespace ostravane_types;
using namespace model_fixtures;
using model::WsClientMessage;
using model::WsServerMessage;

// Without read_at, which makes it unread. RejectsWholeFrames removes keys from this object to show
// that an error in a carried record becomes the error of the frame.
const nlohmann::json kFrameNote = {{"id", kNotification},
                                   {"kind", "comment.created"},
                                   {"payload", {{"at_ms", 65000}}},
                                   {"created_at", "2024-03-05T14:07:09Z"}};
// device_id is left out, which Presence allows, so the frame built from this must be accepted too.
const nlohmann::json kPresence = {{"space_id", kSpace}, {"node_id", kNode},
                                  {"user_id", kUser},   {"user_name", "Ann"},
                                  {"state", "editing"}, {"expires_at", "2024-03-05T15:00:00Z"}};
// done_bytes is less than size, an upload still on its way; the 4 is checked again after a frame
// has been read.
const nlohmann::json kProgress = {{"space_id", kSpace},
                                  {"node_id", kNode},
                                  {"manifest_hash", kHash},
                                  {"size", 10},
                                  {"done_bytes", 4}};
// The deepest of the records, with an author object inside the item; dropping that author is one
// of the refusals below.
const nlohmann::json kItem = {
    {"id", "shf_1"},
    {"space_id", kSpace},
    {"kind", "link"},
    {"text", "https://example.com"},
    {"author", {{"id", kUser}, {"email", "a@example.com"}, {"display_name", "Ann"}}},
    {"created_at", "2024-03-05T14:07:09Z"},
    {"expires_at", "2024-03-06T14:07:09Z"}};

// A frame: the message's fields with "type" put first, last, or between.
std::string frame(const std::string& type, const nlohmann::json& fields, int where) {
  // The object is put together as text because a JSON value sorts its keys, and the place of
  // "type" could not be chosen there.
  std::string body;
  std::vector<std::string> parts;
  for (const auto& [k, v] : fields.items()) parts.push_back(json::dump(k) + ":" + json::dump(v));
  const std::string tag = "\"type\":" + json::dump(type);
  // A negative `where` means last, and one past the end is cut down to last. With the fields seq,
  // space_id and zz_extra, 0 puts the tag before seq, 1 puts it between seq and space_id, and -1
  // puts it after zz_extra.
  const std::size_t at = where < 0
                             ? parts.size()
                             : std::min<std::size_t>(static_cast<std::size_t>(where), parts.size());
  parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(at), tag);
  // The comma goes before each part except the first, so a message without fields still gives a
  // well-formed object with the tag alone.
  for (std::size_t i = 0; i < parts.size(); ++i) body += (i ? "," : "") + parts[i];
  return "{" + body + "}";
}

// Reduces a read to one string, "OK" or the message without its position, so good and bad frames
// can be checked in the same way.
std::string frame_outcome(std::string_view text) {
  auto m = WsServerMessage::from_json(text);
  return m ? std::string("OK") : m.error().message;
}

// Builds the long runs of brackets for the nesting test; with n of 0 the result is empty.
std::string frame_repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(WsClientMessageJson, FramesByteForByte) {
  const auto a = id::SpaceId::from_str(kSpace).value();
  // A second space id, needed to show that the order of the list is kept.
  const auto b = id::SpaceId::from_str("spc_01HZY3J5W6KQ9X8M2N4P7R0STW").value();
  struct FrameCase {
    WsClientMessage message;
    std::string text;
  };
  // The tag is written first, although sorted keys would put "spaces" before "type". A
  // subscription to nothing still sends the empty list, and the ids go out in the order given,
  // with no sorting.
  const FrameCase cases[] = {
      {WsClientMessage{WsClientMessage::Ping{}}, R"({"type":"ping"})"},
      {WsClientMessage{WsClientMessage::Subscribe{}}, R"({"type":"subscribe","spaces":[]})"},
      {WsClientMessage{WsClientMessage::Subscribe{{b, a}}},
       R"({"type":"subscribe","spaces":[")" + b.str() + R"(",")" + a.str() + R"("]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message.to_json(), c.text);
  // Counts the bytes of {"type":"ping"}, so a space or a line end added to the frame would be
  // noticed.
  EXPECT_EQ(WsClientMessage{WsClientMessage::Ping{}}.to_json().size(), 15u);
}

TEST(WsServerMessageJson, EveryKindWithTheTagAnywhere) {
  const auto space = id::SpaceId::from_str(kSpace).value();
  struct KindCase {
    std::string type;
    nlohmann::json fields;
    std::size_t index;  // of the variant
  };
  // The index is the place of the alternative in the message variant. Reordering the alternatives
  // there means changing these numbers.
  const KindCase cases[] = {
      {"journal", {{"space_id", kSpace}, {"seq", 18446744073709551615u}}, 0},
      {"notification", {{"notification", kFrameNote}}, 1},
      {"incoming", {{"incoming", kProgress}}, 2},
      {"presence", {{"presence", kPresence}}, 3},
      {"shelf", {{"space_id", kSpace}, {"shelf", {{"added", kItem}, {"removed", "shf_0"}}}}, 4},
      {"pong", nlohmann::json::object(), 5},
      {"error", {{"code", "rate_limited"}}, 6},
  };
  for (const auto& c : cases) {
    // Holds the message read with the tag in front; the other placements are compared with it.
    std::optional<WsServerMessage> first;
    // First, second and last place. For pong the one extra key is the sole field, so 1 and -1 give
    // the same frame there.
    for (int where : {0, 1, -1}) {
      nlohmann::json fields = c.fields;
      // The nested "type" must not be taken for the tag: for a journal frame, the inner "pong" has
      // no say in which message is read.
      fields["zz_extra"] = {{"nested", {1, 2, {{"type", "pong"}}}}};  // other keys are skipped
      const std::string text = frame(c.type, fields, where);
      auto m = WsServerMessage::from_json(text);
      ASSERT_TRUE(m.has_value()) << text << ": " << m.error();
      EXPECT_EQ(m->message.index(), c.index) << text;
      if (!first) first = *m;
      EXPECT_EQ(*m, *first) << text;  // wherever the tag stands
    }
  }

  // Both fields stand before the tag and have to be kept until the kind of message is known.
  auto journal =
      WsServerMessage::from_json(R"({"seq":7,"space_id":")" + kSpace + R"(","type":"journal"})");
  ASSERT_TRUE(journal.has_value()) << journal.error();
  EXPECT_EQ(std::get<WsServerMessage::Journal>(journal->message),
            (WsServerMessage::Journal{space, 7}));

  auto note = WsServerMessage::from_json(frame("notification", {{"notification", kFrameNote}}, -1));
  const auto& n = std::get<WsServerMessage::Notification>(note->message).notification;
  EXPECT_EQ(n.kind, model::NotificationKind::comment_created);
  EXPECT_EQ(n.payload, (nlohmann::json{{"at_ms", 65000}}));

  // An empty change is accepted: both `added` and `removed` may be absent, and the result equals a
  // default ShelfChange.
  auto shelf = WsServerMessage::from_json(
      frame("shelf", {{"space_id", kSpace}, {"shelf", nlohmann::json::object()}}, 0));
  ASSERT_TRUE(shelf.has_value()) << shelf.error();
  const auto& s = std::get<WsServerMessage::Shelf>(shelf->message);
  EXPECT_EQ(s.space_id, space);
  EXPECT_EQ(s.shelf, model::ShelfChange{});

  // The code is free text, not a fixed set; the escaped quotes and the line end are decoded into
  // the real characters.
  auto error = WsServerMessage::from_json(R"({"type":"error","code":"bad \"sub\"\n"})");
  EXPECT_EQ(std::get<WsServerMessage::Error>(error->message).code, "bad \"sub\"\n");

  auto presence = WsServerMessage::from_json(frame("presence", {{"presence", kPresence}}, 1));
  EXPECT_EQ(std::get<WsServerMessage::Presence>(presence->message).presence.state,
            model::PresenceState::editing);
  auto incoming = WsServerMessage::from_json(frame("incoming", {{"incoming", kProgress}}, 0));
  EXPECT_EQ(std::get<WsServerMessage::Incoming>(incoming->message).incoming.done_bytes, 4u);
}

TEST(WsServerMessageJson, ArrayForm) {
  struct ArrayCase {
    std::string text;
    std::string expect;
  };
  // In array form the tag must come first, followed by the fields in declaration order without
  // their names.
  const std::string journal_text = R"(["journal",")" + kSpace + R"(",5])";
  auto j = WsServerMessage::from_json(journal_text);
  ASSERT_TRUE(j.has_value()) << j.error();
  EXPECT_EQ(std::get<WsServerMessage::Journal>(j->message).seq, 5u);
  EXPECT_EQ(frame_outcome(R"(["pong"])"), "OK");
  EXPECT_EQ(frame_outcome(R"(["error","x"])"), "OK");
  // The two forms can be mixed: the frame is an array while the notification in it is an object.
  EXPECT_EQ(frame_outcome("[\"notification\"," + with(kFrameNote) + "]"), "OK");
  // The change itself may be an array as well, and an empty one leaves out both of its optional
  // fields.
  EXPECT_EQ(frame_outcome(R"(["shelf",")" + kSpace + R"(",[]])"), "OK");

  // The lengths do not count the tag: "journal" with a space alone is length 1 of 2. Too many
  // elements also give a length error here, where the records read straight from text report
  // trailing characters. pong has no fields, so even one element is too many. An empty array has
  // no tag, which is a missing field and not a length error.
  const ArrayCase cases[] = {
      {R"(["journal",")" + kSpace + R"("])",
       "invalid length 1, expected struct variant WsServerMessage::Journal with 2 elements"},
      {R"(["notification"])",
       "invalid length 0, expected struct variant WsServerMessage::Notification with 1 element"},
      {R"(["incoming"])",
       "invalid length 0, expected struct variant WsServerMessage::Incoming with 1 element"},
      {R"(["presence"])",
       "invalid length 0, expected struct variant WsServerMessage::Presence with 1 element"},
      {R"(["shelf",")" + kSpace + R"("])",
       "invalid length 1, expected struct variant WsServerMessage::Shelf with 2 elements"},
      {R"(["error"])",
       "invalid length 0, expected struct variant WsServerMessage::Error with 1 element"},
      {R"(["pong",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["journal",")" + kSpace + R"(",5,6])",
       "invalid length 3, expected 2 elements in sequence"},
      {R"([])", "missing field `type`"},
      {R"([5])", "invalid type: integer `5`, expected variant identifier"},
      // A shelf change given as a too long array, within the message.
      {R"(["shelf",")" + kSpace + R"(",[null,null,1]])",
       "invalid length 3, expected 2 elements in sequence"},
  };
  // Each expected text is the complete message, so a change of wording in the reader shows up here
  // as well.
  for (const auto& c : cases) EXPECT_EQ(frame_outcome(c.text), c.expect) << c.text;
}

TEST(WsServerMessageJson, RejectsWholeFrames) {
  // The list names the tags in the order of the variant. It follows an unknown tag, while a tag
  // that is no string gets the shorter "expected variant identifier".
  const std::string tags =
      "expected one of `journal`, `notification`, `incoming`, `presence`, `shelf`, `pong`, `error`";
  // For a whole frame of the wrong type, the text names the message type in place of a struct.
  const std::string expect_enum = "expected internally tagged enum WsServerMessage";
  // One key and its value without braces, to be spliced into the frames below.
  const std::string space = R"("space_id":")" + kSpace + R"(")";
  // A frame is taken as a whole or not at all. Tags are matched by exact case, and a repeated tag
  // is refused even when both say the same. Errors from carried records come through unchanged.
  // One text holds one message, so a second object after the first is refused as trailing
  // characters.
  const Case cases[] = {
      {R"({"type":"typing"})", "unknown variant `typing`, " + tags},
      {R"({"type":"Journal",)" + space + R"(,"seq":1})", "unknown variant `Journal`, " + tags},
      {"{" + space + R"(,"seq":1})", "missing field `type`"},
      {R"({"type":"pong","type":"pong"})", "duplicate field `type`"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier"},
      // Journal fields.
      {R"({"type":"journal",)" + space + "}", "missing field `seq`"},
      {R"({"type":"journal","seq":1})", "missing field `space_id`"},
      {R"({"type":"journal",)" + space + R"(,"seq":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"journal",)" + space + R"(,"seq":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"journal",)" + space + R"(,"seq":"1"})",
       "invalid type: string \"1\", expected u64"},
      {R"({"type":"journal",)" + space + R"(,"seq":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"type":"journal","space_id":")" + kNode + R"(","seq":1})",
       "invalid spc_ id: \"" + kNode + "\""},
      {R"({"type":"journal",)" + space + R"(,"seq":1,"seq":2})", "duplicate field `seq`"},
      // Carried records.
      {R"({"type":"notification","notification":null})",
       "invalid type: null, expected struct Notification"},
      {R"({"type":"notification","notification":"x"})",
       "invalid type: string \"x\", expected struct Notification"},
      {frame("notification",
             {{"notification", nlohmann::json::parse(with(kFrameNote, {}, {"payload"}))}}, 0),
       "missing field `payload`"},
      {frame("presence",
             {{"presence", nlohmann::json::parse(with(kPresence, {{"state", "idle"}}))}}, 0),
       "unknown variant `idle`, expected one of `none`, `viewing`, `editing`"},
      {frame("incoming",
             {{"incoming",
               nlohmann::json::parse(with(kProgress, {{"manifest_hash", kHash.substr(1)}}))}},
             0),
       "invalid chunk hash: " + kHash.substr(1)},
      {frame("shelf",
             {{"space_id", kSpace},
              {"shelf", {{"added", nlohmann::json::parse(with(kItem, {}, {"author"}))}}}},
             0),
       "missing field `author`"},
      {R"({"type":"shelf",)" + space + "}", "missing field `shelf`"},
      {R"({"type":"error","code":404})", "invalid type: integer `404`, expected a string"},
      // Not an object or an array, or more than one value.
      {R"("journal")", "invalid type: string \"journal\", " + expect_enum},
      {"12", "invalid type: integer `12`, " + expect_enum},
      {"true", "invalid type: boolean `true`, " + expect_enum},
      {"false", "invalid type: boolean `false`, " + expect_enum},
      {"null", "invalid type: null, " + expect_enum},
      {"", "EOF while parsing a value"},
      {R"({"type":"pong"}{"type":"pong"})", "trailing characters"},
      {R"({"type":"pong"} x)", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(frame_outcome(c.text), c.expect) << c.text;
  // White space is allowed around the message, including tabs and line ends; other text after it
  // is not.
  EXPECT_EQ(frame_outcome(" \t{\"type\":\"pong\"}\r\n "), "OK");
  // Each frame stands alone: a good frame after a bad one reads.
  EXPECT_EQ(frame_outcome(R"({"type":"typing"})").substr(0, 15), "unknown variant");
  EXPECT_EQ(frame_outcome(R"({"type":"pong"})"), "OK");
}

TEST(WsServerMessageJson, NotificationKindsInAMessage) {
  // Within a message a kind's object form may give an empty object for null.
  for (const nlohmann::json& kind :
       {nlohmann::json("share.opened"), nlohmann::json{{"share.opened", nullptr}},
        nlohmann::json{{"share.opened", nlohmann::json::object()}}}) {
    // `with` gives text, so its result is parsed back into a value before `frame` can place it as
    // a field.
    auto m = WsServerMessage::from_json(
        frame("notification",
              {{"notification", nlohmann::json::parse(with(kFrameNote, {{"kind", kind}}))}}, -1));
    ASSERT_TRUE(m.has_value()) << kind.dump() << ": " << m.error();
    EXPECT_EQ(std::get<WsServerMessage::Notification>(m->message).notification.kind,
              model::NotificationKind::share_opened);
  }
  // The unknown text falls back to `other` inside a message as well, so one unfamiliar kind does
  // not cost the whole frame.
  auto other = WsServerMessage::from_json(frame(
      "notification",
      {{"notification", nlohmann::json::parse(with(kFrameNote, {{"kind", "Share.Opened"}}))}}, 0));
  EXPECT_EQ(std::get<WsServerMessage::Notification>(other->message).notification.kind,
            model::NotificationKind::other);
  // The fallback covers unknown texts but not other types: a number as kind still fails the frame.
  EXPECT_EQ(frame_outcome(frame(
                "notification",
                {{"notification", nlohmann::json::parse(with(kFrameNote, {{"kind", 1}}))}}, 0)),
            "expected value");
}

TEST(WsServerMessageJson, NestingLimit) {
  // Counted from the message's own object: the message, the notification,
  // then the payload's levels.
  auto note_frame = [](std::size_t levels, bool tag_first) {
    // Two levels are taken by the message and the notification, so 127 levels leave 125 brackets
    // for the payload. Below 2 the subtraction would wrap around, as the type is unsigned.
    const std::size_t payload = levels - 2;
    const std::string note =
        R"({"id":")" + kNotification +
        R"(","kind":"share.opened","created_at":"2024-03-05T14:07:09Z","payload":)" +
        frame_repeat("[", payload) + frame_repeat("]", payload) + "}";
    // The nesting is the same in both forms; just the place of the tag differs.
    return tag_first ? R"({"type":"notification","notification":)" + note + "}"
                     : R"({"notification":)" + note + R"(,"type":"notification"})";
  };
  // With the tag last, the deep payload comes before the kind of message is known, and the limit
  // must still fall at the same depth.
  for (bool tag_first : {true, false}) {
    EXPECT_EQ(frame_outcome(note_frame(127, tag_first)), "OK") << tag_first;
    // One bracket more than the accepted frame, 126 in place of 125, is enough to be refused.
    EXPECT_EQ(frame_outcome(note_frame(128, tag_first)), "recursion limit exceeded") << tag_first;
  }
  // So do keys no message has.
  EXPECT_EQ(frame_outcome(R"({"type":"pong","x":)" + frame_repeat("{\"a\":", 126) + "1" +
                          frame_repeat("}", 126) + "}"),
            "OK");
  // The message's own object counts as one level, so 126 nested objects make 127 and pass, while
  // 127 make 128 and fail. A skipped key is thus held to the same limit as a field that is kept.
  EXPECT_EQ(frame_outcome(R"({"type":"pong","x":)" + frame_repeat("{\"a\":", 127) + "1" +
                          frame_repeat("}", 127) + "}"),
            "recursion limit exceeded");
  // In the array form too.
  const std::string note = R"(,"2024-03-05T14:07:09Z"])";
  // The outer array and the notification's array take the places of the two objects, so the same 2
  // is subtracted.
  auto array_frame = [&](std::size_t levels) {
    const std::size_t payload = levels - 2;
    // After the payload come null for read_at and then `note`, which ends with the bracket that
    // closes the notification; the last bracket closes the message.
    return R"(["notification",[")" + kNotification + R"(","share.opened",)" +
           frame_repeat("[", payload) + frame_repeat("]", payload) + ",null" + note + "]";
  };
  EXPECT_EQ(frame_outcome(array_frame(127)), "OK");
  // The limit is a matter of depth alone: arrays and objects count alike, and 128 levels fail in
  // either form.
  EXPECT_EQ(frame_outcome(array_frame(128)), "recursion limit exceeded");
}

}  // namespace
