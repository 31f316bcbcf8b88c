// The chat's records: their JSON, sources and model titles, an attachment's
// location, file link identity, the shown text of a failure, and the test
// sink on the main thread.

#include "ostravane_app/ask_records.hpp"

#include <QCoreApplication>
#include <limits>
#include <thread>
#include <unordered_set>
#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "recording_sink.hpp"

namespace ostravane_app {
namespace {

using nlohmann::json;
using ostravane_ffi::FfiError;
using testing::AskMainThread;
using testing::RecordingSink;

// Goes through microseconds so that fractions survive: 1767614400123.5 ms becomes
// 1,767,614,400,123,500 µs. The cast drops anything finer than a microsecond.
AskTime at_ms(double ms) {
  return AskTime(std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000.0)));
}

AskAttachment logo() {
  return {.space_id = "spc_1",
          .node_id = "nod_9",
          .name = "mark.svg",
          .space_name = "Design",
          .path = "/Brand/Logos/mark.svg",
          .is_folder = false};
}

// Sets the optional fields as well, so that a field lost in writing or reading makes the round
// trip unequal.
AskMessage full_message() {
  AskMessage m;
  m.id = "m-1";
  m.role = "assistant";
  m.text = "Here \u203A there\n";
  // The half millisecond shows that a date is not rounded to whole milliseconds when it is
  // written.
  m.date = at_ms(1767614400123.5);
  m.error = "It failed.";
  m.error_detail = "HTTP 500";
  m.remedy = "keys";
  m.finished = at_ms(1767614401999);
  m.stopped = true;
  m.attachment = logo();
  // The steps differ in which optional fields they have: done, failed and stopped, still running,
  // without any dates, and done without dates. The second starts before 1970 and ends at exactly
  // 0, so a zero date must stay apart from an absent one.
  m.steps = {
      {.id = "t1",
       .name = "search",
       .summary = R"({"q":"x"})",
       .ok = true,
       .started = at_ms(1767614400200.25),
       .ended = at_ms(1767614400300)},
      {.id = "t2",
       .name = "read_text",
       .summary = "",
       .ok = false,
       .detail = "boom",
       .started = at_ms(-5),
       .ended = at_ms(0),
       .stopped = true},
      {.id = "t3", .name = "list_folder", .summary = "{}", .started = at_ms(1)},
      {.id = "t4", .name = "get_sidecar", .summary = "{}"},
      {.id = "t5", .name = "describe_file", .summary = "{}", .ok = true},
  };
  return m;
}

// Picks the decoder for a table row, so that one table can hold all four kinds of record. In
// Decoded, monostate stands for a decode that failed.
enum class Record { scope, attachment, step, message };
using Decoded = std::variant<std::monostate, AskScope, AskAttachment, AskStep, AskMessage>;

Decoded decode(Record record, const json& j) {
  const AskDates& dates = AskDates::milliseconds_since_1970();
  // Brings results of four types to the one variant. The declared return type is needed, since the
  // two returns would otherwise have different types.
  const auto wrap = [](auto result) -> Decoded {
    if (!result) return std::monostate{};
    return *std::move(result);
  };
  switch (record) {
    case Record::scope:
      return wrap(ask_scope_from_json(j));
    case Record::attachment:
      return wrap(ask_attachment_from_json(j));
    case Record::step:
      return wrap(ask_step_from_json(j, dates));
    case Record::message:
      return wrap(ask_message_from_json(j, dates));
  }
  // The switch returns for each enumerator; this return covers the path after it that the language
  // still allows.
  return std::monostate{};
}

json encode(const Decoded& value) {
  const AskDates& dates = AskDates::milliseconds_since_1970();
  // A local class cannot use the variables of the function around it, so the date format is
  // carried as a member.
  struct Encode {
    const AskDates& dates;
    // std::visit needs an overload for each alternative. The rows that are encoded all hold a
    // record, so they do not come here.
    json operator()(std::monostate) const { return nullptr; }
    json operator()(const AskScope& v) const { return ask_to_json(v); }
    json operator()(const AskAttachment& v) const { return ask_to_json(v); }
    json operator()(const AskStep& v) const { return ask_to_json(v, dates); }
    json operator()(const AskMessage& v) const { return ask_to_json(v, dates); }
  };
  return std::visit(Encode{dates}, value);
}

// Rows leave written false where reading accepts more than writing produces, such as a null for an
// absent field, and where the decode fails. An expected value of {} is the monostate, while
// AskScope{} is a real, empty scope.
struct JsonCase {
  const char* name;
  Record record;
  const char* text;
  Decoded expected;      // monostate: the decode fails
  bool written = false;  // the text is exactly what encoding the record writes
};

