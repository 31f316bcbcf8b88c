#include "ostravane_apiclient/ws.hpp"

#include "ostravane_types/model/realtime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/system/system_error.hpp>

#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <type_traits>
#include <utility>

namespace ostravane_apiclient {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
namespace model = ostravane_types::model;
using tcp = asio::ip::tcp;
using ostravane_runtime::Clock;
using ostravane_types::id::SpaceId;
using SpaceList = std::vector<SpaceId>;

WsHandle& WsHandle::operator=(WsHandle&& other) noexcept {
  if (this != &other) {
    task_.abort();
    task_ = std::move(other.task_);
    events_ = std::move(other.events_);
    spaces_ = std::move(other.spaces_);
  }
  return *this;
}

WsHandle::~WsHandle() { task_.abort(); }

namespace ws {

// ---- Debug lines ------------------------------------------------------------

namespace {

std::mutex sink_mutex;
std::shared_ptr<const DebugSink> sink;

void debug(std::string_view message, std::string_view field, std::string_view value) {
  std::shared_ptr<const DebugSink> to;
  {
    std::lock_guard lock(sink_mutex);
    to = sink;
  }
  if (to) (*to)(DebugLine{message, field, value});
}

}  // namespace

void set_debug_sink(DebugSink s) {
  auto next = s ? std::make_shared<const DebugSink>(std::move(s)) : nullptr;
  std::lock_guard lock(sink_mutex);
  sink = std::move(next);
}

// ---- Messages ---------------------------------------------------------------

std::string sub_msg(const SpaceList& spaces) {
  model::WsClientMessage message{model::WsClientMessage::Subscribe{spaces}};
  return message.to_json();
}

std::string ping_msg() {
  model::WsClientMessage message{model::WsClientMessage::Ping{}};
  return message.to_json();
}

namespace {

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

std::optional<WsEvent> read_message(std::string_view text) {
  auto parsed = model::WsServerMessage::from_json(text);
  if (!parsed) {
    debug("unparsed realtime message", "error", parsed.error().to_string());
    return std::nullopt;
  }
  return std::visit(ToEvent{}, std::move(parsed->message));
}

// ---- Backoff ----------------------------------------------------------------

std::uint16_t rand_u16() {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  std::uint64_t n = 0;
  if (since.count() >= 0) n = static_cast<std::uint64_t>(duration_cast<nanoseconds>(since % seconds(1)).count());
  return static_cast<std::uint16_t>((n ^ (n >> 16)) & 0xFFFFu);
}

std::chrono::milliseconds jitter(std::chrono::milliseconds backoff, std::uint16_t r) {
  const std::int64_t ms = std::max<std::int64_t>(backoff.count(), 0);
  return std::chrono::milliseconds(static_cast<std::int64_t>(r) % (ms / 5 + 1));
}

// ---- URLs -------------------------------------------------------------------

namespace {

CoreError url_error(std::string what) { return CoreError::network("URL error: " + what); }

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

ostravane_types::Result<Endpoint> parse_url(std::string_view url) {
  // Nothing that could end a header line or hide in one.
  for (char ch : url) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) return std::unexpected(url_error("the URL holds a space or control character"));
  }
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::unexpected(url_error("not an absolute URL"));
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
  auto path_at = rest.find_first_of("/?#");
  auto authority = rest.substr(0, path_at);
  std::string target = path_at == std::string_view::npos ? "" : std::string(rest.substr(path_at));
  if (auto hash = target.find('#'); hash != std::string::npos) target.resize(hash);
  if (target.empty() || target.front() != '/') target.insert(0, "/");
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected(url_error("credentials in the URL are not supported"));
  }

