// The Anthropic and OpenAI-compatible tool loops, run through off_main as
// the dispatch runs them, against the providers' double and the MCP double
// on loopback.

#include <QRegularExpression>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostravane_app/ask_prompt.hpp"
#include "provider_fixture.hpp"

namespace ostravane_app {
namespace {

using json = nlohmann::json;
using ostravane_testing::McpRoutes;
using ostravane_testing::Reply;
using testing::error_of;
using testing::ProviderTest;
using testing::RecordingSink;
using A = ostravane_testing::ProviderRoutes::Anthropic;
using O = ostravane_testing::ProviderRoutes::OpenAI;
using Routes = ostravane_testing::ProviderRoutes;
using Road = ProviderTest::Road;

using AskLoopTest = ProviderTest;

// ---- Anthropic: requests -----------------------------------------------------

TEST_F(AskLoopTest, AnthropicHeadersAndBodyByModel) {
  struct Case {
    const char* model;
    bool fallbacks;
    std::string base_path;
  };
  const Case cases[] = {{"claude-haiku-4-5", false, ""},
                        {"claude-Haiku-4-5", true, "/"},
                        {"claude-sonnet-4-5", true, ""}};
  for (const auto& c : cases) {
    ostravane_testing::ServiceDouble service;
    Routes provider{service};
    provider.script(Routes::kMessages, {Routes::stream(A::text_answer("Hi"))});
    RecordingSink sink;
    const auto result = turn(Road::anthropic, sink, c.model,
                             QUrl(QString::fromStdString(service.base_url() + c.base_path)));
    ASSERT_TRUE(result.has_value()) << c.model << ": " << error_of(result);
    EXPECT_EQ(sink.text(), "Hi");
    const auto calls = provider.calls();
    ASSERT_EQ(calls.size(), 1u) << c.model;
    const auto& r = calls[0].request;
    EXPECT_EQ(r.path, "/v1/messages");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("x-api-key"), "sk-test");
    EXPECT_EQ(r.header("anthropic-version"), "2026-10-21");
    EXPECT_EQ(r.header("authorization"), std::nullopt);
    EXPECT_EQ(
        r.header("anthropic-beta"),
        c.fallbacks ? std::optional<std::string>("server-side-fallback-2026-07-01") : std::nullopt)
        << c.model;
    json body = calls[0].body;
    ASSERT_EQ(body["tools"].size(), 12u);
    EXPECT_EQ(body["tools"][0],
              json({{"name", "search"},
                    {"description", "Reads search"},
                    {"input_schema", McpRoutes::default_tools()[0]["inputSchema"]}}));
    body.erase("tools");
    json expected = {
        {"model", c.model},
        {"max_tokens", 64000},
        {"stream", true},
        {"system", "You help."},
        {"messages", json::array({{{"role", "user"}, {"content", "Where is the logo?"}}})}};
    if (c.fallbacks) expected["fallbacks"] = "default";
    EXPECT_EQ(body, expected) << c.model;
  }
}

TEST_F(AskLoopTest, AModelThatAlwaysAsksForAToolGetsThirteenRequests) {
  for (const Road road : {Road::anthropic, Road::openai}) {
    ostravane_testing::ServiceDouble service;
    Routes provider{service};
    provider.script(Routes::kMessages,
                    {Routes::stream(A::tool_answer("toolu_1", "search", {{"query", "logo"}}))});
    provider.script(Routes::kCompletions,
                    {Routes::stream(O::tool_answer("call_x", "search", R"({"query":"logo"})"))});
    const auto calls_before = tool_calls().size();
    RecordingSink sink;
    const QUrl at(QString::fromStdString(service.base_url() + (road == Road::openai ? "/v1" : "")));
    const auto result = turn(road, sink, "m", at);
    ASSERT_TRUE(result.has_value()) << error_of(result);
    const auto calls = provider.calls();
    ASSERT_EQ(calls.size(), 13u);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const json expected = road == Road::anthropic ? json({{"type", "none"}}) : json("none");
      EXPECT_EQ(calls[i].body.value("tool_choice", json()), i == 12 ? expected : json()) << i;
    }
    // Twelve rounds ran; the tool uses of the 13th answer did not.
    EXPECT_EQ(tool_calls().size() - calls_before, 12u);
    EXPECT_EQ(sink.entries().size(), 24u);
  }
}

