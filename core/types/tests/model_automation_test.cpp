// The action catalogue, runs, pipelines and their request bodies.
#include <gtest/gtest.h>

#include "model_json_helpers.hpp"
#include "ostravane_types/model/automation.hpp"
#include "ostravane_types/model/envelope.hpp"

namespace {
using namespace ostravane_types;
using namespace model_fixtures;
using model::ActionInfo;
using model::Pipeline;
using model::PipelineRequest;
using ActionRun = model::Run;
using model::RunRequest;

// The base objects hold only keys without a default. Tests lay extra keys over them or drop keys
// through with(), which gives JSON text, so a case differs from a readable body only in the keys
// it names.
const nlohmann::json kAction = {
    {"name", "transcribe"}, {"version", "2"}, {"title", "Transcribe"}, {"available", true}};

// Nine of the 18 fields are given here; the other nine have defaults. The +02:00 offset is
// deliberate input for the check that times come out in UTC.
const nlohmann::json kRun = {{"id", "run_1"},
                             {"space_id", kSpace},
                             {"node_id", kNode},
                             {"version_id", kVersion},
                             {"action", "transcribe"},
                             {"action_version", "2"},
                             {"requested_by", kUser},
                             {"state", "queued"},
                             {"created_at", "2024-03-05T14:07:09+02:00"}};

// Eight of the 14 fields are given; params, path_glob, mime_prefix, conditions, after and
// disabled_reason are left to their defaults.
const nlohmann::json kPipeline = {{"id", "pl_1"},           {"space_id", kSpace},
                                  {"created_by", kUser},    {"name", "Transcribe footage"},
                                  {"action", "transcribe"}, {"active", true},
                                  {"cursor_seq", 42},       {"created_at", "2024-03-05T14:07:09Z"}};

TEST(ActionInfoJson, ReadsWithDefaultsAndInBothForms) {
  // The icon key belongs to no field of ActionInfo and is ignored, so a body with extra keys still
  // reads. The expected value shows what absent keys become: empty text, empty lists, a null
  // schema and no needs.
  auto a = json::read<ActionInfo>(with(kAction, {{"icon", {{"x", 1}}}}));
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(*a,
            (ActionInfo{"transcribe", "2", "Transcribe", "", {}, {}, nullptr, true, std::nullopt}));

  auto full = json::read<ActionInfo>(with(kAction, {{"description", "Words of the audio"},
                                                    {"accepts", {"audio/", "video/"}},
                                                    {"writes", {"transcript"}},
                                                    {"params_schema", {{"type", "object"}}},
                                                    {"available", false},
                                                    {"needs", "a speech model"}}));
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->accepts, (std::vector<std::string>{"audio/", "video/"}));
  EXPECT_EQ(full->params_schema, (nlohmann::json{{"type", "object"}}));
  EXPECT_EQ(full->needs, "a speech model");
  EXPECT_FALSE(full->available);
  // A null params_schema is accepted because the field holds any JSON value, and null is also its
  // default. The text and list fields refuse null, as the cases further down show.
  EXPECT_EQ(json::read<ActionInfo>(with(kAction, {{"params_schema", nullptr}}))->params_schema,
            nullptr);

  // The array form may end before `needs`, not before `available`.
  const std::string eight = R"(["t","1","T","",[],[],null,true)";
  // Eight elements stop right after available, so needs takes its default; a ninth element fills
  // it.
  EXPECT_EQ(json::read<ActionInfo>(eight + "]")->needs, std::nullopt);
  EXPECT_EQ(json::read<ActionInfo>(eight + R"(,"x"])")->needs, "x");

