// The providers' streaming chat interfaces (provider_routes.hpp).

#include "ostravane_testing/provider_routes.hpp"

#include <algorithm>
#include <mutex>

namespace ostravane_testing {

using json = nlohmann::json;

// Shared by the handlers of all three paths. scripts and next are keyed by request path, so each
// provider moves through its own replies, while calls mixes all paths in the order they were
// recorded.
struct ProviderRoutes::State {
  std::mutex mutex;
  std::map<std::string, std::vector<Reply>> scripts;
  std::map<std::string, std::size_t> next;
  std::vector<Call> calls;

  // Records the request, then picks the reply for its path. Parsing happens before the lock, and a
  // body that is not JSON is recorded as null.
  Reply reply(const LoggedRequest& req) {
    json body = json::parse(req.body, nullptr, false);
    std::lock_guard lock(mutex);
    calls.push_back(Call{.request = req, .body = body.is_discarded() ? json() : body});
    auto it = scripts.find(req.path);
    // A path without a script answers 200 with an event stream that holds no events.
    if (it == scripts.end() || it->second.empty()) return ProviderRoutes::stream({});
    std::size_t& at = next[req.path];
    // The last reply repeats once the list is used up: with two replies the requests get 0, 1, 1
    // and so on. Copying it under the lock keeps it intact if script() replaces the list
    // meanwhile.
    const Reply r = it->second[std::min(at, it->second.size() - 1)];
    // May run past the end of the list, since the std::min above bounds it at each use.
    ++at;
    return r;
  }
};

// Each handler holds its own reference to the state, so it stays usable after this object is gone.
ProviderRoutes::ProviderRoutes(ServiceDouble& service) : state_(std::make_shared<State>()) {
  for (const char* path : {kMessages, kCompletions, kRouterCompletions}) {
    service.on("POST", path,
               [state = state_](const LoggedRequest& req) { return state->reply(req); });
  }
}

// Sets the list and its position under one lock, so no request can meet the new list with the old
// position. Scripting a path again starts at its first reply.
void ProviderRoutes::script(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  state_->scripts[path] = std::move(replies);
  state_->next[path] = 0;
}

std::vector<ProviderRoutes::Call> ProviderRoutes::calls(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  // An empty path selects the calls of all paths.
  if (path.empty()) return state_->calls;
  std::vector<Call> out;
  for (const Call& c : state_->calls) {
    if (c.request.path == path) out.push_back(c);
  }
  return out;
}

// Turns each event into one body part of a chunked reply, so that event borders are part borders
// as well. gates maps an event's zero-based index to the gate of its part: {2, "go"} marks the
// third event. Indices past the last event are ignored.
Reply ProviderRoutes::stream(std::vector<std::string> events,
                             std::map<std::size_t, std::string> gates) {
  Reply r;
  r.status = 200;
  r.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  r.chunked = true;
  for (std::size_t i = 0; i < events.size(); ++i) {
    // events was taken by value, so its strings can be moved out.
    BodyPart part{.data = std::move(events[i])};
    if (auto g = gates.find(i); g != gates.end()) part.gate = g->second;
    r.parts.push_back(std::move(part));
  }
  return r;
}

// ---- Anthropic --------------------------------------------------------------

std::string ProviderRoutes::Anthropic::event(const std::string& name, const json& data) {
  // The data has to stay on one line: dump() without an indent writes none of its own line breaks
  // and escapes those inside strings. The blank line ends the event.
  return "event: " + name + "\ndata: " + data.dump() + "\n\n";
}

// Opens a message with empty content; the blocks follow as events of their own, tied together by
// their index.
std::string ProviderRoutes::Anthropic::message_start() {
  return event("message_start", {{"type", "message_start"},
                                 {"message",
                                  {{"id", "msg_01"},
                                   {"type", "message"},
                                   {"role", "assistant"},
                                   {"content", json::array()}}}});
}

// Starts with an empty text, which text_delta events with the same index then fill.
std::string ProviderRoutes::Anthropic::text_start(int index) {
  return event("content_block_start", {{"type", "content_block_start"},
                                       {"index", index},
                                       {"content_block", {{"type", "text"}, {"text", ""}}}});
}

// Without an id the key is left out altogether, not sent as null, so a client's handling of a
// missing id can be tried. input starts as {} and the real arguments follow through
// input_json_delta.
std::string ProviderRoutes::Anthropic::tool_use_start(int index, std::optional<std::string> id,
                                                      std::string name) {
  json block = {{"type", "tool_use"}, {"name", std::move(name)}, {"input", json::object()}};
  if (id) block["id"] = std::move(*id);
  return event("content_block_start",
               {{"type", "content_block_start"}, {"index", index}, {"content_block", block}});
}

// Unlike text_start, this can carry a first piece of thinking and a signature in the opening event
// itself.
std::string ProviderRoutes::Anthropic::thinking_start(int index, std::string thinking,
                                                      std::string signature) {
  return event("content_block_start", {{"type", "content_block_start"},
                                       {"index", index},
                                       {"content_block",
                                        {{"type", "thinking"},
                                         {"thinking", std::move(thinking)},
                                         {"signature", std::move(signature)}}}});
}

namespace {
// The wrapper common to all four delta kinds; the index names the open block that the delta
// extends.
std::string delta_event(int index, json delta) {
  return ProviderRoutes::Anthropic::event(
      "content_block_delta",
      {{"type", "content_block_delta"}, {"index", index}, {"delta", std::move(delta)}});
}
}  // namespace

std::string ProviderRoutes::Anthropic::text_delta(int index, std::string text) {
  return delta_event(index, {{"type", "text_delta"}, {"text", std::move(text)}});
}

// partial_json travels as a plain string and is not parsed here, so a caller may cut the arguments
// at any point, even in the middle of a key.
std::string ProviderRoutes::Anthropic::input_json_delta(int index, std::string partial_json) {
  return delta_event(index,
                     {{"type", "input_json_delta"}, {"partial_json", std::move(partial_json)}});
}

std::string ProviderRoutes::Anthropic::thinking_delta(int index, std::string thinking) {
  return delta_event(index, {{"type", "thinking_delta"}, {"thinking", std::move(thinking)}});
}

std::string ProviderRoutes::Anthropic::signature_delta(int index, std::string signature) {
  return delta_event(index, {{"type", "signature_delta"}, {"signature", std::move(signature)}});
}

std::string ProviderRoutes::Anthropic::block_stop(int index) {
  return event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}});
}

