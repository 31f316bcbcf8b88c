/*
 * Runs one chat turn on the road its source asks for. A server turn goes through the session's
 * core, whose events a Listener posts to the main executor. Every other turn is packed into a
 * shared Worker, which first gets its access lease and then runs a provider loop or a local agent
 * on a thread of its own. All roads take the same cancel and sink. Only a local agent's turn
 * returns an AskThread, which a later turn can hand back so that the agent's session is resumed.
 */
#include "ostravane_app/ask_engine.hpp"

#include <QString>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>
#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "ask_text.hpp"
#include "ostravane_app/ai_keys.hpp"
#include "ostravane_app/app_model.hpp"
#include "ostravane_app/ask_mcp.hpp"
#include "ostravane_app/ask_prompt.hpp"
#include "ostravane_app/ask_provider.hpp"
#include "ostravane_app/ask_services.hpp"
#include "ostravane_app/ask_tokens.hpp"
#include "ostravane_app/ask_worker.hpp"
#include "ostravane_app/local_agent.hpp"
#include "ostravane_bindings/objects.hpp"
#include "ostravane_kit/session.hpp"
#include "ostravane_platform/main_executor.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app::AskEngine {
namespace {

using json = nlohmann::json;
using Kind = AskSource::Kind;

constexpr const char* kServerSignIn = "Sign in to use Ostravane AI.";
constexpr const char* kNoAnthropicKey = "Add your Anthropic key in Settings › AI.";
constexpr const char* kNoOpenAIKey = "Add your OpenAI key in Settings › AI.";
constexpr const char* kNoOpenRouterKey = "Add your OpenRouter key in Settings › AI.";
constexpr const char* kNoClaudeCode = "Claude Code isn't installed on this Mac.";
constexpr const char* kNoCodex = "Codex isn't installed on this Mac.";
// Unlike the messages above, which serve as keys for localized, this goes into the session's name
// as it stands.
constexpr const char* kSessionNamePrefix = "Ask Ostravane: ";
constexpr std::size_t kSessionNameCharacters = 60;

AskFailure localized_error(const char* key) { return AskError{ostravane_platform::localized(key)}; }

std::optional<std::string> string_at(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// true and false, or the numbers 1 and 0; anything else gives true.
bool ok_at(const json& object) {
  const auto it = object.find("ok");
  if (it == object.end()) return true;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) {
    // The comparison is by value, so 0.0 counts as 0; a number such as 2 falls through to true.
    if (*it == 0) return false;
    if (*it == 1) return true;
  }
  return true;
}

std::string upper_uuid() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// Every awaited call here is made from named values moved in: g++ 12
// destroys a temporary of a co_await expression twice.

// Waits until every job posted to `main` before this call has run.
boost::asio::awaitable<void> after_posted(std::shared_ptr<ostravane_platform::MainExecutor> main) {
  // The job posted here queues behind the earlier ones, so its run shows that they are done. The
  // lambda shares `main`, which keeps the executor alive meanwhile.
  std::function<void(std::function<void()>)> start = [main](std::function<void()> done) {
    main->post([done = std::move(done)] { done(); });
  };
  auto posted = until_called(std::move(start));
  co_await std::move(posted);
}

// The arguments are taken by value because the coroutine outlives its caller's frame. `app` is a
// reference, read only before the first co_await.
boost::asio::awaitable<RunResult> server_road(AskSource source,
                                              std::vector<AskTurnMessage> messages, AppModel& app,
                                              std::shared_ptr<ostravane_bindings::FfiCancel> cancel,
                                              AskSink sink) {
  // Held to the end: a sign-out meanwhile must not free the core under the
  // call.
  const std::shared_ptr<ostravane_kit::OstravaneSession> session = app.session();
  if (!session) co_return std::unexpected(localized_error(kServerSignIn));
  std::vector<ostravane_ffi::FfiChatMessage> converted;
  converted.reserve(messages.size());
  for (const AskTurnMessage& m : messages) converted.push_back({m.role, m.content});
  auto main = ostravane_platform::MainExecutor::main();
  // Has to be owned by a shared_ptr: on_event calls shared_from_this.
  auto listener = std::make_shared<Listener>(std::move(sink), main);
  std::optional<std::string> model = source.model();
  std::shared_ptr<ostravane_ffi::FfiChatListener> handed = listener;
  auto chat = session->core().ai_chat(std::move(model), std::move(converted), std::nullopt,
                                      std::move(handed), std::move(cancel));
  auto result = co_await std::move(chat);
  // Nothing is lost by letting go here: each posted event holds its own reference to the listener.
  listener.reset();
  // The events the core handed over before it returned are applied before
  // the turn ends.
  auto applied = after_posted(std::move(main));
  co_await std::move(applied);
  // Looked at only after the posted events have run, so text that arrived before a failure is
  // shown before the turn ends with the error.
  if (!result)
    co_return std::unexpected(
        AskFailure(std::in_place_type<ostravane_bindings::CallError>, result.error()));
  co_return std::optional<AskThread>{};
}

// What sets one provider's road apart: where its key is kept, its base address, the message key
// for a missing key, and which of the two loops runs.
struct OwnKey {
  AIKeys::Provider provider;
  std::string url;
  const char* missing;
  bool anthropic;
};

OwnKey own_key(Kind kind, const AskServices& services) {
  switch (kind) {
    case Kind::openai:
      return {AIKeys::Provider::openai, services.openai_url, kNoOpenAIKey, false};
    case Kind::openrouter:
      return {AIKeys::Provider::openrouter, services.openrouter_url, kNoOpenRouterKey, false};
    // Also the answer for kinds that have no key of their own. They do not get here: `run` takes
    // the server's turns and operator() the local agents'.
    default:
      return {AIKeys::Provider::anthropic, services.anthropic_url, kNoAnthropicKey, true};
  }
}

// Everything of a turn that runs on its worker: owns what it uses.
struct Worker {
  std::shared_ptr<const AskServices> services;
  AskSource source = AskSource::server("");
  std::vector<AskTurnMessage> messages;
  std::optional<AskThread> thread;
  AskScope scope;
  // Filled by access_road before the thread starts, and kept with the worker so that it lasts as
  // long as the turn's work.
  AskAccessLease lease;
  std::shared_ptr<ostravane_bindings::FfiCancel> cancel;
  AskSink sink;

