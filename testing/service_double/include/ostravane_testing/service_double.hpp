#pragma once
// A stand-in for the remote service that speaks real HTTP/1.1 and WebSocket
// on 127.0.0.1 (an ephemeral port unless one is asked for). Tests start and
// stop it in-process; `ostravane_service_double` runs it on its own.
//
// Replies are scripted per route; every request is logged as it came (raw
// target, headers, body) for assertions. Bodies are written with
// nlohmann::json or literal text only, never with the client's own record
// code, so that a mistake shared by both sides cannot cancel out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostravane_testing {

using namespace std::chrono_literals;

// One piece of a body that is written piece by piece: it waits for its
// gate to open and/or its delay to pass, then goes out.
struct BodyPart {
  std::string data;
  std::string gate;
  std::chrono::milliseconds delay{0};
};

struct Reply {
  enum class Drop {
    None,
    BeforeHead,  // close the connection instead of answering
    AfterHead,   // close it right after the head
    AfterParts,  // close it after `drop_after` body parts
  };

  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When not empty, the body is these parts, each flushed on its own.
  std::vector<BodyPart> parts;
  // Transfer-Encoding: chunked instead of a Content-Length.
  bool chunked = false;
  // Waits before the head: for the gate to open, then the delay. A client
  // that closes the connection meanwhile is noticed and logged.
  std::string gate;
  std::chrono::milliseconds delay{0};
  Drop drop = Drop::None;
  std::size_t drop_after = 0;
  // The parts (or the body) go out again and again, chunked, until the
  // client leaves: a body without end.
  bool endless = false;
  // Held until the reply has gone out or been given up (a gauge of
  // requests in flight lets go of its count here).
  std::shared_ptr<void> keep;
  // When set, the body instead of `body`: written from this one string for
  // every reply, without a copy (large bodies in benchmarks).
  std::shared_ptr<const std::string> shared_body;

  static Reply json(unsigned status, const nlohmann::json& body);
  static Reply text(unsigned status, std::string body,
                    std::string content_type = "text/plain; charset=utf-8");
  // The service's error envelope {"error":{"code":…,"message":…}}.
  static Reply error(unsigned status, std::string code, std::string message);
  static Reply redirect(unsigned status, std::string location);
  Reply& with_header(std::string name, std::string value);
};

struct LoggedRequest {
  std::size_t id = 0;  // 1 for the first request the double received
  // The connection it came on: 1 for the first the double accepted.
  std::size_t connection = 0;
  std::string method;
  std::string target;  // the request target exactly as sent
  std::string path;    // the target up to "?"
  std::string query;   // after "?", raw
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The client closed the connection before the reply was complete.
  bool client_closed = false;
  // The reply went out whole.
  bool replied = false;
  // The double closed the connection instead of (finishing) the reply, as
  // the reply's `drop` asked.
  bool dropped = false;

  // The first header of that name (names compare case-insensitively).
  std::optional<std::string> header(std::string_view name) const;
};

using Handler = std::function<Reply(const LoggedRequest&)>;

// The segments standing for the "{}" of `pattern` when `path` matches it.
std::optional<std::vector<std::string>> match_path(std::string_view pattern, std::string_view path);

class ServiceDouble {
 public:
  // Starts listening on 127.0.0.1:`port` (0: an ephemeral port) and serving
  // from `threads` threads. One thread serves everything in the order it
  // happens; more spread the connections over them, so that a benchmark
  // measures its client and not the double.
  explicit ServiceDouble(std::uint16_t port = 0, std::size_t threads = 1);
  ~ServiceDouble();
  ServiceDouble(const ServiceDouble&) = delete;
  ServiceDouble& operator=(const ServiceDouble&) = delete;

  // Closes the listener and every connection; idempotent.
  void stop();

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}"
  std::string base_url() const;

  // Routes match the method and the path (the target without its query)
  // exactly. A later registration for the same route replaces the earlier.
  void on(std::string method, std::string path, Handler handler);
  void on(std::string method, std::string path, Reply reply);
  // Successive requests get successive replies; the last one repeats.
  void script(std::string method, std::string path, std::vector<Reply> replies);
  // For every path matching `pattern`, in which each "{}" stands for one
  // non-empty path segment. Exact routes win; patterns are tried in the
  // order they were registered, and a later registration of the same
  // pattern replaces the earlier.
  void on_pattern(std::string method, std::string pattern, Handler handler);

  void open_gate(const std::string& name);

  // Unmatched requests get 404 with the error envelope.
  std::vector<LoggedRequest> requests() const;
  // Waits (up to `limit` of real time) until `n` requests were received and
  // gives the n-th.
  std::optional<LoggedRequest> wait_for_request(std::size_t n,
                                                std::chrono::milliseconds limit = 10s) const;
  // Waits until the client has closed the connection of request `id` before
  // its reply was complete.
  bool wait_for_client_close(std::size_t id, std::chrono::milliseconds limit = 10s) const;
  // Waits until request `id` has been answered completely.
  bool wait_for_reply(std::size_t id, std::chrono::milliseconds limit = 10s) const;

  // WebSocket endpoint "/v1/ws". The upgrade request is logged like any
  // other request.
  // Answers upgrades with `status` (and the error envelope) instead of
  // accepting them; 0 accepts again.
  void ws_refuse(unsigned status);
  // When silent, {"type":"ping"} gets no {"type":"pong"} answer.
  void ws_silent(bool silent);
  // Sends a text frame on every open connection.
  void ws_push(std::string text);
  // Closes every open connection at the TCP level, without a close frame.
  void ws_drop();
  // Sends a close frame on every open connection.
  void ws_close();
  std::size_t ws_open() const;
  // Connections accepted so far.
  std::size_t ws_accepted() const;
  bool wait_for_ws_accepted(std::size_t n, std::chrono::milliseconds limit = 10s) const;
  // Text frames received, in order, over all connections.
  std::vector<std::string> ws_frames() const;
  bool wait_for_ws_frames(std::size_t n, std::chrono::milliseconds limit = 10s) const;
  bool wait_for_ws_open(std::size_t n, std::chrono::milliseconds limit = 10s) const;
  // Sends a binary frame on every open connection.
  void ws_push_binary(std::string data);
  // When set, every accepted upgrade is answered with a close frame at once
  // and the connection ends; nothing is read from it.
  void ws_close_after_upgrade(bool close);
  // Called with each frame on its connection's thread just before the
  // frame is written to the socket (for timing a push from the moment it
  // leaves); an empty function removes the observer.
  void ws_on_write(std::function<void(std::string_view)> observer);

  // When set, every new TCP connection (REST and WebSocket alike) is reset
  // as soon as it is accepted, before a byte is read: to a client, a
  // refused connection. Each one is counted.
  void refuse_connections(bool refuse);
  std::size_t refused_connections() const;
  bool wait_for_refused(std::size_t n, std::chrono::milliseconds limit = 10s) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostravane_testing
