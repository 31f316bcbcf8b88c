/*
 * Runs a scriptable HTTP and WebSocket server on the loopback address. Each shard has one thread
 * and one io_context; the first also accepts, deals new sockets out in turn, and a connection then
 * stays on its shard. A request is read, logged, resolved to a reply and written as that reply
 * asks, or upgraded to a WebSocket. One mutex guards routes, log, counters and switches, and a
 * condition variable wakes waiting tests. Gates and sockets have no lock: only their shard's
 * thread may touch them, so the test thread posts work there.
 */
#include "ostravane_testing/service_double.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace ostravane_testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Makes an operation return its error code in a tuple instead of throwing, so a client that leaves
// is an ordinary result to branch on.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// The casts matter because std::tolower is undefined for negative values, which a plain char can
// hold.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string envelope(const std::string& code, const std::string& message) {
  return nlohmann::json{{"error", {{"code", code}, {"message", message}}}}.dump();
}

}  // namespace

Reply Reply::json(unsigned status, const nlohmann::json& body) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

Reply Reply::text(unsigned status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

Reply Reply::error(unsigned status, std::string code, std::string message) {
  Reply r;
  r.status = status;
  r.body = envelope(code, message);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

Reply Reply::redirect(unsigned status, std::string location) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

Reply& Reply::with_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// Returns the first match in the order received. No value means the header was absent, which
// differs from present but empty.
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

// One upgraded connection, used only on its shard's thread. The stream allows one write at a time,
// so messages queue in `outbox` and `writing` tells whether a drain coroutine is already emptying
// it.
struct WsConn {
  explicit WsConn(beast::tcp_stream&& s) : ws(std::move(s)) {}
  websocket::stream<beast::tcp_stream> ws;
  std::deque<std::string> outbox;
  std::deque<bool> outbox_binary;  // beside `outbox`: whether each goes as binary
  bool writing = false;
  bool closed = false;
};

struct ServiceDouble::Impl : std::enable_shared_from_this<ServiceDouble::Impl> {
  // Once open, a gate stays open. Its waiters are timers that never expire by themselves, and
  // cancelling one wakes the coroutine behind it.
  struct Gate {
    bool open = false;
    std::vector<std::shared_ptr<asio::steady_timer>> waiters;
  };
  // A serving thread with a context of its own, and what the connections
  // it serves share: gates and open sockets. The first one also accepts.
  // One shard serves everything in the order it happens, as tests expect;
  // several serve a client under load.
  struct Shard {
    asio::io_context io{1};
    // Serves until stopped, with or without a connection.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
    std::map<std::string, Gate> gates;
    // Weak, so that the list does not keep a finished connection alive; users must lock each entry
    // and skip the expired ones.
    std::vector<std::weak_ptr<WsConn>> ws_conns;
  };
  // The shard of the calling serving thread.
  static inline thread_local Shard* current = nullptr;
  // Valid only on a serving thread, where `current` is set before the context runs. On the test
  // thread the pointer is null.
  static Shard& here() { return *current; }

  explicit Impl(std::size_t threads) : shards(make_shards(threads)) {}

  // Makes at least one shard even when asked for 0, because the acceptor is built on the first
  // one.
  static std::vector<std::unique_ptr<Shard>> make_shards(std::size_t n) {
    std::vector<std::unique_ptr<Shard>> made;
    for (std::size_t i = 0; i < std::max<std::size_t>(n, 1); ++i) {
      made.push_back(std::make_unique<Shard>());
    }
    return made;
  }

  // Runs `f` with each shard on that shard's thread.
  template <typename F>
  void on_every_shard(F f) {
    // Returns before `f` has run. Each shard gets its own copy of `f`, so whatever it captures
    // must be copyable and must last until the shard's thread is joined.
    for (auto& shard : shards) {
      asio::post(shard->io, [f, s = shard.get()] { f(*s); });
    }
  }

  // Must stay declared above `acceptor`, whose initialiser uses the first shard's context and
  // which has to be destroyed before that context.
  std::vector<std::unique_ptr<Shard>> shards;
  // The accept loop's.
  std::size_t next_shard = 0;
  // Numbers the connections handed to a session, from 1; refused ones are not counted.
  std::size_t accepted = 0;
  tcp::acceptor acceptor{shards.front()->io};
  std::uint16_t port = 0;
  bool stopped = false;

  // Shared with the test thread.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  struct Route {
    std::vector<Handler> handlers;  // in turn; the last repeats
    std::size_t next = 0;
  };
  // Keyed by method and exact path, without the query string.
  std::map<std::pair<std::string, std::string>, Route> routes;
  struct PatternRoute {
    std::string method;
    std::string pattern;
    Handler handler;
  };
  // Searched in order of registration, and the first match wins.
  std::vector<PatternRoute> pattern_routes;
  // Entries are only ever appended, so the request with a given id stays at index id - 1.
  std::vector<LoggedRequest> log;
  std::vector<std::string> frames;
  std::size_t ws_accepted = 0;
  std::size_t ws_open = 0;
  unsigned ws_refuse = 0;
  bool ws_silent = false;
  bool ws_close_after_upgrade = false;
  // Shared, so a writer can take a copy under the lock and call it outside, even while the test
  // installs another.
  std::shared_ptr<const std::function<void(std::string_view)>> ws_write_observer;
  bool refuse_connections = false;
  std::size_t refused_connections = 0;

  // Runs `f` under the mutex, so `f` must not lock it again. Changes that a waiting test looks for
  // go through here, since setting a value without the notification could leave the test asleep
  // until its limit.
  void update(const std::function<void()>& f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    changed.notify_all();
  }

  template <typename Pred>
  bool wait_until(std::chrono::milliseconds limit, Pred pred) const {
    // The predicate is checked under the lock, first before sleeping, so a condition that already
    // holds returns at once. At the limit the result is the predicate's last value.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, pred);
  }

  // Flags are only raised here, never lowered, so a test that waits late still sees them.
  void mark(std::size_t id, bool closed_by_client, bool replied) {
    update([&] {
      auto& r = log.at(id - 1);
      if (closed_by_client) r.client_closed = true;
      if (replied) r.replied = true;
    });
  }
  void mark_dropped(std::size_t id) {
    update([&] { log.at(id - 1).dropped = true; });
  }

  // Picks the handler under the lock but calls it after release, so a handler may itself use
  // methods of the double that take the mutex.
  Reply resolve(const LoggedRequest& req) {
    Handler h;
    {
      std::lock_guard lock(mutex);
      auto it = routes.find({req.method, req.path});
      // An exact route beats any pattern. One scripted with an empty list has no handlers and
      // falls through to the patterns.
      if (it != routes.end() && !it->second.handlers.empty()) {
        auto& route = it->second;
        // With three handlers, calls use index 0, 1, 2 and then 2 again, because the growing turn
        // is capped at the last.
        std::size_t i = std::min(route.next, route.handlers.size() - 1);
        h = route.handlers[i];
        ++route.next;
      } else {
        for (const auto& p : pattern_routes) {
          if (p.method == req.method && match_path(p.pattern, req.path)) {
            h = p.handler;
            break;
          }
        }
      }
    }
    if (!h) return Reply::error(404, "not_found", "no route for " + req.method + " " + req.path);
    return h(req);
  }

  asio::awaitable<void> wait_gate(std::string name) {
    // Creates a closed gate when the name is new. The reference stays good across the wait because
    // map nodes do not move.
    auto& gate = here().gates[name];
    if (gate.open) co_return;
    auto timer =
        std::make_shared<asio::steady_timer>(here().io, asio::steady_timer::time_point::max());
    gate.waiters.push_back(timer);
    co_await timer->async_wait(tuple_awaitable);  // ends when the gate opens
  }

  asio::awaitable<void> wait_part(std::string gate, std::chrono::milliseconds delay) {
    // The delay starts only after the gate has opened, so the two add up.
    if (!gate.empty()) co_await wait_gate(gate);
    if (delay.count() > 0) {
      asio::steady_timer t(here().io, delay);
      co_await t.async_wait(asio::use_awaitable);
    }
  }

  // Waits for the gate and delay while watching the connection; false when
  // the client closed it meanwhile.
  asio::awaitable<bool> wait_watching(beast::tcp_stream& stream, beast::flat_buffer& buf,
                                      std::string gate, std::chrono::milliseconds delay) {
    // With nothing to wait for, the connection is not read at all.
    if (gate.empty() && delay.count() == 0) co_return true;
    auto ex = co_await asio::this_coro::executor;
    // Runs the wait and a socket read side by side; whichever ends first cancels the other. A read
    // that fails is how a client's departure is noticed while the reply is held back.
    auto [order, e0, read_ec, n] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, wait_part(gate, delay), asio::deferred),
            stream.socket().async_read_some(buf.prepare(4096), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    // order[0] is the index of the operation that finished first, and 0 is the wait.
    if (order[0] == 0) co_return true;
    if (!read_ec) {
      // Bytes of a pipelined request: keep them, and finish the wait.
      buf.commit(n);
      co_await wait_part(gate, delay);
      co_return true;
    }
    co_return false;
  }

  // Ends the connection without finishing the reply. Errors are ignored because the client may
  // have gone already.
  static void drop(beast::tcp_stream& stream) {
    error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream.socket().close(ec);
  }

  // Writes the reply; false when the connection is finished with.
  asio::awaitable<bool> write_reply(beast::tcp_stream& stream, beast::flat_buffer& buf, Reply reply,
                                    std::size_t id, bool keep_alive) {
    // This gate holds back the head; the parts have gates of their own further down.
    if (!co_await wait_watching(stream, buf, reply.gate, reply.delay)) {
      mark(id, true, false);
      co_return false;
    }
    // Comes after the wait, so a test can choose the moment of the break with the gate or delay.
    if (reply.drop == Reply::Drop::BeforeHead) {
      drop(stream);
      mark_dropped(id);
      co_return false;
    }
    // Sends the shared bytes directly, without copying them into the response. This path returns
    // by itself, so parts, chunking and the later drop points have no effect on such a reply.
    if (reply.shared_body) {
      http::response<http::empty_body> head{static_cast<http::status>(reply.status), 11};
      for (const auto& [k, v] : reply.headers) head.insert(k, v);
      head.keep_alive(keep_alive);
      head.content_length(reply.shared_body->size());
      http::response_serializer<http::empty_body> sr{head};
      auto [ec, n] = co_await http::async_write_header(stream, sr, tuple_awaitable);
      if (!ec) {
        std::tie(ec, n) =
            co_await asio::async_write(stream, asio::buffer(*reply.shared_body), tuple_awaitable);
      }
      mark(id, static_cast<bool>(ec), !ec);
      co_return !ec && keep_alive;
    }
    http::response<http::empty_body> head{static_cast<http::status>(reply.status), 11};
    for (const auto& [k, v] : reply.headers) head.insert(k, v);
    head.keep_alive(keep_alive);
    error_code ec;
    // A body without end has no length to announce, so it has to be chunked.
    if (reply.endless) reply.chunked = true;
    // The plain case goes out in one write, and prepare_payload sets the length. A reply with a
    // later drop point cannot use it, since its head must be sent separately.
    if (reply.parts.empty() && !reply.chunked && reply.drop == Reply::Drop::None) {
      http::response<http::string_body> whole{static_cast<http::status>(reply.status), 11};
      for (const auto& [k, v] : reply.headers) whole.insert(k, v);
      whole.keep_alive(keep_alive);
      whole.body() = std::move(reply.body);
      whole.prepare_payload();
      std::tie(ec, std::ignore) = co_await http::async_write(stream, whole, tuple_awaitable);
      if (ec) {
        mark(id, true, false);
        co_return false;
      }
      mark(id, false, true);
      co_return keep_alive;
    }
    std::vector<BodyPart> parts = std::move(reply.parts);
    // Turns a plain body into a single part, so the loop below serves both forms.
    if (parts.empty() && !reply.body.empty()) parts.push_back({std::move(reply.body), "", {}});
    if (reply.chunked) {
      head.chunked(true);
    } else {
      std::size_t total = 0;
      for (const auto& p : parts) total += p.data.size();
      // Announces the full length even when a drop will cut the body short: parts of 4, 4 and 2
      // bytes announce 10, and with drop_after 1 the client gets 4 before the connection breaks.
      head.content_length(total);
    }
    http::response_serializer<http::empty_body> sr{head};
    std::tie(ec, std::ignore) = co_await http::async_write_header(stream, sr, tuple_awaitable);
    if (ec) {
      mark(id, true, false);
      co_return false;
    }
    if (reply.drop == Reply::Drop::AfterHead) {
      drop(stream);
      mark_dropped(id);
      co_return false;
    }
    if (reply.endless && parts.empty()) parts.push_back({std::string(4096, 'x'), "", {}});
    // An endless reply goes round its parts, so two parts are sent as 0, 1, 0, 1. It ends only
    // when the client leaves, a write fails or the drop point is reached.
    for (std::size_t i = 0; i < parts.size() || reply.endless; ++i) {
      // Checked before the part is sent, so drop_after is the number of parts the client receives.
      if (reply.drop == Reply::Drop::AfterParts && i == reply.drop_after) {
        drop(stream);
        mark_dropped(id);
        co_return false;
      }
      const BodyPart& part = parts[i % parts.size()];
      if (!co_await wait_watching(stream, buf, part.gate, part.delay)) {
        mark(id, true, false);
        co_return false;
      }
      if (reply.chunked) {
        std::tie(ec, std::ignore) = co_await asio::async_write(
            stream, http::make_chunk(asio::buffer(part.data)), tuple_awaitable);
      } else {
        std::tie(ec, std::ignore) =
            co_await asio::async_write(stream, asio::buffer(part.data), tuple_awaitable);
      }
      if (ec) {
        mark(id, true, false);
        co_return false;
      }
    }
    // Reached when drop_after is not below the number of parts: all of them went out, and a
    // chunked body is still cut before its closing chunk.
    if (reply.drop == Reply::Drop::AfterParts) {
      drop(stream);
      mark_dropped(id);
      co_return false;
    }
    if (reply.chunked) {
      std::tie(ec, std::ignore) =
          co_await asio::async_write(stream, http::make_chunk_last(), tuple_awaitable);
      if (ec) {
        mark(id, true, false);
        co_return false;
      }
    }
    mark(id, false, true);
    co_return keep_alive;
  }

  // Must run on the connection's own shard. A message queued while a drain is running is picked up
  // by that drain; starting a second one would overlap writes on the stream.
  void ws_send(const std::shared_ptr<WsConn>& conn, std::string text, bool binary = false) {
    if (conn->closed) return;
    conn->outbox.push_back(std::move(text));
    conn->outbox_binary.push_back(binary);
    if (conn->writing) return;
    conn->writing = true;
    asio::co_spawn(here().io, drain(conn), asio::detached);
  }

  // Takes the pointer by value so that the connection outlives the coroutine's waits.
  asio::awaitable<void> drain(std::shared_ptr<WsConn> conn) {
    while (!conn->outbox.empty() && !conn->closed) {
      conn->ws.text(!conn->outbox_binary.front());
      std::shared_ptr<const std::function<void(std::string_view)>> observer;
      {
        std::lock_guard lock(mutex);
        observer = ws_write_observer;
      }
      // Called on the serving thread just before the write, with the mutex released, so the
      // observer may call back into the double.
      if (observer) (*observer)(conn->outbox.front());
      // The message stays at the front until the write ends, because the buffer points into it.
      // Adding to the back of a deque does not move it.
      auto [ec, n] =
          co_await conn->ws.async_write(asio::buffer(conn->outbox.front()), tuple_awaitable);
      if (ec) break;
      conn->outbox.pop_front();
      conn->outbox_binary.pop_front();
    }
    conn->writing = false;
  }

  asio::awaitable<void> websocket_session(beast::tcp_stream stream,
                                          http::request<http::string_body> req) {
    unsigned refuse;
    {
      std::lock_guard lock(mutex);
      refuse = ws_refuse;
    }
    // Answers as ordinary HTTP and closes, so the client sees a failed upgrade rather than a
    // closed WebSocket.
    if (refuse != 0) {
      http::response<http::string_body> res{static_cast<http::status>(refuse), req.version()};
      res.set(http::field::content_type, "application/json");
      res.body() = envelope("refused", "upgrade refused");
      res.keep_alive(false);
      res.prepare_payload();
      co_await http::async_write(stream, res, tuple_awaitable);
      drop(stream);
      co_return;
    }
    auto conn = std::make_shared<WsConn>(std::move(stream));
    websocket::stream_base::timeout opts{};
    opts.handshake_timeout = std::chrono::seconds(30);
    // With no idle limit and no pings of its own, the double leaves a quiet connection open for as
    // long as the test needs.
    opts.idle_timeout = websocket::stream_base::none();
    opts.keep_alive_pings = false;
    conn->ws.set_option(opts);
    // Turns off the TCP stream's own timer, since the WebSocket layer keeps its own timeouts and
    // the two would interfere.
    beast::get_lowest_layer(conn->ws).expires_never();
    auto [ec] = co_await conn->ws.async_accept(req, tuple_awaitable);
    if (ec) co_return;
    // Added only after the handshake succeeded, so pushes never reach a half-upgraded stream.
    here().ws_conns.push_back(conn);
    bool close_at_once = false;
    // `ws_accepted` only grows, while `ws_open` goes down again when the connection ends. The
    // close switch is read in the same locked step.
    update([&] {
      ++ws_accepted;
      ++ws_open;
      close_at_once = ws_close_after_upgrade;
    });
    beast::flat_buffer buf;
    if (close_at_once) {
      co_await conn->ws.async_close(websocket::close_code::normal, tuple_awaitable);
      // Waits for the client's answering close frame (or for it to leave).
      while (true) {
        auto [rec, n] = co_await conn->ws.async_read(buf, tuple_awaitable);
        if (rec) break;
        buf.consume(buf.size());
      }
      conn->closed = true;
      update([&] { --ws_open; });
      co_return;
    }
    for (;;) {
      auto [rec, n] = co_await conn->ws.async_read(buf, tuple_awaitable);
      if (rec) break;
      std::string text = beast::buffers_to_string(buf.data());
      buf.consume(buf.size());
      // Binary frames are neither logged nor answered.
      if (!conn->ws.got_text()) continue;
      bool silent = false;
      update([&] {
        frames.push_back(text);
        silent = ws_silent;
      });
      // Silence stops only the answer; the frame is already in the log.
      if (silent) continue;
      // Text that is not JSON gives a discarded value instead of throwing, and then fails the
      // object test.
      auto msg = nlohmann::json::parse(text, nullptr, false);
      if (msg.is_object() && msg.value("type", "") == "ping") {
        ws_send(conn, nlohmann::json{{"type", "pong"}}.dump());
      }
    }
    // Set before the count falls, so later pushes skip this connection.
    conn->closed = true;
    update([&] { --ws_open; });
  }

  asio::awaitable<void> session(std::shared_ptr<tcp::socket> sock, std::size_t connection) {
    beast::tcp_stream stream(std::move(*sock));
    // Kept across requests, because a read may already hold the start of the next one.
    beast::flat_buffer buf;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // 256u << 20 is 268,435,456 bytes, or 256 MiB.
      parser.body_limit(256u << 20);
      // The head is read by itself so that an expectation in it can be answered before the body is
      // awaited.
      auto [ec, n] = co_await http::async_read_header(stream, buf, parser, tuple_awaitable);
      if (ec) co_return;
      // A client that asks first (curl -T does) hears "100 Continue" before
      // it sends the body, instead of waiting a second for nothing.
      if (!parser.is_done() && beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        http::response<http::empty_body> go_on{http::status::continue_, 11};
        std::tie(ec, std::ignore) = co_await http::async_write(stream, go_on, tuple_awaitable);
        if (ec) co_return;
      }
      if (!parser.is_done()) {
        std::tie(ec, std::ignore) = co_await http::async_read(stream, buf, parser, tuple_awaitable);
        if (ec) co_return;
      }
      auto req = parser.release();
      LoggedRequest entry;
      entry.method = std::string(req.method_string());
      entry.target = std::string(req.target());
      auto q = entry.target.find('?');
      // For "/a?b=1" the path is "/a" and the query "b=1". Without a question mark, `q` is npos
      // and the whole target is the path.
      entry.path = entry.target.substr(0, q);
      if (q != std::string::npos) entry.query = entry.target.substr(q + 1);
      for (const auto& field : req) {
        entry.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      entry.body = req.body();
      entry.connection = connection;
      // The id is taken under the same lock as the append, so it matches the position even with
      // several shards. Logging before the reply lets a test see a request whose answer is still
      // held at a gate.
      update([&] {
        entry.id = log.size() + 1;
        log.push_back(entry);
      });
      // The session ends with the WebSocket, as the stream has been moved away. An upgrade on
      // another path is treated as a normal request.
      if (entry.path == "/v1/ws" && websocket::is_upgrade(req)) {
        co_await websocket_session(std::move(stream), std::move(req));
        co_return;
      }
      Reply reply = resolve(entry);
      if (!co_await write_reply(stream, buf, std::move(reply), entry.id, req.keep_alive())) {
        co_return;
      }
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto& shard = *shards[next_shard];
      next_shard = (next_shard + 1) % shards.size();
      // The socket belongs to the chosen shard's context although the first shard accepts it. With
      // two shards, connections go to 0, 1, 0, 1, refused ones included.
      auto sock = std::make_shared<tcp::socket>(shard.io);
      auto [ec] = co_await acceptor.async_accept(*sock, tuple_awaitable);
      // Closing the acceptor in stop() ends the loop here.
      if (ec) co_return;
      bool refuse = false;
      update([&] {
        refuse = refuse_connections;
        if (refuse) ++refused_connections;
      });
      if (refuse) {
        error_code ignored;
        // A linger time of zero makes the close send a reset instead of an orderly end.
        sock->set_option(asio::socket_base::linger(true, 0), ignored);
        sock->close(ignored);
        continue;
      }
      asio::co_spawn(shard.io, session(sock, ++accepted), asio::detached);
    }
  }
};

// Binds and listens before returning, so a client can connect at once. With port 0 the system
// picks a free one, which is why the port is read back from the acceptor.
ServiceDouble::ServiceDouble(std::uint16_t port, std::size_t threads)
    : impl_(std::make_shared<Impl>(threads)) {
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->shards.front()->io, impl_->accept_loop(), asio::detached);
  for (auto& shard : impl_->shards) {
    shard->thread = std::thread([s = shard.get()] {
      // Has to come before run(), since the coroutines look up their shard through it.
      Impl::current = s;
      s->io.run();
    });
  }
}

