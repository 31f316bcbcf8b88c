// The realtime socket's task: connect, authenticate, subscribe, then serve
// the link (pings, subscription changes, received frames, the idle limit,
// the closing handshake's limit) until it ends, and start again after a
// pause. The one place that instantiates Beast's WebSocket streams, over
// plain TCP and over TLS.

#include "ostravane_apiclient/ws.hpp"

#include <algorithm>
#include <memory>
#include <random>
#include <type_traits>
#include <utility>
#include <variant>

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

#include "ostravane_runtime/select.hpp"
#include "ws_protocol.hpp"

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

// The reader hands the connected loop an event it could not queue at once
// (the consumer's channel was full); the loop waits for room and answers.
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

// The stream under the WebSocket layer, which has a say in the closing
// handshake. That layer answers a close frame, or a frame that breaks the
// protocol, with a close frame of its own and then tears the connection
// down, which waits for the peer to leave (for ever, with no time limits of
// the layer's own): this tells the connected loop when that wait begins, so
// that the loop bounds it on the runtime's clock.
template <class Inner>
class Watched {
 public:
  using executor_type = typename Inner::executor_type;

  template <class... Args>
  explicit Watched(Args&&... args) : inner_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return inner_.get_executor(); }
  Inner& next_layer() noexcept { return inner_; }
  const Inner& next_layer() const noexcept { return inner_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return inner_.async_read_some(buffers, std::forward<Token>(token));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return inner_.async_write_some(buffers, std::forward<Token>(token));
  }

  // Cancelled when the teardown begins.
  const ostravane_runtime::CancellationToken& closing() const { return closing_; }

  template <class Handler>
  friend void async_teardown(beast::role_type role, Watched& stream, Handler&& handler) {
    stream.closing_.cancel();
    using websocket::async_teardown;
    async_teardown(role, stream.inner_, std::forward<Handler>(handler));
  }

 private:
  Inner inner_;
  ostravane_runtime::CancellationToken closing_;
};

using PlainStream = websocket::stream<Watched<beast::tcp_stream>>;
using TlsStream = websocket::stream<Watched<beast::ssl_stream<beast::tcp_stream>>>;

// Shuts the connection down both ways: whatever still waits on it ends (a
// read at the end of the stream, a write with an error, the teardown of a
// closing handshake as if the peer had left), so the reader can tell how
// the link ended.
template <class Stream>
void drop(Stream& ws) {
  boost::system::error_code ignored;
  beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
}

// Ends a closing handshake that still waits for the peer to leave: the
// teardown reads the end of the stream at once and completes as if the
// peer had left, so the reader reports what began the handshake.
template <class Stream>
void end_closing(Stream& ws) {
  boost::system::error_code ignored;
  beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_receive, ignored);
}

// Drops the connection when it goes, however its scope is left (a
// cancelled task too: a reader in a closing handshake may heed no
// cancellation, only the end of the connection).
template <class Stream>
struct DropOnExit {
  Stream& ws;
  ~DropOnExit() { drop(ws); }
};

template <class Stream>
asio::awaitable<Result<void>> write_text(Stream& ws, std::string text) {
  ws.text(true);
  auto [ec, n] = co_await ws.async_write(asio::buffer(text), tuple_awaitable);
  if (!ec) co_return Result<void>{};
  co_await throw_if_cancelled();
  co_return std::unexpected(link_failure(ec));
}

// write_text, ended (with the idle error) if it is still waiting for the
// peer when `until` passes: a peer that stops reading holds nothing up
// longer than the idle limit.
template <class Stream>
asio::awaitable<Result<void>> write_within(Stream& ws, Clock& clock, Clock::time_point until,
                                           std::string text) {
  auto writing = write_text(ws, std::move(text));
  auto written =
      co_await ostravane_runtime::timeout(clock, until - clock.now(), std::move(writing));
  if (!written) co_return std::unexpected(CoreError::network(std::string(kIdle)));
  co_return *written;
}

