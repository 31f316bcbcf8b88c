#pragma once
// The chat's client of the service's MCP endpoint: JSON-RPC 2.0, one
// message per HTTP POST, answered by one JSON body or an event stream whose
// "data:" lines carry the reply. It opens the session, offers the model
// only the twelve read-only tools, and calls them.
//
// One client serves one turn: made from the turn's AskAccess (its URL is
// the access's, never built from the server's address), dropped when the
// turn ends. Its calls block the caller: the tool loops call it on their
// turn's worker thread, never on the main thread. The token goes only over
// https or plain http to this machine, and is never logged.

#include <QUrl>
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_app/ask_records.hpp"
#include "ostravane_platform/http_client.hpp"

namespace ostravane_app {

class AskMCP {
 public:
  // One tool offered to the model.
  struct Tool {
    std::string name;
    std::string description;  // empty when the service gives none
    nlohmann::json schema;    // "inputSchema", or {"type":"object","properties":{}}
  };
  // What a tool call gives the model.
  struct ToolResult {
    std::string text;
    bool is_error = false;
  };

  // The tools the chat may use, in order; no other is offered or called.
  static constexpr std::array<std::string_view, 12> read_tools = {
      "search",          "list_spaces",    "list_folder",   "describe_file",
      "read_text",       "get_sidecar",    "list_versions", "compare_versions",
      "recent_activity", "recent_changes", "list_members",  "list_comments"};

  static constexpr const char* kProtocolVersion = "2025-06-18";
  // No byte for this long fails a request.
  static constexpr std::chrono::seconds kIdleLimit{90};
  // A reply longer than this is not read.
  static constexpr std::size_t kMaxReply = std::size_t{16} << 20;
  // A tool's text handed to the model, in user-perceived characters.
  static constexpr std::size_t kMaxToolText = 40000;

  // `http`: the engine's client (AskServices) when null.
  explicit AskMCP(const AskAccess& access, ostravane_platform::HttpClient* http = nullptr);
  AskMCP(const AskMCP&) = delete;
  AskMCP& operator=(const AskMCP&) = delete;

  // "initialize", the notification "notifications/initialized", then
  // "tools/list": the listed tools that pass the filter, in the service's
  // order (possibly none). Any failure of the three ends the listing.
  AskResult<std::vector<Tool>> tools();

  // Calls one tool; never fails: a failure is the text, with is_error. A
  // name outside read_tools sends nothing. The text is cut at 40,000
  // characters, followed by "\n… (cut)".
  ToolResult call(std::string_view name, const nlohmann::json& arguments);

  // One request with the next id; the reply's "result" (an empty object
  // when it is none).
  AskResult<nlohmann::json> send(std::string_view method, nlohmann::json params);
  // One notification; only a failure to build or send it counts (its
  // answer is not read).
  AskResult<void> notify(std::string_view method);
  // The HTTP request that carries `message`, with the session id known now.
  AskResult<ostravane_platform::HttpRequest> make_request(const nlohmann::json& message) const;

  // The tool of one "tools" entry when its name is allowed and its
  // annotations say readOnlyHint true; none otherwise.
  static std::optional<Tool> read_only_tool(const nlohmann::json& entry,
                                            const std::vector<std::string_view>& allowed);
  static std::vector<std::string_view> allowed_tools();

  const QUrl& url() const { return url_; }
  // The last request id used (0 before the first), and the session id.
  std::int64_t next_id() const;
  std::optional<std::string> session_id() const;

 private:
  // One exchange: the response of `message`, its session header kept.
  AskResult<ostravane_platform::HttpResponse> post(const nlohmann::json& message,
                                                   bool keep_session);

  const QUrl url_;
  const std::string token_;
  ostravane_platform::HttpClient& http_;
  mutable std::mutex lock_;  // held only while next_id_ or session_id_ is read or written
  std::int64_t next_id_ = 0;
  std::optional<std::string> session_id_;
};

}  // namespace ostravane_app