  std::string_view host;
  std::string_view port;
  if (authority.starts_with("[")) {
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
      if (port.empty()) return std::unexpected(url_error("invalid port"));
    }
  }
  if (host.empty()) return std::unexpected(url_error("empty host"));
  if (!port.empty()) {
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

// ---- The socket task --------------------------------------------------------

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// How an attempt ended: nothing to stop quietly (the consumer or the space
// list's sender is gone), else the error that ended it.
using Outcome = std::optional<CoreError>;

// Everything the socket task owns.
struct Link {
  ApiClient api;
  ostravane_runtime::Sender<WsEvent> events;
  ostravane_runtime::WatchReceiver<SpaceList> spaces;
  std::shared_ptr<Clock> clock;
  // Made on the first "wss" attempt, then reused.
  std::shared_ptr<ssl::context> tls;
};

// One frame, from the reader to the connected loop.
struct Frame {
  enum class Kind { Text, Other, Closed, Failed };
  Kind kind = Kind::Other;
  std::string data;  // Text: the payload; Failed: the client's text
};
struct Ack {};

// Ends the calling task's work when it was cancelled (an operation that
// failed with operation_aborted may have failed for that reason); returns
// otherwise.
asio::awaitable<void> throw_if_cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

// The stream ended: a close frame, the end of the connection, or (when not
// cancelled) an operation refused because the stream was already shut by a
// failure in the other direction.
bool is_end_of_stream(const boost::system::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof ||
         ec == ssl::error::stream_truncated || ec == asio::error::operation_aborted;
}

// Due for refresh from 60 s before expiry on.
bool due(const ApiClient& api, std::int64_t access_expires_at) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (access_expires_at < kMin + 60) return true;
  return api.unix_now() >= access_expires_at - 60;
}

// Whether "Bearer {token}" may stand in a header: no control character
// (tab included) and no DEL, which could end the header line or hide in it.
bool header_safe(std::string_view token) {
  return std::none_of(token.begin(), token.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F;
  });
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

template <class Stream>
asio::awaitable<Outcome> write_text(Stream& ws, std::string text) {
  ws.text(true);
  auto [ec, n] = co_await ws.async_write(asio::buffer(text), tuple_awaitable);
  if (!ec) co_return std::nullopt;
  co_await throw_if_cancelled();
  if (is_end_of_stream(ec)) co_return CoreError::network(std::string(kClosed));
  co_return CoreError::network(ec.message());
}

// Reads frames one at a time and hands each to the connected loop, reading
// the next only once the loop has dealt with it (queued its event), so a
// consumer that stops reading stops the reading of the socket too.
template <class Stream>
asio::awaitable<int> read_frames(Stream& ws, ostravane_runtime::Sender<Frame>& frames,
                                 ostravane_runtime::Receiver<Ack>& acks) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buffer, tuple_awaitable);
    if (ec) co_await throw_if_cancelled();
    Frame frame;
    if (!ec) {
      frame.kind = ws.got_text() ? Frame::Kind::Text : Frame::Kind::Other;
      if (frame.kind == Frame::Kind::Text) frame.data = beast::buffers_to_string(buffer.data());
    } else if (is_end_of_stream(ec)) {
      frame.kind = Frame::Kind::Closed;
    } else {
      frame.kind = Frame::Kind::Failed;
      frame.data = ec.message();
    }
    buffer.consume(buffer.size());
    if (!co_await frames.send(std::move(frame))) co_return 0;
    // The loop never answers the last frame; it ends and this wait is
    // cancelled.
    auto ack = co_await acks.recv();
    if (!ack) co_return 0;
  }
}

enum Arm : int { kNone = 0, kPingDue, kIdleDue, kSpacesChanged, kSpacesGone, kFrameIn };

asio::awaitable<int> sleep_arm(Clock& clock, Clock::time_point until, int arm) {
  co_await clock.sleep_until(until);
  co_return arm;
}

asio::awaitable<int> spaces_arm(ostravane_runtime::WatchReceiver<SpaceList>& spaces) {
  bool changed = co_await spaces.changed();
  co_return changed ? kSpacesChanged : kSpacesGone;
}

asio::awaitable<int> frame_arm(ostravane_runtime::Receiver<Frame>& frames,
                               std::optional<Frame>& into) {
  into = co_await frames.recv();
  co_return kFrameIn;
}

