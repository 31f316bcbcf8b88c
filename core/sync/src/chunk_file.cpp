#include "ostravane_sync/chunk_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "buffered_reader.hpp"
#include "ostravane_platform/fs.hpp"
#include "ostravane_runtime/runtime.hpp"
#include "ostravane_sync/fastcdc.hpp"

namespace ostravane_sync {
namespace {

using ostravane_types::CoreError;
using ostravane_types::error::IoError;
using ostravane_types::hash::ChunkHash;
using ostravane_types::manifest::ChunkRef;

constexpr std::size_t kReadBuffer = 1'048'576;
constexpr std::size_t kWindow = fastcdc::kMaxSize;

}  // namespace

std::expected<Manifest, IoError> chunk_file_blocking(const std::filesystem::path& path) {
  ostravane_platform::fs::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(IoError::from_errno(errno));
  detail::BufferedReader reader(file.get(), kReadBuffer);
  auto window = std::make_unique_for_overwrite<std::uint8_t[]>(kWindow);
  std::size_t filled = 0;
  bool at_end = false;

  Manifest manifest = Manifest::empty();
  std::uint64_t offset = 0;
  for (;;) {
    while (!at_end && filled < kWindow) {
      auto n = reader.read({window.get() + filled, kWindow - filled});
      if (!n) return std::unexpected(std::move(n.error()));
      if (*n == 0) at_end = true;
      filled += *n;
    }
    if (filled == 0) break;
    const std::size_t len = fastcdc::cut({window.get(), filled});
    manifest.chunks.push_back(
        ChunkRef{ChunkHash::of({window.get(), len}), offset, static_cast<std::uint32_t>(len)});
    offset += len;
    std::memmove(window.get(), window.get() + len, filled - len);
    filled -= len;
  }
  manifest.size = offset;
  return manifest;
}

boost::asio::awaitable<Result<Manifest>> chunk_file(ostravane_runtime::Runtime& rt,
                                                    std::filesystem::path path) {
  std::expected<Manifest, IoError> chunked;
  try {
    chunked = co_await rt.run_blocking([&path] { return chunk_file_blocking(path); });
  } catch (const std::exception& e) {
    co_return std::unexpected(CoreError::other(std::string("task failed: ") + e.what()));
  }
  if (!chunked) co_return std::unexpected(CoreError::io(std::move(chunked.error())));
  co_return std::move(*chunked);
}

}  // namespace ostravane_sync