// ---- Anthropic: blocks -------------------------------------------------------

TEST_F(AskLoopTest, AnthropicBlocksGoBackWholeAndToolsRunInIndexOrder) {
  provider.script(
      Routes::kMessages,
      {Routes::stream({A::message_start(), A::thinking_start(0, "", ""),
                       A::thinking_delta(0, "Let me "), A::thinking_delta(0, "look."),
                       A::signature_delta(0, "sig-1"), A::block_stop(0), A::text_start(1),
                       A::text_delta(1, "Looking"), A::text_delta(1, "."), A::block_stop(1),
                       A::tool_use_start(3, "toolu_b", "read_text"),
                       A::input_json_delta(3, R"({"node_id":"n/1"})"), A::block_stop(3),
                       A::tool_use_start(2, "toolu_a", "search"),
                       A::input_json_delta(2, R"({"query":)"), A::input_json_delta(2, R"("logo"})"),
                       A::block_stop(2), A::message_delta("tool_use"), A::message_stop()}),
       Routes::stream(A::text_answer("Done."))});
  RecordingSink sink;
  const auto result = turn(Road::anthropic, sink);
  ASSERT_TRUE(result.has_value()) << error_of(result);

  const std::string read_text_result =
      json({{"tool", "read_text"}, {"arguments", {{"node_id", "n/1"}}}}).dump();
  EXPECT_EQ(testing::described(sink),
            (std::vector<std::string>{
                "text Looking", "text .", R"(started toolu_a search {"query":"logo"})",
                "finished toolu_a ok", R"(started toolu_b read_text {"node_id":"n/1"})",
                "finished toolu_b ok", "text \n\nDone."}));
  EXPECT_TRUE(sink.all_on_main());
  EXPECT_EQ(tool_calls(),
            (std::vector<json>{{{"name", "search"}, {"arguments", {{"query", "logo"}}}},
                               {{"name", "read_text"}, {"arguments", {{"node_id", "n/1"}}}}}));
  const auto calls = provider.calls();
  ASSERT_EQ(calls.size(), 2u);
  const json& messages = calls[1].body["messages"];
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1],
            json({{"role", "assistant"},
                  {"content",
                   {{{"type", "thinking"}, {"thinking", "Let me look."}, {"signature", "sig-1"}},
                    {{"type", "text"}, {"text", "Looking."}},
                    {{"type", "tool_use"},
                     {"id", "toolu_a"},
                     {"name", "search"},
                     {"input", {{"query", "logo"}}}},
                    {{"type", "tool_use"},
                     {"id", "toolu_b"},
                     {"name", "read_text"},
                     {"input", {{"node_id", "n/1"}}}}}}}));
  ASSERT_EQ(messages[2]["role"], "user");
  ASSERT_EQ(messages[2]["content"].size(), 2u);
  EXPECT_EQ(messages[2]["content"][0]["tool_use_id"], "toolu_a");
  EXPECT_EQ(messages[2]["content"][1], json({{"type", "tool_result"},
                                             {"tool_use_id", "toolu_b"},
                                             {"content", read_text_result},
                                             {"is_error", false}}));
}

