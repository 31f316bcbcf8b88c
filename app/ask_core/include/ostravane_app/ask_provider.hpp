#pragma once
// The own-key roads of a turn: a provider model called with the person's
// own key, through the Anthropic Messages interface or an OpenAI-compatible
// chat-completions interface (OpenAI, OpenRouter). Both stream their answer
// through stream_events, which turns a refused or failed request into the
// answer's error text, reads the streamed body as server-sent-event lines
// and hands each JSON data line to the road's parser. Each loop offers the
// model the service's read-only MCP tools, runs the calls it asks for, and
// asks again, for at most 12 rounds of tool calls.
//
// Everything here but the classifiers and the parsers runs on the turn's
// worker thread (ask_worker.hpp), never on the main thread; every event
// goes to the turn's sink on the main thread and is waited for. The key
// goes only over https, or plain http to this machine, and is never
// logged.

#include <QUrl>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_app/ask_records.hpp"
#include "ostravane_platform/http_client.hpp"

namespace ostravane_bindings {
class FfiCancel;
}

namespace ostravane_app {
class AskMCP;
}

namespace ostravane_app::AskEngine {

// The stream's parser: the current event name and one data line's object;
// the event it gives, if any.
using AskParse =
    std::function<std::optional<AskEvent>(const std::string& name, const nlohmann::json& event)>;
// Where the parser's events go; returns once the event was applied or
// dropped.
using AskEmit = std::function<void(const AskEvent&)>;

// No byte for this long fails a provider request.
inline constexpr std::chrono::seconds kProviderIdleLimit{60};
// A failed request's body is read up to this many characters.
inline constexpr std::size_t kErrorTextCharacters = 4001;
// A streamed line longer than this many bytes is skipped to its end.
inline constexpr std::size_t kMaxProviderLine = std::size_t{8} << 20;
// Rounds of tool calls in one turn; the request after the last asks for an
// answer without tools.
inline constexpr int kMaxToolRounds = 12;
// An input summary, in characters.
inline constexpr std::size_t kSummaryCharacters = 4000;

inline constexpr const char* kRefusedKeyText =
    "The API key was refused. Check it in Settings › AI.";
inline constexpr const char* kCancelledText = "cancelled";

// A provider's POST of `body` (written unsorted) to `url`, with
// "content-type" first, then `headers`, and the 60 s idle limit. Fails with
// the writer's error when the body is not valid UTF-8.
AskResult<ostravane_platform::HttpRequest> provider_request(const QUrl& url,
                                                            ostravane_platform::HttpHeaders headers,
                                                            const nlohmann::json& body);
// `base` with `component` appended as a path component.
QUrl append_path(const QUrl& base, std::string_view component);

// Sends `request` and reads its streamed answer. A status outside 200–299
// fails with its error text (failed_request_text); the client's errors pass
// through. Each "data:" line that holds a JSON object goes to `parse` with
// the current event name ("message" until an "event:" line), and its event
// to `emit_event`, before the next line is read. "[DONE]" ends the stream; a
// cancel seen at a line ends it with "cancelled". `http`: the engine's
// client when null.
AskResult<void> stream_events(const ostravane_platform::HttpRequest& request,
                              const std::function<bool()>& is_cancelled, const AskParse& parse,
                              const AskEmit& emit_event,
                              ostravane_platform::HttpClient* http = nullptr);

// The message of a failed request from its status and the error text read
// (the body's lines joined): the "message" of its "error" object, else
// "HTTP <status>"; any 401 is the refused-key text.
std::string failed_request_text(long status, std::string_view error_text);

// Whether a failure's text reads as a refused provider key, for the remedy
// offered with it.
bool looks_like_refused_key(std::string_view text);
// Whether a local agent's failure reads as a missing or expired sign-in to
// that agent (a text naming Ostravane never does: that is our own
// sign-in).
bool looks_like_sign_in_problem(std::string_view text);

// The input of a tool call as shown in its step: written with sorted keys
// and "/" unescaped, cut to 4000 characters; empty when it cannot be
// written.
std::string input_summary(const nlohmann::json& input);

// ---- Anthropic --------------------------------------------------------------

inline constexpr const char* kAnthropicVersion = "2026-10-21";
inline constexpr const char* kAnthropicBeta = "server-side-fallback-2026-07-01";
inline constexpr int kAnthropicMaxTokens = 64000;

// What the parser keeps over one request: the content blocks by index as
// the deltas fill them, the tool inputs' JSON pieces by index, the stop
// reason; `saw_text` lives for the whole turn, `needs_break` starts as it
// before each request.
struct AnthropicState {
  std::map<std::int64_t, nlohmann::json> blocks;
  bool saw_text = false;
  bool needs_break = false;
  std::map<std::int64_t, std::string> partial_json;
  std::string stop_reason;
};

// Reads one streamed event of the Messages interface.
std::optional<AskEvent> parse_anthropic_event(const std::string& name, const nlohmann::json& event,
                                              AnthropicState& state);

// One turn against the Messages interface at `base_url`.
AskResult<void> run_anthropic(const QUrl& base_url, const std::string& key,
                              const std::string& model, const std::string& system,
                              const std::vector<AskTurnMessage>& messages, AskMCP& mcp,
                              ostravane_bindings::FfiCancel& cancel, const AskSink& sink);

// ---- OpenAI-compatible ------------------------------------------------------

// One tool call as its deltas assemble it; `arguments` is raw JSON text.
struct OpenAIToolCall {
  std::string id;
  std::string name;
  std::string arguments;
  bool operator==(const OpenAIToolCall&) const = default;
};

// Reads one streamed chunk of a chat completion.
std::optional<AskEvent> parse_openai_chunk(const nlohmann::json& chunk, std::string& text,
                                           std::map<std::int64_t, OpenAIToolCall>& calls,
                                           std::string& finish_reason, bool& saw_text,
                                           bool& needs_break);

// One turn against the chat-completions interface at `base_url`.
AskResult<void> run_openai_compatible(const QUrl& base_url, const std::string& key,
                                      const std::string& model, const std::string& system,
                                      const std::vector<AskTurnMessage>& messages, AskMCP& mcp,
                                      ostravane_bindings::FfiCancel& cancel, const AskSink& sink);

// ---- Local agents ------------------------------------------------------------

// One Claude Code turn: resumes `session` (`resume`) or starts it fresh
// (`name`, `prompt`). A resume that showed nothing, reported no session and
// failed is dropped for one fresh run with a new lower-case id and the
// whole conversation's prompt. The thread the conversation keeps.
AskResult<AskThread> run_claude_code(const std::string& path, const std::filesystem::path& folder,
                                     bool resume, const std::string& session,
                                     const std::string& name, const std::string& prompt,
                                     const std::string& system, const AskAccess& access,
                                     const std::vector<AskTurnMessage>& messages,
                                     const std::string& scope_id,
                                     ostravane_bindings::FfiCancel& cancel, const AskSink& sink);
// The same for Codex: no id is chosen; the thread id is the one Codex
// reports, else the resumed one after an accepted resume, else "".
AskResult<AskThread> run_codex(const std::string& path, const std::filesystem::path& folder,
                               bool resume, const std::string& session, const std::string& name,
                               const std::string& prompt, const std::string& system,
                               const AskAccess& access, const std::vector<AskTurnMessage>& messages,
                               const std::string& scope_id, ostravane_bindings::FfiCancel& cancel,
                               const AskSink& sink);

}  // namespace ostravane_app::AskEngine
