#pragma once
// The AI apps pane's state and operations: the agents on this computer, the
// outside tools, the person's OAuth grants, their own provider keys, and the
// MCP address to copy. Every blocking step (the agents' look-ups and
// sign-in checks, the tools' status, the keyring) runs off the UI thread;
// its result is stored on the main thread before the next step starts.
// Two loads may overlap; the last write wins.

#include <QObject>
#include <QPointer>
#include <QString>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_app/ai_apps_pane_rules.hpp"
#include "ostravane_app/ai_keys.hpp"
#include "ostravane_app/ai_tool.hpp"
#include "ostravane_app/local_agent.hpp"
#include "ostravane_ffi/records.hpp"
#include "ostravane_kit/scheduler.hpp"
#include "ostravane_platform/app_events.hpp"
#include "ostravane_platform/desktop_apps.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/pasteboard.hpp"
#include "ostravane_platform/secret_store.hpp"
#include "ostravane_platform/workspace.hpp"

namespace ostravane_app {

// The chat engine's local agents, as the pane uses them.
class LocalAgents {
 public:
  virtual ~LocalAgents() = default;
  // Block: called off the UI thread.
  virtual std::optional<std::string> locate(LocalAgent::Kind kind) = 0;
  virtual std::optional<bool> is_signed_in(LocalAgent::Kind kind, const std::string& path) = 0;
  // Opens the sign-in in a terminal; the failure's text.
  virtual std::expected<void, std::string> open_sign_in(LocalAgent::Kind kind,
                                                        const std::string& path) = 0;
};
// Over LocalAgent.
std::shared_ptr<LocalAgents> chat_local_agents();

// The signed-in person's OAuth grants.
class AppGrants {
 public:
  virtual ~AppGrants() = default;
  // Whether there is a session; without one there are no grants.
  virtual bool signed_in() const = 0;
  // The grants, or the text of the failure (the core error's message).
  virtual boost::asio::awaitable<
      std::expected<std::vector<ostravane_ffi::FfiConnectedApp>, std::string>>
  list() = 0;
  virtual boost::asio::awaitable<std::expected<void, std::string>> revoke(std::string token_id) = 0;
};

class AppModel;
// The grants of the app model's session (none when nobody is signed in),
// through the core's connected_apps and disconnect_app; a failure's text is
// the core error's message.
std::shared_ptr<AppGrants> session_grants(const AppModel& model);

struct AIAppsPaneServices {
  std::shared_ptr<ostravane_platform::MainExecutor> main;
  std::function<std::string()> server_url;
  std::shared_ptr<AppGrants> grants;
  std::shared_ptr<LocalAgents> agents;
  std::shared_ptr<ostravane_platform::SecretStore> keys;  // the process's when none
  std::shared_ptr<ostravane_platform::DesktopApps> apps;
  std::shared_ptr<ostravane_platform::Workspace> workspace;
  std::shared_ptr<ostravane_platform::Pasteboard> pasteboard;
  std::shared_ptr<ostravane_kit::Scheduler> scheduler;
  std::shared_ptr<ostravane_platform::AppEvents> events;  // "became active"; none: no trigger
  std::filesystem::path home;
  std::function<double()> now_ms;  // the system clock when empty
  // Connecting a tool; AITool::connect when empty.
  std::function<boost::asio::awaitable<void>(AITool::Tool, std::string)> connect;
};

class AIAppsPaneModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString mcpAddress READ mcp_address_text NOTIFY changed)
  Q_PROPERTY(bool copied READ copied NOTIFY changed)
  Q_PROPERTY(QString error READ error_text NOTIFY changed)
  Q_PROPERTY(QString draftKey READ draft_key_text WRITE set_draft_key NOTIFY changed)

 public:
  explicit AIAppsPaneModel(AIAppsPaneServices services, QObject* parent = nullptr);

  // ---- state (defaults: all empty) ----
  const std::vector<ostravane_ffi::FfiConnectedApp>& granted() const { return granted_; }
  const std::map<AITool::Tool, bool>& set_up() const { return set_up_; }
  const std::map<AITool::Tool, bool>& installed() const { return installed_; }
  std::optional<AITool::Tool> working() const { return working_; }
  bool copied() const { return copied_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::map<AIKeys::Provider, bool>& saved_keys() const { return saved_keys_; }
  std::optional<AIKeys::Provider> editing_key() const { return editing_key_; }
  const std::string& draft_key() const { return draft_key_; }
  const std::optional<std::string>& claude_path() const { return claude_path_; }
  const std::optional<std::string>& codex_path() const { return codex_path_; }
  std::optional<bool> claude_signed_in() const { return claude_signed_in_; }
  std::optional<bool> codex_signed_in() const { return codex_signed_in_; }
  // The icon (a theme name or a path) of each tool whose desktop entry
  // names one, as the last load found them.
  const std::map<AITool::Tool, std::string>& app_icons() const { return app_icons_; }

  // ---- derived ----
  std::string mcp_address() const;
  AIAppsPane::ToolRow tool_row(AITool::Tool tool) const;
  std::vector<ostravane_ffi::FfiConnectedApp> other_apps() const;
  AIAppsPane::AgentControl agent_control(LocalAgent::Kind kind) const;
  // Whether the provider's model row shows: OpenAI and OpenRouter with a key.
  bool shows_model_row(AIKeys::Provider provider) const;
  std::string summary(const ostravane_ffi::FfiConnectedApp& app) const;

  // ---- triggers and operations ----
  // The pane appeared, or the signed-in user's id changed: the keys are
  // re-read, then the load runs.
  Q_INVOKABLE void appeared();
  void user_changed() { appeared(); }
  // Everything the pane shows, read afresh (in order).
  boost::asio::awaitable<void> load();
  boost::asio::awaitable<void> refresh_keys();
  void connect(AITool::Tool tool);
  void disconnect(const std::string& token_id);
  Q_INVOKABLE void copy_address();
  void download(AITool::Tool tool);
  void sign_in(LocalAgent::Kind kind);

  void add_key(AIKeys::Provider provider);
  Q_INVOKABLE void cancel_key();
  // "Save" or Return: the trimmed draft is saved; empty removes.
  Q_INVOKABLE void save_key();
  void remove_key(AIKeys::Provider provider);
  void set_draft_key(const QString& text);

  QString mcp_address_text() const { return QString::fromStdString(mcp_address()); }
  QString error_text() const { return error_ ? QString::fromStdString(*error_) : QString(); }
  QString draft_key_text() const { return QString::fromStdString(draft_key_); }

 signals:
  void changed();

 private:
  boost::asio::awaitable<void> connect_task(AITool::Tool tool);
  boost::asio::awaitable<void> disconnect_task(std::string token_id);
  boost::asio::awaitable<void> appeared_task();
  boost::asio::awaitable<void> save_task(AIKeys::Provider provider, std::string key);
  boost::asio::awaitable<void> remove_task(AIKeys::Provider provider);
  void spawn(boost::asio::awaitable<void> task, std::string_view name);
  std::shared_ptr<ostravane_platform::SecretStore> key_store() const;

  AIAppsPaneServices services_;
  ostravane_platform::AppEvents::Registration active_;
  std::vector<ostravane_ffi::FfiConnectedApp> granted_;
  std::map<AITool::Tool, bool> set_up_;
  std::map<AITool::Tool, bool> installed_;
  std::map<AITool::Tool, std::string> app_icons_;
  std::optional<AITool::Tool> working_;
  // Each press sets it, and turns it back 2 s later: the first press's
  // reset ends it even after a second press.
  bool copied_ = false;
  std::optional<std::string> error_;
  std::map<AIKeys::Provider, bool> saved_keys_;
  std::optional<AIKeys::Provider> editing_key_;
  std::string draft_key_;
  std::optional<std::string> claude_path_;
  std::optional<std::string> codex_path_;
  std::optional<bool> claude_signed_in_;
  std::optional<bool> codex_signed_in_;
};

}  // namespace ostravane_app
