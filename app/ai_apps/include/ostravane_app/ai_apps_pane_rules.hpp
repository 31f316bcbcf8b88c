#pragma once
// What the AI apps pane shows, decided from its state: the MCP address,
// which tool a connected app belongs to, the one-line summary of a grant,
// and the detail and control of every tool, agent and key row. The pane's
// model publishes these for its view to bind to.

#include <QUrl>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_app/ai_keys.hpp"
#include "ostravane_app/ai_tool.hpp"
#include "ostravane_ffi/records.hpp"

namespace ostravane_app::AIAppsPane {

// The server URL without "/" at either end, then "/mcp".
std::string mcp_address(std::string_view server_url);

// The tool of a connected app, by its lower-cased name: "claude code" or
// "claude-code", then "codex", "cursor", "claude"; none: an other app.
std::optional<AITool::Tool> tool_of(std::string_view app_name);

// "All spaces" / "1 space" / "N spaces", " · ", "not used yet" or
// "used <named relative time>" (against `now_ms`).
std::string summary(const ostravane_ffi::FfiConnectedApp& app, double now_ms);

// "Claude Code", "Codex", "Cursor", "Claude".
std::string_view tool_title(AITool::Tool tool);
// "Anthropic", "OpenAI", "OpenRouter".
std::string_view provider_name(AIKeys::Provider provider);
// How the provider's keys begin, then "…".
std::string_view key_placeholder(AIKeys::Provider provider);
// The page "Download" opens for a tool that is not installed.
QUrl download_url(AITool::Tool tool);

// What the tools' rows read.
struct ToolState {
  std::vector<ostravane_ffi::FfiConnectedApp> granted;
  std::map<AITool::Tool, bool> installed;  // a missing entry: no answer yet
  std::map<AITool::Tool, bool> set_up;
  std::optional<AITool::Tool> working;
};

enum class ToolControl { spinner, disconnect, download, connect, add_again, connect_disabled };

struct ToolRow {
  AITool::Tool tool;
  std::string detail;
  ToolControl control;
  // The first grant of the tool, in the core's order.
  std::optional<ostravane_ffi::FfiConnectedApp> app;
};

ToolRow tool_row(const ToolState& state, AITool::Tool tool, std::string_view mcp_address,
                 double now_ms);
// The grants that belong to no tool, in order.
std::vector<ostravane_ffi::FfiConnectedApp> other_apps(
    const std::vector<ostravane_ffi::FfiConnectedApp>& granted);

// An agent's row: no path, signed in, not signed in, undetermined.
enum class AgentControl { not_installed, signed_in, not_signed_in, sign_in };
AgentControl agent_control(const std::optional<std::string>& path, std::optional<bool> signed_in);

}  // namespace ostravane_app::AIAppsPane