ServiceDouble::~ServiceDouble() { stop(); }

// A second call does nothing, so the destructor can follow an explicit stop. Must not be called
// from a serving thread, which would then join itself.
void ServiceDouble::stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  asio::post(impl_->shards.front()->io, [impl = impl_.get()] {
    error_code ec;
    impl->acceptor.close(ec);
  });
  impl_->on_every_shard([](Impl::Shard& shard) {
    for (auto& [name, gate] : shard.gates) {
      for (auto& t : gate.waiters) t->cancel();
    }
    shard.io.stop();
  });
  // Posted work holds raw pointers to the implementation, so the threads must have ended before it
  // can be destroyed.
  for (auto& shard : impl_->shards) shard->thread.join();
}

std::uint16_t ServiceDouble::port() const { return impl_->port; }

std::string ServiceDouble::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void ServiceDouble::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  // Replaces any earlier route or script for this method and path, and starts its turn at 0.
  impl_->routes[{std::move(method), std::move(path)}] = Impl::Route{{std::move(handler)}, 0};
}

void ServiceDouble::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), [reply](const LoggedRequest&) { return reply; });
}

void ServiceDouble::script(std::string method, std::string path, std::vector<Reply> replies) {
  Impl::Route route;
  for (auto& r : replies) {
    route.handlers.push_back([r](const LoggedRequest&) { return r; });
  }
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(route);
}

