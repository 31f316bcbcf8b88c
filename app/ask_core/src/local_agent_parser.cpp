// Local agents' JSON lines as answer events, and the JSON text of a tool's
// input.

#include <QUuid>

#include "ask_text.hpp"
#include "ostravane_app/ask_prompt.hpp"
#include "ostravane_app/local_agent.hpp"

namespace ostravane_app::LocalAgent {
namespace {

using nlohmann::json;

// Turns one line of an agent's output into zero or more AskEvents. parse() hands the line to
// claude_code() or codex() by the parser's kind and then notes whether text came out. The session
// id, saw_text and streamed_this_message carry over from line to line, so one run needs one
// parser, fed in the order of the output. The lookup helpers answer a missing member or a wrong
// type with null, a fallback or a shared empty object, so the readers can chain them without
// checks.
const json& empty_object() {
  static const json* value = new json(json::object());
  return *value;
}

// A member of `object` when it is a JSON string.
const std::string* text_of(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  // Points into `object`, so it is valid only as long as that value is.
  return &it->get_ref<const std::string&>();
}

// A string that is present but empty is returned as it is; the fallback stands for a missing
// member or another type.
std::string text_or(const json& object, const char* key, std::string fallback) {
  const std::string* text = text_of(object, key);
  return text ? *text : std::move(fallback);
}

bool text_is(const json& object, const char* key, std::string_view expected) {
  const std::string* text = text_of(object, key);
  return text != nullptr && *text == expected;
}

// A member that is an object, else the empty object.
const json& object_of(const json& object, const char* key) {
  if (!object.is_object()) return empty_object();
  const auto it = object.find(key);
  // Both branches are references, so nothing is copied. The result must not outlive `object`.
  return it != object.end() && it->is_object() ? *it : empty_object();
}

// A member that is an array of objects only; anything else counts as empty.
const json* objects_of(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return nullptr;
  // A single element of another type voids the whole array, so callers can use each element as an
  // object.
  for (const auto& element : *it)
    if (!element.is_object()) return nullptr;
  return &*it;
}

// Only the JSON value true counts, not 1 or "true".
bool is_true(const json& object, const char* key) {
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Gives a copy. A member that is null is present here, unlike a missing one; codex() has to tell
// the two apart for "error".
std::optional<json> member(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return *it;
}

// Stands in when a tool's start carries no id.
std::string fresh_identity() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// Taken off so that both agents' tools appear under the same bare names. It must match the server
// key in mcp_config().
constexpr std::string_view kClaudeToolPrefix = "mcp__ostravane__";

}  // namespace

// Text, numbers, null and a missing value all give an empty string.
std::string json_text(const std::optional<json>& value) {
  if (!value || !(value->is_object() || value->is_array())) return {};
  std::string written;
  try {
    written = value->dump();  // compact; std::map keeps keys sorted; "/" stays bare
  } catch (const json::exception&) {
    return {};  // not UTF-8
  }
  // Limits the text to 4000 characters; an absent result leaves it whole. A cut text is no longer
  // complete JSON.
  auto cut = ask_text::first_characters(written, 4000);
  return cut ? std::move(*cut) : written;
}

std::vector<AskEvent> LineParser::parse(std::string_view line) {
  // Parses without exceptions: a blank or broken line is discarded and yields no events.
  json value = json::parse(line.begin(), line.end(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return {};
  std::vector<AskEvent> events = kind == Kind::claude_code ? claude_code(value) : codex(value);
  // Set after the line was read, so codex() still sees the state before it and puts no blank line
  // ahead of the first text.
  for (const auto& event : events) {
    if (std::holds_alternative<AskEvent::Text>(event.value)) {
      saw_text = true;
      break;
    }
  }
  return events;
}

std::vector<AskEvent> LineParser::claude_code(const json& line) {
  std::vector<AskEvent> events;
  const std::string* type = text_of(line, "type");
  if (type == nullptr) return events;
  if (*type == "system") {
    if (text_is(line, "subtype", "init")) {
      // The id reported by the agent; run_agent() prefers it to the one it passed in.
      if (const std::string* id = text_of(line, "session_id")) session = *id;
    }
  } else if (*type == "stream_event") {
    const json& event = object_of(line, "event");
    // The "assistant" line repeats a message that may have been streamed already. After the deltas
    // "Hel" and "lo" its text "Hello" is dropped; without deltas it is the only source and is
    // used. Hence the reset at each message's start.
    if (text_is(event, "type", "message_start")) streamed_this_message = false;
    if (text_is(event, "type", "content_block_delta")) {
      const json& delta = object_of(event, "delta");
      const std::string* text = text_of(delta, "text");
      if (text_is(delta, "type", "text_delta") && text != nullptr) {
        streamed_this_message = true;
        events.push_back(AskEvent::text(*text));
      }
    }
  } else if (*type == "assistant") {
    const json& message = object_of(line, "message");
    // Such text comes from the program rather than the model, so it is not shown as an answer.
    // Tool calls in the line are still reported.
    const bool synthetic = line.contains("error") || text_is(message, "model", "<synthetic>");
    if (const json* content = objects_of(message, "content")) {
      for (const auto& element : *content) {
        if (text_is(element, "type", "tool_use")) {
          std::string name = text_or(element, "name", "tool");
          if (name.starts_with(kClaudeToolPrefix)) name.erase(0, kClaudeToolPrefix.size());
          events.push_back(AskEvent::tool_started(text_or(element, "id", fresh_identity()),
                                                  std::move(name),
                                                  json_text(member(element, "input"))));
        } else if (text_is(element, "type", "text")) {
          const std::string* text = text_of(element, "text");
          if (!streamed_this_message && !synthetic && text != nullptr)
            events.push_back(AskEvent::text(*text));
        }
      }
    }
  } else if (*type == "user") {
    if (const json* content = objects_of(object_of(line, "message"), "content")) {
      for (const auto& element : *content) {
        if (!text_is(element, "type", "tool_result")) continue;
        const bool failed = is_true(element, "is_error");
        // "tool_use_id" repeats the id of the "tool_use" element and so ties the end to its start.
        // A summary is made only for a failure.
        events.push_back(AskEvent::tool_finished(
            text_or(element, "tool_use_id", ""), !failed,
            failed ? AskEngine::tool_error_summary(AskStep::result_text(member(element, "content")))
                   : std::string()));
      }
    }
  } else if (*type == "result") {
    // A successful result adds nothing, as its text has already come out with the messages.
    if (!is_true(line, "is_error")) return events;
    // The failure's text is sought in three places: "result", then the joined "errors", then a
    // fixed sentence.
    if (const std::string* result = text_of(line, "result")) {
      events.push_back(AskEvent::failed(*result));
      return events;
    }
    const auto errors = line.find("errors");
    if (errors != line.end() && errors->is_array() && !errors->empty()) {
      std::string joined;
      bool texts = true;
      // ["a", "b"] becomes two lines. One element that is not text gives up the whole list, and
      // the fixed sentence is used.
      for (std::size_t i = 0; i < errors->size() && texts; ++i) {
        const json& error = (*errors)[i];
        texts = error.is_string();
        if (!texts) break;
        if (i > 0) joined += '\n';
        joined += error.get_ref<const std::string&>();
      }
      if (texts) {
        events.push_back(AskEvent::failed(std::move(joined)));
        return events;
      }
    }
    events.push_back(AskEvent::failed("Claude Code stopped."));
  }
  return events;
}

// Codex reports its work as items that start and complete. Answer text is taken from completed
// messages, never in pieces, and line types not named below give no events.
std::vector<AskEvent> LineParser::codex(const json& line) {
  std::vector<AskEvent> events;
  const std::string type = text_or(line, "type", "");
  const json& item = object_of(line, "item");
  const std::string item_kind = text_or(item, "type", "");
  if (type == "thread.started" && text_of(line, "thread_id") != nullptr) {
    session = *text_of(line, "thread_id");
  } else if (type == "item.started" && item_kind == "command_execution") {
    // The command is wrapped as {"command":"ls"}, so a shell step has the same form of input as
    // any other tool.
    events.push_back(
        AskEvent::tool_started(text_or(item, "id", fresh_identity()), "shell",
                               json_text(json{{"command", text_or(item, "command", "")}})));
  } else if (type == "item.completed" && item_kind == "command_execution") {
    // A missing exit code, or one that is not an integer, counts as 0 and so as success.
    const auto code_member = item.find("exit_code");
    const long long code = code_member != item.end() && code_member->is_number_integer()
                               ? code_member->get<long long>()
                               : 0;
    const std::string output(ask_text::trim(text_or(item, "aggregated_output", "")));
    std::string summary;
    // The command's own output explains a failure best; without any, the text is, for example,
    // "Exited with status 2."
    if (code != 0) {
      summary = AskEngine::tool_error_summary(
          output.empty() ? "Exited with status " + std::to_string(code) + "." : output);
    }
    events.push_back(AskEvent::tool_finished(text_or(item, "id", ""), code == 0, summary));
  } else if (type == "item.started" && item_kind == "mcp_tool_call") {
    events.push_back(AskEvent::tool_started(text_or(item, "id", fresh_identity()),
                                            text_or(item, "tool", "tool"),
                                            json_text(member(item, "arguments"))));
  } else if (type == "item.completed" && item_kind == "mcp_tool_call") {
    std::optional<json> error = member(item, "error");
    // "error": null means no error. Left in place, it would make the optional non-empty and the
    // call a failure.
    if (error && error->is_null()) error.reset();
    const auto result_member = item.find("result");
    const json* result =
        result_member != item.end() && result_member->is_object() ? &*result_member : nullptr;
    // The flag is accepted in both spellings.
    const bool flagged = result && (is_true(*result, "is_error") || is_true(*result, "isError"));
    const bool failed = error || flagged || text_is(item, "status", "failed");
    std::string summary;
    if (failed) {
      // The error's own text comes first; the result's content is used only when that gave
      // nothing.
      std::string text = error ? AskStep::result_text(error) : std::string();
      if (text.empty() && result) text = AskStep::result_text(member(*result, "content"));
      summary = AskEngine::tool_error_summary(text);
    }
    events.push_back(AskEvent::tool_finished(text_or(item, "id", ""), !failed, summary));
  } else if (type == "item.completed" && item_kind == "agent_message" &&
             text_of(item, "text") != nullptr) {
    // Each message comes whole, so from the second text on a blank line sets it apart from the one
    // before.
    events.push_back(AskEvent::text((saw_text ? "\n\n" : "") + *text_of(item, "text")));
  } else if (type == "error" || type == "turn.failed") {
    // The message may stand in the line itself or inside its "error" object; both are tried, in
    // that order.
    const std::string* message = text_of(line, "message");
    if (message == nullptr) message = text_of(object_of(line, "error"), "message");
    events.push_back(AskEvent::failed(message ? *message : "Codex stopped."));
  }
  return events;
}

}  // namespace ostravane_app::LocalAgent
