// Chunk-sized buffers kept for reuse.

#include "ostravane_cache/buffers.hpp"

#include <utility>

namespace ostravane_cache {

BufferShelf& BufferShelf::process() {
  // Allocated once and never deleted, so buffers can still be given back while other statics are
  // being destroyed at exit.
  static auto* shelf = new BufferShelf;
  return *shelf;
}

std::vector<std::uint8_t> BufferShelf::take(std::size_t room) {
  if (room >= kMinRoom) {
    std::lock_guard lock(mu_);
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
      const std::size_t have = it->capacity();
      // Fits without wasting much: a request for 3 MB takes a 6 MB buffer but passes over an 8 MB
      // one.
      if (have >= room && have / 2 <= room) {
        std::vector<std::uint8_t> out = std::move(*it);
        // A reverse iterator's base is one element further on, hence the step before converting.
        kept_.erase(std::next(it).base());
        bytes_ -= have;
        return out;
      }
    }
  }
  std::vector<std::uint8_t> out;
  out.reserve(room);
  return out;
}

void BufferShelf::give(std::vector<std::uint8_t> buffer) {
  const std::size_t have = buffer.capacity();
  if (have < kMinRoom) return;
  buffer.clear();
  std::lock_guard lock(mu_);
  // A buffer refused here is freed with the parameter.
  if (kept_.size() >= kMaxBuffers || bytes_ + have > kMaxBytes) return;
  bytes_ += have;
  kept_.push_back(std::move(buffer));
}

std::size_t BufferShelf::count() const {
  std::lock_guard lock(mu_);
  return kept_.size();
}

std::uint64_t BufferShelf::bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

}  // namespace ostravane_cache