void ServiceDouble::on_pattern(std::string method, std::string pattern, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  // A known pattern gets the new handler but keeps its place in the search order.
  for (auto& p : impl_->pattern_routes) {
    if (p.method == method && p.pattern == pattern) {
      p.handler = std::move(handler);
      return;
    }
  }
  impl_->pattern_routes.push_back({std::move(method), std::move(pattern), std::move(handler)});
}

std::optional<std::vector<std::string>> match_path(std::string_view pattern,
                                                   std::string_view path) {
  std::vector<std::string> params;
  // Takes a literal and then a hole on each round. "/v1/spaces/{}/members" against
  // "/v1/spaces/s1/members" strips "/v1/spaces/", captures "s1", then strips "/members". A hole
  // takes one non-empty segment and never crosses a slash.
  while (!pattern.empty()) {
    auto hole = pattern.find("{}");
    auto literal = pattern.substr(0, hole);
    if (!path.starts_with(literal)) return std::nullopt;
    path.remove_prefix(literal.size());
    if (hole == std::string_view::npos) break;
    pattern.remove_prefix(hole + 2);
    auto end = path.find('/');
    auto segment = path.substr(0, end);
    if (segment.empty()) return std::nullopt;
    params.emplace_back(segment);
    path.remove_prefix(segment.size());
  }
  // Anything left over means the path is longer than the pattern.
  if (!path.empty()) return std::nullopt;
  return params;
}