  // The first case cuts the text at its last comma, which removes true and leaves seven elements,
  // so the required available is not reached. The second fills needs with null and then has a
  // tenth element, which is refused as trailing text. Where several keys are dropped, the error
  // names the one declared first: name before available. For description and accepts, a default
  // covers an absent key but not a null one.
  const Case cases[] = {
      {eight.substr(0, eight.rfind(',')) + "]",
       "invalid length 7, expected struct ActionInfo with 9 elements"},
      {eight + R"(,null,1])", "trailing characters"},
      {with(kAction, {}, {"name", "available"}), "missing field `name`"},
      {with(kAction, {}, {"title", "available"}), "missing field `title`"},
      {with(kAction, {}, {"available"}), "missing field `available`"},
      {with(kAction, {{"description", nullptr}}), "invalid type: null, expected a string"},
      {with(kAction, {{"accepts", nullptr}}), "invalid type: null, expected a sequence"},
      {with(kAction, {{"writes", {"a", 1}}}), "invalid type: integer `1`, expected a string"},
      {with(kAction, {{"available", "yes"}}), "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<ActionInfo>(c.text), c.expect) << c.text;

  // The two forms may be mixed in one list: the first item is an object, the second an array whose
  // own bracket is closed before the list's.
  auto list =
      json::read<model::Items<ActionInfo>>("{\"items\":[" + with(kAction) + "," + eight + "]]}");
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_EQ(list->items.size(), 2u);
}

// The first part reads the smallest body and checks the defaults, the second fills the optional
// fields, and the last reads the positional array form. The run's own id is plain text, while the
// space, node, version and user ids are typed and are compared through str().
TEST(RunJson, Reads) {
  auto r = json::read<ActionRun>(with(kRun));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->id, "run_1");
  EXPECT_EQ(r->space_id.str(), kSpace);
  EXPECT_EQ(r->node_id.str(), kNode);
  EXPECT_EQ(r->version_id.str(), kVersion);
  EXPECT_EQ(r->requested_by.str(), kUser);
  EXPECT_EQ(r->params, nullptr);
  EXPECT_EQ(r->result, nullptr);
  EXPECT_EQ(r->attempts, 0u);
  EXPECT_FALSE(r->cached);
  EXPECT_EQ(r->pipeline_id, std::nullopt);
  EXPECT_EQ(r->progress, std::nullopt);
  EXPECT_EQ(r->started_at, std::nullopt);
  // The instant is kept and the offset folded in: 14:07:09 at +02:00 is 12:07:09 in UTC.
  EXPECT_EQ(r->created_at.to_rfc3339_z(), "2024-03-05T12:07:09Z");

  // These values sit at the edges of what reads: attempts is the largest u32, started_at has a
  // space in place of the T, and finished_at is null, which reads the same as an absent key.
  // params and result take any JSON shape, here an object and an array.
  auto running = json::read<ActionRun>(with(kRun, {{"state", "running"},
                                                   {"progress", 0.4},
                                                   {"attempts", 4294967295u},
                                                   {"pipeline_id", "pl_1"},
                                                   {"params", {{"lang", "en"}}},
                                                   {"result", {1, "two"}},
                                                   {"cached", true},
                                                   {"error", "<b>speech model missing</b>"},
                                                   {"started_at", "2024-03-05 14:08:00Z"},
                                                   {"finished_at", nullptr}}));
  ASSERT_TRUE(running.has_value()) << running.error();
  EXPECT_EQ(running->state, "running");
  // The field is a float, so the expected value needs the f suffix; 0.4 as a double is a different
  // number and would not compare equal.
  EXPECT_EQ(running->progress, 0.4f);
  EXPECT_EQ(running->attempts, 4294967295u);
  EXPECT_EQ(running->pipeline_id, "pl_1");
  EXPECT_EQ(running->params, (nlohmann::json{{"lang", "en"}}));
  EXPECT_EQ(running->result, (nlohmann::json{1, "two"}));
  EXPECT_TRUE(running->cached);
  EXPECT_EQ(running->error, "<b>speech model missing</b>");  // the service's text, as it came
  EXPECT_EQ(running->started_at->to_rfc3339_z(), "2024-03-05T14:08:00Z");
  EXPECT_EQ(running->finished_at, std::nullopt);

  // Any state text reads; an integer progress reads as its float value.
  EXPECT_EQ(json::read<ActionRun>(with(kRun, {{"state", "paused-by-admin"}}))->state,
            "paused-by-admin");
  EXPECT_EQ(json::read<ActionRun>(with(kRun, {{"progress", 1}}))->progress, 1.0f);
  EXPECT_EQ(json::read<ActionRun>(with(kRun, {{"pipeline_id", nullptr}}))->pipeline_id,
            std::nullopt);

  // The array form: all 18 elements.
  const std::string seventeen =
      R"(["r",")" + kSpace + R"(",")" + kNode + R"(",")" + kVersion + R"(","a","1",null,null,")" +
      kUser + R"(","done",1,1.0,null,{"ok":true},false,"2024-03-05T14:07:09Z",null)";
  // Closing after 18 elements reads. The checks below also show that position 14 is result, so
  // inserting or reordering fields changes what array bodies mean.
  auto arr = json::read<ActionRun>(seventeen + ",null]");
  ASSERT_TRUE(arr.has_value()) << arr.error();
  EXPECT_EQ(arr->result, (nlohmann::json{{"ok", true}}));
  // finished_at may be absent in the object form but not in the array form: 17 elements are
  // refused even though the last would only be null. This differs from ActionInfo, whose last
  // element may be left out.
  EXPECT_EQ(outcome<ActionRun>(seventeen + "]"),
            "invalid length 17, expected struct Run with 18 elements");
}

