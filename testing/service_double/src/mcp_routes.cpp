// The MCP endpoint (mcp_routes.hpp).

#include "ostravane_testing/mcp_routes.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "route_helpers.hpp"

namespace ostravane_testing {

using json = nlohmann::json;

namespace {

// Builds a tool's input schema in which each given name becomes a string property, so
// schema({"space_id"}) has properties {"space_id": {"type": "string"}}.
json schema(std::initializer_list<const char*> required) {
  // Starts as an object rather than null, so that a tool without arguments still lists
  // "properties" as {}.
  json properties = json::object();
  for (const char* r : required) properties[r] = {{"type", "string"}};
  return {{"type", "object"}, {"properties", properties}, {"required", json::array()}};
}

}  // namespace

// Everything the /mcp handler and the setters share. The handler holds its own shared_ptr to it,
// and each access takes the mutex; the const helpers below take no lock themselves and rely on the
// caller holding it.
struct McpRoutes::State {
  std::mutex mutex;
  json tools = McpRoutes::default_tools();
  std::map<std::string, ToolAnswer> answers;
  json spaces = json::array({{{"id", sample::kSpace}, {"name", "Design"}},
                             {{"id", McpRoutes::kSecondSpace}, {"name", "Archive"}}});
  // Has an effect only while issue_sessions is on as well.
  bool check_session = true;
  bool issue_sessions = true;
  Form form;
  // Keyed by JSON-RPC method; the key "" stands for every method that has no entry of its own.
  std::map<std::string, Fault> faults;
  std::vector<Call> calls;
  // Kept in the order of issue for sessions(), while known_sessions holds the same names for
  // lookup.
  std::vector<std::string> sessions;
  std::set<std::string> known_sessions;

  // Under the lock: the reply object written in the chosen form.
  Reply write(const json& id, json reply) const {
    reply["jsonrpc"] = "2.0";
    if (!form.event_stream) {
      // other_id shifts a numeric id by 100, so a request with id 7 is answered with id 107.
      // String ids go back as they came, and the event stream form ignores the flag.
      reply["id"] = form.other_id && id.is_number() ? json(id.get<long long>() + 100) : id;
      return Reply::json(200, reply);
    }
    reply["id"] = id;
    const std::string end = form.trailing_cr ? "\r\n" : "\n";
    // The stream opens with an answer to some other request: for id 7 it carries id 1007, and for
    // an id that is not a number, 1000.
    const long long other = id.is_number() ? id.get<long long>() + 1000 : 1000;
    std::string body = "event: message" + end;
    body +=
        "data: " + json({{"jsonrpc", "2.0"}, {"id", other}, {"result", {{"other", true}}}}).dump() +
        end;
    // No blank line stands between this and the data line before it, so by the event stream rules
    // both belong to one event, whose joined data is not valid JSON. A reader has to skip it and
    // go on to the real reply.
    body += "data: {not json" + end;
    body += end;
    // The decoy carries the right id and comes first, always as a result even where the real reply
    // is an error. A reader that stops at the first matching id gets {"decoy": true}.
    if (form.same_id_twice) {
      json decoy = reply;
      decoy.erase("error");
      decoy["result"] = {{"decoy", true}};
      body += "data: " + decoy.dump() + end + end;
    }
    body += "data: " + reply.dump() + end + end;
    return Reply::text(200, body, "text/event-stream");
  }

  // Under the lock: the fault for `method`, if any.
  std::optional<Reply> fault_for(const std::string& method, const json& id) const {
    auto it = faults.find(method);
    // An entry for the exact method wins over the "" entry, even when both are set.
    if (it == faults.end()) it = faults.find("");
    if (it == faults.end()) return std::nullopt;
    const Fault& f = it->second;
    // When several fields are set, status goes first, then empty_body, then body_size.
    if (f.status != 0) return Reply::error(f.status, "mcp_fault", "scripted failure");
    if (f.empty_body) return Reply::text(200, "", "application/json");
    if (f.body_size != 0) {
      // A reply that would read well, were it read whole.
      json reply = {
          {"jsonrpc", "2.0"},
          {"id", id},
          {"result",
           {{"content", json::array({{{"type", "text"}, {"text", ""}}})}, {"isError", false}}}};
      // The frame is the reply's length with an empty text. Each 'x' adds one byte, as it needs no
      // escaping, so the body comes out at exactly body_size: with id 1 the frame is 89 bytes, and
      // a body_size of 1000 gets 911 of them. A body_size below the frame yields the bare frame.
      const std::size_t frame = reply.dump().size();
      reply["result"]["content"][0]["text"] =
          std::string(f.body_size > frame ? f.body_size - frame : 0, 'x');
      Reply r = Reply::text(200, "", "application/json");
      // The bytes go into a shared string, so copies of this Reply need not copy a large body.
      r.shared_body = std::make_shared<const std::string>(reply.dump());
      return r;
    }
    return std::nullopt;
  }

