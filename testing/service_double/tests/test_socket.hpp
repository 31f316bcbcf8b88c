#pragma once
// The tests' own client sockets to the double.

#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace ostravane_testing {

// A blocking socket to the double on 127.0.0.1 whose reads give up after
// 10 s instead of hanging a broken test.
inline boost::asio::ip::tcp::socket connect_to(boost::asio::io_context& io, std::uint16_t port) {
  boost::asio::ip::tcp::socket sock(io);
  sock.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  timeval tv{10, 0};
  setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return sock;
}

}  // namespace ostravane_testing