TEST(RunJson, Refuses) {
  // The u32 range is checked on both sides: -1 and 4294967296, one past the largest value, are
  // refused rather than wrapped. Numbers in quotes are not converted. A well-formed id of another
  // kind is refused by its prefix, so a node id cannot pass as a space id. Text after the closing
  // brace fails the read even when it is valid JSON, such as a second object.
  const Case cases[] = {
      {with(kRun, {{"attempts", -1}}), "invalid value: integer `-1`, expected u32"},
      {with(kRun, {{"attempts", 4294967296u}}),
       "invalid value: integer `4294967296`, expected u32"},
      {with(kRun, {{"attempts", nullptr}}), "invalid type: null, expected u32"},
      {with(kRun, {{"cached", nullptr}}), "invalid type: null, expected a boolean"},
      {with(kRun, {{"progress", "0.5"}}), "invalid type: string \"0.5\", expected f32"},
      {with(kRun, {{"space_id", kNode}}), "invalid spc_ id: \"" + kNode + "\""},
      {with(kRun, {{"requested_by", kSpace}}), "invalid usr_ id: \"" + kSpace + "\""},
      {with(kRun, {{"version_id", "v1"}}), "invalid ver_ id: \"v1\""},
      {with(kRun, {{"state", nullptr}}), "invalid type: null, expected a string"},
      {with(kRun, {{"finished_at", "yesterday"}}), "input contains invalid characters"},
      // Missing keys are named in declaration order.
      {with(kRun, {}, {"id", "created_at"}), "missing field `id`"},
      {with(kRun, {}, {"action_version", "state"}), "missing field `action_version`"},
      {with(kRun, {}, {"requested_by", "created_at"}), "missing field `requested_by`"},
      {with(kRun, {}, {"created_at"}), "missing field `created_at`"},
      {with(kRun) + " {}", "trailing characters"},
      {"[]", "invalid length 0, expected struct Run with 18 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<ActionRun>(c.text), c.expect) << c.text;
}

TEST(PipelineJson, ReadsAndRefuses) {
  // Absent text filters read as empty strings and absent JSON values as null, while after and
  // disabled_reason are optionals and stay unset.
  auto p = json::read<Pipeline>(with(kPipeline));
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->params, nullptr);
  EXPECT_EQ(p->path_glob, "");
  EXPECT_EQ(p->mime_prefix, "");
  EXPECT_EQ(p->conditions, nullptr);
  EXPECT_EQ(p->after, std::nullopt);
  EXPECT_EQ(p->disabled_reason, std::nullopt);
  EXPECT_EQ(p->cursor_seq, 42u);
  EXPECT_EQ(p->created_by.str(), kUser);

  // The cursor_seq here is the largest u64. It must be read as an integer from end to end, since a
  // double would round it up to 18446744073709551616.
  auto full = json::read<Pipeline>(with(kPipeline, {{"path_glob", "/Ep01/**"},
                                                    {"mime_prefix", "video/"},
                                                    {"conditions", {{"width", 1920}}},
                                                    {"params", nullptr},
                                                    {"after", "tag"},
                                                    {"active", false},
                                                    {"disabled_reason", "over the plan's runs"},
                                                    {"cursor_seq", 18446744073709551615u}}));
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->path_glob, "/Ep01/**");
  EXPECT_EQ(full->conditions, (nlohmann::json{{"width", 1920}}));
  EXPECT_EQ(full->after, "tag");
  EXPECT_FALSE(full->active);
  EXPECT_EQ(full->disabled_reason, "over the plan's runs");
  EXPECT_EQ(full->cursor_seq, 18446744073709551615u);

  const std::string thirteen =
      R"(["p",")" + kSpace + R"(",")" + kUser + R"(","n","a",null,"","",null,null,true,null,7)";
  // In the array form cursor_seq is element 13 and created_at element 14, which is required, so
  // the prefix alone is refused below.
  EXPECT_EQ(json::read<Pipeline>(thirteen + R"(,"2024-03-05T14:07:09Z"])")->cursor_seq, 7u);

  // A fractional cursor_seq is refused, not truncated, and a negative one is out of range. As with
  // runs, the first declared of several dropped keys is the one named.
  const Case cases[] = {
      {with(kPipeline, {}, {"active"}), "missing field `active`"},
      {with(kPipeline, {}, {"cursor_seq", "created_at"}), "missing field `cursor_seq`"},
      {with(kPipeline, {}, {"id", "name"}), "missing field `id`"},
      {with(kPipeline, {{"path_glob", nullptr}}), "invalid type: null, expected a string"},
      {with(kPipeline, {{"cursor_seq", -1}}), "invalid value: integer `-1`, expected u64"},
      {with(kPipeline, {{"cursor_seq", 1.5}}), "invalid type: floating point `1.5`, expected u64"},
      {with(kPipeline, {{"created_by", kNode}}), "invalid usr_ id: \"" + kNode + "\""},
      {thirteen + "]", "invalid length 13, expected struct Pipeline with 14 elements"},
      {with(kPipeline) + "x", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<Pipeline>(c.text), c.expect) << c.text;
}

// Bodies are compared as exact text, so both the choice of keys and their order count. Keys come
// out sorted by name at every level, not in the order of the struct's fields: params built as z,
// lang is sent as lang, z.
TEST(AutomationRequests, BodiesByteForByte) {
  const auto node = id::NodeId::from_str(kNode).value();
  const auto version = id::VersionId::from_str(kVersion).value();
  struct RunCase {
    RunRequest request;
    std::string body;
  };
  // A field is left out only when it is unset, not when it looks empty. Null params, unset
  // optionals and a false fresh are omitted, but the params values {}, [] and false are sent, and
  // so is an empty path.
  const RunCase runs[] = {
      {RunRequest{"a", std::nullopt, std::nullopt, std::nullopt, nullptr, false},
       R"({"action":"a"})"},
      {RunRequest{"a", std::nullopt, std::nullopt, std::nullopt, nullptr, true},
       R"({"action":"a","fresh":true})"},
      {RunRequest{"a", std::nullopt, std::nullopt, std::nullopt, nlohmann::json::object(), false},
       R"({"action":"a","params":{}})"},
      {RunRequest{"a", std::nullopt, std::nullopt, std::nullopt, nlohmann::json::array(), false},
       R"({"action":"a","params":[]})"},
      {RunRequest{"a", "", std::nullopt, std::nullopt, false, false},
       R"({"action":"a","params":false,"path":""})"},
      {RunRequest{"transcribe", "/Ep01/a b.mov", node, version,
                  nlohmann::json{{"z", 1}, {"lang", "en"}}, true},
       R"({"action":"transcribe","fresh":true,"node_id":")" + kNode +
           R"(","params":{"lang":"en","z":1},"path":"/Ep01/a b.mov","version_id":")" + kVersion +
           R"("})"},
  };
  // Reading back works because each omitted key has a default equal to the value that caused the
  // omission: {"action":"a"} reads as null params and a false fresh.
  for (const auto& c : runs) {
    EXPECT_EQ(json::dump(json::to_value(c.request)), c.body);
    // What is sent reads back as the same request.
    EXPECT_EQ(json::read<RunRequest>(c.body), c.request) << c.body;
  }

  struct PipelineCase {
    PipelineRequest request;
    std::string body;
  };
  // Here active is an optional flag, so a false that was set is sent, unlike a run's false fresh.
  // A default request has nothing set and gives {}.
  PipelineRequest off;
  off.active = false;
  PipelineRequest null_params;
  // This sets the optional to a JSON null, which is not the same as leaving it unset: it is sent
  // as "params":null, whereas null params in a run request are omitted.
  null_params.params = nlohmann::json();
  PipelineRequest all{"n",    "a",      nlohmann::json{{"k", 1}},
                      "/x/*", "video/", nlohmann::json{{"width", 1920}},
                      "tag",  true};
  const PipelineCase pipelines[] = {
      {PipelineRequest{}, "{}"},
      {off, R"({"active":false})"},
      {null_params, R"({"params":null})"},
      {all, R"({"action":"a","active":true,"after":"tag","conditions":{"width":1920},)"
            R"("mime_prefix":"video/","name":"n","params":{"k":1},"path_glob":"/x/*"})"},
  };
  // Pipeline bodies are checked in the sending direction only.
  for (const auto& c : pipelines) EXPECT_EQ(json::dump(json::to_value(c.request)), c.body);
}

}  // namespace
