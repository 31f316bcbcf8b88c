// The realtime socket's task: connect, authenticate, subscribe, then serve
// the link (pings, subscription changes, received frames, the idle limit)
// until it ends, and start again after a pause. The one place that
// instantiates Beast's WebSocket streams, over plain TCP and over TLS.

#include "ostravane_apiclient/ws.hpp"

#include "ws_protocol.hpp"

#include "ostravane_runtime/select.hpp"

#include <boost/asio/as_tuple.hpp>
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
#include <memory>
#include <random>
#include <type_traits>
#include <utility>
#include <variant>

namespace ostravane_apiclient {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using ostravane_runtime::Clock;
using ostravane_runtime::throw_if_cancelled;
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
namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// How one connection attempt ended: ConsumerGone when the consumer of the
// events, or the space list's sender, is gone (the task ends quietly), else
// the error that ended it (the task reports it and tries again).
struct ConsumerGone {};
using AttemptEnd = std::variant<ConsumerGone, CoreError>;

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
  enum class Kind { Text, Other, End };
  Kind kind = Kind::Other;
  std::string text;              // Text: the payload
  std::optional<CoreError> end;  // End: what ended the link
};
struct Ack {};

// The stream ended: a close frame, the end of the connection, or (when not
// cancelled) an operation refused because the stream was already shut by a
// failure in the other direction.
bool is_end_of_stream(const boost::system::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof ||
         ec == ssl::error::stream_truncated || ec == asio::error::operation_aborted;
}

// A failed step of the socket (resolve, connect, handshakes): the network
// kind with the system's text.
CoreError to_core_error(const boost::system::error_code& ec) {
  return CoreError::network(ec.message());
}

// A failed read or write of an open link: "realtime socket closed" when
// the stream ended, else as any other step.
CoreError link_failure(const boost::system::error_code& ec) {
  if (is_end_of_stream(ec)) return CoreError::network(std::string(kClosed));
  return to_core_error(ec);
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

template <class Stream>
asio::awaitable<Result<void>> write_text(Stream& ws, std::string text) {
  ws.text(true);
  auto [ec, n] = co_await ws.async_write(asio::buffer(text), tuple_awaitable);
  if (!ec) co_return Result<void>{};
  co_await throw_if_cancelled();
  co_return std::unexpected(link_failure(ec));
}

// Reads frames one at a time and hands each to the connected loop, reading
// the next only once the loop has dealt with it (queued its event), so a
// consumer that stops reading stops the reading of the socket too. Ends
// when the loop does, which never answers the last frame.
template <class Stream>
asio::awaitable<AttemptEnd> read_frames(Stream& ws, ostravane_runtime::Sender<Frame>& frames,
                                        ostravane_runtime::Receiver<Ack>& acks) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buffer, tuple_awaitable);
    if (ec) co_await throw_if_cancelled();
    Frame frame;
    if (ec) {
      frame.kind = Frame::Kind::End;
      frame.end = link_failure(ec);
    } else if (ws.got_text()) {
      frame.kind = Frame::Kind::Text;
      frame.text = beast::buffers_to_string(buffer.data());
    }
    buffer.consume(buffer.size());
    if (!co_await frames.send(std::move(frame))) break;
    auto ack = co_await acks.recv();
    if (!ack) break;
  }
  AttemptEnd closed = CoreError::network(std::string(kClosed));
  co_return closed;
}

// What wakes the connected loop, one type each.
struct PingDue {};
struct IdleDue {};
struct SpacesChanged {};
struct SpacesGone {};
struct FrameIn {
  std::optional<Frame> frame;  // nothing: the reader is gone
};
using Wake = std::variant<PingDue, IdleDue, SpacesChanged, SpacesGone, FrameIn>;

asio::awaitable<Wake> ping_due(Clock& clock, Clock::time_point at) {
  co_await clock.sleep_until(at);
  Wake due = PingDue{};
  co_return due;
}

asio::awaitable<Wake> idle_due(Clock& clock, Clock::time_point at) {
  co_await clock.sleep_until(at);
  Wake due = IdleDue{};
  co_return due;
}

asio::awaitable<Wake> spaces_changed(ostravane_runtime::WatchReceiver<SpaceList>& spaces) {
  bool changed = co_await spaces.changed();
  Wake wake = SpacesGone{};
  if (changed) wake = SpacesChanged{};
  co_return wake;
}

