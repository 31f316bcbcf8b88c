#include "ostravane_app/ai_tool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QUrlQuery>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ostravane_app/shell.hpp"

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

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF); runs of ASCII are passed over eight bytes at a time.
bool valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    std::size_t extra;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) <= extra) return false;
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t k = 2; k <= extra; ++k)
      if ((p[k] & 0xC0) != 0x80) return false;
    p += extra + 1;
  }
  return true;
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
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > kConfigLimit) {
    ::close(fd);
    return false;
  }
  // One byte more than the limit, so that a file that grew since is seen.
  std::string text;
  std::size_t count = 0;
  const std::size_t want =
      std::min<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, kConfigLimit + 1);
  text.resize_and_overwrite(want, [&](char* buffer, std::size_t size) {
    while (count < size) {
      const ssize_t n = ::read(fd, buffer + count, size - count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      count += static_cast<std::size_t>(n);
    }
    return count;
  });
  ::close(fd);
  if (count > kConfigLimit || !valid_utf8(text)) return false;
  std::string needle;
  needle.reserve(mcp_url.size() + 2);
  needle += '"';
  needle += mcp_url;
  needle += '"';
  return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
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
  return status(mcp_url, apps.scan("en"), home);
}

std::vector<Status> status(std::string_view mcp_url,
                           const std::vector<ostravane_platform::AppEntry>& entries,
                           const fs::path& home) {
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