  RunResult operator()() {
    // Rounds down to whole microseconds: 1.2345678 s becomes 1.234567 s. The clock comes from the
    // services, so the prompt's time follows whatever clock they supply.
    const auto now = std::chrono::floor<std::chrono::microseconds>(services->wall_now());
    const std::string zone = QTimeZone::systemTimeZoneId().toStdString();
    const std::string system = system_prompt(scope, AskTime(now.time_since_epoch()), zone);
    return source.is_local_agent() ? local(system) : provider(system);
  }

  RunResult provider(const std::string& system) {
    const OwnKey road = own_key(source.kind(), *services);
    // Looked up before any request is made; without a key the turn ends here with the provider's
    // own message.
    const auto key = AIKeys::key(road.provider, services->secret_store());
    if (!key) return std::unexpected(localized_error(road.missing));
    AskMCP mcp(lease.access);
    const QUrl base(QString::fromStdString(road.url));
    const auto ran = road.anthropic ? run_anthropic(base, *key, source.model(), system, messages,
                                                    mcp, *cancel, sink)
                                    : run_openai_compatible(base, *key, source.model(), system,
                                                            messages, mcp, *cancel, sink);
    if (!ran) return std::unexpected(ran.error());
    return std::optional<AskThread>{};
  }

  RunResult local(const std::string& system) {
    const bool claude = source.kind() == Kind::claude_code;
    const auto kind = claude ? LocalAgent::Kind::claude_code : LocalAgent::Kind::codex;
    // `resumes` compares this with the thread's source, so a session of one agent is never
    // continued by the other.
    const std::string kind_id = claude ? "claude-code" : "codex";
    const auto path = LocalAgent::locate(kind);
    if (!path) return std::unexpected(localized_error(claude ? kNoClaudeCode : kNoCodex));
    const std::filesystem::path folder = LocalAgent::work_folder();
    const std::string name = session_name(messages);
    // No space becomes "", just as `resumes` reads a thread without a scope, so two turns outside
    // any space match.
    const std::string scope_id = lease.access.scope.space_id.value_or("");
    const bool resume = resumes(thread, kind_id, folder.string(), scope_id, messages.size());
    std::string session;
    std::string prompt;
    if (resume) {
      session = thread->id;
      // The resumed session already holds the earlier messages, so only the newest is sent.
      // `resumes` has made sure that there is a thread and at least one message.
      prompt = messages.back().content;
    } else {
      // Claude Code is given an id chosen here. A fresh Codex run starts with an empty one, since
      // its thread id is read from its output.
      if (claude)
        session = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
      // A fresh session knows nothing of the conversation, so the prompt is made from all of its
      // messages.
      prompt = agent_prompt(messages);
    }
    // Both functions need the same signature, or this choice and the shared call below would not
    // compile.
    const auto call = claude ? run_claude_code : run_codex;
    auto ran = call(*path, folder, resume, session, name, prompt, system, lease.access, messages,
                    scope_id, *cancel, sink);
    if (!ran) return std::unexpected(ran.error());
    return std::optional<AskThread>(std::move(*ran));
  }
};

}  // namespace

// `main` may be null; on_event then looks up the main executor for each event.
Listener::Listener(On on, std::shared_ptr<ostravane_platform::MainExecutor> main)
    : on_(std::move(on)), main_(std::move(main)) {}

