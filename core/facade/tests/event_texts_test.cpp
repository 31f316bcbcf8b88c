// The lines of the activity list and of notifications, as tables of
// records and the words they must give.

#include "ostravane_core/event_texts.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ostravane_testing/api_routes.hpp"

namespace ostravane_core {
namespace {

namespace model = ostravane_types::model;
namespace sample = ostravane_testing::sample;
using json = nlohmann::json;
using K = model::NotificationKind;

// Turns activity and notification records into the lines a user reads and compares them word for
// word. Two builders fill in the parts that stay the same, so a table row names only what it
// varies; each row then goes through to_ffi and its text is compared. Notification payloads are
// free-form JSON, so many rows leave a value out or give it the wrong type and expect a fallback
// word instead of a failure. The remaining checks cover the fields handed over beside the text.
Activity activity(std::string op, ActorKind kind, bool by_me, std::string actor = "Bob") {
  return Activity{.space_id = *id::SpaceId::from_str(sample::kSpace),
                  .space_name = "Film",
                  .node_id = *id::NodeId::from_str(sample::kNode),
                  .name = "clip.mov",
                  .is_dir = false,
                  .op = std::move(op),
                  .actor_name = std::move(actor),
                  .actor_kind = kind,
                  .by_me = by_me,
                  .at_ms = 1'709'647'629'250};
}

// An op without a verb of its own, known or not, reads "changed". Only an agent gets a suffix
// after the name, a plugin does not, and by_me replaces name and suffix together with "You". An
// unknown actor kind is handed over as "other".
TEST(ActivityText, VerbsActorsAndYou) {
  struct Case {
    std::string op;
    ActorKind kind;
    bool by_me;
    std::string actor;
    std::string text;
    std::string kind_text;
  };
  const std::vector<Case> cases = {
      {"version.created", ActorKind::agent, false, "Bob", "Bob (agent) updated clip.mov", "agent"},
      {"node.created", ActorKind::human, false, "Bob", "Bob added clip.mov", "human"},
      {"node.renamed", ActorKind::plugin, false, "Bob", "Bob renamed clip.mov", "plugin"},
      {"node.moved", ActorKind::human, false, "Bob", "Bob moved clip.mov", "human"},
      {"node.deleted", ActorKind::human, false, "Bob", "Bob deleted clip.mov", "human"},
      {"node.restored", ActorKind::human, false, "Bob", "Bob restored clip.mov", "human"},
      {"version.labeled", ActorKind::human, false, "Bob", "Bob changed clip.mov", "human"},
      {"some.future_op", ActorKind::unknown, false, "Someone", "Someone changed clip.mov", "other"},
      // The signed-in user is "You" even as an agent; the name stays.
      {"version.created", ActorKind::agent, true, "Bob", "You updated clip.mov", "agent"},
      {"node.created", ActorKind::human, false, "", " added clip.mov", "human"},
  };
  for (const auto& c : cases) {
    auto record = to_ffi(activity(c.op, c.kind, c.by_me, c.actor));
    EXPECT_EQ(record.text, c.text) << c.op;
    EXPECT_EQ(record.actor_kind, c.kind_text) << c.op;
    // The name is compared apart from the text: in the by_me row the line says "You" while
    // actor_name is still "Bob".
    EXPECT_EQ(record.actor_name, c.actor) << c.op;
    EXPECT_EQ(record.by_me, c.by_me) << c.op;
  }
  auto record = to_ffi(activity("node.moved", ActorKind::human, false));
  EXPECT_EQ(record.space_id, sample::kSpace);
  EXPECT_EQ(record.space_name, "Film");
  EXPECT_EQ(record.node_id, sample::kNode);
  EXPECT_EQ(record.op, "node.moved");
  EXPECT_EQ(record.at_ms, 1'709'647'629'250);
}

// The id text must parse, as the result is dereferenced unchecked. The notice starts unread; a
// test that needs a read one sets read_at afterwards. The nanoseconds sit just below 251 ms, so
// rounding up instead of cutting off would show in created_at_ms.
model::Notification notice(K kind, json payload) {
  return model::Notification{
      .id = *id::NotificationId::from_str("ntf_01HZY3J5W6KQ9X8M2N4P7R0S07"),
      .kind = kind,
      .payload = std::move(payload),
      .read_at = std::nullopt,
      .created_at = ostravane_types::DateTime::from_unix(1'709'647'629, 250'999'999)};
}

// A missing or wrongly typed value falls back to "Someone" for the person and "?" for other words,
// while an empty string that is present is used as it is. The sender of an upload is the
// exception: empty means the line names `by` and a share link, absent or not a string gives "?".
TEST(NotificationText, EveryKindAndItsVariants) {
  const json bob = {{"display_name", "Bob"}};
  struct Case {
    K kind;
    // Braced pairs that start with a string become a JSON object. Empty braces would give null, so
    // the rows without values say json::object() instead.
    json payload;
    std::string text;
  };
  // Some values count only in their exact type: `reply` must be the boolean true, not the text
  // "true", and `failed` must be a whole number above 0, so -2, 2.5 and "2" all drop the second
  // sentence. The role picks its article: "an editor", "a viewer", but plain "owner".
  const std::vector<Case> cases = {
      {K::version_superseded,
       {{"by", bob}, {"name", "clip.mov"}},
       "Bob saved over your version of “clip.mov”. Yours is kept in its history."},
      {K::space_invited, {{"by", bob}, {"space_name", "Film"}}, "Bob added you to “Film”."},
      {K::space_invited, json::object(), "Someone added you to “?”."},
      {K::share_uploaded,
       {{"by", bob}, {"sender", ""}, {"name", "a.mov"}},
       "Bob uploaded “a.mov” through a share link."},
      {K::share_uploaded,
       {{"by", bob}, {"sender", "Ann"}, {"name", "a.mov"}, {"title", "Rushes"}},
       "Ann sent “a.mov” for “Rushes”."},
      {K::share_uploaded, {{"by", bob}, {"name", "a.mov"}}, "? sent “a.mov” for “?”."},
      {K::share_uploaded, {{"sender", 5}, {"name", "a.mov"}}, "? sent “a.mov” for “?”."},
      {K::space_role_changed,
       {{"by", bob}, {"role", "editor"}, {"space_name", "Film"}},
       "Bob made you an editor in “Film”."},
      {K::space_role_changed, {{"role", "viewer"}}, "Someone made you a viewer in “?”."},
      {K::space_role_changed, {{"role", "commenter"}}, "Someone made you a commenter in “?”."},
      {K::space_role_changed, {{"role", "manager"}}, "Someone made you a manager in “?”."},
      {K::space_role_changed, {{"role", "owner"}}, "Someone made you owner in “?”."},
      {K::space_role_changed, json::object(), "Someone made you ? in “?”."},
      {K::space_removed, {{"by", bob}, {"space_name", "Film"}}, "Bob removed you from “Film”."},
      {K::comment_created,
       {{"by", bob}, {"name", "a.mov"}, {"body", "Nice"}},
       "Bob commented on “a.mov”: Nice"},
      {K::comment_created,
       {{"by", bob}, {"name", "a.mov"}, {"body", "Yes"}, {"reply", true}},
       "Bob replied about “a.mov”: Yes"},
      {K::comment_created,
       {{"name", "a.mov"}, {"body", "x"}, {"reply", "true"}},
       "Someone commented on “a.mov”: x"},
      {K::share_opened, {{"by", bob}, {"name", "a.mov"}}, "Bob opened your link to “a.mov”."},
      {K::share_saved, {{"path", "/Films"}, {"failed", 0}}, "Saved to “/Films”."},
      {K::share_saved,
       {{"path", "/Films"}, {"failed", 2}},
       "Saved to “/Films”; 2 file(s) could not be copied."},
      {K::share_saved, {{"path", "/Films"}, {"failed", -2}}, "Saved to “/Films”."},
      {K::share_saved, {{"path", "/Films"}, {"failed", 2.5}}, "Saved to “/Films”."},
      {K::share_saved, {{"path", "/Films"}, {"failed", "2"}}, "Saved to “/Films”."},
      {K::share_saved, json(nullptr), "Saved to “?”."},
      {K::other, {{"by", bob}}, "Something changed in one of your spaces."},
      // Wrongly typed lookups: a `by` that is no object, a name that is no
      // string, an empty display name (the line begins with a space).
      {K::space_removed, {{"by", "Bob"}, {"space_name", 7}}, "Someone removed you from “?”."},
      {K::space_removed,
       {{"by", {{"display_name", 3}}}, {"space_name", ""}},
       "Someone removed you from “”."},
      {K::space_removed,
       {{"by", {{"display_name", ""}}}, {"space_name", "Film"}},
       " removed you from “Film”."},
      {K::space_invited, json::array({1, 2}), "Someone added you to “?”."},
  };
  for (const auto& c : cases) {
    // Kinds repeat in the table, so a failure prints the payload to tell the rows apart.
    EXPECT_EQ(to_ffi(notice(c.kind, c.payload)).text, c.text) << c.payload.dump();
  }
}

// The moment is cut to whole seconds, then split into minutes and two-digit seconds: 65'000 ms is
// 65 s, so 1:05, and 3'725'000 ms is 3725 s, so 62:05. Zero is a real moment and prints 0:00; a
// negative, fractional, text or null value leaves the "at" part out.
TEST(NotificationText, TheCommentMomentInWholeMinutes) {
  struct Case {
    // Held as JSON, not as a number, so that rows can carry the wrong types too.
    json at;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, "Someone commented on “a.mov” at 0:00: hi"},
      {999, "Someone commented on “a.mov” at 0:00: hi"},
      {59'999, "Someone commented on “a.mov” at 0:59: hi"},
      {65'000, "Someone commented on “a.mov” at 1:05: hi"},
      // Minutes are not reduced to hours.
      {3'725'000, "Someone commented on “a.mov” at 62:05: hi"},
      {-5, "Someone commented on “a.mov”: hi"},
      {1.5, "Someone commented on “a.mov”: hi"},
      {"65000", "Someone commented on “a.mov”: hi"},
      {nullptr, "Someone commented on “a.mov”: hi"},
  };
  for (const auto& c : cases) {
    // The key is present in each row; the nullptr row tests a null value, not a missing key.
    json payload = {{"name", "a.mov"}, {"body", "hi"}, {"at_ms", c.at}};
    EXPECT_EQ(to_ffi(notice(K::comment_created, payload)).text, c.text) << c.at.dump();
  }
}

TEST(NotificationRecord, FieldsBesideTheText) {
  auto record = to_ffi(
      notice(K::space_invited,
             {{"space_id", sample::kSpace}, {"node_id", "not-an-id"}, {"space_name", "Film"}}));
  EXPECT_EQ(record.id, "ntf_01HZY3J5W6KQ9X8M2N4P7R0S07");
  EXPECT_EQ(record.kind, "space.invited");
  // Taken unchanged, without parsing.
  EXPECT_EQ(record.space_id, sample::kSpace);
  EXPECT_EQ(record.node_id, "not-an-id");
  // The JSON library sorts object keys by default, so node_id comes first although the payload was
  // written with space_id first.
  EXPECT_EQ(record.payload_json, R"({"node_id":"not-an-id","space_id":")" + sample::kSpace +
                                     R"(","space_name":"Film"})");
  // 250'999'999 ns is cut to 250 ms.
  EXPECT_EQ(record.created_at_ms, 1'709'647'629'250);
  EXPECT_FALSE(record.read);

  // A payload that is no object at all must still give a record: its JSON text is "null" and both
  // ids stay empty.
  auto bare = notice(K::other, json(nullptr));
  // Only the presence of read_at shows in the record, as the flag `read`; the moment itself is not
  // compared.
  bare.read_at = ostravane_types::DateTime::from_unix(1'709'647'700);
  auto other = to_ffi(bare);
  EXPECT_EQ(other.kind, "other");
  EXPECT_EQ(other.payload_json, "null");
  EXPECT_EQ(other.space_id, std::nullopt);
  EXPECT_EQ(other.node_id, std::nullopt);
  EXPECT_TRUE(other.read);

  // An id that is not a string counts as absent; 12 must not turn into the text "12".
  auto numeric = to_ffi(notice(K::comment_created, {{"space_id", 12}, {"node_id", nullptr}}));
  EXPECT_EQ(numeric.space_id, std::nullopt);
  EXPECT_EQ(numeric.node_id, std::nullopt);
  EXPECT_EQ(numeric.kind, "comment.created");
}

// The dot stands for the first underscore only, as in "space.role_changed", so the text cannot be
// had by replacing each one. The table is written by hand: a new kind is not covered until it gets
// a row here.
TEST(NotificationRecord, EveryKindHasItsDottedText) {
  const std::vector<std::pair<K, std::string>> kinds = {
      {K::version_superseded, "version.superseded"},
      {K::space_invited, "space.invited"},
      {K::share_uploaded, "share.uploaded"},
      {K::space_role_changed, "space.role_changed"},
      {K::space_removed, "space.removed"},
      {K::comment_created, "comment.created"},
      {K::share_opened, "share.opened"},
      {K::share_saved, "share.saved"},
      {K::other, "other"}};
  for (const auto& [kind, text] : kinds) EXPECT_EQ(notification_kind_text(kind), text);
}

}  // namespace
}  // namespace ostravane_core
