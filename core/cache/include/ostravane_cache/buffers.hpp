#pragma once
// Chunk-sized byte buffers kept for reuse across the process.
//
// A chunk body is received into a buffer of the chunk's length (2 MiB on
// average) that lives until every reader of the chunk has dropped it. Freed,
// such a buffer goes back to the system (glibc unmaps or trims it), and the
// next one is faulted in again page by page as its bytes arrive: 512 page
// faults per 2 MiB, expensive on virtual machines. Buffers given back here
// keep their memory for the next body of about the same size.
//
// Bounded: at most 32 buffers and 64 MiB are kept; a buffer is taken only
// for a request of at least half its room, so a small slice never pins a
// large buffer.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace ostravane_cache {

class BufferShelf {
 public:
  static constexpr std::size_t kMinRoom = 524'288;  // 512 KiB, the smallest chunk
  static constexpr std::size_t kMaxBuffers = 32;
  static constexpr std::uint64_t kMaxBytes = 67'108'864;  // 64 MiB

  // The process's shelf (never destroyed, so buffers may be given back
  // during exit).
  static BufferShelf& process();

  BufferShelf() = default;
  BufferShelf(const BufferShelf&) = delete;
  BufferShelf& operator=(const BufferShelf&) = delete;

  // An empty buffer with room for at least `room` bytes: the kept buffer
  // given back last whose room lies between `room` and twice it, else a
  // new one.
  std::vector<std::uint8_t> take(std::size_t room);
  // Keeps the buffer, emptied, when its room is at least 512 KiB and the
  // bounds allow; frees it otherwise.
  void give(std::vector<std::uint8_t> buffer);

  std::size_t count() const;
  std::uint64_t bytes() const;  // the room of the kept buffers

 private:
  mutable std::mutex mu_;
  std::vector<std::vector<std::uint8_t>> kept_;
  std::uint64_t bytes_ = 0;
};

}  // namespace ostravane_cache