  // Under the lock: the spaces the token may read, as list_spaces names them.
  json readable_spaces(const AuthRoutes::Derived& token) const {
    json out = json::array();
    for (const auto& s : spaces) {
      // A token without space_ids reads every space, while one with an empty list reads none. The
      // lookup needs a string "id" in each space, which set_spaces has to provide.
      if (!token.space_ids || std::find(token.space_ids->begin(), token.space_ids->end(),
                                        s["id"].get<std::string>()) != token.space_ids->end()) {
        out.push_back(s);
      }
    }
    return out;
  }

  bool listed(const std::string& name) const {
    // set_tools accepts any JSON, so a value that is not an array counts as listing nothing, and
    // entries that are not objects are passed over because value() would throw on them.
    if (!tools.is_array()) return false;
    for (const auto& t : tools) {
      if (t.is_object() && t.value("name", json()) == name) return true;
    }
    return false;
  }

  // Answers tools/call in three steps: an unlisted tool is an error, a scripted answer comes next,
  // and otherwise the reply is built here. A script for a tool missing from the current list is
  // therefore never reached.
  Reply call_tool(const json& id, const json& params, const AuthRoutes::Derived& token) const {
    // Missing or odd params leave the name null, which ends in the error "Unknown tool: null"
    // instead of an exception.
    const json name = params.is_object() ? params.value("name", json()) : json();
    if (!name.is_string() || !listed(name.get<std::string>())) {
      return write(id,
                   {{"error", {{"code", -32602}, {"message", "Unknown tool: " + name.dump()}}}});
    }
    const std::string tool = name.get<std::string>();
    if (auto it = answers.find(tool); it != answers.end()) {
      const ToolAnswer& a = it->second;
      // In a scripted answer rpc_error beats content, and content beats text. Only rpc_error gives
      // a JSON-RPC error; is_error marks a tool failure inside a normal result.
      if (a.rpc_error) return write(id, {{"error", *a.rpc_error}});
      json content = a.content ? *a.content : json::array({{{"type", "text"}, {"text", a.text}}});
      return write(id, {{"result", {{"content", content}, {"isError", a.is_error}}}});
    }
    std::string text;
    if (tool == "list_spaces") {
      text = json({{"spaces", readable_spaces(token)}}).dump();
    } else {
      // Tools without a script echo their name and arguments, so a caller can check what arrived.
      text = json({{"tool", tool}, {"arguments", params.value("arguments", json())}}).dump();
    }
    return write(
        id,
        {{"result",
          {{"content", json::array({{{"type", "text"}, {"text", text}}})}, {"isError", false}}}});
  }
};

McpRoutes::McpRoutes(ServiceDouble& service, AuthRoutes& auth) : state_(std::make_shared<State>()) {
  auto state = state_;
  service.on("POST", "/mcp", [state, auth](const LoggedRequest& req) -> Reply {
    json body = json::parse(req.body, nullptr, false);
    std::lock_guard lock(state->mutex);
    // Recorded before any check, so calls() also shows requests that are refused below. A body
    // that does not parse is kept as null.
    state->calls.push_back(Call{.request = req, .body = body.is_discarded() ? json() : body});
    auto bearer = req.header("Authorization");
    std::optional<AuthRoutes::Derived> token;
    if (bearer && bearer->starts_with("Bearer ") && auth.token_valid(bearer->substr(7))) {
      token = auth.derived_by_secret(bearer->substr(7));
    }
    if (!token) return Reply::error(401, "unauthorized", "token expired or revoked");
    if (!body.is_object() || body.value("jsonrpc", json()) != "2.0" ||
        !body.value("method", json()).is_string()) {
      return Reply::error(400, "bad_request", "a JSON-RPC 2.0 message");
    }
    const std::string method = body["method"].get<std::string>();
    // Faults come after the token and message checks but before the session check, so they can hit
    // initialize and notifications too.
    if (auto f = state->fault_for(method, body.value("id", json()))) return *f;
    // initialize is exempt because it hands out the session. With issue_sessions off no client
    // could have one, so the check is skipped.
    if (method != "initialize" && state->check_session && state->issue_sessions) {
      auto session = req.header("mcp-session-id");
      if (!session || !state->known_sessions.contains(*session)) {
        return Reply::error(404, "not_found", "no such MCP session");
      }
    }
    // A message without an id is a JSON-RPC notification and gets 202 with no reply object. An
    // initialize sent that way opens no session.
    if (!body.contains("id")) {
      Reply r;
      r.status = 202;
      return r;
    }
    const json id = body["id"];
    const json params = body.value("params", json::object());
    if (method == "initialize") {
      if (!state->issue_sessions) {
        return state->write(id, {{"result", {{"protocolVersion", kProtocol}}}});
      }
      // Numbered from the sessions issued so far, starting at mcp-session-1. None is ever removed,
      // so earlier sessions stay valid after a new initialize.
      const std::string session = "mcp-session-" + std::to_string(state->sessions.size() + 1);
      state->sessions.push_back(session);
      state->known_sessions.insert(session);
      Reply r = state->write(id, {{"result",
                                   {{"protocolVersion", kProtocol},
                                    {"capabilities", {{"tools", json::object()}}},
                                    {"serverInfo", {{"name", "ostravane"}, {"version", "1"}}}}}});
      return r.with_header("mcp-session-id", session);
    }
    if (method == "tools/list") return state->write(id, {{"result", {{"tools", state->tools}}}});
    if (method == "tools/call") return state->call_tool(id, params, *token);
    return state->write(id, {{"error", {{"code", -32601}, {"message", "Method not found"}}}});
  });
}

std::vector<std::string> McpRoutes::read_tools() {
  return {"search",          "list_spaces",    "list_folder",   "describe_file",
          "read_text",       "get_sidecar",    "list_versions", "compare_versions",
          "recent_activity", "recent_changes", "list_members",  "list_comments"};
}

json McpRoutes::default_tools() {
  json tools = json::array();
  for (const auto& name : read_tools()) {
    tools.push_back({{"name", name},
                     {"description", "Reads " + name},
                     {"inputSchema", schema({"space_id"})},
                     {"annotations", {{"readOnlyHint", true}}}});
  }
  // The last three tools vary the annotations: readOnlyHint false here, none at all for get_run,
  // and only destructiveHint for fork_changes.
  tools.push_back({{"name", "list_actions"},
                   {"description", "Lists actions"},
                   {"inputSchema", schema({})},
                   {"annotations", {{"readOnlyHint", false}}}});
  tools.push_back(
      {{"name", "get_run"}, {"description", "Reads a run"}, {"inputSchema", schema({"run_id"})}});
  tools.push_back({{"name", "fork_changes"},
                   {"description", "Forks changes"},
                   {"inputSchema", schema({"space_id"})},
                   {"annotations", {{"destructiveHint", true}}}});
  return tools;
}

void McpRoutes::set_tools(json tools) {
  std::lock_guard lock(state_->mutex);
  state_->tools = std::move(tools);
}

// The answer serves every later call of the tool until another one replaces it.
void McpRoutes::script_tool(const std::string& name, ToolAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->answers[name] = std::move(answer);
}

void McpRoutes::set_spaces(json spaces) {
  std::lock_guard lock(state_->mutex);
  state_->spaces = std::move(spaces);
}

void McpRoutes::check_session(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->check_session = on;
}

void McpRoutes::issue_sessions(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->issue_sessions = on;
}

// Shapes only what State::write produces; HTTP errors, 202 replies and faults keep their own form.
void McpRoutes::reply_form(Form form) {
  std::lock_guard lock(state_->mutex);
  state_->form = form;
}

void McpRoutes::fault(const std::string& method, Fault fault) {
  std::lock_guard lock(state_->mutex);
  // A fault with nothing set removes the entry for that method. Clearing "" leaves the faults of
  // named methods in place, and clearing a named one exposes it to "" again.
  if (fault.status == 0 && !fault.empty_body && fault.body_size == 0) {
    state_->faults.erase(method);
  } else {
    state_->faults[method] = fault;
  }
}

std::vector<McpRoutes::Call> McpRoutes::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::vector<std::string> McpRoutes::sessions() const {
  std::lock_guard lock(state_->mutex);
  return state_->sessions;
}

}  // namespace ostravane_testing
