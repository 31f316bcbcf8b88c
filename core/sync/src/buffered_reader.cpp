/*
 * Hands out what is left in the buffer before asking the file again, so a call makes at most one
 * successful file read.
 */
#include "buffered_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ostravane_sync::detail {

using ostravane_types::error::IoError;

std::expected<std::size_t, IoError> BufferedReader::read_file(std::uint8_t* to, std::size_t len) {
  for (;;) {
    ssize_t n = ::read(fd_, to, len);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
  }
}

std::expected<std::size_t, IoError> BufferedReader::read(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  if (pos_ == filled_) {
    if (out.size() >= capacity_) return read_file(out.data(), out.size());
    if (!buf_) buf_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
    auto n = read_file(buf_.get(), capacity_);
    // A failed refill leaves both positions equal, so the next call tries the file again.
    if (!n) return n;
    pos_ = 0;
    filled_ = *n;
  }
  // With 10 bytes left, a request for 100 gets 10; at the file's end this is 0.
  const std::size_t n = std::min(out.size(), filled_ - pos_);
  std::memcpy(out.data(), buf_.get() + pos_, n);
  pos_ += n;
  return n;
}

}  // namespace ostravane_sync::detail
