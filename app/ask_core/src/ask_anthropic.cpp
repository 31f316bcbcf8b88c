// The Anthropic Messages road: its event parser and its tool loop
// (ask_provider.hpp).

#include <QUuid>
#include <cassert>

#include "ostravane_app/ask_mcp.hpp"
#include "ostravane_app/ask_prompt.hpp"
#include "ostravane_app/ask_provider.hpp"
#include "ostravane_app/ask_worker.hpp"
#include "ostravane_bindings/objects.hpp"

namespace ostravane_app {
namespace {

using json = nlohmann::json;

constexpr const char* kDeclined = "The model declined to answer this.";
constexpr const char* kAnthropicError = "Anthropic returned an error.";

// None for an absent member, a null, a text or a fraction, so an event whose index cannot be read
// is skipped instead of landing on block 0.
std::optional<std::int64_t> integer_member(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// The pointer leads into `object` itself: it holds only while that JSON value lives and is not
// changed.
const json* object_member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_object() ? &*it : nullptr;
}

// An absent member and one that is no text both give ""; a caller that must tell them from an
// empty text asks is_string_member first.
std::string string_member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_string_member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string();
}

// Appends `piece` to the text member `key` of `block` in place (a long
// answer grows by small pieces); a member that is no text starts empty.
void append_to(json& block, const char* key, const std::string& piece) {
  json& member = block[key];
  // operator[] has just added a null for a missing key, and get_ref throws on anything but a
  // string, so the member is made a string before it grows.
  if (!member.is_string()) member = std::string();
  member.get_ref<std::string&>() += piece;
}

// Folds one delta into its block and returns an event only for visible text. The caller has
// checked that `delta` has a text "type"; the const operator[] has no defined result for a missing
// key.
std::optional<AskEvent> apply_delta(std::int64_t index, const json& delta,
                                    AskEngine::AnthropicState& state) {
  const std::string type = delta["type"].get<std::string>();
  auto block = state.blocks.find(index);
  if (type == "text_delta") {
    const std::string t = string_member(delta, "text");
    // Text whose block was never started still gets a block, so it is in the history if the turn
    // goes on. Thinking and signature deltas without a block are dropped.
    if (block == state.blocks.end()) {
      block = state.blocks.emplace(index, json{{"type", "text"}}).first;
    }
    append_to(block->second, "text", t);
    // An empty piece returns before the flags are touched, so a due paragraph break waits for the
    // first piece that shows something.
    if (t.empty()) return std::nullopt;
    state.saw_text = true;
    // Sets a later round's text apart from what is already shown: after "Let me look." and a tool
    // call, the pieces "Found" and " it" go out as "\n\nFound" and " it".
    if (state.needs_break) {
      state.needs_break = false;
      return AskEvent::text("\n\n" + t);
    }
    return AskEvent::text(t);
  }
  if (type == "input_json_delta") {
    // A fragment is seldom valid JSON by itself, so the pieces are only joined here and parsed
    // once the block stops.
    state.partial_json[index] += string_member(delta, "partial_json");
  } else if (type == "thinking_delta") {
    if (block != state.blocks.end()) {
      append_to(block->second, "thinking", string_member(delta, "thinking"));
    }
  } else if (type == "signature_delta") {
    if (block != state.blocks.end()) {
      if (const auto it = delta.find("signature"); it != delta.end()) {
        block->second["signature"] = *it;
      } else {
        block->second.erase("signature");
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// Updates `state` from one stream event, and returns an event for the sink only for text and
// errors. Names it does not know, and events lacking the members they need, change nothing.
std::optional<AskEvent> AskEngine::parse_anthropic_event(const std::string& name, const json& event,
                                                         AnthropicState& state) {
  if (name == "content_block_start") {
    const auto index = integer_member(event, "index");
    const json* block = object_member(event, "content_block");
    if (index && block != nullptr) state.blocks[*index] = *block;
    return std::nullopt;
  }
  if (name == "content_block_delta") {
    const auto index = integer_member(event, "index");
    const json* delta = object_member(event, "delta");
    if (!index || delta == nullptr || !is_string_member(*delta, "type")) return std::nullopt;
    return apply_delta(*index, *delta, state);
  }
  if (name == "content_block_stop") {
    const auto index = integer_member(event, "index");
    if (!index) return std::nullopt;
    const auto block = state.blocks.find(*index);
    if (block == state.blocks.end() || string_member(block->second, "type") != "tool_use") {
      return std::nullopt;
    }
    // The pieces {"q": and "tax"} become the input {"q":"tax"}. No pieces, or pieces that do not
    // parse, leave an empty object, so a tool without arguments still has an input.
    json input = json::object();
    if (const auto partial = state.partial_json.find(*index);
        partial != state.partial_json.end() && !partial->second.empty()) {
      json parsed = json::parse(partial->second, nullptr, false);
      if (!parsed.is_discarded()) input = std::move(parsed);
    }
    block->second["input"] = std::move(input);
    return std::nullopt;
  }
  if (name == "message_delta") {
    if (const json* delta = object_member(event, "delta");
        delta != nullptr && is_string_member(*delta, "stop_reason")) {
      state.stop_reason = (*delta)["stop_reason"].get<std::string>();
    }
    return std::nullopt;
  }
  if (name == "error") {
    if (const json* error = object_member(event, "error");
        error != nullptr && is_string_member(*error, "message")) {
      return AskEvent::failed((*error)["message"].get<std::string>());
    }
    return AskEvent::failed(kAnthropicError);
  }
  return std::nullopt;
}

// Each round sends the whole history, streams the reply and, if the model asked for tools, runs
// them and adds two messages: the assistant's blocks and the tools' results. The turn ends with
// the first round that needs no tool, or with a refusal, an error or a cancel.
AskResult<void> AskEngine::run_anthropic(const QUrl& base_url, const std::string& key,
                                         const std::string& model, const std::string& system,
                                         const std::vector<AskTurnMessage>& messages, AskMCP& mcp,
                                         ostravane_bindings::FfiCancel& cancel,
                                         const AskSink& sink) {
  // It blocks its thread: a turn's worker, never the main thread.
  assert(!on_main_thread());
  auto tools = mcp.tools();
  if (!tools) return std::unexpected(tools.error());
  json tool_list = json::array();
  for (const AskMCP::Tool& tool : *tools) {
    tool_list.push_back(
        {{"name", tool.name}, {"description", tool.description}, {"input_schema", tool.schema}});
  }
  json history = json::array();
  for (const AskTurnMessage& m : messages) {
    history.push_back({{"role", m.role}, {"content", m.content}});
  }

  // The "haiku" models take neither the fallbacks nor their beta header.
  const bool fallbacks = model.find("haiku") == std::string::npos;
  ostravane_platform::HttpHeaders headers = {{"x-api-key", key},
                                             {"anthropic-version", kAnthropicVersion}};
  if (fallbacks) headers.emplace_back("anthropic-beta", kAnthropicBeta);
  const QUrl url = append_path(base_url, "v1/messages");
  // Holds this thread until the sink has returned, so a tool does not start before its
  // tool_started event has been applied or dropped.
  const auto deliver = [&sink](const AskEvent& event) { deliver_on_main(event, sink); };
  const auto is_cancelled = [&cancel] { return cancel.isCancelled(); };

  bool saw_text = false;
  for (int round = 0;; ++round) {
    json body = {{"model", model},      {"max_tokens", kAnthropicMaxTokens},
                 {"stream", true},      {"system", system},
                 {"messages", history}, {"tools", tool_list}};
    // The last round forbids tools, so the model has to answer with what it has. With a limit of
    // 3, rounds 0 to 2 may run tools and round 3, the fourth request, may not.
    if (round == kMaxToolRounds) body["tool_choice"] = {{"type", "none"}};
    if (fallbacks) body["fallbacks"] = "default";
    auto request = provider_request(url, headers, body);
    if (!request) return std::unexpected(request.error());

    // Blocks and partial inputs belong to one reply, whose indexes would collide with those of the
    // round before; only whether text was shown carries over.
    AnthropicState state;
    state.saw_text = saw_text;
    state.needs_break = saw_text;
    auto streamed = stream_events(
        *request, is_cancelled,
        [&state](const std::string& name, const json& event) {
          return parse_anthropic_event(name, event, state);
        },
        deliver);
    saw_text = state.saw_text;
    if (!streamed) return std::unexpected(streamed.error());

    // Looked at before the tools, so a declined reply runs none. The failure travels as an event
    // and the call itself succeeds; text already shown is not taken back.
    if (state.stop_reason == "refusal") {
      deliver(AskEvent::failed(kDeclined));
      return {};
    }
    json blocks = json::array();
    // These point into state.blocks, which stays unchanged until the round ends; the array sent as
    // history holds copies.
    std::vector<const json*> uses;
    for (const auto& [index, block] : state.blocks) {
      blocks.push_back(block);
      if (string_member(block, "type") == "tool_use") uses.push_back(&block);
    }
    if (state.stop_reason != "tool_use" || uses.empty() || round == kMaxToolRounds) return {};

    // The assistant's tool uses must stand in the history before their results, since the API
    // matches each result to a use in the preceding message.
    history.push_back({{"role", "assistant"}, {"content", std::move(blocks)}});
    json results = json::array();
    for (const json* use : uses) {
      // Asked again before each tool, so a stop during the first of two tools keeps the second
      // from running.
      if (cancel.isCancelled()) return std::unexpected(AskError{kCancelledText});
      // A use without a text id gets a random one, so that its started and finished events and its
      // result still share an id.
      const std::string id =
          is_string_member(*use, "id")
              ? (*use)["id"].get<std::string>()
              : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
      const std::string name = string_member(*use, "name");
      const json* given = object_member(*use, "input");
      const json input = given != nullptr ? *given : json::object();
      deliver(AskEvent::tool_started(id, name, input_summary(input)));
      const AskMCP::ToolResult result = mcp.call(name, input);
      // A failing tool does not end the turn: the person sees a short summary, and the model gets
      // the full text marked as an error and can react to it.
      deliver(AskEvent::tool_finished(id, !result.is_error,
                                      result.is_error ? tool_error_summary(result.text) : ""));
      results.push_back({{"type", "tool_result"},
                         {"tool_use_id", id},
                         {"content", result.text},
                         {"is_error", result.is_error}});
    }
    // All results of a round go back in a single user message, as the API expects when one reply
    // holds several tool uses.
    history.push_back({{"role", "user"}, {"content", std::move(results)}});
  }
}

}  // namespace ostravane_app