TEST_F(AskLoopTest, AnthropicToolInputsFromTheirPartialJson) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    json input;
    std::string summary;
  };
  const Case cases[] = {
      {"assembled",
       {R"({"space_id":"a/b",)", R"("query":"x"})"},
       {{"query", "x"}, {"space_id", "a/b"}},
       R"({"query":"x","space_id":"a/b"})"},
      {"empty", {}, json::object(), "{}"},
      {"broken", {R"({"query":)"}, json::object(), "{}"},
  };
  for (const auto& c : cases) {
    ostravane_testing::ServiceDouble service;
    Routes provider{service};
    std::vector<std::string> events = {A::message_start(),
                                       A::tool_use_start(0, "toolu_1", "search")};
    for (const auto& p : c.pieces) events.push_back(A::input_json_delta(0, p));
    for (const auto& e : {A::block_stop(0), A::message_delta("tool_use"), A::message_stop()}) {
      events.push_back(e);
    }
    provider.script(Routes::kMessages,
                    {Routes::stream(events), Routes::stream(A::text_answer("ok"))});
    const auto before = tool_calls().size();
    RecordingSink sink;
    const auto result =
        turn(Road::anthropic, sink, "m", QUrl(QString::fromStdString(service.base_url())));
    ASSERT_TRUE(result.has_value()) << c.name << ": " << error_of(result);
    const auto calls = tool_calls();
    ASSERT_EQ(calls.size(), before + 1) << c.name;
    EXPECT_EQ(calls.back()["arguments"], c.input) << c.name;
    EXPECT_EQ(testing::described(sink)[0], "started toolu_1 search " + c.summary) << c.name;
    EXPECT_EQ(provider.calls()[1].body["messages"][1]["content"][0]["input"], c.input) << c.name;
  }
}

TEST_F(AskLoopTest, AnthropicBreakBeforeRoundTwosTextOnlyAfterText) {
  for (const bool first_text : {true, false}) {
    ostravane_testing::ServiceDouble service;
    Routes provider{service};
    provider.script(Routes::kMessages,
                    {Routes::stream(A::tool_answer("toolu_1", "search", json::object(),
                                                   first_text ? "One." : "")),
                     Routes::stream(A::text_answer("Two."))});
    RecordingSink sink;
    const auto result =
        turn(Road::anthropic, sink, "m", QUrl(QString::fromStdString(service.base_url())));
    ASSERT_TRUE(result.has_value()) << error_of(result);
    EXPECT_EQ(sink.text(), first_text ? "One.\n\nTwo." : "Two.");
    // The break is shown, never sent back.
    if (first_text) {
      EXPECT_EQ(provider.calls()[1].body["messages"][1]["content"][0]["text"], "One.");
    }
  }
}

