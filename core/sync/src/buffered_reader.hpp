#pragma once
// Reads a file through a buffer of its own. A request at least as large as
// the buffer, made while the buffer is empty, goes straight to the file, so
// large reads are not copied twice.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "ostravane_types/error.hpp"

namespace ostravane_sync::detail {

class BufferedReader {
 public:
  // Reads from `fd`, which stays the caller's to close.
  BufferedReader(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity) {}

  // Up to out.size() bytes; 0 only at the end of the file.
  std::expected<std::size_t, ostravane_types::error::IoError> read(std::span<std::uint8_t> out);

 private:
  std::expected<std::size_t, ostravane_types::error::IoError> read_file(std::uint8_t* to,
                                                                        std::size_t len);

  int fd_;
  std::size_t capacity_;
  std::unique_ptr<std::uint8_t[]> buf_;  // allocated on first use
  std::size_t pos_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace ostravane_sync::detail
