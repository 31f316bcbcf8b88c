// What the AI apps pane shows for each state of its tools, agents and
// grants.

#include "ostravane_app/ai_apps_pane_rules.hpp"

#include <gtest/gtest.h>

#include "ostravane_platform/text.hpp"

namespace ostravane_app {
namespace {

using AIAppsPane::AgentControl;
using AIAppsPane::ToolControl;
using AITool::Tool;
using ostravane_ffi::FfiConnectedApp;

constexpr double kNow = 1'800'000'000'000.0;
constexpr std::int64_t kHour = 3'600'000;

FfiConnectedApp app(std::string token, std::string name,
                    std::optional<std::vector<std::string>> spaces = std::nullopt,
                    std::optional<std::int64_t> used = std::nullopt) {
  return {std::move(token), std::move(name), "read", std::move(spaces), used, 0};
}

TEST(AIAppsPaneRulesTest, AddressToolAndSummary) {
  ostravane_platform::set_text_locale("en");
  const std::pair<const char*, const char*> addresses[] = {
      {"https://x.test//", "https://x.test/mcp"},
      {"https://x.test", "https://x.test/mcp"},
      {"https://x.test/mcp", "https://x.test/mcp/mcp"},
      {"//", "/mcp"},
  };
  for (const auto& [url, address] : addresses) EXPECT_EQ(AIAppsPane::mcp_address(url), address);

  const std::pair<const char*, std::optional<Tool>> names[] = {
      {"Claude-Code CLI", Tool::claude_code}, {"CLAUDE CODE", Tool::claude_code},
      {"Cursor for Claude", Tool::cursor},    {"CODEX", Tool::codex},
      {"Claude Desktop", Tool::claude},       {"Notes", std::nullopt},
  };
  for (const auto& [name, tool] : names) EXPECT_EQ(AIAppsPane::tool_of(name), tool) << name;

  EXPECT_EQ(AIAppsPane::summary(app("t", "a"), kNow), "All spaces · not used yet");
  EXPECT_EQ(AIAppsPane::summary(app("t", "a", std::vector<std::string>{"s1"},
                                    static_cast<std::int64_t>(kNow) - 24 * kHour - kHour),
                                kNow),
            "1 space · used yesterday");
  EXPECT_EQ(AIAppsPane::summary(app("t", "a", std::vector<std::string>{"s1", "s2", "s3"},
                                    static_cast<std::int64_t>(kNow) - 2 * kHour),
                                kNow),
            "3 spaces · used 2 hours ago");
}

TEST(AIAppsPaneRulesTest, EveryToolRowInEachState) {
  ostravane_platform::set_text_locale("en");
  const std::string https = "https://ostravane.test/mcp";
  const std::string http = "http://localhost:8080/mcp";
  const std::string added =
      "Added. The first time you use it, it opens Ostravane in the browser to sign in.";
  struct Case {
    const char* name;
    Tool tool;
    AIAppsPane::ToolState state;
    std::string address;
    std::string detail;
    ToolControl control;
  };
  const auto installed = [](Tool t, bool v) { return std::map<Tool, bool>{{t, v}}; };
  const std::vector<Case> cases = {
      {"undetermined",
       Tool::claude_code,
       {},
       https,
       "Adds Ostravane to Claude Code for every project.",
       ToolControl::connect},
      {"not installed",
       Tool::codex,
       {{}, installed(Tool::codex, false), {}, {}},
       https,
       "Not installed on this Mac",
       ToolControl::download},
      {"ready",
       Tool::cursor,
       {{}, installed(Tool::cursor, true), {}, {}},
       https,
       "Opens Cursor to add Ostravane.",
       ToolControl::connect},
      {"configured",
       Tool::codex,
       {{}, installed(Tool::codex, true), {{Tool::codex, true}}, {}},
       https,
       added,
       ToolControl::add_again},
      {"connecting",
       Tool::codex,
       {{}, {}, {}, Tool::codex},
       https,
       "Adds Ostravane to Codex, then signs in through the browser.",
       ToolControl::spinner},
      {"connected",
       Tool::cursor,
       {{app("t1", "Cursor"), app("t2", "Cursor nightly", std::vector<std::string>{"a"})},
        installed(Tool::cursor, false),
        {},
        {}},
       https,
       "Connected · All spaces · not used yet",
       ToolControl::disconnect},
      {"connecting beats connected",
       Tool::cursor,
       {{app("t1", "Cursor")}, {}, {}, Tool::cursor},
       https,
       "Connected · All spaces · not used yet",
       ToolControl::spinner},
      {"Claude, https",
       Tool::claude,
       {{}, installed(Tool::claude, true), {}, {}},
       https,
       "Opens Claude's connector settings with Ostravane filled in.",
       ToolControl::connect},
      {"Claude, http",
       Tool::claude,
       {{}, installed(Tool::claude, true), {}, {}},
       http,
       "Claude needs an https server address; a local server can't be added.",
       ToolControl::connect_disabled},
      {"Claude, upper-case HTTPS",
       Tool::claude,
       {},
       "HTTPS://x.test/mcp",
       "Claude needs an https server address; a local server can't be added.",
       ToolControl::connect_disabled},
      {"Claude connected under http",
       Tool::claude,
       {{app("t", "Claude")}, {}, {}, {}},
       http,
       "Connected · All spaces · not used yet",
       ToolControl::disconnect},
      {"Claude Code under http",
       Tool::claude_code,
       {{}, {}, {{Tool::claude_code, true}}, {}},
       http,
       added,
       ToolControl::add_again},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto row = AIAppsPane::tool_row(c.state, c.tool, c.address, kNow);
    EXPECT_EQ(row.detail, c.detail);
    EXPECT_EQ(row.control, c.control);
  }
  // Two grants of one tool: only the first shows, on its row.
  const AIAppsPane::ToolState two{
      {app("t1", "Cursor"), app("t2", "cursor 2"), app("t3", "Notes")}, {}, {}, {}};
  EXPECT_EQ(AIAppsPane::tool_row(two, Tool::cursor, https, kNow).app->token_id, "t1");
  ASSERT_EQ(AIAppsPane::other_apps(two.granted).size(), 1u);
  EXPECT_EQ(AIAppsPane::other_apps(two.granted)[0].token_id, "t3");
  EXPECT_TRUE(AIAppsPane::other_apps({app("t1", "Codex")}).empty());
}

TEST(AIAppsPaneRulesTest, AgentRows) {
  const std::optional<std::string> path = "/home/ada/.local/bin/claude";
  EXPECT_EQ(AIAppsPane::agent_control(std::nullopt, true), AgentControl::not_installed);
  EXPECT_EQ(AIAppsPane::agent_control(path, std::nullopt), AgentControl::sign_in);
  EXPECT_EQ(AIAppsPane::agent_control(path, false), AgentControl::not_signed_in);
  EXPECT_EQ(AIAppsPane::agent_control(path, true), AgentControl::signed_in);
}

}  // namespace
}  // namespace ostravane_app