// The connected loop: pings, subscription changes and received frames until
// the link fails or goes idle.
template <class Stream>
asio::awaitable<Outcome> serve(Stream& ws, Link& link, ostravane_runtime::Receiver<Frame>& frames,
                               ostravane_runtime::Sender<Ack>& acks,
                               Clock::time_point& idle_deadline) {
  Clock& clock = *link.clock;
  auto ex = co_await asio::this_coro::executor;
  // The first tick of the ping timer is the connection itself.
  auto next_ping = clock.now() + kPingPeriod;
  // Which source each wait looks at first, so that none starves the others.
  std::minstd_rand pick(static_cast<std::minstd_rand::result_type>(rand_u16()) + 1u);
  using Op = decltype(asio::co_spawn(ex, std::declval<asio::awaitable<int>>(), asio::deferred));

  for (;;) {
    std::optional<Frame> frame;
    std::vector<Op> ops;
    ops.push_back(asio::co_spawn(ex, sleep_arm(clock, next_ping, kPingDue), asio::deferred));
    ops.push_back(asio::co_spawn(ex, sleep_arm(clock, idle_deadline, kIdleDue), asio::deferred));
    ops.push_back(asio::co_spawn(ex, spaces_arm(link.spaces), asio::deferred));
    ops.push_back(asio::co_spawn(ex, frame_arm(frames, frame), asio::deferred));
    std::rotate(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(pick() % ops.size()),
                ops.end());
    auto [order, errors, arms] =
        co_await asio::experimental::make_parallel_group(std::move(ops))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    co_await throw_if_cancelled();

    // Every source that completed counts, the first one and any that
    // completed before it could be cancelled: a change marked seen or a
    // frame taken from the reader must not be lost.
    bool idle_due = false;
    for (std::size_t i : order) {
      if (errors[i]) continue;
      switch (arms[i]) {
        case kPingDue: {
          next_ping += kPingPeriod;
          Outcome failed = co_await write_text(ws, ping_msg());
          if (failed) co_return failed;
          break;
        }
        case kSpacesChanged: {
          SpaceList list = link.spaces.get_and_update();
          Outcome failed = co_await write_text(ws, sub_msg(list));
          if (failed) co_return failed;
          break;
        }
        case kSpacesGone:
          co_return std::nullopt;
        case kIdleDue:
          idle_due = true;
          break;
        case kFrameIn: {
          if (!frame) co_return CoreError::network(std::string(kClosed));
          idle_deadline = clock.now() + kIdleLimit;
          switch (frame->kind) {
            case Frame::Kind::Closed:
              co_return CoreError::network(std::string(kClosed));
            case Frame::Kind::Failed:
              co_return CoreError::network(std::move(frame->data));
            case Frame::Kind::Text:
              if (auto event = read_message(frame->data)) {
                if (!co_await link.events.send(std::move(*event))) co_return std::nullopt;
              }
              break;
            case Frame::Kind::Other:
              break;
          }
          Ack ack;
          co_await acks.send(ack);
          break;
        }
        default:
          break;
      }
    }
    if (idle_due && clock.now() >= idle_deadline) co_return CoreError::network(std::string(kIdle));
  }
}

// Steps of one attempt from the connect on, over a plain or TLS stream.
template <class Stream>
asio::awaitable<Outcome> run(Stream& ws, Link& link, const Endpoint& ep, const std::string& token,
                             Clock::time_point& idle_deadline) {
  auto ex = co_await asio::this_coro::executor;
  Clock& clock = *link.clock;

  tcp::resolver resolver(ex);
  auto [rec, results] = co_await resolver.async_resolve(ep.host, ep.port, tuple_awaitable);
  if (rec) co_await throw_if_cancelled();
  if (rec) co_return CoreError::network(rec.message());
  auto& socket = beast::get_lowest_layer(ws);
  socket.expires_never();
  auto [cec, peer] = co_await socket.async_connect(results, tuple_awaitable);
  if (cec) co_await throw_if_cancelled();
  if (cec) co_return CoreError::network(cec.message());

  if constexpr (!std::is_same_v<Stream, websocket::stream<beast::tcp_stream>>) {
    auto& tls = ws.next_layer();
    if (!is_ip_literal(ep.host) && !SSL_set_tlsext_host_name(tls.native_handle(), ep.host.c_str())) {
      co_return CoreError::network("TLS: the server name could not be set");
    }
    tls.set_verify_callback(ssl::host_name_verification(ep.host));
    auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, tuple_awaitable);
    if (hec) co_await throw_if_cancelled();
    if (hec) co_return CoreError::network(hec.message());
  }

  // No time limits of the stream's own: the idle deadline is the task's.
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = websocket::stream_base::none();
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  ws.set_option(limits);
  ws.set_option(websocket::stream_base::decorator(
      [auth = "Bearer " + token](websocket::request_type& req) {
        req.set(http::field::authorization, auth);
      }));
  websocket::response_type answer;
  auto [wec] = co_await ws.async_handshake(answer, ep.authority, ep.target, tuple_awaitable);
  if (wec) co_await throw_if_cancelled();
  if (wec) {
    if (wec == websocket::error::upgrade_declined) {
      if (answer.result_int() == 401) co_return CoreError::unauthorized("ws");
      co_return CoreError::network("the upgrade was answered with HTTP status " +
                                   std::to_string(answer.result_int()));
    }
    co_return CoreError::network(wec.message());
  }
  // Control frames (pings, pongs, close) count as received frames too.
  ws.control_callback([&idle_deadline, &clock](websocket::frame_type, beast::string_view) {
    idle_deadline = clock.now() + kIdleLimit;
  });

  SpaceList spaces = link.spaces.get_and_update();
  Outcome failed = co_await write_text(ws, sub_msg(spaces));
  if (failed) co_return failed;
  WsEvent up{WsEvent::Connected{}};
  if (!co_await link.events.send(std::move(up))) co_return std::nullopt;

  idle_deadline = clock.now() + kIdleLimit;
  auto [frames_tx, frames_rx] = ostravane_runtime::channel<Frame>(1);
  auto [acks_tx, acks_rx] = ostravane_runtime::channel<Ack>(1);
  auto [order, serve_error, outcome, read_error, read_value] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, serve(ws, link, frames_rx, acks_tx, idle_deadline), asio::deferred),
          asio::co_spawn(ex, read_frames(ws, frames_tx, acks_rx), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)read_value;
  ws.control_callback();
  co_await throw_if_cancelled();
  if (order[0] == 0) {
    if (serve_error) std::rethrow_exception(serve_error);
    co_return std::move(outcome);
  }
  if (read_error) std::rethrow_exception(read_error);
  co_return CoreError::network(std::string(kClosed));
}

