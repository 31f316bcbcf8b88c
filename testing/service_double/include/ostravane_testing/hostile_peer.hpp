#pragma once
// A peer that breaks the rules on purpose, for tests of what the core does
// with a hostile or broken server. It listens on 127.0.0.1 (an ephemeral
// port) and speaks through plain sockets, so what it sends is exactly the
// bytes it was given. Every connection it accepts gets the behaviour set
// last:
//   - silent (at first): the request is read and never answered;
//   - upgrade_then: a WebSocket upgrade is accepted (101 with its
//     Sec-WebSocket-Accept), a scripted byte string follows, and the peer
//     falls silent, reading and dropping whatever comes, until the client
//     leaves;
//   - endless_body: 200 with a chunked body that never ends, one piece at
//     a time with a pause between, until the client leaves.
// A redirect to a second origin that logs what it receives is two service
// doubles (Reply::redirect, and the other's request log).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ostravane_testing {

class HostilePeer {
 public:
  HostilePeer();
  ~HostilePeer();
  HostilePeer(const HostilePeer&) = delete;
  HostilePeer& operator=(const HostilePeer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}"
  std::string base_url() const;

  void silent();
  void upgrade_then(std::string script);
  // `piece` after `piece`, `pause` of real time after each (none: as fast
  // as the client takes them).
  void endless_body(std::string piece, std::chrono::milliseconds pause = {});
  // Sends `bytes` at once on every connection whose upgrade was accepted.
  void send(std::string bytes);

  // Connections accepted so far.
  std::size_t connections() const;
  bool wait_for_connections(std::size_t n,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // The request heads read, in order, each up to its empty line.
  std::vector<std::string> heads() const;
  bool wait_for_heads(std::size_t n,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Bytes read from clients so far, over all connections.
  std::uint64_t bytes_received() const;
  bool wait_for_bytes(std::uint64_t n,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Connections the client has closed (or reset).
  std::size_t closed() const;
  bool wait_for_closed(std::size_t n,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Bytes of endless bodies written so far, over all connections.
  std::uint64_t body_bytes() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostravane_testing