AskStep running_step() {
  return {.id = "t1", .name = "search", .summary = "{}", .started = at_ms(1000)};
}

// The same question as kQuestion holds in JSON; the two have to be changed together. Its date is
// 12:00 UTC on 5 January 2026.
AskMessage question() {
  return {.id = "q1", .role = "user", .text = "Where?", .date = at_ms(1767614400000)};
}

const char* const kQuestion =
    R"({"id": "q1", "role": "user", "text": "Where?", "steps": [], "date": 1767614400000})";

// Absent and null mean the same for an optional field, but a required field that is missing or of
// the wrong type fails the record. One bad step or attachment fails the whole message; no part of
// it is kept.
TEST(AskJson, EachObjectDecodesToItsRecordOrFailsWhole) {
  // A message needs its steps even when there are none, as an empty array. In the last row the
  // number fits a 64-bit integer, yet as milliseconds it lies some 292 million years before 1970,
  // so a check of the integer alone would not be enough.
  const JsonCase cases[] = {
      {"an empty scope is all spaces", Record::scope, "{}", AskScope{}, true},
      {"a null space id is absent", Record::scope, R"({"spaceId": null})", AskScope{}},
      {"a scope with both fields", Record::scope, R"({"spaceId": "spc_1", "spaceName": ""})",
       AskScope{"spc_1", ""}, true},
      {"a scope that is not an object", Record::scope, "[]", {}},
      {"a scope name of the wrong type", Record::scope, R"({"spaceName": 3})", {}},
      {"an attachment", Record::attachment,
       R"({"spaceId": "spc_1", "nodeId": "nod_9", "name": "mark.svg", "spaceName": "Design",
           "path": "/Brand/Logos/mark.svg", "isFolder": false})",
       logo(), true},
      {"an attachment without isFolder",
       Record::attachment,
       R"({"spaceId": "s", "nodeId": "n", "name": "a", "spaceName": "S", "path": ""})",
       {}},
      {"a running step writes no ok, detail, ended or stopped", Record::step,
       R"({"id": "t1", "name": "search", "summary": "{}", "started": 1000})", running_step(), true},
      {"a failed step writes ok false", Record::step,
       R"({"id": "t", "name": "n", "summary": "", "ok": false, "detail": "boom"})",
       AskStep{.id = "t", .name = "n", .ok = false, .detail = "boom"}, true},
      {"null optional fields of a step are absent", Record::step,
       R"({"id": "t", "name": "n", "summary": "", "ok": null, "ended": null, "stopped": null})",
       AskStep{.id = "t", .name = "n"}},
      {"a step without a summary", Record::step, R"({"id": "t", "name": "n"})", {}},
      {"a step date that is text",
       Record::step,
       R"({"id": "t", "name": "n", "summary": "", "started": "2026-01-05"})",
       {}},
      {"a question", Record::message, kQuestion, question(), true},
      {"a message without steps",
       Record::message,
       R"({"id": "q1", "role": "user", "text": "Where?", "date": 1767614400000})",
       {}},
      {"a message without a date",
       Record::message,
       R"({"id": "q1", "role": "user", "text": "Where?", "steps": []})",
       {}},
      {"a number for the text",
       Record::message,
       R"({"id": "q1", "role": "user", "text": 5, "steps": [], "date": 0})",
       {}},
      {"isFolder yes fails the whole message",
       Record::message,
       R"({"id": "q1", "role": "user", "text": "a", "steps": [], "date": 0,
           "attachment": {"spaceId": "s", "nodeId": "n", "name": "a", "spaceName": "S",
                          "path": "", "isFolder": "yes"}})",
       {}},
      {"a bad step fails the whole message",
       Record::message,
       R"({"id": "q1", "role": "user", "text": "a", "steps": [{"id": "t", "name": 1, "summary": ""}],
           "date": 0})",
       {}},
      {"steps that are not an array",
       Record::message,
       R"({"id": "q1", "role": "user", "text": "a", "steps": {}, "date": 0})",
       {}},
      {"a date beyond the time range",
       Record::message,
       R"({"id": "q1", "role": "user", "text": "a", "steps": [], "date": 1e300})",
       {}},
      {"a whole number of milliseconds beyond the range",
       Record::message,
       R"({"id": "q1", "role": "user", "text": "a", "steps": [], "date": 18446744073709551615})",
       {}},
      {"a finish date beyond the range",
       Record::message,
       R"({"id": "q1", "role": "user", "text": "a", "steps": [], "date": 0,
           "finished": -9223372036854775807})",
       {}},
  };
  for (const JsonCase& c : cases) {
    SCOPED_TRACE(c.name);
    const json j = json::parse(c.text);
    EXPECT_EQ(decode(c.record, j), c.expected);
    if (c.written) {
      // Compares parsed values, so the spacing and the order of keys in the row's text do not
      // matter.
      EXPECT_EQ(encode(c.expected), j);
    }
  }
  // JSON text holds no number that is not finite, but a value built in
  // memory can.
  for (double bad :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    json j = json::parse(kQuestion);
    // Set in memory, because dump() writes such a number as null and the case would be lost on the
    // way through text.
    j["date"] = bad;
    EXPECT_EQ(decode(Record::message, j), Decoded{}) << bad;
  }
}