asio::awaitable<Wake> frame_in(ostravane_runtime::Receiver<Frame>& frames) {
  auto frame = co_await frames.recv();
  Wake in = FrameIn{std::move(frame)};
  co_return in;
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The connected loop: pings, subscription changes and received frames until
// the link fails or goes idle.
template <class Stream>
asio::awaitable<AttemptEnd> serve(Stream& ws, Link& link, ostravane_runtime::Receiver<Frame>& frames,
                                  ostravane_runtime::Sender<Ack>& acks,
                                  Clock::time_point& idle_deadline) {
  Clock& clock = *link.clock;
  // The first tick of the ping timer is the connection itself.
  auto next_ping = clock.now() + kPingPeriod;
  // Which source each wait looks at first, so that none starves the others.
  std::minstd_rand pick(static_cast<std::minstd_rand::result_type>(clock_seed()) + 1u);

  // Arms and frames are named before they are awaited on (house rule 2,
  // core/runtime/README.md).
  for (;;) {
    auto ping = ping_due(clock, next_ping);
    auto idle = idle_due(clock, idle_deadline);
    auto spaces = spaces_changed(link.spaces);
    auto frame = frame_in(frames);
    auto woken = co_await ostravane_runtime::select<Wake>(
        pick(), std::move(ping), std::move(idle), std::move(spaces), std::move(frame));

    // Every source that woke counts, the first one and any that completed
    // before it could be cancelled: a change marked seen or a frame taken
    // from the reader must not be lost.
    bool idle_passed = false;
    for (Wake& wake : woken) {
      // What this wake ends the attempt with, if anything.
      std::optional<AttemptEnd> end;
      if (std::holds_alternative<PingDue>(wake)) {
        next_ping += kPingPeriod;
        std::string frame = ping_frame();
        auto sent = co_await write_text(ws, std::move(frame));
        if (!sent) end = sent.error();
      } else if (std::holds_alternative<SpacesChanged>(wake)) {
        SpaceList list = link.spaces.get_and_update();
        std::string frame = subscribe_frame(list);
        auto sent = co_await write_text(ws, std::move(frame));
        if (!sent) end = sent.error();
      } else if (std::holds_alternative<SpacesGone>(wake)) {
        end = ConsumerGone{};
      } else if (std::holds_alternative<IdleDue>(wake)) {
        idle_passed = true;
      } else if (auto& in = std::get<FrameIn>(wake); !in.frame) {
        end = CoreError::network(std::string(kClosed));
      } else {
        idle_deadline = clock.now() + kIdleLimit;
        Frame& got = *in.frame;
        if (got.kind == Frame::Kind::End) {
          end = std::move(*got.end);
        } else if (got.kind == Frame::Kind::Text) {
          if (auto event = event_from_frame(got.text)) {
            if (!co_await link.events.send(std::move(*event))) end = ConsumerGone{};
          }
        }
        if (!end) {
          Ack ack;
          co_await acks.send(ack);
        }
      }
      if (end) co_return std::move(*end);
    }
    if (idle_passed && clock.now() >= idle_deadline) {
      AttemptEnd idle = CoreError::network(std::string(kIdle));
      co_return idle;
    }
  }
}

// Steps of one attempt from the connect on, over a plain or TLS stream.
template <class Stream>
asio::awaitable<AttemptEnd> run(Stream& ws, Link& link, const Endpoint& ep, const std::string& token,
                                Clock::time_point& idle_deadline) {
  auto ex = co_await asio::this_coro::executor;
  Clock& clock = *link.clock;

  tcp::resolver resolver(ex);
  auto [rec, results] = co_await resolver.async_resolve(ep.host, ep.port, tuple_awaitable);
  if (rec) co_await throw_if_cancelled();
  if (rec) co_return to_core_error(rec);
  auto& socket = beast::get_lowest_layer(ws);
  socket.expires_never();
  auto [cec, peer] = co_await socket.async_connect(results, tuple_awaitable);
  if (cec) co_await throw_if_cancelled();
  if (cec) co_return to_core_error(cec);

  if constexpr (!std::is_same_v<Stream, websocket::stream<beast::tcp_stream>>) {
    auto& tls = ws.next_layer();
    if (!is_ip_literal(ep.host) && !SSL_set_tlsext_host_name(tls.native_handle(), ep.host.c_str())) {
      co_return CoreError::network("TLS: the server name could not be set");
    }
    tls.set_verify_callback(ssl::host_name_verification(ep.host));
    auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, tuple_awaitable);
    if (hec) co_await throw_if_cancelled();
    if (hec) co_return to_core_error(hec);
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
    co_return to_core_error(wec);
  }
  // Control frames (pings, pongs, close) count as received frames too.
  ws.control_callback([&idle_deadline, &clock](websocket::frame_type, beast::string_view) {
    idle_deadline = clock.now() + kIdleLimit;
  });

  SpaceList spaces = link.spaces.get_and_update();
  std::string subscribe = subscribe_frame(spaces);
  auto subscribed = co_await write_text(ws, std::move(subscribe));
  if (!subscribed) co_return subscribed.error();
  WsEvent up{WsEvent::Connected{}};
  if (!co_await link.events.send(std::move(up))) co_return ConsumerGone{};

  idle_deadline = clock.now() + kIdleLimit;
  auto [frames_tx, frames_rx] = ostravane_runtime::channel<Frame>(1);
  auto [acks_tx, acks_rx] = ostravane_runtime::channel<Ack>(1);
  auto serving = serve(ws, link, frames_rx, acks_tx, idle_deadline);
  auto reading = read_frames(ws, frames_tx, acks_rx);
  auto ended = co_await ostravane_runtime::select<AttemptEnd>(0, std::move(serving),
                                                              std::move(reading));
  ws.control_callback();
  AttemptEnd end = std::move(ended.front());
  co_return end;
}

