#pragma once
// The host's side for the tests: C functions in the three callback tables,
// with what they were asked recorded, and helpers that make and read
// buffers through the interface's own entries.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_ffi.h"
#include "ostravane_ffi/wire.hpp"

namespace cabi_test {

inline CallStatus fresh() { return CallStatus{CALL_SUCCESS, ByteBuffer{0, 0, nullptr}}; }

inline ByteBuffer buf(std::span<const std::uint8_t> bytes) {
  CallStatus st = fresh();
  return ostravane_ffi_bytebuffer_from_bytes(
      ForeignBytes{static_cast<std::int32_t>(bytes.size()), bytes.data()}, &st);
}
inline ByteBuffer buf(std::string_view text) {
  return buf(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
inline ByteBuffer buf(std::initializer_list<std::uint8_t> bytes) {
  return buf(std::span(bytes.begin(), bytes.size()));
}
template <class T>
ByteBuffer encoded(const T& value) {
  return buf(std::span<const std::uint8_t>(*ostravane_ffi::wire::lower(value)));
}

// The bytes of a buffer the core handed out; the buffer is freed.
inline std::vector<std::uint8_t> take(ByteBuffer b) {
  std::vector<std::uint8_t> out(b.data, b.data + b.len);
  CallStatus st = fresh();
  ostravane_ffi_bytebuffer_free(b, &st);
  return out;
}
inline std::string take_text(ByteBuffer b) {
  auto bytes = take(b);
  return std::string(bytes.begin(), bytes.end());
}
template <class T>
T take_value(ByteBuffer b) {
  auto bytes = take(b);
  return *ostravane_ffi::wire::lift<T>(bytes);
}

// A lowered FfiError: its case number and message.
struct Error {
  std::int32_t kind = 0;
  std::string message;
};
inline Error take_error(CallStatus& st) {
  auto bytes = take(st.errorBuf);
  ostravane_ffi::wire::Reader r(bytes);
  Error e;
  r.i32(e.kind);
  if (e.kind != 1) r.text(e.message);
  return e;
}

// What the host's token store answers to `load`.
struct LoadScript {
  enum class Mode { Value, DeclaredError, Failure, RawBytes, LeaveEmpty } mode = Mode::Value;
  std::optional<std::string> value;  // Value
  std::string text;                  // Failure: the error buffer's text
  std::vector<std::uint8_t> raw;     // RawBytes: the result buffer as it is
  bool result_too = false;           // DeclaredError, Failure: `value` written all the same
  bool bad_error_buffer = false;     // Failure: an error buffer whose length is above its capacity
};

struct HostLog {
  std::mutex mutex;
  std::map<std::uint64_t, int> frees;
  std::vector<std::string> calls;
  LoadScript load;
  std::vector<std::optional<std::string>> saved;

  int frees_of(std::uint64_t handle) {
    std::lock_guard lock(mutex);
    auto it = frees.find(handle);
    return it == frees.end() ? 0 : it->second;
  }
  void reset() {
    std::lock_guard lock(mutex);
    frees.clear();
    calls.clear();
    load = {};
    saved.clear();
  }
};

HostLog& host();
// The session of the service double's user, as the token store keeps it.
std::string stored_session();
// Registers the three tables (again).
void register_tables();
// Copies of the three tables, to register with a slot taken out.
CallbackTableFfiTokenStore token_store_table();
CallbackTableFfiDelegate delegate_table();
CallbackTableFfiChatListener listener_table();
// A host handle no earlier case of this process used (odd, from 1001 on):
// a core of an earlier case may still give its handles back from a worker.
std::uint64_t fresh_host_handle();

}  // namespace cabi_test