// One connection attempt, from the stored session to the end of the link.
asio::awaitable<Outcome> session(Link& link) {
  auto stored = link.api.tokens();
  if (!stored) co_return CoreError::not_signed_in();
  std::string token = std::move(stored->access_token);
  if (due(link.api, stored->access_expires_at)) {
    auto fresh = co_await link.api.refresh(token);
    if (!fresh) co_return fresh.error();
    token = std::move(*fresh);
  }
  stored.reset();

  auto ep = parse_url(link.api.ws_url());
  if (!ep) co_return ep.error();
  if (!header_safe(token)) co_return CoreError::from_json_error("bad token");

  auto ex = co_await asio::this_coro::executor;
  Clock::time_point idle_deadline{};
  if (!ep->tls) {
    websocket::stream<beast::tcp_stream> ws(ex);
    Outcome end = co_await run(ws, link, *ep, token, idle_deadline);
    co_return end;
  }
  if (!link.tls) {
    try {
      auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
      ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                       ssl::context::no_tlsv1_1);
      ctx->set_default_verify_paths();
      ctx->set_verify_mode(ssl::verify_peer);
      link.tls = std::move(ctx);
    } catch (const boost::system::system_error& e) {
      co_return CoreError::network(std::string("TLS: ") + e.what());
    }
  }
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(ex, *link.tls);
  Outcome end = co_await run(ws, link, *ep, token, idle_deadline);
  co_return end;
}

asio::awaitable<void> reconnect_loop(Link link) {
  Clock& clock = *link.clock;
  Clock::duration backoff = kFirstBackoff;
  for (;;) {
    const auto started = clock.now();
    Outcome end = co_await session(link);
    if (!end) co_return;
    if (end->kind() == CoreError::Kind::NotSignedIn) {
      WsEvent out{WsEvent::SignedOut{}};
      co_await link.events.send(std::move(out));
      co_return;
    }
    WsEvent down{WsEvent::Disconnected{end->to_string()}};
    if (!co_await link.events.send(std::move(down))) co_return;
    if (clock.now() - started > kBackoffReset) backoff = kFirstBackoff;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(backoff);
    co_await clock.sleep(backoff + jitter(ms, rand_u16()));
    backoff = std::min<Clock::duration>(backoff * 2, kMaxBackoff);
  }
}

}  // namespace

}  // namespace ws

std::string ApiClient::ws_url() const {
  std::string url = base_url_;
  if (auto at = url.find("https://"); at != std::string::npos) url.replace(at, 8, "wss://");
  if (auto at = url.find("http://"); at != std::string::npos) url.replace(at, 7, "ws://");
  return url + "/v1/ws";
}

WsHandle ApiClient::connect_ws(std::vector<SpaceId> spaces) const {
  auto [events_tx, events_rx] = ostravane_runtime::channel<WsEvent>(ws::kEventCapacity);
  auto [spaces_tx, spaces_rx] = ostravane_runtime::watch(std::move(spaces));
  auto& rt = runtime();
  ws::Link link{*this, std::move(events_tx), std::move(spaces_rx), rt.clock_ptr(), nullptr};
  auto task = rt.spawn(ws::reconnect_loop(std::move(link)));
  return WsHandle(std::move(task), std::move(events_rx), std::move(spaces_tx));
}

}  // namespace ostravane_apiclient
