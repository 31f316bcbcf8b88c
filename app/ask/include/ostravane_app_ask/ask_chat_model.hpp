#pragma once
// The Ask chat's state: every conversation in list order (pinned first,
// then the latest `updated`), the current one, the composer's draft,
// attachment and scope, the chosen source (kept under "ask.source"), what
// can answer now, and what is known of the local agents. Main thread only;
// the disk, the keys and the agents' programs are reached off it.
//
// It is the application model's AskModel: AppModel opens the chat through
// it and hands it to each turn.

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_app/ai_keys.hpp"
#include "ostravane_app/app_seams.hpp"
#include "ostravane_app/ask_engine.hpp"
#include "ostravane_app/ask_markdown.hpp"
#include "ostravane_app/ask_records.hpp"
#include "ostravane_app/local_agent.hpp"
#include "ostravane_app_ask/conversation_store.hpp"
#include "ostravane_ffi/records.hpp"
#include "ostravane_platform/app_events.hpp"
#include "ostravane_platform/defaults.hpp"

namespace ostravane_bindings {
class FfiCancel;
}
namespace ostravane_kit {
class Scheduler;
}
namespace ostravane_platform {
class MainExecutor;
}

namespace ostravane_app {

class AppModel;

// What the chat asks of the local agents. The real one forwards to
// LocalAgent; each call but forget_session may block (off the main
// thread only).
class AskAgents {
 public:
  virtual ~AskAgents() = default;
  virtual std::optional<std::string> locate(LocalAgent::Kind kind) = 0;
  virtual std::optional<bool> is_signed_in(LocalAgent::Kind kind, const std::string& path) = 0;
  virtual AskResult<void> open_sign_in(LocalAgent::Kind kind, const std::string& path) = 0;
  virtual void forget_session(const AskThread& thread) = 0;
};
std::shared_ptr<AskAgents> engine_agents();

// What the chat asks of the person's provider keys: whether one is stored
// (may block: off the main thread only), and the model choice.
class AskKeys {
 public:
  virtual ~AskKeys() = default;
  virtual bool has_key(AIKeys::Provider provider) = 0;
  virtual std::string model(AIKeys::Provider provider) = 0;
};
std::shared_ptr<AskKeys> stored_keys();

// One turn of the engine, as the chat model awaits it on the main thread.
// The real one is AskEngine::run; tests script answers without a network,
// a program or a core.
class AskTurns {
 public:
  virtual ~AskTurns() = default;
  virtual boost::asio::awaitable<AskEngine::RunResult> run(
      AskSource source, std::vector<AskTurnMessage> messages, std::optional<AskThread> thread,
      AskScope scope, AppModel* app, std::shared_ptr<ostravane_bindings::FfiCancel> cancel,
      AskSink sink) = 0;
};
std::shared_ptr<AskTurns> engine_turns();

struct AskChatServices {
  std::shared_ptr<AskAgents> agents;                       // engine_agents() when null
  std::shared_ptr<AskKeys> keys;                           // stored_keys() when null
  std::shared_ptr<ostravane_platform::AppEvents> events;   // none: no became-active refresh
  std::shared_ptr<ostravane_platform::Beep> beep;          // none: silent
  std::shared_ptr<ostravane_kit::Scheduler> scheduler;     // the agents' answer limit
  std::shared_ptr<ostravane_platform::MainExecutor> main;  // the installed one when null
  std::function<AskTime()> now;                            // the wall clock when empty
  std::function<std::string()> make_id;                    // upper-case UUIDs when empty
  std::optional<ostravane_platform::Defaults> defaults;    // OstravaneConfig::defaults()
  std::filesystem::path folder;                            // ConversationStore's default
  std::shared_ptr<AskTurns> turns;                         // engine_turns() when null
  // A turn's cancel (the core's own when empty).
  std::function<std::shared_ptr<ostravane_bindings::FfiCancel>()> make_cancel;
};

class AskChatModel final : public QObject, public AskModel {
  Q_OBJECT
  Q_PROPERTY(QString draft READ draftText WRITE setDraftText NOTIFY draftChanged)
  Q_PROPERTY(qint64 focusTick READ focus_tick NOTIFY focusTickChanged)
  Q_PROPERTY(QString currentID READ currentText NOTIFY currentIDChanged)

