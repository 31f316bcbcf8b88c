#include "ostravane_app/ask_mcp.hpp"

#include <algorithm>
#include <utility>

#include "ask_text.hpp"
#include "ostravane_app/ask_services.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {
namespace {

using json = nlohmann::json;
using ostravane_platform::HttpError;

constexpr const char* kRefusedAccess =
    "Ostravane refused the chat's access. Sign in again, or try once more.";
constexpr const char* kAnsweredHttp = "Ostravane answered HTTP %lld.";
constexpr const char* kUnreadable = "Ostravane's answer couldn't be read.";
constexpr const char* kRefusedRequest = "Ostravane refused the request.";
constexpr const char* kDidNotAnswer = "Ostravane didn't answer.";
constexpr const char* kOnlyLooks = "%@ isn't available here: this chat can only look.";
constexpr const char* kCutMark = "\n… (cut)";

AskFailure ask_error(const char* key,
                     std::initializer_list<ostravane_platform::TextArg> args = {}) {
  return AskError{ostravane_platform::localized(key, args)};
}

bool is_utf8_text(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto cp = ask_text::code_point_at(text, at);
    if (cp.value == 0xFFFD && cp.size == 1) return false;
    at += cp.size;
  }
  return true;
}

// Whether the reply's "id" is a number equal to `id`.
bool has_id(const json& reply, std::int64_t id) {
  const auto it = reply.find("id");
  if (it == reply.end()) return false;
  if (it->is_number_integer()) return it->get<std::int64_t>() == id;
  if (it->is_number_unsigned()) return id >= 0 && it->get<std::uint64_t>() == std::uint64_t(id);
  if (it->is_number_float()) return it->get<double>() == static_cast<double>(id);
  return false;
}

// The reply to request `id`: the whole body when it is one JSON object,
// else the last "data:" line of an event stream that carries this id.
std::optional<json> find_reply(const std::string& body, std::int64_t id) {
  json whole = json::parse(body, nullptr, false);
  if (whole.is_object()) return whole;
  if (!is_utf8_text(body)) return std::nullopt;
  std::optional<json> reply;
  std::string_view rest(body);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with("data:")) continue;
    json value = json::parse(line.substr(5), nullptr, false);
    if (value.is_object() && !value.empty() && has_id(value, id)) reply = std::move(value);
  }
  return reply;
}

std::string dump(const json& value) {
  // Throws on text that is not UTF-8: the caller turns that into a failure.
  return value.dump(-1, ' ', false, json::error_handler_t::strict);
}

AskFailure platform_failure(const HttpError& error) {
  if (error.kind == HttpError::Kind::TooLarge) return ask_error(kUnreadable);
  return AskPlatformError{error.description()};
}

}  // namespace

AskMCP::AskMCP(const AskAccess& access, ostravane_platform::HttpClient* http)
    : url_(access.mcp_url),
      token_(access.token),
      http_(http != nullptr ? *http : AskServices::current()->http_client()) {}

std::vector<std::string_view> AskMCP::allowed_tools() {
  return {read_tools.begin(), read_tools.end()};
}

std::int64_t AskMCP::next_id() const {
  std::lock_guard lock(lock_);
  return next_id_;
}

std::optional<std::string> AskMCP::session_id() const {
  std::lock_guard lock(lock_);
  return session_id_;
}

AskResult<ostravane_platform::HttpRequest> AskMCP::make_request(const json& message) const {
  ostravane_platform::HttpRequest request;
  request.method = "POST";
  request.url = url_.toString(QUrl::FullyEncoded).toStdString();
  // Refused before anything is built: the token goes over https, or plain
  // http to this machine, only.
  if (auto allowed = ostravane_platform::check_url(request.url); !allowed) {
    return std::unexpected(AskPlatformError{allowed.error().description()});
  }
  request.headers = {{"content-type", "application/json"},
                     {"accept", "application/json, text/event-stream"},
                     {"authorization", "Bearer " + token_}};
  {
    std::lock_guard lock(lock_);
    if (session_id_) request.headers.emplace_back("mcp-session-id", *session_id_);
  }
  try {
    request.body = dump(message);
  } catch (const json::exception& e) {
    return std::unexpected(AskPlatformError{e.what()});
  }
  request.idle_limit = kIdleLimit;
  return request;
}

AskResult<ostravane_platform::HttpResponse> AskMCP::post(const json& message, bool keep_session) {
  auto request = make_request(message);
  if (!request) return std::unexpected(request.error());
  auto response = http_.send(*request, kMaxReply);
  if (!response) return std::unexpected(platform_failure(response.error()));
  if (keep_session) {
    if (auto session = response->header("mcp-session-id")) {
      std::lock_guard lock(lock_);
      session_id_ = std::move(*session);
    }
  }
  return std::move(*response);
}

