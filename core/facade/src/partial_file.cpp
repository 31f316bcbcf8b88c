// The sparse file of a partial read.

#include "ostravane_core/partial_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace ostravane_core {

using ostravane_types::CoreError;
using ostravane_types::error::IoError;

namespace {

std::unexpected<CoreError> io_failure(int err) {
  return std::unexpected(CoreError::io(IoError::from_errno(err)));
}

}  // namespace

// The range's bytes land at their own offset in a file of length end: with start 100 and 50 bytes,
// end 150, the first 100 bytes are a hole that reads as zeros.
ostravane_types::Result<void> write_partial_file(const std::string& path, std::uint64_t start,
                                                 std::uint64_t end,
                                                 std::span<const std::uint8_t> bytes) {
  constexpr auto kMaxOff = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  // The start check comes before the subtraction, which would otherwise wrap; subtracting also
  // avoids overflow in start + size.
  if (end > kMaxOff || start > kMaxOff || bytes.size() > kMaxOff - start) return io_failure(EFBIG);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return io_failure(errno);
  // The caller's errno is copied into err before close can overwrite it.
  auto fail = [fd](int err) {
    ::close(fd);
    return io_failure(err);
  };
  if (::ftruncate(fd, static_cast<off_t>(end)) != 0) return fail(errno);
  std::size_t done = 0;
  // pwrite may write less than asked, so each round continues at done.
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(start + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some write errors surface only at close.
  if (::close(fd) != 0) return io_failure(errno);
  return {};
}

}  // namespace ostravane_core