void ServiceDouble::open_gate(const std::string& name) {
  // Each shard has its own gate of this name. Opening one that nobody has waited at yet creates it
  // open, so the order of opening and waiting does not matter.
  impl_->on_every_shard([name](Impl::Shard& shard) {
    auto& gate = shard.gates[name];
    gate.open = true;
    for (auto& t : gate.waiters) t->cancel();
    gate.waiters.clear();
  });
}

std::vector<LoggedRequest> ServiceDouble::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

// `n` counts from 1. Locking again after the wait is fine because the log never shrinks.
std::optional<LoggedRequest> ServiceDouble::wait_for_request(
    std::size_t n, std::chrono::milliseconds limit) const {
  if (!impl_->wait_until(limit, [&] { return impl_->log.size() >= n; })) return std::nullopt;
  std::lock_guard lock(impl_->mutex);
  return impl_->log.at(n - 1);
}

bool ServiceDouble::wait_for_client_close(std::size_t id, std::chrono::milliseconds limit) const {
  return impl_->wait_until(
      limit, [&] { return impl_->log.size() >= id && impl_->log[id - 1].client_closed; });
}

bool ServiceDouble::wait_for_reply(std::size_t id, std::chrono::milliseconds limit) const {
  return impl_->wait_until(limit,
                           [&] { return impl_->log.size() >= id && impl_->log[id - 1].replied; });
}

