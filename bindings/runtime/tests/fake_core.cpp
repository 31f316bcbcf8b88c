#include "fake_core.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace ostravane_bindings::testing {
namespace {

std::mutex g_mu;
std::set<std::uint8_t*> g_live;

ByteBuffer allocate(const std::uint8_t* bytes, std::size_t n) {
  // Never a null `data`, as the core's own empty buffers.
  auto* data = static_cast<std::uint8_t*>(std::malloc(n == 0 ? 1 : n));
  if (n != 0) std::memcpy(data, bytes, n);
  std::lock_guard lock(g_mu);
  g_live.insert(data);
  return ByteBuffer{n, n, data};
}

ByteBuffer from_bytes(ForeignBytes bytes, CallStatus* status) noexcept {
  if (bytes.len < 0 || (bytes.len > 0 && bytes.data == nullptr)) {
    status->code = CALL_UNEXPECTED_ERROR;
    return ByteBuffer{0, 0, nullptr};
  }
  return allocate(bytes.data, static_cast<std::size_t>(bytes.len));
}

void free_buffer(ByteBuffer b, CallStatus*) noexcept {
  if (b.data == nullptr) return;
  {
    std::lock_guard lock(g_mu);
    if (g_live.erase(b.data) == 0) {
      ADD_FAILURE() << "freed a buffer the core never made, or freed one twice";
      return;
    }
  }
  std::free(b.data);
}

EntryTable make_table() {
  EntryTable t;
  t.ostravane_ffi_bytebuffer_from_bytes = &from_bytes;
  t.ostravane_ffi_bytebuffer_free = &free_buffer;
  return t;
}

}  // namespace

const EntryTable& fake_table() {
  static const EntryTable table = make_table();
  return table;
}

std::size_t live_buffers() {
  std::lock_guard lock(g_mu);
  return g_live.size();
}

ByteBuffer core_buffer(std::span<const std::uint8_t> bytes) {
  return allocate(bytes.data(), bytes.size());
}

Bytes take(ByteBuffer b) {
  Bytes out(b.data, b.data + b.len);
  CallStatus status{};
  free_buffer(b, &status);
  return out;
}

}  // namespace ostravane_bindings::testing