 public:
  // The four Anthropic models offered when an Anthropic key is stored.
  static const std::vector<std::string>& anthropic_models();
  // How long refresh_agents waits for each agent's answers.
  static constexpr std::chrono::seconds kAgentAnswerLimit{10};
  static constexpr const char* kSourceKey = "ask.source";

  // Reads the source, starts the load and the first availability, and
  // listens for the application becoming active.
  explicit AskChatModel(AskChatServices services = {});
  ~AskChatModel() override;

  // Once, before the first turn: the spaces, the session and the windows.
  void attach(AppModel& app);

  // ---- state -------------------------------------------------------------
  const std::vector<AskConversation>& conversations() const { return conversations_; }
  const std::optional<std::string>& current_id() const { return current_id_; }
  const std::set<std::string>& running() const { return running_; }
  const std::set<std::string>& unread() const { return unread_; }
  const AskSource& source() const { return source_; }
  const std::optional<std::vector<ostravane_ffi::FfiAiModel>>& server_models() const {
    return server_models_;
  }
  const std::string& draft() const { return draft_; }
  const AskScope& scope() const { return scope_; }
  const std::optional<AskAttachment>& attachment() const { return attachment_; }
  std::int64_t focus_tick() const { return focus_tick_; }
  // The lineage (AskTextLineage) of a message's current text: an answer's
  // text keeps one while the engine's pieces are appended to it; 0 for a
  // text that was not streamed in this run (loaded, or none such).
  AskTextLineage text_lineage(const std::string& conversation, const std::string& message) const;
  const std::vector<AskSource>& available() const { return available_; }
  const std::map<std::string, std::string>& agent_paths() const { return agent_paths_; }
  const std::map<std::string, bool>& agent_signed_in() const { return agent_signed_in_; }
  const std::set<std::string>& needs_sign_in() const { return needs_sign_in_; }
  ConversationStore& store() { return *store_; }

  const AskConversation* current() const;
  bool busy() const;
  std::optional<std::size_t> index_of(const std::optional<std::string>& id) const;

  // ---- operations -----------------------------------------------------------
  void new_chat() override;
  void select(const std::string& id);
  void rename(const std::string& id, const std::string& title);
  void toggle_pin(const std::string& id);
  void delete_conversation(const std::string& id);
  void set_scope(AskScope scope);
  void choose(const AskSource& source);
  void sign_in(const AskSource& source);
  void refresh_available() override;
  boost::asio::awaitable<void> refresh_agents() override;
  void set_server_models(std::optional<std::vector<ostravane_ffi::FfiAiModel>> models);
  void save(const AskConversation& conversation);

  // ---- the seam -------------------------------------------------------------
  void set_attachment(std::optional<AskAttachment> attachment) override;
  void advance_focus() override;
  bool models_loaded() const override { return server_models_.has_value(); }
  void mark_models_loaded() override {
    set_server_models(std::vector<ostravane_ffi::FfiAiModel>{});
  }
  bool any_available() const override { return !available_.empty(); }
  void send(const std::string& question) override;

  // ---- answer turns ------------------------------------------------------------
  // A running turn: its cancel and its answer's id.
  struct Turn {
    std::shared_ptr<ostravane_bindings::FfiCancel> cancel;
    std::string message;
  };
  const std::map<std::string, Turn>& turns() const { return turns_; }
  // Asks `text` (the draft when none) about `attachment` (the composer's
  // when none) in the current chat, and starts its turn.
  void send(std::optional<std::string> text, std::optional<AskAttachment> attachment);
  // Stops the turn of `id` (the current chat when none) and saves it.
  void stop(std::optional<std::string> id = std::nullopt);
  void mark_stopped(const std::string& conversation, const std::string& message);
  // Asks an answer's question again.
  void retry(const std::string& message);
  // One event of a turn, applied to its answer in place.
  void apply(const AskEvent& event, const std::string& conversation, const std::string& message,
             const AskSource& source);
  // Stops every running turn, as Stop does (the application quits).
  void stop_all();
  void set_draft(const std::string& text) override;