// Looked at once per upgrade, so open sockets are unaffected; 0 accepts again.
void ServiceDouble::ws_refuse(unsigned status) {
  std::lock_guard lock(impl_->mutex);
  impl_->ws_refuse = status;
}

void ServiceDouble::ws_silent(bool silent) {
  std::lock_guard lock(impl_->mutex);
  impl_->ws_silent = silent;
}

// Returns before anything is sent. Only sockets already upgraded when the shard runs this get the
// text.
void ServiceDouble::ws_push(std::string text) {
  impl_->on_every_shard([impl = impl_.get(), text = std::move(text)](Impl::Shard& shard) {
    for (auto& weak : shard.ws_conns) {
      if (auto conn = weak.lock()) impl->ws_send(conn, text);
    }
  });
}

void ServiceDouble::ws_drop() {
  impl_->on_every_shard([](Impl::Shard& shard) {
    for (auto& weak : shard.ws_conns) {
      if (auto conn = weak.lock()) {
        // Set first, so no further message is queued. The socket then breaks without a close
        // frame, and the failed read lets the session lower the open count.
        conn->closed = true;
        auto& sock = beast::get_lowest_layer(conn->ws).socket();
        error_code ec;
        sock.shutdown(tcp::socket::shutdown_both, ec);
        sock.close(ec);
      }
    }
    shard.ws_conns.clear();
  });
}