// Carries the stop reason, which is why the full answers below send it after the last block_stop
// and before message_stop.
std::string ProviderRoutes::Anthropic::message_delta(std::string stop_reason) {
  return event("message_delta",
               {{"type", "message_delta"}, {"delta", {{"stop_reason", std::move(stop_reason)}}}});
}

std::string ProviderRoutes::Anthropic::message_stop() {
  return event("message_stop", {{"type", "message_stop"}});
}

std::string ProviderRoutes::Anthropic::error(std::string type, std::string message) {
  return event("error", {{"type", "error"},
                         {"error", {{"type", std::move(type)}, {"message", std::move(message)}}}});
}

// A whole reply with a single text block at index 0, in the order a client expects: start, block,
// stop reason, stop.
std::vector<std::string> ProviderRoutes::Anthropic::text_answer(const std::string& text) {
  return {message_start(),           text_start(0), text_delta(0, text), block_stop(0),
          message_delta("end_turn"), message_stop()};
}

// A whole reply that ends in a tool call. The entire input is sent in one delta; to split it,
// build the events one by one.
std::vector<std::string> ProviderRoutes::Anthropic::tool_answer(const std::string& id,
                                                                const std::string& name,
                                                                const json& input,
                                                                const std::string& text) {
  std::vector<std::string> out{message_start()};
  int index = 0;
  // The tool block's index depends on the text: with text, the text is block 0 and the tool block
  // 1; without it no text block is sent and the tool is block 0.
  if (!text.empty()) {
    out.push_back(text_start(0));
    out.push_back(text_delta(0, text));
    out.push_back(block_stop(0));
    index = 1;
  }
  out.push_back(tool_use_start(index, id, name));
  out.push_back(input_json_delta(index, input.dump()));
  out.push_back(block_stop(index));
  out.push_back(message_delta("tool_use"));
  out.push_back(message_stop());
  return out;
}

