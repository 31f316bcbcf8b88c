/*
 * Allocates, copies, grows and frees the byte buffers that cross the C interface, for the core's
 * own code and for four exported entries. Buffers with storage start in `allocate` and end in
 * `release`, which keep one shared count in step; growing by `realloc` leaves that count alone.
 * Entries that take a buffer over run `breach` on it before touching its storage, and report
 * failures through `fail` together with `kNoBuffer`.
 */
#include "buffers.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "export.hpp"

namespace ostravane_cabi {

namespace {

// The `data` of every empty buffer; never read or written.
std::uint8_t empty_storage = 0;

// Relaxed order is enough throughout, since the count guards no other memory.
std::atomic<std::int64_t> live{0};

constexpr std::uint64_t kMaxCapacity = std::numeric_limits<std::int64_t>::max();

[[noreturn]] void out_of_memory() noexcept {
  std::fputs("ostravane: out of memory for an interface buffer\n", stderr);
  std::abort();
}

// `n` must not be 0: `malloc(0)` may return null, which would be taken for exhausted memory and
// abort. Callers get past the null test only with real storage.
std::uint8_t* allocate(std::size_t n, bool zeroed) noexcept {
  void* p = zeroed ? std::calloc(n, 1) : std::malloc(n);
  if (p == nullptr) out_of_memory();
  live.fetch_add(1, std::memory_order_relaxed);
  return static_cast<std::uint8_t*>(p);
}

// Keeps `free` and `realloc` away from the static byte, which never came from the allocator.
bool owns_storage(const ByteBuffer& b) noexcept {
  return b.capacity > 0 && b.data != nullptr && b.data != &empty_storage;
}

}  // namespace

ByteBuffer empty_buffer() noexcept { return ByteBuffer{0, 0, &empty_storage}; }

ByteBuffer new_buffer(std::size_t size) {
  if (size == 0) return empty_buffer();
  return ByteBuffer{size, size, allocate(size, false)};
}

ByteBuffer copy_buffer(std::span<const std::uint8_t> bytes) {
  ByteBuffer b = new_buffer(bytes.size());
  // An empty span may carry a null pointer, which `memcpy` must not be given even for 0 bytes.
  if (!bytes.empty()) std::memcpy(b.data, bytes.data(), bytes.size());
  return b;
}

ByteBuffer copy_buffer(std::string_view text) {
  return copy_buffer(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::string_view> breach(const ByteBuffer& b) noexcept {
  if (b.data == nullptr && b.capacity != 0) return "buffer with null data has non-zero capacity";
  if (b.data == nullptr && b.len != 0) return "buffer with null data has non-zero length";
  if (b.len > b.capacity) return "buffer length is above its capacity";
  return std::nullopt;
}

void release(const ByteBuffer& b) noexcept {
  if (!owns_storage(b)) return;
  std::free(b.data);
  live.fetch_sub(1, std::memory_order_relaxed);
}

std::int64_t live_buffers() noexcept { return live.load(std::memory_order_relaxed); }

void fail(CallStatus* status, std::int8_t code, std::string_view message) noexcept {
  // The code is set before the copy, so it stands even if the copy throws.
  status->code = code;
  try {
    status->errorBuf = copy_buffer(message);
  } catch (...) {
    // The caller's buffer stays; the code alone tells the failure.
  }
}

}  // namespace ostravane_cabi

using namespace ostravane_cabi;

OSTRAVANE_FFI_EXPORT ByteBuffer ostravane_ffi_bytebuffer_alloc(uint64_t size,
                                                               CallStatus* out_status) noexcept {
  if (size > kMaxCapacity) {
    fail(out_status, CALL_UNEXPECTED_ERROR, "capacity overflow");
    return kNoBuffer;
  }
  if (size == 0) return empty_buffer();
  // `len` equals the full size here, so the bytes count as content at once and are zeroed to be
  // defined.
  return ByteBuffer{size, size, allocate(size, true)};
}

OSTRAVANE_FFI_EXPORT ByteBuffer
ostravane_ffi_bytebuffer_from_bytes(ForeignBytes bytes, CallStatus* out_status) noexcept {
  if (bytes.len < 0) {
    fail(out_status, CALL_UNEXPECTED_ERROR,
         "bytes length negative or overflowed: " + std::to_string(bytes.len));
    return kNoBuffer;
  }
  // Tested before the null check, so null data with length 0 is valid input.
  if (bytes.len == 0) return empty_buffer();
  if (bytes.data == nullptr) {
    fail(out_status, CALL_UNEXPECTED_ERROR, "null bytes with a non-zero length");
    return kNoBuffer;
  }
  try {
    return copy_buffer(std::span(bytes.data, static_cast<std::size_t>(bytes.len)));
  } catch (...) {
    fail(out_status, CALL_UNEXPECTED_ERROR, "Unknown panic!");
    return kNoBuffer;
  }
}

OSTRAVANE_FFI_EXPORT void ostravane_ffi_bytebuffer_free(ByteBuffer buffer,
                                                        CallStatus* out_status) noexcept {
  // A buffer that breaks the invariants is reported but not freed, as its pointer and capacity
  // contradict each other.
  if (auto bad = breach(buffer)) {
    fail(out_status, CALL_UNEXPECTED_ERROR, *bad);
    return;
  }
  release(buffer);
}

OSTRAVANE_FFI_EXPORT ByteBuffer ostravane_ffi_bytebuffer_reserve(ByteBuffer buffer,
                                                                 uint64_t additional,
                                                                 CallStatus* out_status) noexcept {
  if (auto bad = breach(buffer)) {
    fail(out_status, CALL_UNEXPECTED_ERROR, *bad);
    return kNoBuffer;
  }
  // The first test keeps the subtraction from wrapping, and the subtraction avoids a sum that
  // could. The buffer was taken over, so it is released on this failure too.
  if (additional > kMaxCapacity || buffer.len > kMaxCapacity - additional) {
    release(buffer);
    fail(out_status, CALL_UNEXPECTED_ERROR, "capacity overflow");
    return kNoBuffer;
  }
  // Cannot wrap, because `breach` has ruled out a length above the capacity.
  if (buffer.capacity - buffer.len >= additional) return buffer;
  const std::uint64_t needed = buffer.len + additional;
  // Grows at least twofold, so that a run of small reservations stays cheap.
  std::uint64_t capacity = buffer.capacity > kMaxCapacity / 2 ? kMaxCapacity : buffer.capacity * 2;
  // With len 10, capacity 16 and additional 10, needed is 20 and doubling gives 32; with
  // additional 100, needed is 110 and wins over 32.
  if (capacity < needed) capacity = needed;
  if (!owns_storage(buffer)) {
    std::uint8_t* p = allocate(capacity, false);
    return ByteBuffer{capacity, 0, p};  // len is 0: no storage held bytes before
  }
  // The old pointer is dead after this, so the host must go on with the returned buffer only.
  void* p = std::realloc(buffer.data, capacity);
  if (p == nullptr) out_of_memory();
  return ByteBuffer{capacity, buffer.len, static_cast<std::uint8_t*>(p)};
}