void ServiceDouble::ws_close() {
  impl_->on_every_shard([](Impl::Shard& shard) {
    for (auto& weak : shard.ws_conns) {
      if (auto conn = weak.lock()) {
        // Starts a proper closing handshake; the handler holds the connection until it completes.
        conn->ws.async_close(websocket::close_code::normal, [conn](error_code) {});
      }
    }
  });
}

std::size_t ServiceDouble::ws_open() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ws_open;
}

std::size_t ServiceDouble::ws_accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ws_accepted;
}

bool ServiceDouble::wait_for_ws_accepted(std::size_t n, std::chrono::milliseconds limit) const {
  return impl_->wait_until(limit, [&] { return impl_->ws_accepted >= n; });
}

// Tests for equality, so it can wait for the count to fall, for example to 0.
bool ServiceDouble::wait_for_ws_open(std::size_t n, std::chrono::milliseconds limit) const {
  return impl_->wait_until(limit, [&] { return impl_->ws_open == n; });
}

std::vector<std::string> ServiceDouble::ws_frames() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->frames;
}

bool ServiceDouble::wait_for_ws_frames(std::size_t n, std::chrono::milliseconds limit) const {
  return impl_->wait_until(limit, [&] { return impl_->frames.size() >= n; });
}

}  // namespace ostravane_testing

