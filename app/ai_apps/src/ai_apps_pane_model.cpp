/*
 * Keeps the pane's state current by running coroutines that hand blocking work to off_main, then
 * store the answer in the model's fields and emit changed. load() is the common path: it runs on
 * appearing, on the application becoming active, and after a connect or a successful revoke. It
 * works in stages, each publishing its result before the next starts, so the rows fill in
 * gradually. Saved keys follow a separate path through refresh_keys(), which reruns after every
 * save or removal. The adapters at the top turn the local agents and the session's core into the
 * interfaces load() consumes, with failures reduced to text.
 */
#include "ostravane_app/ai_apps_pane_model.hpp"

#include <chrono>

#include "ostravane_app/app_model.hpp"
#include "ostravane_app/ask_worker.hpp"
#include "ostravane_app/error_text.hpp"
#include "ostravane_app/shell.hpp"
#include "ostravane_app/spawn_main.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {
namespace {

using AITool::Tool;
using LocalAgent::Kind;
using ostravane_ffi::FfiConnectedApp;

class ChatLocalAgents final : public LocalAgents {
 public:
  std::optional<std::string> locate(Kind kind) override { return LocalAgent::locate(kind); }
  std::optional<bool> is_signed_in(Kind kind, const std::string& path) override {
    return LocalAgent::is_signed_in(kind, path);
  }
  std::expected<void, std::string> open_sign_in(Kind kind, const std::string& path) override {
    auto opened = LocalAgent::open_sign_in(kind, path);
    if (!opened) return std::unexpected(shown_text(opened.error()));
    return {};
  }
};

// Keeps a bare pointer to the app model, which must outlive this object. The session is asked for
// on each call and never stored, so a sign-in or sign-out between calls is noticed.
class SessionGrants final : public AppGrants {
 public:
  explicit SessionGrants(const AppModel& model) : model_(&model) {}
  bool signed_in() const override { return model_->session() != nullptr; }
  boost::asio::awaitable<std::expected<std::vector<FfiConnectedApp>, std::string>> list() override {
    auto session = model_->session();
    // No session is an empty success, not an error, so the caller shows no grants and no message.
    if (!session) co_return std::vector<FfiConnectedApp>{};
    auto call = session->core().connected_apps();
    auto apps = co_await std::move(call);
    if (!apps) co_return std::unexpected(error_message(apps.error()));
    co_return std::move(*apps);
  }
  boost::asio::awaitable<std::expected<void, std::string>> revoke(std::string token_id) override {
    auto session = model_->session();
    // With no session left there is nothing to revoke; this counts as done, and the load that
    // follows clears the grants.
    if (!session) co_return std::expected<void, std::string>{};
    auto call = session->core().disconnect_app(std::move(token_id));
    auto done = co_await std::move(call);
    if (!done) co_return std::unexpected(error_message(done.error()));
    co_return std::expected<void, std::string>{};
  }

 private:
  const AppModel* model_;
};

// The key rows' trim: white space and line breaks at both ends.
std::string trimmed_key(std::string_view text) { return Shell::trimmed(text); }

}  // namespace

std::shared_ptr<LocalAgents> chat_local_agents() { return std::make_shared<ChatLocalAgents>(); }

std::shared_ptr<AppGrants> session_grants(const AppModel& model) {
  return std::make_shared<SessionGrants>(model);
}

AIAppsPaneModel::AIAppsPaneModel(AIAppsPaneServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  if (services_.events) {
    // Becoming active reruns only load(), not refresh_keys(), so returning to the application does
    // not read the secret store again.
    active_ = services_.events->on_became_active([this] { spawn(load(), "ai apps load"); });
  }
}

void AIAppsPaneModel::spawn(boost::asio::awaitable<void> task, std::string_view name) {
  if (services_.main)
    spawn_for(this, *services_.main, std::move(task), name);
  else
    spawn_for(this, std::move(task), name);
}

std::shared_ptr<ostravane_platform::SecretStore> AIAppsPaneModel::key_store() const {
  return services_.keys ? services_.keys : ostravane_platform::SecretStore::process();
}

std::string AIAppsPaneModel::mcp_address() const {
  return AIAppsPane::mcp_address(services_.server_url ? services_.server_url() : std::string());
}

std::string AIAppsPaneModel::summary(const FfiConnectedApp& app) const {
  const double now =
      services_.now_ms
          ? services_.now_ms()
          : static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
  return AIAppsPane::summary(app, now);
}

AIAppsPane::ToolRow AIAppsPaneModel::tool_row(Tool tool) const {
  const double now =
      services_.now_ms
          ? services_.now_ms()
          : static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
  // The braces fill ToolState by position. installed_ and set_up_ have the same type, so swapping
  // them, or reordering the struct's fields, would still compile and mix up the two answers.
  return AIAppsPane::tool_row({granted_, installed_, set_up_, working_}, tool, mcp_address(), now);
}

