#include "ostravane_app/ai_tool.hpp"

#include <QUrlQuery>
#include <cstdio>
#include <fstream>

#include "ostravane_app/shell.hpp"
#include "ostravane_kit/token_store.hpp"

namespace ostravane_app::AITool {
namespace {

namespace fs = std::filesystem;

// The hosts of Cursor's install link and of Claude's web application.
constexpr std::string_view kCursorHost = "anysphere.cursor-deeplink";
constexpr std::string_view kClaudeHost = "claude.ai";

QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The JSON object {"url": address} as the platform's writer gives it with
// its default options: "/" written as "\/".
std::string cursor_config(std::string_view mcp_url) {
  std::string out = "{\"url\":\"";
  for (const char c : mcp_url) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  out += "\"}";
  return out;
}

}  // namespace

std::string_view raw_value(Tool tool) {
  switch (tool) {
    case Tool::claude_code:
      return "claudeCode";
    case Tool::codex:
      return "codex";
    case Tool::cursor:
      return "cursor";
    case Tool::claude:
      return "claude";
  }
  return "claude";
}

std::optional<Tool> tool(std::string_view raw) {
  for (const Tool t : kTools)
    if (raw_value(t) == raw) return t;
  return std::nullopt;
}

std::optional<fs::path> config_file(Tool tool, const fs::path& home) {
  switch (tool) {
    case Tool::claude_code:
      return home / ".claude.json";
    case Tool::codex:
      return home / ".codex" / "config.toml";
    case Tool::cursor:
      return home / ".cursor" / "mcp.json";
    case Tool::claude:
      break;
  }
  return std::nullopt;
}

std::optional<std::string_view> desktop_id(Tool tool) {
  switch (tool) {
    case Tool::codex:
      return "codex";
    case Tool::cursor:
      return "cursor";
    case Tool::claude_code:
    case Tool::claude:
      break;
  }
  return std::nullopt;
}

bool file_names_address(const fs::path& file, std::string_view mcp_url) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string text(kConfigLimit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return false;
  const auto count = static_cast<std::size_t>(in.gcount());
  if (count > kConfigLimit) return false;
  text.resize(count);
  if (!ostravane_kit::is_utf8(text)) return false;
  std::string needle;
  needle.reserve(mcp_url.size() + 2);
  needle += '"';
  needle += mcp_url;
  needle += '"';
  return text.find(needle) != std::string::npos;
}

bool is_installed(Tool tool, const std::vector<ostravane_platform::AppEntry>& apps) {
  switch (tool) {
    case Tool::claude_code:
      return Shell::which("claude").has_value();
    case Tool::codex:
      return Shell::which("codex").has_value();
    case Tool::cursor:
      return ostravane_platform::find_app(apps, *desktop_id(tool)) != nullptr;
    case Tool::claude:
      return true;
  }
  return false;
}

std::vector<Status> status(std::string_view mcp_url, ostravane_platform::DesktopApps& apps,
                           const fs::path& home) {
  const auto entries = apps.scan("en");
  std::vector<Status> out;
  for (const Tool t : kTools) {
    Status s{t, is_installed(t, entries), false};
    if (const auto file = config_file(t, home)) s.configured = file_names_address(*file, mcp_url);
    out.push_back(s);
  }
  return out;
}

QUrl cursor_link(std::string_view mcp_url) {
  const std::string json = cursor_config(mcp_url);
  const QByteArray base64 = QByteArray(json.data(), static_cast<qsizetype>(json.size())).toBase64();
  QUrl url;
  url.setScheme("cursor");
  url.setHost(q(kCursorHost));
  url.setPath("/mcp/install");
  QUrlQuery query;
  query.addQueryItem("name", q(kServerName));
  query.addQueryItem("config", QString::fromLatin1(base64));
  url.setQuery(query);
  return url;
}

QUrl claude_page(std::string_view mcp_url) {
  QUrl url;
  url.setScheme("https");
  url.setHost(q(kClaudeHost));
  url.setPath("/customize/connectors");
  QUrlQuery query;
  query.addQueryItem("modal", "add-custom-connector");
  query.addQueryItem("connectorName", q(kConnectorName));
  query.addQueryItem("connectorUrl", q(mcp_url));
  url.setQuery(query);
  return url;
}

std::vector<std::vector<std::string>> connect_commands(Tool tool, std::string_view mcp_url) {
  const std::string name(kServerName);
  const std::string address(mcp_url);
  switch (tool) {
    case Tool::claude_code:
      return {{"claude", "mcp", "remove", "--scope", "user", name},
              {"claude", "mcp", "add", "--transport", "http", "--scope", "user", name, address}};
    case Tool::codex:
      return {{"codex", "mcp", "remove", name},
              {"codex", "mcp", "add", name, "--url", address},
              {"codex", "mcp", "login", name}};
    case Tool::cursor:
    case Tool::claude:
      break;
  }
  return {};
}

boost::asio::awaitable<void> connect(Tool tool, std::string mcp_url,
                                     std::shared_ptr<ostravane_platform::Workspace> workspace) {
  switch (tool) {
    case Tool::claude_code:
    case Tool::codex: {
      auto commands = connect_commands(tool, mcp_url);
      try {
        auto remove = Shell::run(commands[0]);
        (void)co_await std::move(remove);
      } catch (const Shell::Failure&) {
        // There was no earlier registration to remove.
      }
      auto add = Shell::run(commands[1]);
      (void)co_await std::move(add);
      if (commands.size() > 2) Shell::launch(commands[2]);
      co_return;
    }
    case Tool::cursor:
      if (workspace) (void)workspace->open(cursor_link(mcp_url));
      co_return;
    case Tool::claude:
      if (workspace) (void)workspace->open(claude_page(mcp_url));
      co_return;
  }
}

std::optional<std::string> app_icon(Tool tool,
                                    const std::vector<ostravane_platform::AppEntry>& apps) {
  const auto id = desktop_id(tool);
  if (!id) return std::nullopt;
  const auto* entry = ostravane_platform::find_app(apps, *id);
  if (!entry || entry->icon.empty()) return std::nullopt;
  return entry->icon;
}

std::string_view fallback_symbol(Tool tool) {
  return tool == Tool::claude ? "sparkle" : "terminal";
}

}  // namespace ostravane_app::AITool
