#pragma once
// The providers' streaming chat interfaces on a ServiceDouble of their own,
// for the own-key roads of the chat:
//
//   POST /v1/messages               the Anthropic Messages interface
//   POST /v1/chat/completions       OpenAI-compatible chat completions
//   POST /api/v1/chat/completions   the same, under OpenRouter's path
//
// Each request gets the next reply of its route's script, and the last one
// repeats (an unscripted route answers an empty event stream). Every request
// is logged with its headers and its parsed body. The helpers write the
// event streams the two interfaces send and the error replies a client
// meets; a stream's events go out one part each, so that a gate before an
// event holds the stream between two lines.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_testing/service_double.hpp"

namespace ostravane_testing {

class ProviderRoutes {
 public:
  static constexpr const char* kMessages = "/v1/messages";
  static constexpr const char* kCompletions = "/v1/chat/completions";
  static constexpr const char* kRouterCompletions = "/api/v1/chat/completions";

  // A request as it came, with its body parsed (null when it did not parse).
  struct Call {
    LoggedRequest request;
    nlohmann::json body;
  };

  explicit ProviderRoutes(ServiceDouble& service);

  // The replies of the route at `path` from now on.
  void script(const std::string& path, std::vector<Reply> replies);
  // The requests of the route at `path` (every route's when empty), in
  // order.
  std::vector<Call> calls(const std::string& path = {}) const;

  // 200 text/event-stream with each event in a part of its own; the part of
  // event i waits for the gate `gates[i]` first.
  static Reply stream(std::vector<std::string> events,
                      std::map<std::size_t, std::string> gates = {});

  // Events of the Messages interface: "event: NAME\ndata: JSON\n\n".
  struct Anthropic {
    static std::string event(const std::string& name, const nlohmann::json& data);
    static std::string message_start();
    static std::string text_start(int index);
    // A tool_use block {id, name, input {}}; no "id" member when `id` is none.
    static std::string tool_use_start(int index, std::optional<std::string> id, std::string name);
    static std::string thinking_start(int index, std::string thinking, std::string signature);
    static std::string text_delta(int index, std::string text);
    static std::string input_json_delta(int index, std::string partial_json);
    static std::string thinking_delta(int index, std::string thinking);
    static std::string signature_delta(int index, std::string signature);
    static std::string block_stop(int index);
    static std::string message_delta(std::string stop_reason);
    static std::string message_stop();
    static std::string error(std::string type, std::string message);

    // A whole answer of one text block that ends the turn.
    static std::vector<std::string> text_answer(const std::string& text);
    // A whole answer that asks for one tool (after `text` when not empty).
    static std::vector<std::string> tool_answer(const std::string& id, const std::string& name,
                                                const nlohmann::json& input,
                                                const std::string& text = {});
  };

  // Chunks of a chat completion: "data: JSON\n\n".
  struct OpenAI {
    // {"choices":[{"index":0,"delta":DELTA,"finish_reason":FINISH}]}
    static std::string chunk(const nlohmann::json& delta, const nlohmann::json& finish = nullptr);
    static std::string content(const std::string& text, const nlohmann::json& finish = nullptr);
    // One tool-call delta {"index","id","type":"function","function":{"name","arguments"}};
    // a member that is none is left out.
    static std::string tool_call(std::optional<int> index, std::optional<std::string> id,
                                 std::optional<std::string> name,
                                 std::optional<std::string> arguments,
                                 const nlohmann::json& finish = nullptr);
    static std::string finish(const std::string& reason);
    // {"error":{"message"}}; {"error":{}} without a message.
    static std::string error(std::optional<std::string> message);
    static std::string done();

    // A whole answer of text that ends with "stop".
    static std::vector<std::string> text_answer(const std::string& text);
    // A whole answer that asks for one tool.
    static std::vector<std::string> tool_answer(const std::string& id, const std::string& name,
                                                const std::string& arguments);
  };

  // Error replies: the providers' JSON error {"error":{"type","message"}};
  // an HTML page; the same JSON spread over several lines; a JSON error
  // whose message makes the body `characters` long.
  static Reply json_error(unsigned status, const std::string& message);
  static Reply html_error(unsigned status);
  static Reply spread_json_error(unsigned status, const std::string& message);
  static Reply long_error(unsigned status, std::size_t characters);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ostravane_testing
