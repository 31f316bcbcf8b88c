#include "ostravane_app/ai_apps_pane_rules.hpp"

#include <algorithm>
#include <cctype>

#include "ostravane_platform/date_text.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app::AIAppsPane {
namespace {

using AITool::Tool;
using ostravane_platform::localized;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

const ostravane_ffi::FfiConnectedApp* first_of(
    const std::vector<ostravane_ffi::FfiConnectedApp>& granted, Tool tool) {
  for (const auto& app : granted)
    if (tool_of(app.name) == tool) return &app;
  return nullptr;
}

}  // namespace

std::string mcp_address(std::string_view server_url) {
  const auto first = server_url.find_first_not_of('/');
  std::string_view core;
  if (first != std::string_view::npos)
    core = server_url.substr(first, server_url.find_last_not_of('/') - first + 1);
  return std::string(core) + "/mcp";
}

std::optional<Tool> tool_of(std::string_view app_name) {
  const std::string name = lower(app_name);
  const auto has = [&](std::string_view word) { return name.find(word) != std::string::npos; };
  if (has("claude code") || has("claude-code")) return Tool::claude_code;
  if (has("codex")) return Tool::codex;
  if (has("cursor")) return Tool::cursor;
  if (has("claude")) return Tool::claude;
  return std::nullopt;
}

std::string summary(const ostravane_ffi::FfiConnectedApp& app, double now_ms) {
  std::string spaces;
  if (!app.space_ids)
    spaces = localized("All spaces");
  else if (app.space_ids->size() == 1)
    spaces = localized("1 space");
  else
    spaces = localized("%lld spaces", {static_cast<std::int64_t>(app.space_ids->size())});
  std::string used;
  if (!app.last_used_ms)
    used = localized("not used yet");
  else
    used = localized("used %@", {ostravane_platform::named_relative_time(
                                    static_cast<double>(*app.last_used_ms), now_ms)});
  return spaces + " · " + used;
}

std::string_view tool_title(Tool tool) {
  switch (tool) {
    case Tool::claude_code:
      return "Claude Code";
    case Tool::codex:
      return "Codex";
    case Tool::cursor:
      return "Cursor";
    case Tool::claude:
      return "Claude";
  }
  return "Claude";
}

std::string_view provider_name(AIKeys::Provider provider) {
  switch (provider) {
    case AIKeys::Provider::anthropic:
      return "Anthropic";
    case AIKeys::Provider::openai:
      return "OpenAI";
    case AIKeys::Provider::openrouter:
      return "OpenRouter";
  }
  return "Anthropic";
}

std::string_view key_placeholder(AIKeys::Provider provider) {
  switch (provider) {
    case AIKeys::Provider::anthropic:
      return "sk-ant-…";
    case AIKeys::Provider::openai:
      return "sk-…";
    case AIKeys::Provider::openrouter:
      return "sk-or-…";
  }
  return "sk-…";
}

QUrl download_url(Tool tool) {
  switch (tool) {
    case Tool::claude_code:
      return QUrl("https://docs.anthropic.com/en/docs/claude-code/setup");
    case Tool::codex:
      return QUrl("https://developers.openai.com/codex/cli");
    case Tool::cursor:
      return QUrl("https://cursor.com/downloads");
    case Tool::claude:
      return QUrl("https://claude.ai");
  }
  return {};
}

ToolRow tool_row(const ToolState& state, Tool tool, std::string_view mcp_address, double now_ms) {
  ToolRow row{tool, {}, ToolControl::connect, std::nullopt};
  if (const auto* app = first_of(state.granted, tool)) row.app = *app;
  const auto installed = state.installed.find(tool);
  const bool not_installed = installed != state.installed.end() && !installed->second;
  const auto set_up = state.set_up.find(tool);
  const bool configured = set_up != state.set_up.end() && set_up->second;
  const bool can_add = tool != Tool::claude || mcp_address.starts_with("https://");

  if (row.app) {
    row.detail = localized("Connected") + " · " + summary(*row.app, now_ms);
  } else if (not_installed) {
    row.detail = localized("Not installed on this Mac");
  } else if (can_add && configured) {
    row.detail = localized(
        "Added. The first time you use it, it opens Ostravane in the browser to sign in.");
  } else if (can_add) {
    switch (tool) {
      case Tool::claude_code:
        row.detail = localized("Adds Ostravane to Claude Code for every project.");
        break;
      case Tool::codex:
        row.detail = localized("Adds Ostravane to Codex, then signs in through the browser.");
        break;
      case Tool::cursor:
        row.detail = localized("Opens Cursor to add Ostravane.");
        break;
      case Tool::claude:
        row.detail = localized("Opens Claude's connector settings with Ostravane filled in.");
        break;
    }
  } else {
    row.detail = localized("Claude needs an https server address; a local server can't be added.");
  }

  if (state.working == tool)
    row.control = ToolControl::spinner;
  else if (row.app)
    row.control = ToolControl::disconnect;
  else if (not_installed)
    row.control = ToolControl::download;
  else if (can_add)
    row.control = configured ? ToolControl::add_again : ToolControl::connect;
  else
    row.control = ToolControl::connect_disabled;
  return row;
}

std::vector<ostravane_ffi::FfiConnectedApp> other_apps(
    const std::vector<ostravane_ffi::FfiConnectedApp>& granted) {
  std::vector<ostravane_ffi::FfiConnectedApp> out;
  for (const auto& app : granted)
    if (!tool_of(app.name)) out.push_back(app);
  return out;
}

AgentControl agent_control(const std::optional<std::string>& path, std::optional<bool> signed_in) {
  if (!path) return AgentControl::not_installed;
  if (!signed_in) return AgentControl::sign_in;
  return *signed_in ? AgentControl::signed_in : AgentControl::not_signed_in;
}

}  // namespace ostravane_app::AIAppsPane