// Reads frames one at a time. Each received frame starts the idle limit
// again, and a text frame's event is queued for the consumer at once while
// there is room (the connected loop is not woken for it). When the
// consumer's channel is full, the event goes to the connected loop, which
// waits for room and so stops pinging and watching the space list
// meanwhile; the next frame is read only once the event is queued, so a
// consumer that stops reading stops the reading of the socket too. Ends
// with the read's failure, when the consumer is gone, or when the loop
// ends (the loop never answers the last event it was handed).
template <class Stream>
asio::awaitable<AttemptEnd> read_frames(Stream& ws, Link& link, Clock::time_point& idle_deadline,
                                        ostravane_runtime::Sender<WsEvent>& held,
                                        ostravane_runtime::Receiver<Ack>& acks) {
  Clock& clock = *link.clock;
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buffer, tuple_awaitable);
    if (ec) {
      co_await throw_if_cancelled();
      AttemptEnd failed = link_failure(ec);
      co_return failed;
    }
    idle_deadline = clock.now() + kIdleLimit;
    std::optional<WsEvent> event;
    if (ws.got_text()) {
      // A flat buffer holds the frame in one piece: read in place.
      const auto data = buffer.cdata();
      event =
          event_from_frame(std::string_view(static_cast<const char*>(data.data()), data.size()));
    }
    buffer.consume(buffer.size());
    if (!event) continue;
    WsEvent queued = *event;
    const auto tried = link.events.try_send(std::move(queued));
    if (tried == ostravane_runtime::TrySend::Sent) continue;
    if (tried == ostravane_runtime::TrySend::Closed) {
      AttemptEnd gone = ConsumerGone{};
      co_return gone;
    }
    if (!co_await held.send(std::move(*event))) break;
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
struct HeldIn {
  std::optional<WsEvent> held;  // nothing: the reader is gone
};
struct Closing {};
struct CloseDue {};
using Wake = std::variant<PingDue, IdleDue, SpacesChanged, SpacesGone, HeldIn, Closing, CloseDue>;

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

asio::awaitable<Wake> held_in(ostravane_runtime::Receiver<WsEvent>& held) {
  auto event = co_await held.recv();
  Wake in = HeldIn{std::move(event)};
  co_return in;
}

asio::awaitable<Wake> closing(ostravane_runtime::CancellationToken begun) {
  co_await begun.cancelled();
  Wake closing = Closing{};
  co_return closing;
}

asio::awaitable<Wake> close_due(Clock& clock, Clock::time_point at) {
  co_await clock.sleep_until(at);
  Wake due = CloseDue{};
  co_return due;
}

