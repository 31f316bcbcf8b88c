#pragma once
// Buffer storage of the C interface: every buffer the core hands out is
// allocated here (malloc), and every buffer it takes over is released here.
// An empty buffer's `data` is one static byte, so that a handed-out buffer
// is never null; only a failed call returns the all-zero buffer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ostravane_ffi.h"

namespace ostravane_cabi {

// The all-zero buffer: the return value of a call that failed.
inline constexpr ByteBuffer kNoBuffer{0, 0, nullptr};

// An empty buffer with a non-null `data` that points at no storage.
ByteBuffer empty_buffer() noexcept;

// A new buffer of `size` bytes, not yet written (the empty buffer for 0).
// Memory that cannot be had stops the process.
ByteBuffer new_buffer(std::size_t size);

// A new buffer holding a copy of `bytes` (the empty buffer for none).
// Memory that cannot be had stops the process.
ByteBuffer copy_buffer(std::span<const std::uint8_t> bytes);
ByteBuffer copy_buffer(std::string_view text);

// What is wrong with a buffer handed to the core, or nothing: a null
// `data` with a non-zero capacity or length, a length above the capacity.
std::optional<std::string_view> breach(const ByteBuffer& buffer) noexcept;

// Releases the storage of a buffer that keeps the invariants (one with
// capacity 0 owns none).
void release(const ByteBuffer& buffer) noexcept;

// Buffers whose storage the core allocated and nobody released yet; tests
// read it to see that a call left no argument buffer behind.
std::int64_t live_buffers() noexcept;

// A buffer that breaks the invariants, met where the core takes one over.
class BufferFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes a failure into the caller's status: `code` and the message as a
// new buffer. When even that fails, the status keeps the caller's buffer.
void fail(CallStatus* status, std::int8_t code, std::string_view message) noexcept;

}  // namespace ostravane_cabi