std::vector<FfiConnectedApp> AIAppsPaneModel::other_apps() const {
  return AIAppsPane::other_apps(granted_);
}

AIAppsPane::AgentControl AIAppsPaneModel::agent_control(Kind kind) const {
  // Every kind other than claude_code reads the Codex fields here, as in sign_in(); a further
  // agent kind would need its own branch in both.
  return kind == Kind::claude_code ? AIAppsPane::agent_control(claude_path_, claude_signed_in_)
                                   : AIAppsPane::agent_control(codex_path_, codex_signed_in_);
}

// A provider missing from saved_keys_, as all are before the first refresh, counts as having no
// key. With OpenAI mapped to true and OpenRouter to false, only OpenAI's row shows; Anthropic's
// never does, even with a key.
bool AIAppsPaneModel::shows_model_row(AIKeys::Provider provider) const {
  if (provider == AIKeys::Provider::anthropic) return false;
  const auto saved = saved_keys_.find(provider);
  return saved != saved_keys_.end() && saved->second;
}

void AIAppsPaneModel::appeared() { spawn(appeared_task(), "ai apps appeared"); }

boost::asio::awaitable<void> AIAppsPaneModel::appeared_task() {
  co_await refresh_keys();
  co_await load();
}

boost::asio::awaitable<void> AIAppsPaneModel::refresh_keys() {
  // The job captures the store, not the model, so the worker thread touches no field of this
  // object. Only whether a key exists comes back; the key texts stay inside the job.
  auto job = off_main([store = key_store()] {
    std::map<AIKeys::Provider, bool> saved;
    for (const auto p : AIKeys::kProviders) saved[p] = AIKeys::key(p, *store).has_value();
    return saved;
  });
  saved_keys_ = co_await std::move(job);
  emit changed();
}

boost::asio::awaitable<void> AIAppsPaneModel::load() {
  // Taken once, so the whole status check compares against one address even if the server URL
  // changes while the agents are being looked up.
  const std::string address = mcp_address();
  auto agents = services_.agents;

  if (agents) {
    auto locate = off_main([agents] {
      return std::pair{agents->locate(Kind::claude_code), agents->locate(Kind::codex)};
    });
    auto paths = co_await std::move(locate);
    claude_path_ = paths.first;
    codex_path_ = paths.second;
    emit changed();

    auto check = off_main([agents, paths] {
      std::pair<std::optional<bool>, std::optional<bool>> out;
      // An agent without a path is not asked, and its answer stays empty. If only Codex is found,
      // first remains none and second holds Codex's answer, which also overwrites any earlier
      // Claude Code answer with none.
      if (paths.first) out.first = agents->is_signed_in(Kind::claude_code, *paths.first);
      if (paths.second) out.second = agents->is_signed_in(Kind::codex, *paths.second);
      return out;
    });
    auto signed_in = co_await std::move(check);
    claude_signed_in_ = signed_in.first;
    codex_signed_in_ = signed_in.second;
    emit changed();
  }

  // One scan of the desktop entries serves the tools' status and icons.
  auto status = off_main([address, apps = services_.apps, home = services_.home] {
    // Used only when no desktop-entry source was supplied.
    ostravane_platform::XdgDesktopApps xdg;
    const auto entries = (apps ? *apps : xdg).scan("en");
    std::pair<std::vector<AITool::Status>, std::map<Tool, std::string>> out;
    out.first = AITool::status(address, entries, home);
    for (const Tool t : AITool::kTools) {
      if (auto icon = AITool::app_icon(t, entries)) out.second[t] = std::move(*icon);
    }
    return out;
  });
  auto [records, icons] = co_await std::move(status);
  for (const auto& r : records) {
    installed_[r.tool] = r.installed;
    set_up_[r.tool] = r.configured;
  }
  // Replaced as a whole, unlike the two maps above, so the icon of an application that has since
  // been removed disappears.
  app_icons_ = std::move(icons);
  emit changed();

  if (!services_.grants || !services_.grants->signed_in()) {
    // Without this, the grants of someone who has signed out would stay listed.
    granted_.clear();
    emit changed();
    co_return;
  }
  auto list = services_.grants->list();
  auto result = co_await std::move(list);
  // On failure the earlier grants stay listed beside the error text; only a successful answer
  // replaces them.
  if (result) {
    granted_ = std::move(*result);
    error_.reset();
  } else {
    error_ = result.error();
  }
  emit changed();
}

