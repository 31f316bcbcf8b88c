// The hostile peer: plain sockets on one thread of its own, one coroutine
// per connection.

#include "ostravane_testing/hostile_peer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace ostravane_testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// With as_tuple a failed operation hands back its error code as a value instead of throwing, so a
// client that leaves ends a coroutine through an ordinary return.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// The value of header `name` in a request head, or nothing.
std::string header_value(std::string_view head, std::string_view name) {
  std::size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string_view::npos) {
    at += 2;
    // On a last line without CRLF, find gives npos and substr clamps the huge count to the rest of
    // the head.
    auto line = head.substr(at, head.find("\r\n", at) - at);
    auto colon = line.find(':');
    // The colon must sit exactly at the name's length, which also guarantees std::equal below has
    // enough characters to read. Moving on leaves `at` at this line's start, so the next search
    // finds this line's end.
    if (colon != name.size()) continue;
    bool same = std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) ==
             std::tolower(static_cast<unsigned char>(b));
    });
    if (!same) continue;
    auto value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    return std::string(value);
  }
  // A missing header and one with an empty value look the same to the caller.
  return {};
}

// The Sec-WebSocket-Accept answer to a Sec-WebSocket-Key.
std::string accept_key(const std::string& key) {
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  // Base64 turns every 3 bytes into 4 characters: a 20-byte digest gives 4 * (22 / 3) = 28, plus
  // one for the NUL that EVP_EncodeBlock appends but leaves out of its result.
  std::array<unsigned char, 4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1> out{};
  int n = EVP_EncodeBlock(out.data(), digest.data(), static_cast<int>(digest.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

}  // namespace

// The io thread runs every coroutine here, while the test thread changes the settings and waits on
// the counters. What both touch goes through `mutex`; sockets are used by the io thread alone once
// it runs.
struct HostilePeer::Impl {
  enum class Mode { Silent, Upgrade, Endless };

  // Declared before the acceptor, which is built from it, and therefore destroyed after it.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;
  // Written once before the thread starts and never changed, so it is read without the lock.
  std::uint16_t port = 0;
  // Owned by the io thread: every connection, and those upgraded.
  std::vector<std::weak_ptr<tcp::socket>> sockets;
  // Weak, so that being listed does not keep a connection open. Expired entries stay in the list
  // and are skipped when lock() yields null.
  std::vector<std::weak_ptr<tcp::socket>> upgraded;

  // Shared with the test thread.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  Mode mode = Mode::Silent;
  std::string script;
  std::string piece;
  std::chrono::milliseconds pause{0};
  // The counters and `heads` only grow, and changing the mode does not reset them, so the waits
  // compare against totals since construction.
  std::size_t connections = 0;
  std::size_t closed = 0;
  std::vector<std::string> heads;
  std::uint64_t body_bytes = 0;
  std::uint64_t received = 0;

  // Runs `f` under the lock and wakes the waiters after releasing it. `f` must not call update or
  // a locking accessor, because the mutex is not recursive.
  void update(const std::function<void()>& f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    changed.notify_all();
  }

  // The predicate runs with the lock held, so it reads the fields directly. One that already holds
  // returns true at once; on timeout the result is its last value.
  template <typename Pred>
  bool wait_until(std::chrono::milliseconds limit, Pred pred) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, pred);
  }

  // Reads into `into` (counting what comes) until it holds `until`, or for
  // ever when `until` is empty; false once the client has left.
  asio::awaitable<bool> read_until(tcp::socket& sock, std::string& into, std::string_view until) {
    std::array<char, 4096> scratch;
    for (;;) {
      // The whole buffer is searched each time, so a terminator split across two reads is still
      // found. `into` may also hold bytes that came after it.
      if (!until.empty() && into.find(until) != std::string::npos) co_return true;
      auto [ec, n] = co_await sock.async_read_some(asio::buffer(scratch), tuple_awaitable);
      if (ec) co_return false;
      update([&] { received += n; });
      // Past 64 KiB bytes are still counted but no longer kept, so a terminator arriving later is
      // never seen and the loop runs until the client leaves.
      if (into.size() < 64 * 1024) into.append(scratch.data(), n);
    }
  }

  // Reads and drops whatever comes until the client leaves.
  asio::awaitable<void> drain(tcp::socket& sock) {
    std::string dropped;
    co_await read_until(sock, dropped, {});
  }

  // Both settings are taken by value and hide the members of the same name, so a later
  // endless_body call does not alter a stream already running.
  asio::awaitable<void> endless(tcp::socket& sock, std::string piece,
                                std::chrono::milliseconds pause) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    auto [hec, hn] = co_await asio::async_write(sock, asio::buffer(head), tuple_awaitable);
    if (hec) co_return;
    char size[32];
    // The chunk size is hexadecimal: a 26-byte piece becomes "1a", CRLF, the piece, CRLF. The
    // piece must not be empty, since a chunk of size 0 marks the end of the body.
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    const std::string chunk = size + piece + "\r\n";
    asio::steady_timer timer(io);
    for (;;) {
      // If the client stops reading, the socket buffers fill and the loop waits here, so
      // body_bytes stops growing. Nothing is read meanwhile; a departed client shows up as a
      // failed write.
      auto [ec, n] = co_await asio::async_write(sock, asio::buffer(chunk), tuple_awaitable);
      if (ec) co_return;
      update([&] { body_bytes += piece.size(); });
      if (pause.count() > 0) {
        timer.expires_after(pause);
        co_await timer.async_wait(tuple_awaitable);
      }
    }
  }

  // The coroutine holds the shared pointer, which keeps the socket open until serving ends.
  asio::awaitable<void> serve(std::shared_ptr<tcp::socket> sock) {
    std::string buf;
    if (co_await read_until(*sock, buf, "\r\n\r\n")) {
      std::string head = buf.substr(0, buf.find("\r\n\r\n") + 4);
      Mode m = Mode::Silent;
      std::string answer;
      std::chrono::milliseconds gap{0};
      // The head is recorded and the settings copied under one lock. Once wait_for_heads has seen
      // this head, a mode change affects only connections whose head is still to come.
      update([&] {
        heads.push_back(head);
        m = mode;
        answer = m == Mode::Upgrade ? script : piece;
        gap = pause;
      });
      if (m == Mode::Upgrade) {
        // The handshake answer and the script go out in one write, so the script follows without
        // waiting for the client.
        answer =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
            accept_key(header_value(head, "Sec-WebSocket-Key")) + "\r\n\r\n" + answer;
        upgraded.push_back(sock);
        auto [wec, wn] = co_await asio::async_write(*sock, asio::buffer(answer), tuple_awaitable);
        if (!wec) co_await drain(*sock);
      } else if (m == Mode::Endless) {
        co_await endless(*sock, std::move(answer), gap);
      } else {
        co_await drain(*sock);
      }
    }
    // Also reached when the client leaves before completing its head, so `closed` can exceed the
    // number of heads.
    update([&] { ++closed; });
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto sock = std::make_shared<tcp::socket>(io);
      auto [ec] = co_await acceptor.async_accept(*sock, tuple_awaitable);
      if (ec) co_return;
      sockets.push_back(sock);
      update([&] { ++connections; });
      asio::co_spawn(io, serve(sock), asio::detached);
    }
  }
};

