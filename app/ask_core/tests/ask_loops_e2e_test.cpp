// The own-key roads end to end: OstravaneCore over the library, signed in
// to the service double on loopback, AskTokens deriving the turn's token,
// and each tool loop run through off_main as the dispatch runs it, reading
// through the double's MCP endpoint while the providers' double plays the
// model.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ask_e2e_support.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app/ask_mcp.hpp"
#include "ostravane_app/ask_provider.hpp"
#include "ostravane_app/ask_services.hpp"
#include "ostravane_app/ask_tokens.hpp"
#include "ostravane_app/ask_worker.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_bindings/objects.hpp"
#include "ostravane_kit/config.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_kit/token_store.hpp"
#include "ostravane_platform/http_client.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/mcp_routes.hpp"
#include "ostravane_testing/provider_routes.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_app {
namespace {

using testing::await_on_main;
using testing::signed_in_model;

using json = nlohmann::json;
using ostravane_testing::AuthRoutes;
using ostravane_testing::McpRoutes;
using ostravane_testing::ProviderRoutes;
using ostravane_testing::pump_until;
using A = ProviderRoutes::Anthropic;
using O = ProviderRoutes::OpenAI;

std::string describe(const AskEvent& event) {
  if (const auto* t = std::get_if<AskEvent::Text>(&event.value)) return "text " + t->text;
  if (const auto* s = std::get_if<AskEvent::ToolStarted>(&event.value)) {
    return "started " + s->id + " " + s->name + " " + s->summary;
  }
  if (const auto* f = std::get_if<AskEvent::ToolFinished>(&event.value)) {
    return "finished " + f->id + (f->ok ? " ok" : " failed");
  }
  return "failed " + std::get<AskEvent::Failed>(event.value).text;
}

TEST(AskLoopsEndToEnd, AnthropicAndOpenRouterTurnsReadThroughTheDerivedToken) {
  ostravane_testing::qt_application();
  ostravane_testing::XdgHome xdg;
  auto main = std::make_shared<ostravane_platform::QtMainExecutor>();
  auto before = ostravane_platform::MainExecutor::install(main);
  ostravane_bindings::use_entries(&ostravane_bindings::library_entries());

  ostravane_testing::ServiceDouble service;
  ostravane_testing::ApiRoutes routes{service};
  AuthRoutes auth{service, routes};
  McpRoutes mcp{service, auth};
  mcp.script_tool("search", {.text = "logo.svg in /Brand"});
  mcp.script_tool("read_text", {.text = "The logo is blue."});

  ostravane_testing::ServiceDouble models;
  ProviderRoutes provider{models};
  provider.script(
      ProviderRoutes::kMessages,
      {ProviderRoutes::stream(
           A::tool_answer("toolu_1", "search", {{"query", "logo"}}, "Searching.")),
       ProviderRoutes::stream(A::tool_answer("toolu_2", "read_text", {{"node_id", "n1"}})),
       ProviderRoutes::stream(A::text_answer("It is blue."))});
  provider.script(
      ProviderRoutes::kRouterCompletions,
      {ProviderRoutes::stream({O::content("Searching."),
                               O::tool_call(0, "call_a", "search", R"({"query":"logo"})"),
                               O::finish("tool_calls"), O::done()}),
       ProviderRoutes::stream(O::tool_answer("call_b", "read_text", R"({"node_id":"n1"})")),
       ProviderRoutes::stream(O::text_answer("It is blue."))});

  ostravane_platform::HttpClient http;
  AskServices::install({.http = &http, .now = [auth] { return auth.now(); }});
  ::testing::internal::CaptureStderr();
  {
    auto model = signed_in_model(main, service.base_url(), xdg.root() / "core");
    ASSERT_TRUE(model);
    AskTokens tokens;
    auto lease = await_on_main(*main, tokens.access(AskScope{}, *model));
    ASSERT_TRUE(lease.has_value()) << shown_text(lease.error());
    const std::string bearer = lease->access.token;

    const std::vector<std::string> expected = {
        "text Searching.", R"(started ID1 search {"query":"logo"})",
        "finished ID1 ok", R"(started ID2 read_text {"node_id":"n1"})",
        "finished ID2 ok", "text \n\nIt is blue."};
    struct Road {
      const char* name;
      std::string base;
      std::string path;
      std::string ids[2];
    };
    const Road roads[] = {
        {"anthropic", models.base_url(), ProviderRoutes::kMessages, {"toolu_1", "toolu_2"}},
        {"openrouter",
         models.base_url() + "/api/v1",
         ProviderRoutes::kRouterCompletions,
         {"call_a", "call_b"}}};
    for (const Road& road : roads) {
      auto events = std::make_shared<std::vector<std::string>>();
      auto cancel = std::make_shared<ostravane_bindings::FfiCancel>();
      AskSink sink = [events, cancel, main](const AskEvent& event) {
        EXPECT_TRUE(main->is_current());
        if (!cancel->isCancelled()) events->push_back(describe(event));
      };
      const bool anthropic = std::string(road.name) == "anthropic";
      auto result = await_on_main(*main, off_main([access = lease->access, base = road.base, cancel,
                                                   sink, anthropic] {
        AskMCP client(access);
        const QUrl url(QString::fromStdString(base));
        const std::vector<AskTurnMessage> messages = {{"user", "What colour is the logo?"}};
        return anthropic
                   ? AskEngine::run_anthropic(url, "sk-ant-secret", "claude-sonnet-4-5",
                                              "You help.", messages, client, *cancel, sink)
                   : AskEngine::run_openai_compatible(url, "sk-or-secret", "openai/gpt-5",
                                                      "You help.", messages, client, *cancel, sink);
      }));
      ASSERT_TRUE(result.has_value()) << road.name << ": " << shown_text(result.error());
      std::vector<std::string> want = expected;
      for (auto& line : want) {
        for (int i = 0; i < 2; ++i) {
          const std::string mark = "ID" + std::to_string(i + 1);
          if (auto at = line.find(mark); at != std::string::npos) line.replace(at, 3, road.ids[i]);
        }
      }
      EXPECT_EQ(*events, want) << road.name;

      // Each tool result went back with the MCP endpoint's text.
      const auto calls = provider.calls(road.path);
      ASSERT_EQ(calls.size(), 3u) << road.name;
      const json& sent = calls[2].body["messages"];
      std::vector<std::string> results;
      for (const json& m : sent) {
        if (m.value("role", "") == "tool") results.push_back(m["content"]);
        if (m.value("role", "") == "user" && m["content"].is_array()) {
          for (const json& r : m["content"]) results.push_back(r["content"]);
        }
      }
      EXPECT_EQ(results, (std::vector<std::string>{"logo.svg in /Brand", "The logo is blue."}))
          << road.name;
    }
    for (const auto& call : mcp.calls()) {
      EXPECT_EQ(call.request.header("authorization"), "Bearer " + bearer);
    }
    model.reset();
    pump_until([] { return true; });
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  for (const std::string secret : {"sk-ant-secret", "sk-or-secret"}) {
    EXPECT_EQ(err.find(secret), std::string::npos) << secret;
  }

  AskServices::install({});
  main->stop();
  ostravane_platform::MainExecutor::install(before);
}

}  // namespace
}  // namespace ostravane_app
