// The AI apps pane's model: its load in order, the triggers, connecting and
// disconnecting, the copy button and the key rows, over recording fakes,
// the fake tools on a temporary PATH and the main executor.

#include "ostravane_app/ai_apps_pane_model.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "fake_tools.hpp"
#include "ostravane_app/app_seams.hpp"
#include "ostravane_app/shell.hpp"
#include "ostravane_platform/fakes.hpp"
#include "ostravane_platform/text.hpp"
#include "ostravane_testing/qt_app.hpp"
#include "ostravane_testing/xdg_home.hpp"

namespace ostravane_app {
namespace {

using AIKeys::Provider;
using AITool::Tool;
using LocalAgent::Kind;
using ostravane_ffi::FfiConnectedApp;

class RecordingAgents final : public LocalAgents {
 public:
  std::optional<std::string> locate(Kind kind) override {
    std::lock_guard lock(mutex);
    ++locates;
    return kind == Kind::claude_code ? claude : codex;
  }
  std::optional<bool> is_signed_in(Kind kind, const std::string& path) override {
    std::lock_guard lock(mutex);
    checked.push_back(path);
    return kind == Kind::claude_code ? claude_signed_in : codex_signed_in;
  }
  std::expected<void, std::string> open_sign_in(Kind, const std::string& path) override {
    signed_in_paths.push_back(path);
    if (sign_in_fails) return std::unexpected(*sign_in_fails);
    return {};
  }
  std::mutex mutex;
  std::optional<std::string> claude = "/opt/agents/claude";
  std::optional<std::string> codex;
  std::optional<bool> claude_signed_in = true;
  std::optional<bool> codex_signed_in;
  std::optional<std::string> sign_in_fails;
  int locates = 0;
  std::vector<std::string> checked;
  std::vector<std::string> signed_in_paths;
};

// Grants in memory; a list can be held until the test releases it.
class MemoryGrants final : public AppGrants {
 public:
  bool signed_in() const override { return session; }
  boost::asio::awaitable<std::expected<std::vector<FfiConnectedApp>, std::string>> list() override {
    ++lists;
    if (hold) {
      auto wait = until_called([this](std::function<void()> done) { release = std::move(done); });
      co_await std::move(wait);
    }
    if (list_fails) co_return std::unexpected(*list_fails);
    co_return apps;
  }
  boost::asio::awaitable<std::expected<void, std::string>> revoke(std::string token_id) override {
    revoked.push_back(token_id);
    if (revoke_fails) co_return std::unexpected(*revoke_fails);
    std::erase_if(apps, [&](const FfiConnectedApp& a) { return a.token_id == token_id; });
    co_return std::expected<void, std::string>{};
  }
  bool session = true;
  bool hold = false;
  std::function<void()> release;
  std::optional<std::string> list_fails;
  std::optional<std::string> revoke_fails;
  std::vector<FfiConnectedApp> apps;
  std::vector<std::string> revoked;
  int lists = 0;
};

struct Pane {
  Pane() {
    ostravane_testing::qt_application();
    ostravane_platform::set_text_locale("en");
    before = ostravane_platform::MainExecutor::install(main);
    AIAppsPaneServices s;
    s.main = main;
    s.server_url = [this] { return server; };
    s.grants = grants;
    s.agents = agents;
    s.keys = keys;
    s.apps = apps;
    s.workspace = workspace;
    s.pasteboard = pasteboard;
    s.scheduler = scheduler;
    s.events = events;
    s.home = tools.home();
    s.now_ms = [] { return 1'800'000'000'000.0; };
    s.connect = [this](Tool tool, std::string address) -> boost::asio::awaitable<void> {
      connected.emplace_back(tool, address);
      if (connect_fails) throw Shell::Failure({"claude", "mcp", "add"}, *connect_fails);
      co_return;
    };
    model = std::make_unique<AIAppsPaneModel>(std::move(s));
  }
  ~Pane() {
    model.reset();
    ostravane_platform::MainExecutor::install(before);
  }
  bool pump(const std::function<bool()>& done) { return ostravane_testing::pump_until(done); }
  // Pumps until the loads started so far have read the grants (or found no
  // session).
  bool loaded() {
    return pump([&] { return model->installed().size() == 4; });
  }