HostilePeer::HostilePeer() : impl_(std::make_shared<Impl>()) {
  // Port 0 lets the system choose a free port, which can be read back only after bind.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Spawned before the thread starts, because run() returns immediately when the context has no
  // work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

HostilePeer::~HostilePeer() {
  // Posted so that the sockets and their list are touched only on the io thread. The stop makes
  // run() return even while a pause timer is pending, and the join then comes before `impl_` is
  // released.
  asio::post(impl_->io, [impl = impl_.get()] {
    error_code ec;
    impl->acceptor.close(ec);
    for (auto& weak : impl->sockets) {
      if (auto sock = weak.lock()) sock->close(ec);
    }
    impl->io.stop();
  });
  impl_->thread.join();
}

std::uint16_t HostilePeer::port() const { return impl_->port; }

std::string HostilePeer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void HostilePeer::silent() {
  impl_->update([&] { impl_->mode = Impl::Mode::Silent; });
}

// The script is sent byte for byte after the handshake, so the caller supplies any WebSocket
// framing.
void HostilePeer::upgrade_then(std::string script) {
  impl_->update([&] {
    impl_->mode = Impl::Mode::Upgrade;
    impl_->script = std::move(script);
  });
}

void HostilePeer::endless_body(std::string piece, std::chrono::milliseconds pause) {
  impl_->update([&] {
    impl_->mode = Impl::Mode::Endless;
    impl_->piece = std::move(piece);
    impl_->pause = pause;
  });
}

// Returns before anything is written, and reaches only connections already upgraded when the
// posted handler runs.
void HostilePeer::send(std::string bytes) {
  asio::post(
      impl_->io, [impl = impl_.get(), bytes = std::make_shared<std::string>(std::move(bytes))] {
        for (auto& weak : impl->upgraded) {
          auto sock = weak.lock();
          if (!sock) continue;
          // The handler's captures keep the socket and the shared buffer alive until this write
          // finishes; its result is ignored.
          asio::async_write(*sock, asio::buffer(*bytes), [sock, bytes](error_code, std::size_t) {});
        }
      });
}

std::uint64_t HostilePeer::bytes_received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

// The total covers request heads as well as what follows them, over all connections.
bool HostilePeer::wait_for_bytes(std::uint64_t n, std::chrono::milliseconds limit) const {
  return impl_->wait_until(limit, [&] { return impl_->received >= n; });
}

std::size_t HostilePeer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

bool HostilePeer::wait_for_connections(std::size_t n, std::chrono::milliseconds limit) const {
  return impl_->wait_until(limit, [&] { return impl_->connections >= n; });
}

// Returns a copy, in the order the heads were completed, which may differ from the order of
// connecting.
std::vector<std::string> HostilePeer::heads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->heads;
}

bool HostilePeer::wait_for_heads(std::size_t n, std::chrono::milliseconds limit) const {
  return impl_->wait_until(limit, [&] { return impl_->heads.size() >= n; });
}

std::size_t HostilePeer::closed() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->closed;
}

bool HostilePeer::wait_for_closed(std::size_t n, std::chrono::milliseconds limit) const {
  return impl_->wait_until(limit, [&] { return impl_->closed >= n; });
}

// Counts payload only, without chunk sizes and line ends, and only for chunks written in full.
std::uint64_t HostilePeer::body_bytes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->body_bytes;
}

}  // namespace ostravane_testing
