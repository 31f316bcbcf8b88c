// A local agent turn end to end: OstravaneCore over the library, signed in
// to the service double on loopback, AskTokens deriving the turn's token,
// and the fake agent (as Claude Code, then Codex) listing the tools at the
// MCP URL of its own arguments with the token of its environment.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ask_e2e_support.hpp"
#include "ostravane_app/ask_provider.hpp"
#include "ostravane_app/ask_services.hpp"
#include "ostravane_app/ask_tokens.hpp"
#include "ostravane_app/ask_worker.hpp"
#include "ostravane_bindings/library_entries.hpp"
#include "ostravane_bindings/objects.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/http_client.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_testing/api_routes.hpp"
#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/files.hpp"
#include "ostravane_testing/mcp_routes.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/service_double.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::await_on_main;
using testing::signed_in_model;

// Puts commas between the names, none before the first: {"a", "b"} gives "a,b". Both sides of the
// tool comparison depend on this form and on the order of the names.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

TEST(LocalAgentEndToEnd, ClaudeCodeAndCodexListTheToolsWithTheTokenOfTheirEnvironment) {
  ostravane_testing::qt_application();
  ostravane_testing::XdgHome xdg;
  auto main = std::make_shared<ostravane_platform::QtMainExecutor>();
  // Keeps the executor that was installed before, so the end of the test can put it back.
  auto before = ostravane_platform::MainExecutor::install(main);
  ostravane_bindings::use_entries(&ostravane_bindings::library_entries());

  // Each set of routes is built on the objects declared above it, so this order matters, and
  // destruction runs in reverse.
  ostravane_testing::ServiceDouble service;
  ostravane_testing::ApiRoutes routes{service};
  ostravane_testing::AuthRoutes auth{service, routes};
  ostravane_testing::McpRoutes mcp{service, auth};

  const fs::path bin = xdg.root() / "bin";
  const fs::path folder = xdg.root() / "work";
  const fs::path scenario = xdg.root() / "scenario.json";
  const fs::path record = xdg.root() / "record.jsonl";
  fs::create_directories(bin);
  fs::create_directories(folder);
  // One fake program under two names, so each engine is started by the path it would have in a
  // real installation.
  fs::create_symlink(OSTRAVANE_FAKE_AGENT_PROGRAM, bin / "claude");
  fs::create_symlink(OSTRAVANE_FAKE_AGENT_PROGRAM, bin / "codex");
  // Tells the fake agent where to record its starts and, for either name, that the argument given
  // here leads to an MCP exchange.
  ostravane_testing::write_file(scenario, json{{"record", record.string()},
                                               {"claude", {{"--session-id", {{"mcp", true}}}}},
                                               {"codex", {{"exec", {{"mcp", true}}}}}}
                                              .dump());

  ostravane_platform::HttpClient http;
  // The services hold a plain pointer to http, so it must outlive their installation. Time comes
  // from the double's routes, so the app and the service agree on when a token expires.
  AskServices services{.http = &http, .now = [auth] { return auth.now(); }};
  // A fixed environment instead of the machine's own: a plain search path and the scenario file's
  // location.
  services.environment =
      std::vector<std::string>{"PATH=/usr/bin:/bin", "OSTRAVANE_FAKE_AGENT=" + scenario.string()};
  services.scheduler = std::make_shared<ostravane_kit::ManualScheduler>();
  AskServices::install(std::move(services));
  ::testing::internal::CaptureStderr();
  {
    auto model = signed_in_model(main, service.base_url(), xdg.root() / "core");
    ASSERT_TRUE(model);
    AskTokens tokens;
    // The lease stays in scope until both agents have run and the records are checked, so the
    // token is held throughout.
    auto lease = await_on_main(*main, tokens.access(AskScope{}, *model));
    ASSERT_TRUE(lease.has_value()) << shown_text(lease.error());
    const AskAccess access = lease->access;
    std::vector<std::string> names;
    // The expected text is built from the double's own tool list, so it follows changes to that
    // list.
    for (const auto& tool : ostravane_testing::McpRoutes::default_tools())
      names.push_back(tool.value("name", ""));
    const std::string served = joined(names);
    // Checks that the read tools come first in the served list, in the same order.
    EXPECT_TRUE(served.starts_with(joined(ostravane_testing::McpRoutes::read_tools())));

    for (const bool codex : {false, true}) {
      SCOPED_TRACE(codex ? "Codex" : "Claude Code");
      // Shared with the sink, which is copied into the work done off the main thread; the text can
      // be read here once that work has been awaited.
      auto text = std::make_shared<std::string>();
      auto cancel = std::make_shared<ostravane_bindings::FfiCancel>();
      AskSink sink = [text](const AskEvent& event) {
        if (const auto* t = std::get_if<AskEvent::Text>(&event.value)) *text += t->text;
      };
      const std::string path = (bin / (codex ? "codex" : "claude")).string();
      // The engine runs off the main thread while await_on_main waits for its result. Capturing by
      // value gives the work its own copies of the path, the access and the shared pointers.
      auto thread = await_on_main(*main, off_main([=] {
        const std::vector<AskTurnMessage> messages = {{"user", "Which tools?"}};
        const auto run = codex ? AskEngine::run_codex : AskEngine::run_claude_code;
        // Only the Claude Code run is given a session id; the scenario's "--session-id" key goes
        // with it.
        return run(path, folder, false, codex ? "" : "7d0e6c1a-2b3c-4d5e-8f90-a1b2c3d4e5f6",
                   "Ask Ostravane: Which tools?", "Which tools?", "You help.", access, messages, "",
                   *cancel, sink);
      }));
      ASSERT_TRUE(thread.has_value()) << shown_text(thread.error());
      // What tools/list gave at the URL of the command line (the twelve read
      // tools among them; the command line allows only those).
      EXPECT_EQ(*text, served);
      EXPECT_EQ(thread->source, codex ? "codex" : "claude-code");
    }

    // The derived token reached the agents through their environment only.
    std::ifstream in(record);
    // The record holds one JSON object per line, one for each start of the fake agent.
    int starts = 0;
    for (std::string line; std::getline(in, line);) {
      const json r = json::parse(line);
      ++starts;
      // Searches the arguments as one serialized text, so the token is found even inside a longer
      // argument.
      EXPECT_EQ(r["arguments"].dump().find(access.token), std::string::npos);
      const std::vector<std::string> env = r["environment"];
      EXPECT_NE(std::find(env.begin(), env.end(), "OSTRAVANE_ASK_TOKEN=" + access.token),
                env.end());
    }
    // One start per engine; a retry or a missing run would change the count.
    EXPECT_EQ(starts, 2);
    int listed = 0;
    for (const auto& call : mcp.calls()) {
      // Checked on each call to the MCP routes, whatever its method, while only tools/list is
      // counted below.
      EXPECT_EQ(call.request.header("Authorization"), "Bearer " + access.token);
      listed += call.body.value("method", "") == "tools/list" ? 1 : 0;
    }
    EXPECT_EQ(listed, 2);
  }
  ::testing::internal::GetCapturedStderr();
  // Clears the installed services before http is destroyed at the end of the test. The model and
  // the tokens are already gone with the block above.
  AskServices::install({});
  // The executor is stopped before the earlier one takes its place again.
  main->stop();
  ostravane_platform::MainExecutor::install(before);
}

}  // namespace
}  // namespace ostravane_app