// The connected loop: pings, subscription changes and the events the reader
// could not queue itself, until the link fails or goes idle. Once the
// closing handshake has begun (a close frame, or a frame that broke the
// protocol, answered with ours) nothing more is written, and the wait for the server to leave is
// cut short kCloseLimit later, or when the idle limit passes if that comes first; the reader then
// reports how the link ended. Every way out, cancellation included, drops the connection, so the
// reader never outlasts the loop.
template <class Stream>
asio::awaitable<AttemptEnd> serve(Stream& ws, Link& link,
                                  ostravane_runtime::Receiver<WsEvent>& held,
                                  ostravane_runtime::Sender<Ack>& acks,
                                  Clock::time_point& idle_deadline) {
  Clock& clock = *link.clock;
  // The first tick of the ping timer is the connection itself.
  auto next_ping = clock.now() + kPingPeriod;
  // Which source each wait looks at first, so that none starves the others.
  std::minstd_rand pick(static_cast<std::minstd_rand::result_type>(clock_seed()) + 1u);
  // When the closing handshake must be over, once it has begun; when it was
  // cut short.
  std::optional<Clock::time_point> close_deadline;
  std::optional<Clock::time_point> cut_at;
  // What the closing arm waits on once the handshake has begun.
  ostravane_runtime::CancellationToken never;
  DropOnExit<Stream> dropped_on_exit{ws};

  // Arms and frames are named before they are awaited on (house rule 2,
  // core/runtime/README.md).
  std::optional<AttemptEnd> end;
  while (!end) {
    // Once the handshake is cut short, the reader has kCloseLimit to tell
    // how the link ended.
    auto idle_at = cut_at ? *cut_at + kCloseLimit : idle_deadline;
    auto ping = ping_due(clock, next_ping);
    auto idle = idle_due(clock, idle_at);
    auto spaces = spaces_changed(link.spaces);
    auto waiting = held_in(held);
    // The closing handshake beginning, then its limit, then nothing.
    auto ending = close_deadline && !cut_at
                      ? close_due(clock, *close_deadline)
                      : closing(close_deadline ? never : ws.next_layer().closing());
    auto woken = co_await ostravane_runtime::select<Wake>(pick(), std::move(ping), std::move(idle),
                                                          std::move(spaces), std::move(waiting),
                                                          std::move(ending));

    // Every source that woke counts, the first one and any that completed
    // before it could be cancelled: a change marked seen or an event taken
    // from the reader must not be lost.
    bool idle_passed = false;
    for (Wake& wake : woken) {
      if (end) break;
      if (std::holds_alternative<PingDue>(wake)) {
        next_ping += kPingPeriod;
        if (!ws.is_open()) continue;  // closing: no frame may follow ours
        std::string frame = ping_frame();
        auto sent = co_await write_within(ws, clock, idle_deadline, std::move(frame));
        if (!sent) end = sent.error();
      } else if (std::holds_alternative<SpacesChanged>(wake)) {
        SpaceList list = link.spaces.get_and_update();
        if (!ws.is_open()) continue;
        std::string frame = subscribe_frame(list);
        auto sent = co_await write_within(ws, clock, idle_deadline, std::move(frame));
        if (!sent) end = sent.error();
      } else if (std::holds_alternative<SpacesGone>(wake)) {
        end = ConsumerGone{};
      } else if (std::holds_alternative<IdleDue>(wake)) {
        idle_passed = true;
      } else if (std::holds_alternative<Closing>(wake)) {
        close_deadline = clock.now() + kCloseLimit;
      } else if (std::holds_alternative<CloseDue>(wake)) {
        end_closing(ws);
        cut_at = clock.now();
      } else if (auto& in = std::get<HeldIn>(wake); !in.held) {
        end = CoreError::network(std::string(kClosed));
      } else {
        // The consumer's channel was full: wait for room.
        if (!co_await link.events.send(std::move(*in.held))) end = ConsumerGone{};
        // The reader waits for one answer per event, so there is room for it.
        if (!end && acks.try_send(Ack{}) == ostravane_runtime::TrySend::Full) {
          Ack ack;
          co_await acks.send(ack);
        }
      }
    }
    if (end || !idle_passed) continue;
    const auto now = clock.now();
    if (cut_at) {
      // The reader never told: the link is over all the same.
      if (now >= *cut_at + kCloseLimit) end = CoreError::network(std::string(kClosed));
    } else if (now >= idle_deadline) {
      if (close_deadline) {
        end_closing(ws);
        cut_at = now;
      } else {
        end = CoreError::network(std::string(kIdle));
      }
    }
  }
  co_return std::move(*end);
}

// The TCP connection, a step of its own so that it can be bounded.
asio::awaitable<boost::system::error_code> connect(beast::tcp_stream& socket,
                                                   tcp::resolver::results_type results) {
  auto [ec, peer] = co_await socket.async_connect(results, tuple_awaitable);
  if (ec) co_await throw_if_cancelled();
  co_return ec;
}