  QString draftText() const { return QString::fromStdString(draft_); }
  void setDraftText(const QString& text) { set_draft(text.toStdString()); }
  QString currentText() const {
    return current_id_ ? QString::fromStdString(*current_id_) : QString();
  }

  // Whether the first lookups of agents and keys have come back.
  bool lookups_known() const { return lookups_known_; }

 signals:
  void conversationsChanged();
  // One message changed in place.
  void messageChanged(const QString& conversation, const QString& message);
  void currentIDChanged();
  void runningChanged();
  void unreadChanged();
  void sourceChanged();
  void serverModelsChanged();
  void draftChanged();
  void scopeChanged();
  void attachmentChanged();
  void focusTickChanged();
  void availableChanged();
  void agentPathsChanged();
  void agentSignedInChanged();
  void needsSignInChanged();

 private:
  struct Lookups;

  AskTime now() const;
  std::string make_id() const;
  void sort();
  void set_current(std::optional<std::string> id);
  void set_scope_value(AskScope scope);
  void set_source_value(const AskSource& source);
  void set_unread(std::set<std::string> unread);
  void set_available(std::vector<AskSource> list);
  void set_agent_path(const std::string& id, const std::optional<std::string>& path);
  void set_agent_signed_in(const std::string& id, std::optional<bool> answer);
  void take_loaded(std::vector<AskConversation> loaded);
  void start_lookups();
  boost::asio::awaitable<void> run_turn(std::string conversation, std::string message,
                                        AskSource source, std::vector<AskTurnMessage> history,
                                        std::optional<AskThread> thread, AskScope scope,
                                        std::shared_ptr<ostravane_bindings::FfiCancel> cancel);
  void finish_turn(const std::string& conversation, const std::string& message,
                   const AskSource& source,
                   const std::shared_ptr<ostravane_bindings::FfiCancel>& cancel);
  void set_running(std::set<std::string> running);
  AskMessage* message_in(const std::string& conversation, const std::string& message);
  void take_lookups(const Lookups& found);
  ostravane_platform::Defaults defaults() const;

  AskChatServices services_;
  std::unique_ptr<ConversationStore> store_;
  AppModel* app_ = nullptr;

  std::vector<AskConversation> conversations_;
  std::optional<std::string> current_id_;
  std::set<std::string> running_;
  std::set<std::string> unread_;
  AskSource source_ = AskSource::server("");
  std::optional<std::vector<ostravane_ffi::FfiAiModel>> server_models_;
  std::string draft_;
  AskScope scope_;
  std::optional<AskAttachment> attachment_;
  std::int64_t focus_tick_ = 0;
  std::vector<AskSource> available_;
  std::map<std::string, std::string> agent_paths_;
  std::map<std::string, bool> agent_signed_in_;
  std::set<std::string> needs_sign_in_;
  std::map<std::string, Turn> turns_;
  // Per message id, the lineage its text was appended under, with the
  // chat it is in and the text's length after the last append: a text of
  // another length, or a message of another chat, is not of that lineage.
  struct Lineage {
    std::string conversation;
    AskTextLineage number = 0;
    std::size_t length = 0;
  };
  std::unordered_map<std::string, Lineage> lineages_;
  void forget_lineages(const std::vector<AskMessage>& messages);

  // What the lookups found: which keys are stored, the model choices, and
  // which agents were looked for (at most once each).
  std::map<AIKeys::Provider, bool> keys_;
  std::map<AIKeys::Provider, std::string> models_;
  std::set<std::string> located_;
  bool lookups_known_ = false;
  bool lookups_running_ = false;
  bool lookups_again_ = false;

  ostravane_platform::AppEvents::Registration became_active_;
  // Lets off-main work find out whether the model still exists.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostravane_app