// One connection attempt, from the stored session to the end of the link.
asio::awaitable<AttemptEnd> session(Link& link) {
  auto stored = link.api.tokens();
  if (!stored) co_return CoreError::not_signed_in();
  std::string token = std::move(stored->access_token);
  if (link.api.refresh_due(stored->access_expires_at)) {
    auto fresh = co_await link.api.refresh(token);
    if (!fresh) co_return fresh.error();
    token = std::move(*fresh);
  }
  stored.reset();

  auto ep = parse_url(ws_url(link.api));
  if (!ep) co_return ep.error();
  if (!check_bearer(token)) co_return CoreError::from_json_error("bad token");

  auto ex = co_await asio::this_coro::executor;
  Clock::time_point idle_deadline{};
  if (!ep->tls) {
    websocket::stream<beast::tcp_stream> ws(ex);
    AttemptEnd end = co_await run(ws, link, *ep, token, idle_deadline);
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
  AttemptEnd end = co_await run(ws, link, *ep, token, idle_deadline);
  co_return end;
}

asio::awaitable<void> reconnect_loop(Link link) {
  Clock& clock = *link.clock;
  Clock::duration backoff = kFirstBackoff;
  for (;;) {
    const auto started = clock.now();
    AttemptEnd end = co_await session(link);
    if (std::holds_alternative<ConsumerGone>(end)) co_return;
    const CoreError& failed = std::get<CoreError>(end);
    if (failed.kind() == CoreError::Kind::NotSignedIn) {
      WsEvent out{WsEvent::SignedOut{}};
      co_await link.events.send(std::move(out));
      co_return;
    }
    WsEvent down{WsEvent::Disconnected{failed.to_string()}};
    if (!co_await link.events.send(std::move(down))) co_return;
    if (clock.now() - started > kBackoffReset) backoff = kFirstBackoff;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(backoff);
    co_await clock.sleep(backoff + jitter(ms, clock_seed()));
    backoff = std::min<Clock::duration>(backoff * 2, kMaxBackoff);
  }
}

}  // namespace
}  // namespace ws

std::string ws_url(const ApiClient& api) {
  std::string url = api.base_url();
  if (auto at = url.find("https://"); at != std::string::npos) url.replace(at, 8, "wss://");
  if (auto at = url.find("http://"); at != std::string::npos) url.replace(at, 7, "ws://");
  return url + "/v1/ws";
}

WsHandle connect_ws(ApiClient api, std::vector<SpaceId> spaces) {
  auto [events_tx, events_rx] = ostravane_runtime::channel<WsEvent>(ws::kEventCapacity);
  auto [spaces_tx, spaces_rx] = ostravane_runtime::watch(std::move(spaces));
  auto& rt = api.runtime();
  ws::Link link{api, std::move(events_tx), std::move(spaces_rx), rt.clock_ptr(), nullptr};
  auto task = rt.spawn(ws::reconnect_loop(std::move(link)));
  return WsHandle(std::move(task), std::move(events_rx), std::move(spaces_tx));
}

}  // namespace ostravane_apiclient
