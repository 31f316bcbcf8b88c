#pragma once
// The Ask chat's values: what a turn may read, the attached item, a tool
// step, a message, where a turn is answered, an answer's events, the chat's
// own error and what a turn fails with, the messages handed to a model, the
// read-only access, a file link in an answer and a local agent's thread.
// Plain values: copying one copies everything, nothing is shared.
//
// Texts are UTF-8. Where a rule counts characters it counts user-perceived
// characters (grapheme clusters), never bytes or code points.
//
// The JSON form of AskScope, AskAttachment, AskStep and AskMessage is the
// one the conversation files keep: each record one object, keys as the
// field names in camel case ("spaceId", "isFolder", "errorDetail"), an
// optional field written only when present and read as absent when missing
// or null. Time points go through an AskDates setting, the same both ways.

#include <QUrl>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ostravane_bindings/errors.hpp"

namespace ostravane_app {

// A time point of the chat, with sub-second precision (microseconds since
// 1970-01-01 00:00 UTC).
using AskTime = std::chrono::sys_time<std::chrono::microseconds>;

// What a turn may read: every space the person sees (no `space_id`), or
// that one space, whose display name `space_name` holds.
struct AskScope {
  std::optional<std::string> space_id;
  std::optional<std::string> space_name;
  bool operator==(const AskScope&) const = default;
};

// The file or folder a question is about.
struct AskAttachment {
  std::string space_id;
  std::string node_id;
  std::string name;
  std::string space_name;
  std::string path;  // within the space, parts separated by "/"
  bool is_folder = false;

  // Where it lies: the space's name, then the folders of `path` above the
  // item, joined by " › " ("Design › Brand › Logos" for
  // "/Brand/Logos/mark.svg"; the name alone for "mark.svg").
  std::string location() const;

  bool operator==(const AskAttachment&) const = default;
};

// One tool call of an answer. It runs while `ok` is absent. Lists identify
// steps by `id`; equality takes every field.
struct AskStep {
  std::string id;
  std::string name;
  std::string summary;  // the call's arguments as JSON object text, or the service's description
  std::optional<bool> ok;
  std::optional<std::string> detail;  // the failure text of a step that ended with `ok` false
  std::optional<AskTime> started;
  std::optional<AskTime> ended;
  std::optional<bool> stopped;  // still running when its answer was stopped

  bool running() const { return !ok.has_value(); }
  bool operator==(const AskStep&) const = default;
};

// One message of a conversation: a question (role "user") or an answer
// (role "assistant"). Identified by `id`; equality takes every field.
struct AskMessage {
  std::string id;
  std::string role;
  std::string text;
  std::vector<AskStep> steps;
  std::optional<std::string> error;
  AskTime date;
  std::optional<std::string> error_detail;
  std::optional<std::string> remedy;  // "signin:claude-code", "signin:codex" or "keys"
  std::optional<AskTime> finished;
  std::optional<bool> stopped;
  std::optional<AskAttachment> attachment;

  bool operator==(const AskMessage&) const = default;
};

// One earlier message as handed to a model.
struct AskTurnMessage {
  std::string role;  // "user" or "assistant"
  std::string content;
};

// Where a turn is answered: the service's own AI or a provider model, each
// with a model, or a local agent program. Its identity is its id text.
class AskSource {
 public:
  enum class Kind { server, anthropic, openai, openrouter, claude_code, codex };

  static AskSource server(std::string model) { return {Kind::server, std::move(model)}; }
  static AskSource anthropic(std::string model) { return {Kind::anthropic, std::move(model)}; }
  static AskSource openai(std::string model) { return {Kind::openai, std::move(model)}; }
  static AskSource openrouter(std::string model) { return {Kind::openrouter, std::move(model)}; }
  static AskSource claude_code() { return {Kind::claude_code, {}}; }
  static AskSource codex() { return {Kind::codex, {}}; }

  Kind kind() const { return kind_; }
  // The model of the four that carry one; empty for the local agents.
  const std::string& model() const { return model_; }
  // Whether it is one of the two local agents.
  bool is_local_agent() const { return kind_ == Kind::claude_code || kind_ == Kind::codex; }

  // "server:" (and so on) followed by the model unchanged, "claude-code",
  // "codex".
  std::string id() const;
  // The source an id text names, or none: the text is split at its first
  // ":" with empty pieces dropped; a model-carrying name needs a non-empty
  // rest, the agents take any rest ("server:a:b" is server with "a:b",
  // ":codex" and "codex:x" are codex, "server:" is none).
  static std::optional<AskSource> from_id(std::string_view id);
  // The title of a model identifier: its "-" pieces, words with their first
  // character upper-cased, then the number pieces joined by "." as one last
  // word ("claude-sonnet-4-5" is "Claude Sonnet 4.5").
  static std::string model_title(std::string_view model);

  bool operator==(const AskSource&) const = default;

 private:
  AskSource(Kind kind, std::string model) : kind_(kind), model_(std::move(model)) {}
  Kind kind_;
  std::string model_;
};

// One event of an answer's stream.
struct AskEvent {
  struct Text {
    std::string text;  // appended to the answer
  };
  struct ToolStarted {
    std::string id;
    std::string name;
    std::string summary;
  };
  // An empty `id` stands for the newest step still running.
  struct ToolFinished {
    std::string id;
    bool ok = false;
    std::string summary;
  };
  struct Failed {
    std::string text;
  };