// Data that is not a JSON object is read as an empty one, so the defaults below apply: a broken
// "error" still gives a failure with kNoAnswer, while a broken "text" gives nothing.
std::optional<AskEvent> Listener::event(std::string_view name, std::string_view data) {
  json object = json::parse(data, nullptr, false);
  if (!object.is_object()) object = json::object();
  if (name == "text") {
    auto text = string_at(object, "text");
    if (!text) return std::nullopt;
    return AskEvent::text(std::move(*text));
  }
  if (name == "tool_call") {
    return AskEvent::tool_started(string_at(object, "id").value_or(upper_uuid()),
                                  string_at(object, "name").value_or("tool"),
                                  string_at(object, "summary").value_or(""));
  }
  if (name == "tool_result") {
    return AskEvent::tool_finished(string_at(object, "id").value_or(""), ok_at(object),
                                   string_at(object, "summary").value_or(""));
  }
  if (name == "error") return AskEvent::failed(string_at(object, "message").value_or(kNoAnswer));
  if (name == "done") {
    // An absent stop reason differs from "refusal" too, so an ordinary end gives no event; only a
    // refusal becomes a failure.
    if (string_at(object, "stop_reason") != "refusal") return std::nullopt;
    return AskEvent::failed(string_at(object, "explanation").value_or(kDeclined));
  }
  return std::nullopt;
}

// Posts the event and returns without waiting for the sink, which is why server_road waits for the
// posted jobs before it ends. The views are read only during this call; the posted event owns its
// texts.
void Listener::on_event(std::string_view name, std::string_view data) {
  auto read = event(name, data);
  if (!read) return;
  const auto main = main_ ? main_ : ostravane_platform::MainExecutor::main();
  main->post([self = shared_from_this(), event = std::move(*read)] { self->on_(event); });
}

// The limit of 60 is for the message alone, the prefix comes on top: "Rent due?" gives "Ask
// Ostravane: Rent due?". If first_characters returns none, the whole message is used.
std::string session_name(const std::vector<AskTurnMessage>& messages) {
  std::string name = kSessionNamePrefix;
  if (messages.empty()) return name;
  const std::string& first = messages.front().content;
  name += ask_text::first_characters(first, kSessionNameCharacters).value_or(first);
  return name;
}

// The session must match in agent, folder and scope, and lack exactly the newest message: a thread
// that counted 2 messages resumes for a list of 3, but not for 5, where it would have missed some.
// The cast comes before the subtraction, so the count cannot wrap around.
bool resumes(const std::optional<AskThread>& thread, std::string_view kind_id,
             std::string_view folder, std::string_view scope_id, std::size_t message_count) {
  return thread && thread->source == kind_id && thread->folder == folder &&
         thread->scope.value_or("") == scope_id && message_count > 0 &&
         thread->messages == static_cast<std::int64_t>(message_count) - 1 && !thread->id.empty();
}

namespace {

// Every road but the server's: the access, then the rest on the turn's
// worker.
boost::asio::awaitable<RunResult> access_road(std::shared_ptr<Worker> worker, AppModel& app) {
  auto access = AskTokens::shared().access(worker->scope, app);
  auto lease = co_await std::move(access);
  if (!lease) co_return std::unexpected(lease.error());
  // Must be stored before off_main starts the thread, which reads it without a lock.
  worker->lease = std::move(*lease);
  // The lambda shares the worker, so the thread can finish its work even when nobody awaits the
  // turn any more.
  auto ran = off_main([worker] { return (*worker)(); });
  RunResult out = co_await std::move(ran);
  co_return out;
}

}  // namespace

// Not a coroutine itself: the worker is filled during the call, and the road begins when the
// returned awaitable is awaited. `app` must live until then and through the wait for access.
boost::asio::awaitable<RunResult> run(AskSource source, std::vector<AskTurnMessage> messages,
                                      std::optional<AskThread> thread, AskScope scope,
                                      AppModel& app,
                                      std::shared_ptr<ostravane_bindings::FfiCancel> cancel,
                                      AskSink sink) {
  if (source.kind() == Kind::server) {
    return server_road(std::move(source), std::move(messages), app, std::move(cancel),
                       std::move(sink));
  }
  auto worker = std::make_shared<Worker>();
  // Taken once per turn, so the clock, addresses and secret store the worker reads all come from
  // the same set of services.
  worker->services = AskServices::current();
  worker->source = std::move(source);
  worker->messages = std::move(messages);
  worker->thread = std::move(thread);
  worker->scope = std::move(scope);
  worker->cancel = std::move(cancel);
  worker->sink = std::move(sink);
  return access_road(std::move(worker), app);
}

}  // namespace ostravane_app::AskEngine
