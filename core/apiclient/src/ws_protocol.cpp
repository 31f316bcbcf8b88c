// The realtime socket's pieces that need no connection (ws_protocol.hpp),
// and where its debug lines go.

#include "ws_protocol.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "ostravane_types/model/realtime.hpp"

namespace ostravane_apiclient::ws {

namespace model = ostravane_types::model;
using ostravane_types::id::SpaceId;

// ---- Debug lines ------------------------------------------------------------

namespace {

// Guards only the pointer below, not the calls made through it.
std::mutex sink_mutex;
std::shared_ptr<const DebugSink> sink;

// Copies the shared pointer under the lock and calls through the copy after the lock is released.
// A sink may therefore call set_debug_sink itself without deadlocking, and one that is replaced
// during a call lives until that call returns.
void debug(std::string_view message, std::string_view field, std::string_view value) {
  std::shared_ptr<const DebugSink> to;
  {
    std::lock_guard lock(sink_mutex);
    to = sink;
  }
  if (to) (*to)(DebugLine{message, field, value});
}

}  // namespace

// An empty function is stored as a null pointer, which debug() tests for, so passing one turns the
// lines off. The former sink may still be running when this returns, if a debug() call on another
// thread had already copied the pointer.
void set_debug_sink(DebugSink s) {
  auto next = s ? std::make_shared<const DebugSink>(std::move(s)) : nullptr;
  std::lock_guard lock(sink_mutex);
  sink = std::move(next);
}

// ---- Messages ---------------------------------------------------------------

std::string subscribe_frame(const std::vector<SpaceId>& spaces) {
  model::WsClientMessage message{model::WsClientMessage::Subscribe{spaces}};
  return message.to_json();
}

std::string ping_frame() {
  model::WsClientMessage message{model::WsClientMessage::Ping{}};
  return message.to_json();
}

namespace {

// Turns each kind of server message into an event or nothing. The overloads take rvalues so that
// payloads are moved out of the parsed frame.
struct ToEvent {
  using Out = std::optional<WsEvent>;
  Out operator()(model::WsServerMessage::Journal&& m) const {
    return WsEvent{WsEvent::Journal{std::move(m.space_id), m.seq}};
  }
  Out operator()(model::WsServerMessage::Notification&& m) const {
    return WsEvent{WsEvent::Notification{std::move(m.notification)}};
  }
  Out operator()(model::WsServerMessage::Incoming&& m) const {
    return WsEvent{WsEvent::Incoming{std::move(m.incoming)}};
  }
  Out operator()(model::WsServerMessage::Presence&& m) const {
    return WsEvent{WsEvent::Presence{std::move(m.presence)}};
  }
  Out operator()(model::WsServerMessage::Shelf&& m) const {
    return WsEvent{WsEvent::Shelf{std::move(m.space_id), std::move(m.shelf)}};
  }
  Out operator()(model::WsServerMessage::Pong&&) const { return std::nullopt; }
  Out operator()(model::WsServerMessage::Error&& m) const {
    debug("realtime error", "code", m.code);
    return std::nullopt;
  }
};

}  // namespace

// The caller can't tell a pong from a service error or an unreadable frame by the result; only the
// debug line shows the difference.
std::optional<WsEvent> event_from_frame(std::string_view text) {
  auto parsed = model::WsServerMessage::from_json(text);
  if (!parsed) {
    debug("unparsed realtime message", "error", parsed.error().to_string());
    return std::nullopt;
  }
  // The move is required: the visitor's overloads do not bind to an lvalue message.
  return std::visit(ToEvent{}, std::move(parsed->message));
}

// ---- Backoff ----------------------------------------------------------------

std::uint16_t clock_seed() {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  std::uint64_t n = 0;
  // Before 1970 the remainder would be negative and turn into a huge unsigned number, so n stays 0
  // and the seed is 0.
  if (since.count() >= 0)
    n = static_cast<std::uint64_t>(duration_cast<nanoseconds>(since % seconds(1)).count());
  // Folds the high bits into the low ones: 500,000,000 ns is 0x1DCD6500, and 0x6500 ^ 0x1DCD gives
  // 0x78CD, or 30925.
  return static_cast<std::uint16_t>((n ^ (n >> 16)) & 0xFFFFu);
}

std::chrono::milliseconds jitter(std::chrono::milliseconds backoff, std::uint16_t seed) {
  // A negative pause counts as zero, which keeps the divisor below at 1 or more.
  const std::int64_t ms = std::max<std::int64_t>(backoff.count(), 0);
  // A pause of 1000 ms gives a divisor of 201, so seed 30925 adds 172 ms. Under 5 ms the divisor
  // is 1 and nothing is added.
  return std::chrono::milliseconds(static_cast<std::int64_t>(seed) % (ms / 5 + 1));
}

// ---- URLs -------------------------------------------------------------------

namespace {

CoreError url_error(std::string what) { return CoreError::network("URL error: " + what); }

// Needed before std::stoul, which would also accept a leading sign or spaces.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

ostravane_types::Result<Endpoint> parse_url(std::string_view url) {
  // Nothing that could end a header line or hide in one.
  for (char ch : url) {
    // Where char is signed, bytes above 0x7F would be negative and fail the test below as if they
    // were control characters.
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F)
      return std::unexpected(url_error("the URL holds a space or control character"));
  }
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos)
    return std::unexpected(url_error("not an absolute URL"));
  std::string scheme(url.substr(0, scheme_end));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  Endpoint ep;
  if (scheme == "wss") {
    ep.tls = true;
  } else if (scheme != "ws") {
    return std::unexpected(url_error("only ws and wss URLs can be opened as a WebSocket"));
  }
  auto rest = url.substr(scheme_end + 3);
  // A query or fragment may follow the host directly, without a path.
  auto path_at = rest.find_first_of("/?#");
  auto authority = rest.substr(0, path_at);
  std::string target = path_at == std::string_view::npos ? "" : std::string(rest.substr(path_at));
  // The fragment goes before the slash is added, because removing it can leave the target empty:
  // "#top" becomes "" and then "/".
  if (auto hash = target.find('#'); hash != std::string::npos) target.resize(hash);
  if (target.empty() || target.front() != '/') target.insert(0, "/");
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected(url_error("credentials in the URL are not supported"));
  }

  std::string_view host;
  std::string_view port;
  if (authority.starts_with("[")) {
    // The address holds colons of its own, so the bracket ends the host, and only a colon with a
    // port may follow it.
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(url_error("unclosed IPv6 address"));
    host = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected(url_error("invalid port"));
      port = after.substr(1);
      if (port.empty()) return std::unexpected(url_error("invalid port"));
    }
  } else {
    auto colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      // "host:" is refused here, so an empty port further down can only mean that none was given.
      if (port.empty()) return std::unexpected(url_error("invalid port"));
    }
  }
  if (host.empty()) return std::unexpected(url_error("empty host"));
  if (!port.empty()) {
    // The order matters: with digits only, and five at most, std::stoul cannot throw. 65535
    // passes; 65536 and 0 do not.
    if (!all_digits(port) || port.size() > 5 || std::stoul(std::string(port)) > 65535 ||
        std::stoul(std::string(port)) == 0) {
      return std::unexpected(url_error("invalid port"));
    }
  }
  ep.host = std::string(host);
  ep.port = port.empty() ? (ep.tls ? "443" : "80") : std::string(port);
  ep.authority = std::string(authority);
  ep.target = std::move(target);
  return ep;
}

}  // namespace ostravane_apiclient::ws