TEST(AskJson, AFullMessageRoundTripsToAnEqualValue) {
  const AskDates& dates = AskDates::milliseconds_since_1970();
  const AskMessage m = full_message();
  const json written = ask_to_json(m, dates);
  EXPECT_EQ(written["date"], json(1767614400123.5));
  // The JSON library compares numbers by value, so this holds whether the date was written as an
  // integer or as a floating-point number.
  EXPECT_EQ(written["finished"], json(1767614401999));
  // Through text and back, as a conversation file is.
  const auto read = ask_message_from_json(json::parse(written.dump()), dates);
  // The message after << is evaluated only on failure, when there is an error to read.
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, m);
  // Every step's and the attachment's fields take part in equality.
  AskMessage other = m;
  // The third step is the running one, which has a start and no end. Copying m again before the
  // next change keeps each comparison to a single difference.
  other.steps[2].started.reset();
  EXPECT_NE(other, m);
  other = m;
  other.attachment->is_folder = true;
  EXPECT_NE(other, m);
}

// The message gives the path down to the field, with steps counted from 0. The good first step is
// there so that the index has to be 1. The value 1 is not taken for true.
TEST(AskJson, AFailureNamesWhereItLies) {
  const auto read =
      ask_message_from_json(json::parse(R"({"id": "q", "role": "user", "text": "", "date": 0,
                      "steps": [{"id": "a", "name": "b", "summary": ""}, {"id": "t", "name": "n", "summary": "", "ok": 1}]})"),
                            AskDates::milliseconds_since_1970());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "message.steps[1] step.ok: not a boolean");
}

TEST(AskSourceTest, IdTextsAndWhatTheyReadBackAs) {
  const struct {
    AskSource source;
    const char* id;
  } ids[] = {
      {AskSource::server("default"), "server:default"},
      {AskSource::anthropic("claude-sonnet-4-5"), "anthropic:claude-sonnet-4-5"},
      {AskSource::openai(""), "openai:"},
      {AskSource::openrouter("openai/gpt-5:free"), "openrouter:openai/gpt-5:free"},
      {AskSource::claude_code(), "claude-code"},
      {AskSource::codex(), "codex"},
  };
  for (const auto& c : ids) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.source.id(), c.id);
    // An id without a model, such as "openai:", can be written but does not read back. The local
    // agents have no model to begin with, so they are checked all the same.
    if (c.source.is_local_agent() || !c.source.model().empty()) {
      EXPECT_EQ(AskSource::from_id(c.source.id()), c.source);
    }
  }

  // Colons before the kind are skipped, and the first one after it parts it from the model. The
  // rest is the model as it stands, colons included: "server::a" gives ":a". Kinds are matched by
  // case, a provider without a model is refused, and whatever follows a local agent's name is
  // ignored.
  const struct {
    const char* id;
    std::optional<AskSource> source;
  } reads[] = {
      {"server:a:b", AskSource::server("a:b")},
      {"server::a", AskSource::server(":a")},
      {"server:", std::nullopt},
      {"server", std::nullopt},
      {"", std::nullopt},
      {":", std::nullopt},
      {"Codex", std::nullopt},
      {"gemini:pro", std::nullopt},
      {":codex", AskSource::codex()},
      {"codex:x", AskSource::codex()},
      {"claude-code:", AskSource::claude_code()},
      {"::anthropic:m", AskSource::anthropic("m")},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(AskSource::from_id(c.id), c.source);
  }

  // Four sources with one repeated leave three. The same model "a" under two providers stays two
  // sources, so the kind takes part in equality.
  std::unordered_set<AskSource> set{AskSource::server("a"), AskSource::openai("a"),
                                    AskSource::server("a"), AskSource::codex()};
  EXPECT_EQ(set.size(), 3U);
}

