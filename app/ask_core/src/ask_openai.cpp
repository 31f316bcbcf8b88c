// The OpenAI-compatible road (OpenAI, OpenRouter): its chunk parser and its
// tool loop (ask_provider.hpp).

#include <cassert>

#include "ostravane_app/ask_mcp.hpp"
#include "ostravane_app/ask_prompt.hpp"
#include "ostravane_app/ask_provider.hpp"
#include "ostravane_app/ask_worker.hpp"
#include "ostravane_bindings/objects.hpp"

namespace ostravane_app {
namespace {

using json = nlohmann::json;

constexpr const char* kProviderError = "The provider returned an error.";

const json& empty_object() {
  static const json empty = json::object();
  return empty;
}

// The member `key` when it is an object, else an empty object.
const json& object_or_empty(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_object() ? *it : empty_object();
}

const std::string* text_member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::optional<AskEvent> AskEngine::parse_openai_chunk(const json& chunk, std::string& text,
                                                      std::map<std::int64_t, OpenAIToolCall>& calls,
                                                      std::string& finish_reason, bool& saw_text,
                                                      bool& needs_break) {
  if (const auto error = chunk.find("error"); error != chunk.end() && error->is_object()) {
    const std::string* message = text_member(*error, "message");
    return AskEvent::failed(message != nullptr ? *message : kProviderError);
  }
  const json* delta = &empty_object();
  if (const auto choices = chunk.find("choices"); choices != chunk.end() && choices->is_array() &&
                                                  !choices->empty() &&
                                                  choices->front().is_object()) {
    const json& choice = choices->front();
    if (const std::string* reason = text_member(choice, "finish_reason")) finish_reason = *reason;
    delta = &object_or_empty(choice, "delta");
  }
  if (const auto list = delta->find("tool_calls"); list != delta->end() && list->is_array()) {
    for (const json& piece : *list) {
      if (!piece.is_object()) continue;
      const auto index_it = piece.find("index");
      const std::int64_t index = index_it != piece.end() && index_it->is_number_integer()
                                     ? index_it->get<std::int64_t>()
                                     : 0;
      const json& function = object_or_empty(piece, "function");
      OpenAIToolCall& call = calls[index];
      if (const std::string* id = text_member(piece, "id"); id != nullptr && !id->empty()) {
        call.id = *id;
      }
      if (const std::string* name = text_member(function, "name")) call.name += *name;
      if (const std::string* arguments = text_member(function, "arguments")) {
        call.arguments += *arguments;
      }
    }
  }
  const std::string* content = text_member(*delta, "content");
  if (content == nullptr || content->empty()) return std::nullopt;
  text += *content;
  saw_text = true;
  if (needs_break) {
    needs_break = false;
    return AskEvent::text("\n\n" + *content);
  }
  return AskEvent::text(*content);
}

AskResult<void> AskEngine::run_openai_compatible(const QUrl& base_url, const std::string& key,
                                                 const std::string& model,
                                                 const std::string& system,
                                                 const std::vector<AskTurnMessage>& messages,
                                                 AskMCP& mcp, ostravane_bindings::FfiCancel& cancel,
                                                 const AskSink& sink) {
  // It blocks its thread: a turn's worker, never the main thread.
  assert(!on_main_thread());
  auto tools = mcp.tools();
  if (!tools) return std::unexpected(tools.error());
  json functions = json::array();
  for (const AskMCP::Tool& tool : *tools) {
    functions.push_back(
        {{"type", "function"},
         {"function",
          {{"name", tool.name}, {"description", tool.description}, {"parameters", tool.schema}}}});
  }
  json history = json::array({{{"role", "system"}, {"content", system}}});
  for (const AskTurnMessage& m : messages) {
    history.push_back({{"role", m.role}, {"content", m.content}});
  }

  const QUrl url = append_path(base_url, "chat/completions");
  const ostravane_platform::HttpHeaders headers = {{"authorization", "Bearer " + key}};
  const auto deliver = [&sink](const AskEvent& event) { deliver_on_main(event, sink); };
  const auto is_cancelled = [&cancel] { return cancel.isCancelled(); };

  bool saw_text = false;
  for (int round = 0;; ++round) {
    json body = {{"model", model}, {"stream", true}, {"messages", history}, {"tools", functions}};
    if (round == kMaxToolRounds) body["tool_choice"] = "none";
    auto request = provider_request(url, headers, body);
    if (!request) return std::unexpected(request.error());

    std::string text;
    std::map<std::int64_t, OpenAIToolCall> calls;
    std::string finish_reason;
    bool needs_break = saw_text;
    auto streamed = stream_events(
        *request, is_cancelled,
        [&](const std::string&, const json& chunk) {
          return parse_openai_chunk(chunk, text, calls, finish_reason, saw_text, needs_break);
        },
        deliver);
    if (!streamed) return std::unexpected(streamed.error());

    std::vector<OpenAIToolCall> kept;
    for (auto& [index, call] : calls) {
      if (!call.name.empty()) kept.push_back(std::move(call));
    }
    const bool runs_calls =
        finish_reason == "tool_calls" || finish_reason == "stop" || finish_reason.empty();
    if (kept.empty() || round == kMaxToolRounds || !runs_calls) return {};

    json wire_calls = json::array();
    for (std::size_t i = 0; i < kept.size(); ++i) {
      OpenAIToolCall& call = kept[i];
      if (call.id.empty()) call.id = "call_" + std::to_string(round) + "_" + std::to_string(i);
      wire_calls.push_back({{"id", call.id},
                            {"type", "function"},
                            {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
    }
    history.push_back({{"role", "assistant"},
                       {"content", text.empty() ? json(nullptr) : json(text)},
                       {"tool_calls", std::move(wire_calls)}});
    for (const OpenAIToolCall& call : kept) {
      if (cancel.isCancelled()) return std::unexpected(AskError{kCancelledText});
      json input = json::parse(call.arguments, nullptr, false);
      if (!input.is_object()) input = json::object();
      deliver(AskEvent::tool_started(call.id, call.name, input_summary(input)));
      const AskMCP::ToolResult result = mcp.call(call.name, input);
      deliver(AskEvent::tool_finished(call.id, !result.is_error,
                                      result.is_error ? tool_error_summary(result.text) : ""));
      history.push_back({{"role", "tool"},
                         {"tool_call_id", call.id},
                         {"content", result.is_error ? "Error: " + result.text : result.text}});
    }
  }
}

}  // namespace ostravane_app
