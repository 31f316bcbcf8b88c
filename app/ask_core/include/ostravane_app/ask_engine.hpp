#pragma once
// One chat turn: AskEngine::run picks the turn's road by its source, makes
// sure the road can start, runs it and hands back what the conversation
// keeps for its next turn (a local agent's thread) or the turn's failure.
//
//   server     the service's own AI through the core's chat operation; it
//              needs a signed-in session
//   own key    Anthropic, OpenAI or OpenRouter with the person's key; it
//              needs the read-only access, then the key
//   local      Claude Code or Codex; it needs the read-only access, then the
//              installed program
//
// The chat state starts it on the main thread; everything after the
// session's read and the access runs off the main thread (a worker per
// turn), and every event reaches the turn's sink on the main thread.
// Nothing is kept between turns but the token cache's entries.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ostravane_app/ask_records.hpp"
#include "ostravane_ffi/callbacks.hpp"

namespace ostravane_bindings {
class FfiCancel;
}
namespace ostravane_platform {
class MainExecutor;
}

namespace ostravane_app {

class AppModel;

namespace AskEngine {

// The server road's listener: reads each streamed item of the core's chat
// call into an answer event and posts it, one job per item, in arrival
// order, to the main executor, where `on` is called. Each job holds the
// listener, so jobs still queued when the turn ends still run. Made with
// std::make_shared (the jobs hold it through shared_from_this).
class Listener final : public ostravane_ffi::FfiChatListener,
                       public std::enable_shared_from_this<Listener> {
 public:
  using On = std::function<void(const AskEvent&)>;

  // `main`: the installed main executor when null.
  explicit Listener(On on, std::shared_ptr<ostravane_platform::MainExecutor> main = {});

  // On a core thread: parses and posts, and returns at once.
  void on_event(std::string_view name, std::string_view data) override;

  // The event of one item, or none: "text", "tool_call", "tool_result",
  // "error" and "done" (compared exactly); any other name, "usage"
  // included, gives none. Data that is not a JSON object reads as {}.
  static std::optional<AskEvent> event(std::string_view name, std::string_view data);

  // The two fixed English texts of an item that carries none.
  static constexpr const char* kNoAnswer = "The model could not answer.";
  static constexpr const char* kDeclined = "The model declined to answer this.";

 private:
  On on_;
  std::shared_ptr<ostravane_platform::MainExecutor> main_;
};

using RunResult = std::expected<std::optional<AskThread>, AskFailure>;

// One turn of the conversation `messages` (oldest first, ending with this
// turn's question), started on the main thread. The thread is present only
// after a local agent's turn. The failure is the road's unchanged, or the
// engine's own text when the road cannot start: nobody signed in (server),
// no stored key (own key), no installed program (local). A stopped turn
// fails with "cancelled". `cancel` is the turn's only stop signal; `sink`
// takes its events.
boost::asio::awaitable<RunResult> run(AskSource source, std::vector<AskTurnMessage> messages,
                                      std::optional<AskThread> thread, AskScope scope,
                                      AppModel& app,
                                      std::shared_ptr<ostravane_bindings::FfiCancel> cancel,
                                      AskSink sink);

// The display name of a fresh local agent session: "Ask Ostravane: " and
// the first 60 user-perceived characters of the first message.
std::string session_name(const std::vector<AskTurnMessage>& messages);

// Whether a local agent of `kind_id` ("claude-code", "codex") resumes the
// remembered `thread`: it is this agent's, ran in `folder`, under the same
// scope (absent reads as ""), has seen every message but the last, and has
// an id.
bool resumes(const std::optional<AskThread>& thread, std::string_view kind_id,
             std::string_view folder, std::string_view scope_id, std::size_t message_count);

}  // namespace AskEngine
}  // namespace ostravane_app