// The model is split at its hyphens and empty pieces are dropped. Number pieces in a row are
// joined with a dot, and in "claude-3-5-sonnet" the version moves behind the word. "o3" starts
// with a letter, so it counts as a word.
TEST(AskSourceTest, ModelTitles) {
  const struct {
    const char* model;
    const char* title;
  } cases[] = {
      {"claude-sonnet-4-5", "Claude Sonnet 4.5"},
      {"claude-3-5-sonnet", "Claude Sonnet 3.5"},
      {"gpt-5", "Gpt 5"},
      {"o3", "O3"},
      {"alpha-beta-2-1", "Alpha Beta 2.1"},
      {"4-5", "4.5"},
      {"a--b", "A B"},
      {"", ""},
      {"-", ""},
      {"--mini--x", "Mini X"},
      // An Arabic-Indic digit starts a number piece.
      {"model-\u0663-1", "Model \u0663.1"},
      // The first character of a word is upper-cased whole, the rest kept.
      {"\u00DFig-eXtra", "SSig EXtra"},
      {"e\u0301clair", "E\u0301clair"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(AskSource::model_title(c.model), c.title);
  }
}

// The path is split at its slashes, empty pieces are dropped, and the last piece, the item itself,
// is left out. "Brand//Logos/" gives Brand and Logos, of which Brand remains. With no folder above
// the item, the space name stands alone.
TEST(AskAttachmentTest, LocationIsTheSpaceAndTheFoldersAboveTheItem) {
  const struct {
    const char* path;
    const char* location;
  } cases[] = {
      {"/Brand/Logos/mark.svg", "Design \u203A Brand \u203A Logos"},
      {"Brand//Logos/", "Design \u203A Brand"},
      {"mark.svg", "Design"},
      {"", "Design"},
      {"///", "Design"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    AskAttachment a = logo();
    a.path = c.path;
    EXPECT_EQ(a.location(), c.location);
  }
}

TEST(AskFileRefTest, OneNodeWithTwoLabelsHasOneIdentityButTwoValues) {
  const AskFileRef first{"spc_1", "nod_1", "Design \u203A a.png", "ostravane://node/spc_1/nod_1"};
  AskFileRef second = first;
  // The label is the only difference. The identity leaves it out, so the same file named in two
  // ways can be recognised as one.
  second.label = "a.png";
  EXPECT_EQ(first.identity(), second.identity());
  EXPECT_NE(first, second);
  // The set goes by the whole value and not by the identity, so the two labels stay apart and only
  // the repeated first falls away. To list each file once, go by identity().
  EXPECT_EQ(std::unordered_set<AskFileRef>({first, second, first}).size(), 2U);
}

// A signed-out failure has a fixed text, which its empty message here makes plain. The other kinds
// show the message they carry.
TEST(AskFailureTest, ShownTextOfEachKind) {
  const struct {
    const char* name;
    AskFailure failure;
    const char* shown;
  } cases[] = {
      {"signed out", ostravane_bindings::CallError(FfiError(FfiError::Case::NotSignedIn, "")),
       "You're signed out."},
      {"another core error",
       ostravane_bindings::CallError(
           FfiError(FfiError::Case::Forbidden, "No access to this space.")),
       "No access to this space."},
      {"the chat's own", AskError{"Add an Anthropic key in Settings."},
       "Add an Anthropic key in Settings."},
      {"the platform's", AskPlatformError{"The folder could not be created."},
       "The folder could not be created."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown_text(c.failure), c.shown);
  }
  EXPECT_EQ(AskError{"x"}.error_description(), "x");
}

using RecordingSinkTest = AskMainThread;

TEST_F(RecordingSinkTest, RecordsEventsOnTheMainThreadUntilTheCancelIsSet) {
  RecordingSink recording;
  // Holds what it needs by value in the posted closures below, which may run after the road's
  // thread has ended.
  const AskSink sink = recording.sink();
  // A road on a thread of its own hands each event to the main thread.
  std::thread road([&] {
    main_->post([sink] { sink(AskEvent::text("Hel")); });
    main_->post([sink] { sink(AskEvent::tool_started("t1", "search", "{}")); });
    main_->post([sink] { sink(AskEvent::text("lo")); });
  });
  // post does not wait for the event to be applied, so the road can end before the test thread,
  // which is the main thread here, has run any of them. Waiting in the road would lock up at this
  // join.
  road.join();
  // The posted events run while the test thread pumps, in the order they were posted.
  ASSERT_TRUE(ostravane_testing::pump_until([&] { return recording.entries().size() == 3; }));
  // The text is joined from the text events alone; the tool start between them adds nothing to it.
  EXPECT_EQ(recording.text(), "Hello");
  EXPECT_TRUE(recording.all_on_main());
  EXPECT_EQ(recording.entries()[0].thread, std::this_thread::get_id());

  recording.cancel()->cancel();
  // Called directly on the main thread after the cancel. The event must be dropped, so the count
  // stays at 3 even for a failure.
  sink(AskEvent::failed("cancelled"));
  EXPECT_EQ(recording.entries().size(), 3U);
}

}  // namespace
}  // namespace ostravane_app
