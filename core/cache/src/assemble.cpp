// Writing a version's file from its cached chunks.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "files.hpp"
#include "ostravane_platform/fs.hpp"

namespace ostravane_cache {
namespace {

constexpr std::size_t kWriteBuffer = 1'048'576;

// Collects small writes into one buffer; a write at least as large as the
// buffer goes straight to the file once the buffer is flushed.
class BufferedWriter {
 public:
  explicit BufferedWriter(detail::TempFile& file)
      : file_(file), buf_(std::make_unique_for_overwrite<std::uint8_t[]>(kWriteBuffer)) {}

  Result<void> write(std::span<const std::uint8_t> bytes) {
    if (filled_ + bytes.size() > kWriteBuffer) {
      if (auto flushed = flush(); !flushed) return flushed;
    }
    if (bytes.size() >= kWriteBuffer) return file_.write_all(bytes);
    std::memcpy(buf_.get() + filled_, bytes.data(), bytes.size());
    filled_ += bytes.size();
    return {};
  }

  Result<void> flush() {
    auto written = file_.write_all({buf_.get(), filled_});
    filled_ = 0;
    return written;
  }

 private:
  detail::TempFile& file_;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t filled_ = 0;
};

}  // namespace

Result<void> Cache::assemble(const Manifest& manifest, const std::filesystem::path& dest) {
  if (dest.has_parent_path()) {
    if (auto made = ostravane_platform::fs::create_private_dirs(dest.parent_path()); !made) {
      return made;
    }
  }
  auto temp = detail::TempFile::create(dest, "partial");
  if (!temp) return std::unexpected(temp.error());
  BufferedWriter out(*temp);
  for (const auto& ref : manifest.chunks) {
    // A repeated chunk is read again: versions are streamed, not held.
    auto bytes = get(ref.hash);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) return detail::io_error("chunk " + ref.hash.to_hex() + " is not cached");
    const Bytes& chunk = **bytes;
    if (chunk.size() != ref.len || ChunkHash::of(chunk) != ref.hash) {
      ::unlink(chunk_path(ref.hash).c_str());
      forget(ref.hash);
      return detail::io_error("cached chunk " + ref.hash.to_hex() + " is corrupt");
    }
    if (auto written = out.write(chunk); !written) return written;
  }
  if (auto flushed = out.flush(); !flushed) return flushed;
  return temp->commit(dest);
}

}  // namespace ostravane_cache