namespace ostravane_testing {

void ServiceDouble::ws_push_binary(std::string data) {
  impl_->on_every_shard([impl = impl_.get(), data = std::move(data)](Impl::Shard& shard) {
    for (auto& weak : shard.ws_conns) {
      if (auto conn = weak.lock()) impl->ws_send(conn, data, true);
    }
  });
}

void ServiceDouble::ws_close_after_upgrade(bool close) {
  std::lock_guard lock(impl_->mutex);
  impl_->ws_close_after_upgrade = close;
}

// An empty function removes the observer. A write that has already taken its copy may still call
// the old one.
void ServiceDouble::ws_on_write(std::function<void(std::string_view)> observer) {
  std::lock_guard lock(impl_->mutex);
  impl_->ws_write_observer =
      observer ? std::make_shared<const std::function<void(std::string_view)>>(std::move(observer))
               : nullptr;
}

// Affects only new connections, which are accepted and then reset; those already open carry on.
void ServiceDouble::refuse_connections(bool refuse) {
  std::lock_guard lock(impl_->mutex);
  impl_->refuse_connections = refuse;
}

std::size_t ServiceDouble::refused_connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->refused_connections;
}

bool ServiceDouble::wait_for_refused(std::size_t n, std::chrono::milliseconds limit) const {
  return impl_->wait_until(limit, [&] { return impl_->refused_connections >= n; });
}

}  // namespace ostravane_testing