void AIAppsPaneModel::connect(Tool tool) { spawn(connect_task(tool), "ai apps connect"); }

boost::asio::awaitable<void> AIAppsPaneModel::connect_task(Tool tool) {
  working_ = tool;
  emit changed();
  std::optional<std::string> failure;
  // Failures are caught here so that the steps below still run; an escaping exception would leave
  // working_ set.
  try {
    if (services_.connect) {
      auto job = services_.connect(tool, mcp_address());
      co_await std::move(job);
    } else {
      auto job = AITool::connect(tool, mcp_address(), services_.workspace);
      co_await std::move(job);
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  error_ = failure;
  emit changed();
  // The tool stays marked as working until the reload has finished, so its row does not briefly
  // return to the old status.
  co_await load();
  working_.reset();
  emit changed();
}

void AIAppsPaneModel::disconnect(const std::string& token_id) {
  // disconnect_task() uses services_.grants without checking it, so it must be started only past
  // this guard.
  if (!services_.grants || !services_.grants->signed_in()) return;
  spawn(disconnect_task(token_id), "ai apps disconnect");
}

boost::asio::awaitable<void> AIAppsPaneModel::disconnect_task(std::string token_id) {
  auto job = services_.grants->revoke(std::move(token_id));
  auto result = co_await std::move(job);
  if (!result) {
    error_ = result.error();
    emit changed();
    co_return;
  }
  co_await load();
}

void AIAppsPaneModel::copy_address() {
  if (services_.pasteboard) {
    services_.pasteboard->clear();
    services_.pasteboard->set_text(mcp_address());
  }
  copied_ = true;
  emit changed();
  if (services_.scheduler) {
    // The scheduler is shared and may outlive the pane, so the callback holds a guarded pointer
    // and does nothing once the model is gone.
    QPointer<AIAppsPaneModel> self(this);
    (void)services_.scheduler->after(std::chrono::seconds(2), [self] {
      if (!self) return;
      self->copied_ = false;
      emit self->changed();
    });
  }
}

void AIAppsPaneModel::download(Tool tool) {
  if (services_.workspace) (void)services_.workspace->open(AIAppsPane::download_url(tool));
}

void AIAppsPaneModel::sign_in(Kind kind) {
  // The path comes from the last load; before an agent has been found, the call does nothing.
  const auto& path = kind == Kind::claude_code ? claude_path_ : codex_path_;
  if (!path || !services_.agents) return;
  auto opened = services_.agents->open_sign_in(kind, *path);
  // Success changes no state here. The new sign-in shows at the next load, such as the one run
  // when the application becomes active again.
  if (!opened) {
    error_ = opened.error();
    emit changed();
  }
}

void AIAppsPaneModel::add_key(AIKeys::Provider provider) {
  editing_key_ = provider;
  // One draft serves all providers, so it is emptied to keep text typed for one from being saved
  // under another.
  draft_key_.clear();
  emit changed();
}

void AIAppsPaneModel::cancel_key() {
  editing_key_.reset();
  draft_key_.clear();
  emit changed();
}

void AIAppsPaneModel::set_draft_key(const QString& text) {
  draft_key_ = text.toStdString();
  emit changed();
}

void AIAppsPaneModel::save_key() {
  if (!editing_key_) return;
  // Provider and trimmed text are copied into the task, so later typing or a cancel does not alter
  // a save already under way. A draft of only spaces arrives as an empty string, which removes the
  // key.
  spawn(save_task(*editing_key_, trimmed_key(draft_key_)), "ai apps save key");
}

boost::asio::awaitable<void> AIAppsPaneModel::save_task(AIKeys::Provider provider,
                                                        std::string key) {
  auto job = off_main([store = key_store(), provider, key = std::move(key)] {
    return AIKeys::set_key(key, provider, *store);
  });
  const bool saved = co_await std::move(job);
  if (saved)
    error_.reset();
  else
    error_ = ostravane_platform::localized("Couldn't save the key in the Keychain.");
  editing_key_.reset();
  draft_key_.clear();
  emit changed();
  // Reads the store back instead of assuming the outcome, so after a failed save the row still
  // reflects whichever key is there.
  co_await refresh_keys();
}

void AIAppsPaneModel::remove_key(AIKeys::Provider provider) {
  spawn(remove_task(provider), "ai apps remove key");
}

boost::asio::awaitable<void> AIAppsPaneModel::remove_task(AIKeys::Provider provider) {
  // The removal's own result is dropped; the refresh afterwards shows whether the key is really
  // gone.
  auto job = off_main([store = key_store(), provider] {
    (void)store->remove(AIKeys::query(provider));
    return true;
  });
  (void)co_await std::move(job);
  co_await refresh_keys();
}

}  // namespace ostravane_app