  static AskEvent text(std::string text) { return {Text{std::move(text)}}; }
  static AskEvent tool_started(std::string id, std::string name, std::string summary) {
    return {ToolStarted{std::move(id), std::move(name), std::move(summary)}};
  }
  static AskEvent tool_finished(std::string id, bool ok, std::string summary) {
    return {ToolFinished{std::move(id), ok, std::move(summary)}};
  }
  static AskEvent failed(std::string text) { return {Failed{std::move(text)}}; }

  std::variant<Text, ToolStarted, ToolFinished, Failed> value;
};

// The chat's own error: the sentence shown to the person.
struct AskError {
  std::string message;
  // The error's description: `message` unchanged.
  const std::string& error_description() const { return message; }
  bool operator==(const AskError&) const = default;
};

// A failure of the platform (a process, a file, a request), by its
// description.
struct AskPlatformError {
  std::string description;
  bool operator==(const AskPlatformError&) const = default;
};

// What a turn, or any operation of the engine, fails with: the chat's own
// error, the core's error unchanged, or a platform error. Nothing is thrown
// across the engine's interface.
using AskFailure = std::variant<AskError, ostravane_bindings::CallError, AskPlatformError>;

template <class T>
using AskResult = std::expected<T, AskFailure>;

// The text the chat shows for a failure: a core error's message ("You're
// signed out." when nobody is signed in), an AskError's message, a platform
// error's description. A stopped turn's text is "cancelled".
std::string shown_text(const AskFailure& failure);

// What a turn reads files with: the service's MCP endpoint and a read-only
// token for it, issued for `scope`.
struct AskAccess {
  QUrl mcp_url;
  std::string token;
  AskScope scope;
};

// A link to the person's file found in an answer. Identified by `node_id`;
// equality and hashing take all four fields.
struct AskFileRef {
  std::string space_id;
  std::string node_id;
  std::string label;  // the link's text in the answer
  std::string url;    // the link itself

  const std::string& identity() const { return node_id; }
  bool operator==(const AskFileRef&) const = default;
};

// The local agent thread a conversation remembers between turns.
struct AskThread {
  std::string source;         // the agent's kind: "claude-code" or "codex"
  std::string id;             // the agent's own session id (may be empty after a fresh Codex run)
  std::string folder;         // the working folder the session ran in
  std::int64_t messages = 0;  // turn messages the session has seen, its own answer included
  // The space id of the session's access: "" for all spaces; absent is
  // kept apart from "".
  std::optional<std::string> scope;
  bool operator==(const AskThread&) const = default;
};

// A turn's event sink. Every road hands its events to it, unchanged, on the
// main thread only; it returns once the event has been applied or dropped.
// The chat state makes one per turn: it drops events once the turn's cancel
// is set or the chat model is gone.
using AskSink = std::function<void(const AskEvent&)>;

// How a JSON codec writes and reads time points; the same setting must
// serve both ways. A read gives none for a value it cannot take (the wrong
// type, a number that is not finite or lies outside AskTime's range).
struct AskDates {
  nlohmann::json (*write)(AskTime time);
  std::optional<AskTime> (*read)(const nlohmann::json& value);

  // Milliseconds since 1970-01-01 00:00 UTC as a JSON number (with a
  // fraction when the time has one), the conversation files' setting.
  static const AskDates& milliseconds_since_1970();
};

// Why a record did not decode: where (a path such as "steps[2].ok") and
// what was wrong.
struct AskJsonError {
  std::string message;
  bool operator==(const AskJsonError&) const = default;
};

nlohmann::json ask_to_json(const AskScope& scope);
nlohmann::json ask_to_json(const AskAttachment& attachment);
nlohmann::json ask_to_json(const AskStep& step, const AskDates& dates);
nlohmann::json ask_to_json(const AskMessage& message, const AskDates& dates);

// Decoding gives the whole record or an error, never a part of one.
std::expected<AskScope, AskJsonError> ask_scope_from_json(const nlohmann::json& value);
std::expected<AskAttachment, AskJsonError> ask_attachment_from_json(const nlohmann::json& value);
std::expected<AskStep, AskJsonError> ask_step_from_json(const nlohmann::json& value,
                                                        const AskDates& dates);
std::expected<AskMessage, AskJsonError> ask_message_from_json(const nlohmann::json& value,
                                                              const AskDates& dates);

}  // namespace ostravane_app

template <>
struct std::hash<ostravane_app::AskScope> {
  std::size_t operator()(const ostravane_app::AskScope& v) const noexcept;
};
template <>
struct std::hash<ostravane_app::AskAttachment> {
  std::size_t operator()(const ostravane_app::AskAttachment& v) const noexcept;
};
template <>
struct std::hash<ostravane_app::AskSource> {
  std::size_t operator()(const ostravane_app::AskSource& v) const noexcept;
};
template <>
struct std::hash<ostravane_app::AskFileRef> {
  std::size_t operator()(const ostravane_app::AskFileRef& v) const noexcept;
};