AskResult<json> AskMCP::send(std::string_view method, json params) {
  std::int64_t id = 0;
  {
    std::lock_guard lock(lock_);
    id = ++next_id_;
  }
  const json message = {
      {"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
  auto response = post(message, true);
  if (!response) return std::unexpected(response.error());
  if (response->status < 100) return std::unexpected(ask_error(kDidNotAnswer));
  if (response->status == 401) return std::unexpected(ask_error(kRefusedAccess));
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(ask_error(kAnsweredHttp, {std::int64_t{response->status}}));
  }
  auto reply = find_reply(response->body, id);
  if (!reply) return std::unexpected(ask_error(kUnreadable));
  if (const auto error = reply->find("error"); error != reply->end() && error->is_object()) {
    const auto text = error->find("message");
    if (text != error->end() && text->is_string()) {
      return std::unexpected(AskFailure{AskError{text->get<std::string>()}});
    }
    return std::unexpected(ask_error(kRefusedRequest));
  }
  if (const auto result = reply->find("result"); result != reply->end() && result->is_object()) {
    return std::move(*result);
  }
  return json::object();
}

AskResult<void> AskMCP::notify(std::string_view method) {
  const json message = {{"jsonrpc", "2.0"}, {"method", method}};
  auto response = post(message, false);
  if (!response) return std::unexpected(response.error());
  return {};
}

std::optional<AskMCP::Tool> AskMCP::read_only_tool(const json& entry,
                                                   const std::vector<std::string_view>& allowed) {
  if (!entry.is_object()) return std::nullopt;
  const auto name = entry.find("name");
  if (name == entry.end() || !name->is_string()) return std::nullopt;
  const auto& text = name->get_ref<const std::string&>();
  if (std::find(allowed.begin(), allowed.end(), text) == allowed.end()) return std::nullopt;
  const auto annotations = entry.find("annotations");
  if (annotations == entry.end() || !annotations->is_object()) return std::nullopt;
  const auto hint = annotations->find("readOnlyHint");
  if (hint == annotations->end() || !hint->is_boolean() || !hint->get<bool>()) return std::nullopt;
  Tool tool{.name = text, .description = {}, .schema = {}};
  if (const auto d = entry.find("description"); d != entry.end() && d->is_string()) {
    tool.description = d->get<std::string>();
  }
  if (const auto s = entry.find("inputSchema"); s != entry.end() && s->is_object()) {
    tool.schema = *s;
  } else {
    tool.schema = {{"type", "object"}, {"properties", json::object()}};
  }
  return tool;
}

AskResult<std::vector<AskMCP::Tool>> AskMCP::tools() {
  const json init = {{"protocolVersion", kProtocolVersion},
                     {"capabilities", json::object()},
                     {"clientInfo", {{"name", "ostravane-mac-ask"}, {"version", "1"}}}};
  if (auto opened = send("initialize", init); !opened) return std::unexpected(opened.error());
  if (auto told = notify("notifications/initialized"); !told) {
    return std::unexpected(told.error());
  }
  auto listed = send("tools/list", json::object());
  if (!listed) return std::unexpected(listed.error());
  std::vector<Tool> out;
  const auto entries = listed->find("tools");
  if (entries == listed->end() || !entries->is_array()) return out;
  if (!std::all_of(entries->begin(), entries->end(), [](const json& e) { return e.is_object(); })) {
    return out;
  }
  const auto allowed = allowed_tools();
  for (const auto& entry : *entries) {
    if (auto tool = read_only_tool(entry, allowed)) out.push_back(std::move(*tool));
  }
  return out;
}

AskMCP::ToolResult AskMCP::call(std::string_view name, const json& arguments) {
  if (std::find(read_tools.begin(), read_tools.end(), name) == read_tools.end()) {
    return {ostravane_platform::localized(kOnlyLooks, {name}), true};
  }
  auto result = send("tools/call", {{"name", name}, {"arguments", arguments}});
  if (!result) return {shown_text(result.error()), true};
  std::vector<std::string> texts;
  if (const auto content = result->find("content");
      content != result->end() && content->is_array() &&
      std::all_of(content->begin(), content->end(), [](const json& e) { return e.is_object(); })) {
    for (const auto& element : *content) {
      const auto text = element.find("text");
      if (text != element.end() && text->is_string()) texts.push_back(text->get<std::string>());
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += texts[i];
  }
  if (auto cut = ask_text::first_characters(joined, kMaxToolText)) {
    joined = std::move(*cut) + kCutMark;
  }
  bool is_error = false;
  if (const auto flag = result->find("isError"); flag != result->end() && flag->is_boolean()) {
    is_error = flag->get<bool>();
  }
  return {std::move(joined), is_error};
}

}  // namespace ostravane_app