// Steps of one attempt from the resolve to the subscription, over a plain or
// TLS stream; the connect within kConnectLimit.
template <class Stream>
asio::awaitable<Result<void>> open(Stream& ws, Link& link, Endpoint ep, std::string token) {
  auto ex = co_await asio::this_coro::executor;
  Clock& clock = *link.clock;

  tcp::resolver resolver(ex);
  auto [rec, results] = co_await resolver.async_resolve(ep.host, ep.port, tuple_awaitable);
  if (rec) co_await throw_if_cancelled();
  if (rec) co_return std::unexpected(to_core_error(rec));
  auto& socket = beast::get_lowest_layer(ws);
  socket.expires_never();
  auto connecting = connect(socket, std::move(results));
  auto connected = co_await ostravane_runtime::timeout(clock, kConnectLimit, std::move(connecting));
  if (!connected) co_return std::unexpected(CoreError::network(std::string(kNoConnection)));
  if (*connected) co_return std::unexpected(to_core_error(*connected));

  if constexpr (std::is_same_v<Stream, TlsStream>) {
    auto& tls = ws.next_layer().next_layer();
    if (!is_ip_literal(ep.host) &&
        !SSL_set_tlsext_host_name(tls.native_handle(), ep.host.c_str())) {
      co_return std::unexpected(CoreError::network("TLS: the server name could not be set"));
    }
    tls.set_verify_callback(ssl::host_name_verification(ep.host));
    auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, tuple_awaitable);
    if (hec) co_await throw_if_cancelled();
    if (hec) co_return std::unexpected(to_core_error(hec));
  }

  // No time limits of the stream's own: every limit is the task's, on the
  // runtime's clock.
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = websocket::stream_base::none();
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  ws.set_option(limits);
  ws.set_option(
      websocket::stream_base::decorator([auth = "Bearer " + token](websocket::request_type& req) {
        req.set(http::field::authorization, auth);
      }));
  websocket::response_type answer;
  auto [wec] = co_await ws.async_handshake(answer, ep.authority, ep.target, tuple_awaitable);
  if (wec) co_await throw_if_cancelled();
  if (wec) {
    if (wec == websocket::error::upgrade_declined) {
      if (answer.result_int() == 401) co_return std::unexpected(CoreError::unauthorized("ws"));
      co_return std::unexpected(CoreError::network("the upgrade was answered with HTTP status " +
                                                   std::to_string(answer.result_int())));
    }
    co_return std::unexpected(to_core_error(wec));
  }

  SpaceList spaces = link.spaces.get_and_update();
  std::string subscribe = subscribe_frame(spaces);
  auto subscribed = co_await write_text(ws, std::move(subscribe));
  co_return subscribed;
}

// One attempt from the resolve on: opened within kUpgradeLimit (bounded as
// a REST request is), then served until the link ends.
template <class Stream>
asio::awaitable<AttemptEnd> run(Stream& ws, Link& link, const Endpoint& ep,
                                const std::string& token, Clock::time_point& idle_deadline) {
  Clock& clock = *link.clock;
  auto opening = open(ws, link, ep, token);
  auto opened = co_await ostravane_runtime::timeout(clock, kUpgradeLimit, std::move(opening));
  if (!opened) co_return CoreError::network(std::string(kNoUpgrade));
  if (!*opened) co_return opened->error();
  // Control frames (pings, pongs, close) count as received frames too.
  ws.control_callback([&idle_deadline, &clock](websocket::frame_type, beast::string_view) {
    idle_deadline = clock.now() + kIdleLimit;
  });

  WsEvent up{WsEvent::Connected{}};
  if (!co_await link.events.send(std::move(up))) co_return ConsumerGone{};

  idle_deadline = clock.now() + kIdleLimit;
  auto [held_tx, held_rx] = ostravane_runtime::channel<WsEvent>(1);
  auto [acks_tx, acks_rx] = ostravane_runtime::channel<Ack>(1);
  auto serving = serve(ws, link, held_rx, acks_tx, idle_deadline);
  auto reading = read_frames(ws, link, idle_deadline, held_tx, acks_rx);
  auto ended =
      co_await ostravane_runtime::select<AttemptEnd>(0, std::move(serving), std::move(reading));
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
    PlainStream ws(ex);
    AttemptEnd end = co_await run(ws, link, *ep, token, idle_deadline);
    co_return end;
  }
  if (!link.tls) {
    try {
      auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
      ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
      ctx->set_default_verify_paths();
      ctx->set_verify_mode(ssl::verify_peer);
      link.tls = std::move(ctx);
    } catch (const boost::system::system_error& e) {
      co_return CoreError::network(std::string("TLS: ") + e.what());
    }
  }
  TlsStream ws(ex, *link.tls);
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
  // On the caller's worker: the caller is the consumer of the events, so a
  // frame read wakes no other thread on its way to it.
  auto task = rt.spawn_here(ws::reconnect_loop(std::move(link)));
  return WsHandle(std::move(task), std::move(events_rx), std::move(spaces_tx));
}

}  // namespace ostravane_apiclient