TEST(AskAnthropicParser, EventsThatMeetNoBlockOrCarryOddMembers) {
  AskEngine::AnthropicState state;
  auto parse = [&](const std::string& name, const json& event) {
    auto e = AskEngine::parse_anthropic_event(name, event, state);
    return e ? testing::describe(*e) : std::string("-");
  };
  // A text delta without a start makes its text block.
  EXPECT_EQ(parse("content_block_delta",
                  {{"index", 4}, {"delta", {{"type", "text_delta"}, {"text", "Hi"}}}}),
            "text Hi");
  EXPECT_EQ(state.blocks.at(4), json({{"type", "text"}, {"text", "Hi"}}));
  // Thinking and signatures for an index without a block change nothing.
  EXPECT_EQ(parse("content_block_delta",
                  {{"index", 5}, {"delta", {{"type", "thinking_delta"}, {"thinking", "x"}}}}),
            "-");
  EXPECT_EQ(parse("content_block_delta",
                  {{"index", 5}, {"delta", {{"type", "signature_delta"}, {"signature", "s"}}}}),
            "-");
  EXPECT_EQ(state.blocks.count(5), 0u);
  // Missing or mistyped required members.
  EXPECT_EQ(parse("content_block_delta", {{"index", "4"}, {"delta", {{"type", "text_delta"}}}}),
            "-");
  EXPECT_EQ(parse("content_block_start", {{"index", 1}, {"content_block", "text"}}), "-");
  EXPECT_EQ(state.blocks.count(1), 0u);
  EXPECT_EQ(parse("message_delta", {{"delta", {{"stop_reason", 3}}}}), "-");
  EXPECT_EQ(state.stop_reason, "");
  // Errors, with and without their message.
  EXPECT_EQ(parse("error", {{"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}}),
            "failed Overloaded");
  EXPECT_EQ(parse("error", {{"error", "overloaded"}}), "failed Anthropic returned an error.");
  EXPECT_EQ(parse("error", json::object()), "failed Anthropic returned an error.");
  // Names are compared exactly.
  EXPECT_EQ(parse("Error", {{"error", {{"message", "x"}}}}), "-");
}

// ---- Anthropic: failures -----------------------------------------------------

TEST_F(AskLoopTest, AnthropicFailuresOfATurn) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::vector<std::string> events;
    std::string error;  // "" for a normal end
  };
  const Case cases[] = {
      {"a refusal",
       {Routes::stream({A::message_start(), A::text_start(0), A::text_delta(0, "I"),
                        A::block_stop(0), A::message_delta("refusal"), A::message_stop()})},
       {"text I", "failed The model declined to answer this."},
       ""},
      {"an error event, the stream read to its end",
       {Routes::stream({A::message_start(), A::error("overloaded_error", "Overloaded"),
                        A::text_start(0), A::text_delta(0, "after"),
                        A::message_delta("end_turn")})},
       {"failed Overloaded", "text after"},
       ""},
      {"an error event whose error is a string",
       {Routes::stream({A::event("error", {{"type", "error"}, {"error", "overloaded"}})})},
       {"failed Anthropic returned an error."},
       ""},
      {"tool_use without a tool use block",
       {Routes::stream({A::message_start(), A::text_start(0), A::text_delta(0, "No."),
                        A::block_stop(0), A::message_delta("tool_use")})},
       {"text No."},
       ""},
      {"a refused key",
       {Routes::json_error(401, "invalid x-api-key")},
       {},
       "The API key was refused. Check it in Settings › AI."},
  };
  for (const auto& c : cases) {
    ostravane_testing::ServiceDouble service;
    Routes provider{service};
    provider.script(Routes::kMessages, c.replies);
    RecordingSink sink;
    const auto result =
        turn(Road::anthropic, sink, "m", QUrl(QString::fromStdString(service.base_url())));
    EXPECT_EQ(result ? std::string() : shown_text(result.error()), c.error) << c.name;
    EXPECT_EQ(testing::described(sink), c.events) << c.name;
    EXPECT_EQ(provider.calls().size(), 1u) << c.name;
  }
}

TEST_F(AskLoopTest, AFailingToolListSendsNothing) {
  mcp.fault("tools/list", {.status = 500});
  for (const Road road : {Road::anthropic, Road::openai}) {
    RecordingSink sink;
    const auto result = turn(road, sink);
    EXPECT_EQ(error_of(result), "Ostravane answered HTTP 500.");
    EXPECT_TRUE(sink.entries().empty());
  }
  EXPECT_TRUE(provider.calls().empty());
}

TEST_F(AskLoopTest, ACancelDuringAToolLetsItFinishAndStopsBeforeTheNext) {
  for (const Road road : {Road::anthropic, Road::openai}) {
    ostravane_testing::ServiceDouble service;
    Routes provider{service};
    provider.script(Routes::kMessages,
                    {Routes::stream({A::message_start(), A::tool_use_start(0, "t1", "search"),
                                     A::block_stop(0), A::tool_use_start(1, "t2", "read_text"),
                                     A::block_stop(1), A::message_delta("tool_use")})});
    provider.script(Routes::kCompletions, {Routes::stream({O::tool_call(0, "t1", "search", "{}"),
                                                           O::tool_call(1, "t2", "read_text", "{}"),
                                                           O::finish("tool_calls"), O::done()})});
    RecordingSink recording;
    // The person stops the turn as the first tool starts.
    auto cancel = recording.cancel();
    AskSink inner = recording.sink();
    const auto before = tool_calls().size();
    const QUrl at(QString::fromStdString(service.base_url() + (road == Road::openai ? "/v1" : "")));
    const auto result =
        on_worker([at, road, access = access(), cancel, inner]() -> AskResult<void> {
          AskMCP client(access);
          AskSink sink = [cancel, inner](const AskEvent& event) {
            inner(event);
            if (std::holds_alternative<AskEvent::ToolStarted>(event.value)) cancel->cancel();
          };
          const std::vector<AskTurnMessage> messages = {{"user", "Q"}};
          return road == Road::anthropic
                     ? AskEngine::run_anthropic(at, "k", "m", "s", messages, client, *cancel, sink)
                     : AskEngine::run_openai_compatible(at, "k", "m", "s", messages, client,
                                                        *cancel, sink);
        });
    EXPECT_EQ(error_of(result), "cancelled");
    EXPECT_EQ(testing::described(recording), (std::vector<std::string>{"started t1 search {}"}));
    EXPECT_EQ(tool_calls().size() - before, 1u);
    EXPECT_EQ(provider.calls().size(), 1u);
  }
}

TEST_F(AskLoopTest, AFailedToolIsSummarisedInItsStepAndSentBackWhole) {
  const std::string text = "Error: error: no such file\nat /Brand/logo.svg";
  mcp.script_tool("read_text", {.text = text, .is_error = true});
  const std::string summary = AskEngine::tool_error_summary(text);
  ASSERT_NE(summary, text);

  provider.script(Routes::kMessages,
                  {Routes::stream(A::tool_answer("toolu_1", "read_text", json::object())),
                   Routes::stream(A::text_answer("Gone."))});
  provider.script(Routes::kCompletions,
                  {Routes::stream(O::tool_answer("call_1", "read_text", "{}")),
                   Routes::stream(O::text_answer("Gone."))});
  for (const Road road : {Road::anthropic, Road::openai}) {
    RecordingSink sink;
    const auto result = turn(road, sink);
    ASSERT_TRUE(result.has_value()) << error_of(result);
    const auto events = testing::described(sink);
    ASSERT_EQ(events.size(), 3u);
    const std::string id = road == Road::anthropic ? "toolu_1" : "call_1";
    EXPECT_EQ(events[1], "finished " + id + " failed " + summary);
    const auto calls =
        provider.calls(road == Road::anthropic ? Routes::kMessages : Routes::kCompletions);
    ASSERT_EQ(calls.size(), 2u);
    const json& messages = calls[1].body["messages"];
    if (road == Road::anthropic) {
      EXPECT_EQ(messages.back()["content"][0], json({{"type", "tool_result"},
                                                     {"tool_use_id", "toolu_1"},
                                                     {"content", text},
                                                     {"is_error", true}}));
    } else {
      EXPECT_EQ(
          messages.back(),
          json({{"role", "tool"}, {"tool_call_id", "call_1"}, {"content", "Error: " + text}}));
    }
  }
}

TEST_F(AskLoopTest, AToolUseWithoutAnIdGetsOneUuid) {
  provider.script(Routes::kMessages,
                  {Routes::stream({A::message_start(), A::tool_use_start(0, std::nullopt, "search"),
                                   A::block_stop(0), A::message_delta("tool_use")}),
                   Routes::stream(A::text_answer("ok"))});
  RecordingSink sink;
  ASSERT_TRUE(turn(Road::anthropic, sink).has_value());
  const auto entries = sink.entries();
  ASSERT_GE(entries.size(), 2u);
  const std::string id = std::get<AskEvent::ToolStarted>(entries[0].event.value).id;
  static const QRegularExpression upper_uuid(
      "^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
  EXPECT_TRUE(upper_uuid.match(QString::fromStdString(id)).hasMatch()) << id;
  EXPECT_EQ(std::get<AskEvent::ToolFinished>(entries[1].event.value).id, id);
  EXPECT_EQ(provider.calls()[1].body["messages"][2]["content"][0]["tool_use_id"], id);
}

// ---- OpenAI-compatible: assembling calls ----------------------------------

TEST(AskOpenAIParser, DeltasAssembleCalls) {
  std::string text;
  std::map<std::int64_t, AskEngine::OpenAIToolCall> calls;
  std::string finish;
  bool saw_text = false;
  bool needs_break = false;
  auto feed = [&](const std::string& line) {
    const json chunk = json::parse(line.substr(6));
    return AskEngine::parse_openai_chunk(chunk, text, calls, finish, saw_text, needs_break);
  };
  EXPECT_FALSE(feed(O::tool_call(0, "call_a", "rea", std::nullopt)));
  EXPECT_FALSE(feed(O::tool_call(0, "", "d_text", R"({"node_)")));
  EXPECT_FALSE(feed(O::tool_call(std::nullopt, std::nullopt, std::nullopt, R"(id":"n1"})")));
  EXPECT_FALSE(feed(O::tool_call(2, "call_c", "search", "{}", "tool_calls")));
  EXPECT_EQ(calls.at(0), (AskEngine::OpenAIToolCall{"call_a", "read_text", R"({"node_id":"n1"})"}));
  EXPECT_EQ(calls.at(2), (AskEngine::OpenAIToolCall{"call_c", "search", "{}"}));
  EXPECT_EQ(finish, "tool_calls");
  // A null finish reason leaves it; a later one replaces it.
  EXPECT_FALSE(feed(O::chunk(json::object(), nullptr)));
  EXPECT_EQ(finish, "tool_calls");
  // Text, with the break once.
  needs_break = true;
  EXPECT_EQ(testing::describe(*feed(O::content("A"))), "text \n\nA");
  EXPECT_EQ(testing::describe(*feed(O::content("B", "stop"))), "text B");
  EXPECT_EQ(text, "AB");
  EXPECT_TRUE(saw_text);
  EXPECT_EQ(finish, "stop");
  EXPECT_FALSE(feed(O::content("")));
  // Errors, with and without a message; an error that is no object is
  // ignored.
  EXPECT_EQ(testing::describe(*feed(O::error("Rate limited"))), "failed Rate limited");
  EXPECT_EQ(testing::describe(*feed(O::error(std::nullopt))),
            "failed The provider returned an error.");
  EXPECT_FALSE(
      AskEngine::parse_openai_chunk({{"error", "x"}}, text, calls, finish, saw_text, needs_break));
}

TEST_F(AskLoopTest, OpenAICallsRunInIndexOrderWithTheirIds) {
  provider.script(
      Routes::kCompletions,
      {Routes::stream({O::content("Looking."), O::tool_call(2, std::nullopt, "read_text", ""),
                       O::tool_call(1, "call_named", "", "{}"),
                       O::tool_call(0, std::nullopt, "search", "[1]"), O::finish("tool_calls"),
                       O::done()}),
       Routes::stream({O::tool_call(0, "call_given", "list_spaces", "{}"), O::done()}),
       Routes::stream({O::tool_call(0, std::nullopt, "search", R"({"query":"a/b"})"), O::done()}),
       Routes::stream({O::content("Done."), O::finish("stop"), O::done()})});
  RecordingSink sink;
  const auto result = turn(Road::openai, sink);
  ASSERT_TRUE(result.has_value()) << error_of(result);
  EXPECT_EQ(
      testing::described(sink),
      (std::vector<std::string>{
          "text Looking.", "started call_0_0 search {}", "finished call_0_0 ok",
          "started call_0_1 read_text {}", "finished call_0_1 ok",
          "started call_given list_spaces {}", "finished call_given ok",
          R"(started call_2_0 search {"query":"a/b"})", "finished call_2_0 ok", "text \n\nDone."}));
  const auto calls = provider.calls();
  ASSERT_EQ(calls.size(), 4u);
  const json& first = calls[1].body["messages"];
  EXPECT_EQ(first[2], json({{"role", "assistant"},
                            {"content", "Looking."},
                            {"tool_calls",
                             {{{"id", "call_0_0"},
                               {"type", "function"},
                               {"function", {{"name", "search"}, {"arguments", "[1]"}}}},
                              {{"id", "call_0_1"},
                               {"type", "function"},
                               {"function", {{"name", "read_text"}, {"arguments", ""}}}}}}}));
  EXPECT_EQ(first[3]["tool_call_id"], "call_0_0");
  EXPECT_EQ(first[4]["tool_call_id"], "call_0_1");
  // A round of calls without text sends null content.
  EXPECT_EQ(calls[2].body["messages"][5]["content"], json(nullptr));
  EXPECT_EQ(tool_calls()[0], json({{"name", "search"}, {"arguments", json::object()}}));
}

TEST_F(AskLoopTest, OpenAIWhenCallsRun) {
  struct Case {
    const char* name;
    std::vector<std::string> answer;
    std::size_t tools_run;
  };
  const Case cases[] = {
      {"finish reason length", {O::tool_call(0, "c1", "search", "{}", "length"), O::done()}, 0},
      {"text alone", O::text_answer("Just text."), 0},
      {"finish reason stop", {O::tool_call(0, "c1", "search", "{}", "stop"), O::done()}, 1},
      {"no finish reason", {O::tool_call(0, "c1", "search", "{}")}, 1},
  };
  for (const auto& c : cases) {
    ostravane_testing::ServiceDouble service;
    Routes provider{service};
    provider.script(Routes::kCompletions,
                    {Routes::stream(c.answer), Routes::stream(O::text_answer("end"))});
    const auto before = tool_calls().size();
    RecordingSink sink;
    const auto result =
        turn(Road::openai, sink, "m", QUrl(QString::fromStdString(service.base_url() + "/v1")));
    ASSERT_TRUE(result.has_value()) << c.name << ": " << error_of(result);
    EXPECT_EQ(tool_calls().size() - before, c.tools_run) << c.name;
    EXPECT_EQ(provider.calls().size(), c.tools_run + 1) << c.name;
  }
}

TEST_F(AskLoopTest, OpenAIErrorChunksAndTheSameBodyOnBothPaths) {
  const auto answer = Routes::stream(
      {O::error("Rate limited"), O::error(std::nullopt), O::content("Still here."), O::done()});
  provider.script(Routes::kCompletions, {answer});
  provider.script(Routes::kRouterCompletions, {answer});
  std::vector<json> bodies;
  for (const char* path : {"/v1", "/api/v1"}) {
    RecordingSink sink;
    const auto result = turn(Road::openai, sink, "openai/gpt-5", base(path));
    ASSERT_TRUE(result.has_value()) << error_of(result);
    EXPECT_EQ(
        testing::described(sink),
        (std::vector<std::string>{"failed Rate limited", "failed The provider returned an error.",
                                  "text Still here."}));
  }
  const auto openai = provider.calls(Routes::kCompletions);
  const auto router = provider.calls(Routes::kRouterCompletions);
  ASSERT_EQ(openai.size(), 1u);
  ASSERT_EQ(router.size(), 1u);
  EXPECT_EQ(openai[0].body, router[0].body);
  json body = openai[0].body;
  EXPECT_EQ(body["tools"].size(), 12u);
  EXPECT_EQ(body["tools"][0],
            json({{"type", "function"},
                  {"function",
                   {{"name", "search"},
                    {"description", "Reads search"},
                    {"parameters", McpRoutes::default_tools()[0]["inputSchema"]}}}}));
  body.erase("tools");
  EXPECT_EQ(body, json({{"model", "openai/gpt-5"},
                        {"stream", true},
                        {"messages",
                         {{{"role", "system"}, {"content", "You help."}},
                          {{"role", "user"}, {"content", "Where is the logo?"}}}}}));
  for (const auto& c : {openai[0], router[0]}) {
    EXPECT_EQ(c.request.header("authorization"), "Bearer sk-test");
    EXPECT_EQ(c.request.header("content-type"), "application/json");
    EXPECT_EQ(c.request.header("x-api-key"), std::nullopt);
    EXPECT_EQ(c.request.header("anthropic-version"), std::nullopt);
  }
}

}  // namespace
}  // namespace ostravane_app