  testing::FakeTools tools;
  std::string server = "https://ostravane.test";
  std::shared_ptr<ostravane_platform::QtMainExecutor> main =
      std::make_shared<ostravane_platform::QtMainExecutor>();
  std::shared_ptr<ostravane_platform::MainExecutor> before;
  std::shared_ptr<MemoryGrants> grants = std::make_shared<MemoryGrants>();
  std::shared_ptr<RecordingAgents> agents = std::make_shared<RecordingAgents>();
  std::shared_ptr<ostravane_platform::MemorySecretStore> keys =
      std::make_shared<ostravane_platform::MemorySecretStore>();
  std::shared_ptr<ostravane_platform::RecordingDesktopApps> apps =
      std::make_shared<ostravane_platform::RecordingDesktopApps>();
  std::shared_ptr<ostravane_platform::RecordingWorkspace> workspace =
      std::make_shared<ostravane_platform::RecordingWorkspace>();
  std::shared_ptr<ostravane_platform::MemoryPasteboard> pasteboard =
      std::make_shared<ostravane_platform::MemoryPasteboard>();
  std::shared_ptr<ostravane_kit::ManualScheduler> scheduler =
      std::make_shared<ostravane_kit::ManualScheduler>();
  std::shared_ptr<ostravane_platform::RecordingAppEvents> events =
      std::make_shared<ostravane_platform::RecordingAppEvents>();
  std::vector<std::pair<Tool, std::string>> connected;
  std::optional<std::string> connect_fails;
  std::unique_ptr<AIAppsPaneModel> model;
};

FfiConnectedApp grant(std::string token, std::string name) {
  return {std::move(token), std::move(name), "read", std::nullopt, std::nullopt, 0};
}

TEST(AIAppsPaneModelTest, TheLoadReadsAgentsToolsAndGrantsInOrder) {
  Pane pane;
  const std::string quoted = "\"https://ostravane.test/mcp\"";
  testing::FakeTools::write(pane.tools.home() / ".claude.json", "{\"url\":" + quoted + "}");
  pane.grants->apps = {grant("t1", "Claude Code"), grant("t2", "Notes"),
                       grant("t3", "claude-code 2")};
  ASSERT_TRUE(AIKeys::set_key("sk-or", Provider::openrouter, *pane.keys));

  // Before the first load: both agents "Not installed", every tool ready.
  EXPECT_EQ(pane.model->agent_control(Kind::claude_code), AIAppsPane::AgentControl::not_installed);
  EXPECT_EQ(pane.model->tool_row(Tool::codex).control, AIAppsPane::ToolControl::connect);

  pane.model->appeared();
  ASSERT_TRUE(pane.loaded());
  ASSERT_TRUE(pane.pump([&] { return pane.model->granted().size() == 3; }));
  EXPECT_EQ(pane.model->mcp_address(), "https://ostravane.test/mcp");
  EXPECT_EQ(pane.model->claude_path(), "/opt/agents/claude");
  EXPECT_EQ(pane.model->codex_path(), std::nullopt);
  EXPECT_EQ(pane.agents->checked, std::vector<std::string>{"/opt/agents/claude"});
  EXPECT_EQ(pane.model->agent_control(Kind::claude_code), AIAppsPane::AgentControl::signed_in);
  EXPECT_EQ(pane.model->agent_control(Kind::codex), AIAppsPane::AgentControl::not_installed);
  EXPECT_TRUE(pane.model->set_up().at(Tool::claude_code));
  EXPECT_TRUE(pane.model->installed().at(Tool::codex));  // on the login shell's PATH
  EXPECT_FALSE(pane.model->installed().at(Tool::cursor));
  EXPECT_EQ(pane.model->tool_row(Tool::claude_code).app->token_id, "t1");
  ASSERT_EQ(pane.model->other_apps().size(), 1u);
  EXPECT_EQ(pane.model->saved_keys().at(Provider::openrouter), true);
  EXPECT_TRUE(pane.model->shows_model_row(Provider::openrouter));
  EXPECT_FALSE(pane.model->shows_model_row(Provider::openai));

  // A failing list keeps the grants and shows its text.
  pane.grants->list_fails = "The server had a problem.";
  pane.events->become_active();
  ASSERT_TRUE(pane.pump([&] { return pane.model->error().has_value(); }));
  EXPECT_EQ(pane.model->error(), "The server had a problem.");
  EXPECT_EQ(pane.model->granted().size(), 3u);

  // Signing out empties the grants and keeps the error line.
  pane.grants->session = false;
  const int lists = pane.grants->lists;
  pane.model->user_changed();
  ASSERT_TRUE(pane.pump([&] { return pane.model->granted().empty(); }));
  EXPECT_EQ(pane.grants->lists, lists);
  EXPECT_EQ(pane.model->error(), "The server had a problem.");
  EXPECT_TRUE(pane.model->other_apps().empty());
  pane.model->disconnect("t1");
  EXPECT_TRUE(pane.grants->revoked.empty());
}

TEST(AIAppsPaneModelTest, AFailedConnectShowsUntilTheReloadReadsTheGrants) {
  Pane pane;
  pane.connect_fails = "Invalid transport";
  pane.grants->hold = true;
  pane.model->connect(Tool::claude_code);
  ASSERT_TRUE(pane.pump([&] { return static_cast<bool>(pane.grants->release); }));
  EXPECT_EQ(pane.model->working(), Tool::claude_code);
  EXPECT_EQ(pane.model->tool_row(Tool::claude_code).control, AIAppsPane::ToolControl::spinner);
  EXPECT_EQ(pane.model->error(), "claude mcp add didn't finish: Invalid transport");
  ASSERT_EQ(pane.connected.size(), 1u);
  EXPECT_EQ(pane.connected[0].second, "https://ostravane.test/mcp");
  std::exchange(pane.grants->release, {})();
  ASSERT_TRUE(pane.pump([&] { return !pane.model->working(); }));
  EXPECT_EQ(pane.model->error(), std::nullopt);
}

TEST(AIAppsPaneModelTest, DisconnectRevokesThenReloadsAndAFailureKeepsTheRow) {
  Pane pane;
  pane.grants->apps = {grant("t1", "Cursor"), grant("t2", "Notes")};
  pane.model->appeared();
  ASSERT_TRUE(pane.pump([&] { return pane.model->granted().size() == 2; }));
  pane.model->disconnect("t2");
  ASSERT_TRUE(pane.pump([&] { return pane.model->granted().size() == 1; }));
  EXPECT_EQ(pane.grants->revoked, std::vector<std::string>{"t2"});
  EXPECT_TRUE(pane.model->other_apps().empty());

  pane.grants->revoke_fails = "You're signed out.";
  const int lists = pane.grants->lists;
  pane.model->disconnect("t1");
  ASSERT_TRUE(pane.pump([&] { return pane.model->error().has_value(); }));
  EXPECT_EQ(pane.model->error(), "You're signed out.");
  EXPECT_EQ(pane.grants->lists, lists);  // no reload
  EXPECT_EQ(pane.model->granted().size(), 1u);
}

TEST(AIAppsPaneModelTest, CopyTurnsBackTwoSecondsAfterEachPress) {
  Pane pane;
  pane.model->copy_address();
  EXPECT_TRUE(pane.model->copied());
  EXPECT_EQ(pane.pasteboard->text(), "https://ostravane.test/mcp");
  pane.scheduler->advance(std::chrono::milliseconds(1500));
  pane.model->copy_address();
  pane.scheduler->advance(std::chrono::milliseconds(500));
  EXPECT_FALSE(pane.model->copied());                        // the first press's two seconds
  pane.scheduler->advance(std::chrono::milliseconds(1500));  // the second press's pass
  pane.model->copy_address();
  pane.scheduler->advance(std::chrono::milliseconds(1999));
  EXPECT_TRUE(pane.model->copied());
  pane.scheduler->advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(pane.model->copied());
}

TEST(AIAppsPaneModelTest, KeyRowsSaveTrimmedAndEmptyOrBlankRemoves) {
  Pane pane;
  const auto save = [&](Provider p, const char* draft) {
    pane.model->add_key(p);
    EXPECT_EQ(pane.model->editing_key(), p);
    pane.model->set_draft_key(draft);
    pane.model->save_key();
    return pane.pump(
        [&] { return !pane.model->editing_key() && pane.model->saved_keys().size() == 3; });
  };
  ASSERT_TRUE(save(Provider::openai, "  sk-proj-1\n"));
  EXPECT_EQ(AIKeys::key(Provider::openai, *pane.keys), "sk-proj-1");
  EXPECT_TRUE(pane.model->saved_keys().at(Provider::openai));
  EXPECT_TRUE(pane.model->shows_model_row(Provider::openai));  // at once after the save
  EXPECT_EQ(pane.model->draft_key(), "");

  for (const char* blank : {"", " \t\n"}) {
    pane.model->cancel_key();
    ASSERT_TRUE(save(Provider::anthropic, blank));
    EXPECT_FALSE(pane.model->saved_keys().at(Provider::anthropic));
    EXPECT_EQ(pane.model->error(), std::nullopt);
    EXPECT_FALSE(pane.model->shows_model_row(Provider::anthropic));
  }
  ASSERT_TRUE(save(Provider::anthropic, "sk-ant-1"));
  EXPECT_FALSE(pane.model->shows_model_row(Provider::anthropic));  // never for Anthropic

  // "Add Key" on another row moves the field and empties the draft.
  pane.model->add_key(Provider::openrouter);
  pane.model->set_draft_key("typed");
  pane.model->add_key(Provider::openai);
  EXPECT_EQ(pane.model->editing_key(), Provider::openai);
  EXPECT_EQ(pane.model->draft_key(), "");
  pane.model->cancel_key();
  EXPECT_EQ(pane.model->editing_key(), std::nullopt);

  pane.model->remove_key(Provider::openai);
  ASSERT_TRUE(pane.pump([&] { return !pane.model->saved_keys().at(Provider::openai); }));
  EXPECT_EQ(AIKeys::key(Provider::anthropic, *pane.keys), "sk-ant-1");
}

TEST(AIAppsPaneModelTest, SignInAndDownload) {
  Pane pane;
  pane.model->appeared();
  ASSERT_TRUE(pane.loaded());
  pane.agents->sign_in_fails = "The sign-in script couldn't be written.";
  pane.model->sign_in(Kind::claude_code);
  EXPECT_EQ(pane.agents->signed_in_paths, std::vector<std::string>{"/opt/agents/claude"});
  EXPECT_EQ(pane.model->error(), "The sign-in script couldn't be written.");
  pane.model->sign_in(Kind::codex);  // not found: nothing to sign in
  EXPECT_EQ(pane.agents->signed_in_paths.size(), 1u);
  pane.model->download(Tool::cursor);
  ASSERT_EQ(pane.workspace->opened.size(), 1u);
  EXPECT_EQ(pane.workspace->opened[0], AIAppsPane::download_url(Tool::cursor));
}

}  // namespace
}  // namespace ostravane_app
