#pragma once
// The service's MCP endpoint on a ServiceDouble, beside AuthRoutes (whose
// derived tokens are its bearers):
//
//   POST /mcp   one JSON-RPC 2.0 message per request
//
// The bearer must be a derived token that is neither revoked nor expired
// (AuthRoutes::token_valid); otherwise 401 with the error envelope.
//   - "initialize": its result (protocol "2025-06-18", tools capability,
//     serverInfo), with a fresh "mcp-session-id" header ("mcp-session-N").
//     Every later request must carry a session id handed out, or gets 404
//     (check_session(false) turns that off).
//   - "notifications/initialized" (any message without an id): 202, empty.
//   - "tools/list": the tools (by default the twelve read tools with
//     annotations.readOnlyHint true and input schemas, then "list_actions",
//     "get_run" and "fork_changes" without the hint).
//   - "tools/call": {"content":[{"type":"text","text"}],"isError":false},
//     or the tool's scripted answer. By default "list_spaces" names the
//     spaces the token may read (as JSON text {"spaces":[{"id","name"}]});
//     any other listed tool echoes {"tool","arguments"}; an unlisted one is
//     a JSON-RPC error.
// Replies are a JSON body or an event stream (reply_form); faults replace
// them for the methods they name. Every request is logged with its headers
// and its parsed body.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_testing/auth_routes.hpp"
#include "ostravane_testing/service_double.hpp"

namespace ostravane_testing {

class McpRoutes {
 public:
  static constexpr const char* kProtocol = "2025-06-18";

  // How a JSON-RPC reply is written.
  struct Form {
    // text/event-stream instead of one JSON body: an "event: message" line
    // and "data:" lines for other ids, a line that does not parse, then
    // the reply's "data:" line last.
    bool event_stream = false;
    // Each line of the stream ends in CR LF, so a "data:" line split at LF
    // keeps a trailing "\r".
    bool trailing_cr = false;
    // The reply's id comes twice: first with a decoy result
    // {"decoy": true}, then the reply.
    bool same_id_twice = false;
    // A JSON body whose "id" is another number than the request's.
    bool other_id = false;
  };

  // What a tool call answers.
  struct ToolAnswer {
    std::string text;
    nlohmann::json is_error = false;  // any JSON value, written as given
    // When set, a JSON-RPC error object {"code", "message"?} instead.
    std::optional<nlohmann::json> rpc_error;
    // When set, the whole "content" array instead of one text element.
    std::optional<nlohmann::json> content;
  };

  // What replaces the reply of a method.
  struct Fault {
    unsigned status = 0;      // a status with the error envelope (401, 404, 500...)
    bool empty_body = false;  // 200 with no body
    // 200 with a reply of this many bytes (a tool text of "x"s), which
    // reads well when read whole.
    std::size_t body_size = 0;
  };

  // A request as it came, with its body parsed (null when it did not parse).
  struct Call {
    LoggedRequest request;
    nlohmann::json body;
  };

  McpRoutes(ServiceDouble& service, AuthRoutes& auth);

  // The twelve read tools' names, in order.
  static std::vector<std::string> read_tools();
  // The default "tools" array.
  static nlohmann::json default_tools();

  // The "tools" of tools/list from now on (any JSON value).
  void set_tools(nlohmann::json tools);
  void script_tool(const std::string& name, ToolAnswer answer);
  // The spaces list_spaces knows, [{"id","name"}]; by default the sample
  // space ("Design") and one more ("Archive", kSecondSpace).
  void set_spaces(nlohmann::json spaces);
  static constexpr const char* kSecondSpace = "spc_01HZY3J5W6KQ9X8M2N4P7R0S99";
  void check_session(bool on);
  // Off: "initialize" hands out no session id (and none is checked).
  void issue_sessions(bool on);
  void reply_form(Form form);
  // Replaces the replies of `method` ("" for every message) from now on;
  // a Fault{} clears it.
  void fault(const std::string& method, Fault fault);

  std::vector<Call> calls() const;
  // The session ids handed out, in order.
  std::vector<std::string> sessions() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ostravane_testing
