// The outside tools: detection over a temporary home and fake programs,
// their connections (command lines, the Cursor link, the Claude page).

#include "ostravane_app/ai_tool.hpp"

#include <QUrlQuery>
#include <fstream>

#include <gtest/gtest.h>

#include "fake_tools.hpp"
#include "ostravane_app/shell.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_platform/fakes.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/eventually.hpp"
#include "ostravane_testing/qt_app.hpp"

namespace ostravane_app {
namespace {

using AITool::Status;
using AITool::Tool;
using testing::FakeTools;
namespace fs = std::filesystem;

constexpr std::string_view kAddress = "https://ostravane.test/mcp";

TEST(AIToolTest, ConfiguredOnlyWithTheQuotedAddressInABoundedUTF8File) {
  FakeTools tools;
  const fs::path file = tools.home() / "config.json";
  const std::string quoted = "\"" + std::string(kAddress) + "\"";
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    bool configured;
  };
  const Case cases[] = {
      {"anywhere in the file", "{\"x\":{\"other\":{\"url\":" + quoted + "}}}", true},
      {"followed by a slash", "{\"url\":\"https://ostravane.test/mcp/\"}", false},
      {"followed by a query", "{\"url\":\"https://ostravane.test/mcp?x=1\"}", false},
      {"unquoted", "url = https://ostravane.test/mcp\n", false},
      {"not UTF-8", "\xff" + quoted, false},
      {"other languages",
       "{\"name\":\"caf\xC3\xA9 \xE6\x96\x87 \xF0\x9F\x98\x80\",\"u\":" + quoted + "}", true},
      {"an encoded surrogate", "\xED\xA0\x80" + quoted, false},
      {"an overlong form", "\xE0\x80\xAF" + quoted, false},
      {"cut short at its end", quoted + "\xE6\x96", false},
      {"missing", std::nullopt, false},
      {"16 MiB exactly", std::string(AITool::kConfigLimit - quoted.size(), ' ') + quoted, true},
      {"over 16 MiB", std::string(AITool::kConfigLimit - quoted.size() + 1, ' ') + quoted, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    if (c.text) FakeTools::write(file, *c.text);
    EXPECT_EQ(AITool::file_names_address(file, kAddress), c.configured);
  }
  EXPECT_FALSE(AITool::file_names_address(tools.home(), kAddress));  // a folder
}

TEST(AIToolTest, StatusOfEachToolInOrder) {
  FakeTools tools;
  const std::string quoted = "\"" + std::string(kAddress) + "\"";
  FakeTools::write(tools.home() / ".claude.json",
                   "{\"mcpServers\":{\"a\":{\"url\":" + quoted + "}}}");
  FakeTools::write(tools.home() / ".codex" / "config.toml", "url = \"https://other.test/mcp\"\n");
  FakeTools::write(tools.home() / ".cursor" / "mcp.json", "{\"url\":" + quoted + "}");
  ostravane_platform::RecordingDesktopApps apps;
  struct Case {
    const char* name;
    bool cursor_entry;
    bool codex_on_path;
    std::vector<Status> status;
  };
  const std::vector<Case> cases = {
      {"everything there",
       true,
       true,
       {{Tool::claude_code, true, true},
        {Tool::codex, true, false},
        {Tool::cursor, true, true},
        {Tool::claude, true, false}}},
      {"no Cursor entry, no codex",
       false,
       false,
       {{Tool::claude_code, true, true},
        {Tool::codex, false, false},
        {Tool::cursor, false, true},
        {Tool::claude, true, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    apps.apps.clear();
    if (c.cursor_entry)
      apps.apps.push_back(
          {"cursor", "cursor", "Cursor", "co.anysphere.cursor", "/opt/elsewhere/cursor.desktop"});
    if (!c.codex_on_path) fs::remove(tools.bin() / "codex");
    EXPECT_EQ(AITool::status(kAddress, apps, tools.home()), c.status);
  }
}

TEST(AIToolTest, CursorFoundFromItsDesktopEntryAlone) {
  FakeTools tools;
  const fs::path folder = tools.home() / "apps";
  FakeTools::write(folder / "cursor.desktop",
                   "[Desktop Entry]\nType=Application\nName=Cursor\nIcon=co.anysphere.cursor\n"
                   "Exec=/somewhere/else/cursor %F\n");
  ostravane_platform::XdgDesktopApps apps({folder});
  const auto entries = apps.scan("en");
  EXPECT_TRUE(AITool::is_installed(Tool::cursor, entries));
  EXPECT_EQ(AITool::app_icon(Tool::cursor, entries), "co.anysphere.cursor");
  EXPECT_EQ(AITool::app_icon(Tool::codex, entries), std::nullopt);
  EXPECT_EQ(AITool::app_icon(Tool::claude, entries), std::nullopt);
  EXPECT_EQ(AITool::fallback_symbol(Tool::claude), "sparkle");
  EXPECT_EQ(AITool::fallback_symbol(Tool::codex), "terminal");
  EXPECT_FALSE(AITool::is_installed(Tool::cursor, {}));
}

TEST(AIToolTest, TheCursorLinkAndTheClaudePage) {
  const QUrl link = AITool::cursor_link(kAddress);
  EXPECT_EQ(link.scheme(), "cursor");
  EXPECT_EQ(link.path(), "/mcp/install");
  const QUrlQuery items(link);
  ASSERT_EQ(items.queryItems().size(), 2);
  EXPECT_EQ(items.queryItems()[0], qMakePair(QString("name"), QString("ostravane")));
  EXPECT_EQ(items.queryItems()[1],
            qMakePair(QString("config"),
                      QString("eyJ1cmwiOiJodHRwczpcL1wvb3N0cmF2YW5lLnRlc3RcL21jcCJ9")));

  // An address whose characters mean something in a query still comes back.
  for (const std::string& address :
       {std::string(kAddress), std::string("https://x.test/mcp?a=1&b=2#f+g")}) {
    const QUrl page = AITool::claude_page(address);
    EXPECT_EQ(page.scheme(), "https");
    EXPECT_EQ(page.path(), "/customize/connectors");
    const auto pairs = QUrlQuery(page).queryItems(QUrl::FullyDecoded);
    ASSERT_EQ(pairs.size(), 3) << page.toString().toStdString();
    EXPECT_EQ(pairs[0], qMakePair(QString("modal"), QString("add-custom-connector")));
    EXPECT_EQ(pairs[1], qMakePair(QString("connectorName"), QString("Ostravane")));
    EXPECT_EQ(pairs[2], qMakePair(QString("connectorUrl"), QString::fromStdString(address)));
  }
}

// Connects `tool` on the main thread; the failure's text, if any.
std::optional<std::string> connect(Tool tool, std::shared_ptr<ostravane_platform::Workspace> ws) {
  auto main = std::make_shared<ostravane_platform::QtMainExecutor>();
  auto before = ostravane_platform::MainExecutor::install(main);
  bool done = false;
  std::optional<std::string> failure;
  spawn_main(*main,
             [](Tool tool, std::shared_ptr<ostravane_platform::Workspace> ws, bool* done,
                std::optional<std::string>* failure) -> boost::asio::awaitable<void> {
               try {
                 co_await AITool::connect(tool, std::string(kAddress), ws);
               } catch (const Shell::Failure& f) {
                 *failure = f.description();
               }
               *done = true;
             }(tool, ws, &done, &failure));
  EXPECT_TRUE(ostravane_testing::pump_until([&] { return done; }));
  ostravane_platform::MainExecutor::install(before);
  return failure;
}

TEST(AIToolTest, ConnectingRunsTheToolsCommandLinesInTurn) {
  ostravane_testing::qt_application();
  ostravane_platform::set_text_locale("en");
  const std::string address(kAddress);
  using Calls = std::vector<std::vector<std::string>>;
  struct Case {
    const char* name;
    Tool tool;
    std::vector<std::array<std::string, 4>> answers;  // program, words, status, output
    Calls calls;
    std::optional<std::string> failure;
  };
  const std::vector<Case> cases = {
      {"Claude Code",
       Tool::claude_code,
       {},
       {{"claude", "mcp", "remove", "--scope", "user", "ostravane"},
        {"claude", "mcp", "add", "--transport", "http", "--scope", "user", "ostravane", address}},
       std::nullopt},
      {"Claude Code, with nothing to remove",
       Tool::claude_code,
       {{"claude", "remove", "1", "No MCP server named ostravane"}},
       {{"claude", "mcp", "remove", "--scope", "user", "ostravane"},
        {"claude", "mcp", "add", "--transport", "http", "--scope", "user", "ostravane", address}},
       std::nullopt},
      {"Claude Code, a failing add",
       Tool::claude_code,
       {{"claude", "add", "1", "Invalid transport"}},
       {{"claude", "mcp", "remove", "--scope", "user", "ostravane"},
        {"claude", "mcp", "add", "--transport", "http", "--scope", "user", "ostravane", address}},
       "claude mcp add didn't finish: Invalid transport"},
      {"Codex, its sign-in launched",
       Tool::codex,
       {{"codex", "remove", "1", ""}},
       {{"codex", "mcp", "remove", "ostravane"},
        {"codex", "mcp", "add", "ostravane", "--url", address},
        {"codex", "mcp", "login", "ostravane"}},
       std::nullopt},
      {"Codex, a failing add stops before the sign-in",
       Tool::codex,
       {{"codex", "add", "2", ""}},
       {{"codex", "mcp", "remove", "ostravane"},
        {"codex", "mcp", "add", "ostravane", "--url", address}},
       "codex mcp add didn't finish: no details"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools tools;
    for (const auto& a : c.answers) tools.answer(a[0], "mcp", a[1], a[2], a[3]);
    auto ws = std::make_shared<ostravane_platform::RecordingWorkspace>();
    EXPECT_EQ(connect(c.tool, ws), c.failure);
    Calls seen;
    // The launched sign-in is not awaited: it may come a little later.
    EXPECT_TRUE(ostravane_testing::eventually([&] {
      seen.clear();
      for (auto call : tools.calls()) seen.push_back(call);
      return seen.size() >= c.calls.size();
    }));
    EXPECT_EQ(seen, c.calls);
    EXPECT_TRUE(ws->opened.empty());
  }

  // The links: opened through the workspace, no command run.
  FakeTools tools;
  auto ws = std::make_shared<ostravane_platform::RecordingWorkspace>();
  EXPECT_EQ(connect(Tool::cursor, ws), std::nullopt);
  EXPECT_EQ(connect(Tool::claude, ws), std::nullopt);
  ASSERT_EQ(ws->opened.size(), 2u);
  EXPECT_EQ(ws->opened[0], AITool::cursor_link(kAddress));
  EXPECT_EQ(ws->opened[1], AITool::claude_page(kAddress));
  EXPECT_TRUE(tools.calls().empty());
}

}  // namespace
}  // namespace ostravane_app