// ---- OpenAI-compatible ------------------------------------------------------

std::string ProviderRoutes::OpenAI::chunk(const json& delta, const json& finish) {
  // One choice at index 0. finish_reason is present in every chunk, as null or as the reason, just
  // as the caller gives it.
  const json body = {
      {"id", "chatcmpl-1"},
      {"object", "chat.completion.chunk"},
      {"choices", json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
  return "data: " + body.dump() + "\n\n";
}

std::string ProviderRoutes::OpenAI::content(const std::string& text, const json& finish) {
  return chunk({{"content", text}}, finish);
}

// Builds one piece of a tool call. Each argument left empty drops its key, so a call can be spread
// over chunks: a first one with index, id and name, then others with the same index and only a
// part of the arguments.
std::string ProviderRoutes::OpenAI::tool_call(std::optional<int> index,
                                              std::optional<std::string> id,
                                              std::optional<std::string> name,
                                              std::optional<std::string> arguments,
                                              const json& finish) {
  json piece = {{"type", "function"}};
  if (index) piece["index"] = *index;
  if (id) piece["id"] = *id;
  json function = json::object();
  if (name) function["name"] = *name;
  if (arguments) function["arguments"] = *arguments;
  // Always set, so a piece without a name and arguments still carries "function": {}.
  piece["function"] = function;
  return chunk({{"tool_calls", json::array({piece})}}, finish);
}

// An empty delta, so the chunk adds nothing but the reason.
std::string ProviderRoutes::OpenAI::finish(const std::string& reason) {
  return chunk(json::object(), reason);
}

// An error sent as an event inside a stream that has already begun. Without a message it is
// {"error": {}}, which leaves a client no text to show.
std::string ProviderRoutes::OpenAI::error(std::optional<std::string> message) {
  json error = json::object();
  if (message) error["message"] = *message;
  return "data: " + json({{"error", error}}).dump() + "\n\n";
}

// The end marker is plain text and not JSON, so a client must compare it before parsing.
std::string ProviderRoutes::OpenAI::done() { return "data: [DONE]\n\n"; }

std::vector<std::string> ProviderRoutes::OpenAI::text_answer(const std::string& text) {
  return {content(text), finish("stop"), done()};
}

// The arguments are text and are passed on unchecked, so broken JSON can be streamed too. The
// whole call goes out as a single piece at index 0.
std::vector<std::string> ProviderRoutes::OpenAI::tool_answer(const std::string& id,
                                                             const std::string& name,
                                                             const std::string& arguments) {
  return {tool_call(0, id, name, arguments), finish("tool_calls"), done()};
}

// ---- Error replies ----------------------------------------------------------

Reply ProviderRoutes::json_error(unsigned status, const std::string& message) {
  return Reply::json(status,
                     {{"type", "error"}, {"error", {{"type", "api_error"}, {"message", message}}}});
}

// A body that is not JSON, spread over several lines, with the status repeated in the title.
Reply ProviderRoutes::html_error(unsigned status) {
  return Reply::text(status,
                     "<html>\n<head><title>" + std::to_string(status) +
                         "</title></head>\n<body><h1>Server Error</h1></body>\n</html>\n",
                     "text/html");
}

Reply ProviderRoutes::spread_json_error(unsigned status, const std::string& message) {
  const json body = {{"error", {{"type", "api_error"}, {"message", message}}}};
  // The indent of 2 puts the body on several lines, the first of which is just "{", so the message
  // shows only to a reader that takes the whole body.
  return Reply::text(status, body.dump(2) + "\n", "application/json");
}

Reply ProviderRoutes::long_error(unsigned status, std::size_t characters) {
  // The frame is the body with an empty message, 24 characters long. For 1000 characters the
  // message gets 976 times 'e', and as 'e' needs no escaping the body is exactly that long.
  // Anything below 24 yields the bare frame.
  const std::string frame = json({{"error", {{"message", ""}}}}).dump();
  const std::size_t fill = characters > frame.size() ? characters - frame.size() : 0;
  return Reply::text(status, json({{"error", {{"message", std::string(fill, 'e')}}}}).dump(),
                     "application/json");
}

}  // namespace ostravane_testing
