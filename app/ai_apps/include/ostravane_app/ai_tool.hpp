#pragma once
// The outside AI tools the AI apps pane connects to the service's MCP
// address: the Claude Code and Codex command-line agents (through the login
// shell), the Cursor application (its MCP install link) and Claude (its web
// connector page). Whether each is on this computer, whether its own
// configuration already names the address, and connecting it.

#include <QUrl>
#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_platform/desktop_apps.hpp"
#include "ostravane_platform/workspace.hpp"

namespace ostravane_app::AITool {

enum class Tool { claude_code, codex, cursor, claude };

inline constexpr std::array<Tool, 4> kTools = {Tool::claude_code, Tool::codex, Tool::cursor,
                                               Tool::claude};

// The name every tool is given the endpoint under, and the connector's.
inline constexpr std::string_view kServerName = "ostravane";
inline constexpr std::string_view kConnectorName = "Ostravane";
// The most of a tool's configuration file read.
inline constexpr std::size_t kConfigLimit = 16 * 1024 * 1024;

// "claudeCode", "codex", "cursor", "claude".
std::string_view raw_value(Tool tool);
// The tool of exactly one of the four raw values (case-sensitive).
std::optional<Tool> tool(std::string_view raw);

// The tool's configuration file under `home`: ".claude.json",
// ".codex/config.toml", ".cursor/mcp.json"; none for Claude.
std::optional<std::filesystem::path> config_file(Tool tool, const std::filesystem::path& home);
// The desktop-file id of the tool's application; none for Claude Code and
// Claude, which have no desktop application here.
std::optional<std::string_view> desktop_id(Tool tool);

struct Status {
  Tool tool;
  bool installed = false;
  bool configured = false;
  bool operator==(const Status&) const = default;
};

// Whether the file holds `"` + address + `"`: read up to 16 MiB as valid
// UTF-8; a larger, unreadable or non-UTF-8 file is not configured.
bool file_names_address(const std::filesystem::path& file, std::string_view mcp_url);

// Claude Code and Codex when the login shell finds their command, Cursor
// when its desktop entry is among `apps`, Claude always. Blocks.
bool is_installed(Tool tool, const std::vector<ostravane_platform::AppEntry>& apps);

// One record per tool in order. Blocks (login shells, file reads, the
// desktop entries' scan): never on the UI thread.
std::vector<Status> status(std::string_view mcp_url, ostravane_platform::DesktopApps& apps,
                           const std::filesystem::path& home);
// The same over entries already scanned.
std::vector<Status> status(std::string_view mcp_url,
                           const std::vector<ostravane_platform::AppEntry>& apps,
                           const std::filesystem::path& home);

// The Cursor install link and the Claude connector page of the address.
QUrl cursor_link(std::string_view mcp_url);
QUrl claude_page(std::string_view mcp_url);

// Connects the tool: Claude Code's and Codex's command lines through the
// login shell (the remove first, its failure ignored), each awaited before
// the next, Codex's sign-in launched; Cursor's link and Claude's page
// opened through `workspace`. Throws Shell::Failure.
boost::asio::awaitable<void> connect(Tool tool, std::string mcp_url,
                                     std::shared_ptr<ostravane_platform::Workspace> workspace);

// The command lines of a connect, in order (Codex's third is launched).
std::vector<std::vector<std::string>> connect_commands(Tool tool, std::string_view mcp_url);

// The icon name (or path) of the tool's desktop entry among `apps`; none
// without one.
std::optional<std::string> app_icon(Tool tool,
                                    const std::vector<ostravane_platform::AppEntry>& apps);
// The symbol shown without an application icon: "sparkle" for Claude,
// "terminal" for the others.
std::string_view fallback_symbol(Tool tool);

}  // namespace ostravane_app::AITool
