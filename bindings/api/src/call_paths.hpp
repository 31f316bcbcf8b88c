#pragma once
// The shared parts of OstravaneCore's two call paths: lowering one argument,
// checking a call status with the operation's name, and lifting a result.
// Each is one function per crossing or one template per result family, so
// the 112 operation bodies (ostravane_core.cpp) stay a few lines each and
// instantiate nothing of their own.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ostravane_bindings/calls.hpp"
#include "ostravane_bindings/converters.hpp"
#include "ostravane_bindings/core_api.hpp"
#include "ostravane_ffi.h"

namespace ostravane_bindings::paths {

// The result of an entry that returns nothing.
struct Nothing {};

// ---- Arguments: each crossing as its entry takes it ---------------------------

ByteBuffer lower_arg(std::string_view text);
inline ByteBuffer lower_arg(const std::string& text) { return lower_arg(std::string_view(text)); }
inline std::int8_t lower_arg(bool flag) { return flag ? 1 : 0; }
inline std::uint32_t lower_arg(std::uint32_t n) { return n; }
inline std::uint64_t lower_arg(std::uint64_t n) { return n; }
ByteBuffer lower_arg(const std::optional<std::string>& value);
ByteBuffer lower_arg(const std::optional<std::uint64_t>& value);
ByteBuffer lower_arg(const std::vector<std::string>& value);
ByteBuffer lower_arg(const std::vector<ostravane_ffi::FfiChatMessage>& value);
ByteBuffer lower_arg(const ostravane_ffi::FfiTransferSettings& value);
ByteBuffer lower_arg(const ostravane_ffi::FfiLinkOptions& value);
ByteBuffer lower_arg(const ostravane_ffi::FfiFailureReport& value);
// An optional FfiCancel: a fresh clone of its handle in the buffer.
ByteBuffer lower_arg(const std::shared_ptr<FfiCancel>& cancel);
// A chat listener: a core-made one as a clone of its handle, any other
// under a new handle of the listener map, one per call.
std::uint64_t lower_arg(const std::shared_ptr<ostravane_ffi::FfiChatListener>& listener);

// ---- Status ----------------------------------------------------------------

// The status of a call that declares FfiError: code 3 stops the process
// naming `op`; the rest as checkCallStatus.
std::expected<void, CallError> check_status(const char* op, CallStatus& status);
// The status of a call that declares no error: any failure stops the
// process naming `op`.
void check_plain(const char* op, CallStatus& status);
[[noreturn]] void fail_plain(const char* op, const CallError& error);
// Code 3: no operation of the host is ever cancelled through its future.
[[noreturn]] void stop_cancelled(const char* op);

// ---- Results ---------------------------------------------------------------

template <class T>
std::expected<T, InternalError> lift_raw(ByteBuffer raw) {
  return Converter<T>::lift(raw);
}
template <class T>
std::expected<T, InternalError> lift_raw(std::int8_t raw) {
  static_assert(std::is_same_v<T, bool>);
  return raw != 0;
}
template <class T>
std::expected<T, InternalError> lift_raw(std::uint32_t raw) {
  return raw;
}
template <class T>
std::expected<T, InternalError> lift_raw(std::uint64_t raw) {
  return raw;
}
template <class T>
std::expected<T, InternalError> lift_raw(Nothing) {
  return {};
}

// The synchronous path's end for an operation that can fail.
template <class T, class Raw>
CallResult<T> sync_result(const char* op, CallStatus& status, Raw raw) {
  if (auto ok = check_status(op, status); !ok) return std::unexpected(std::move(ok.error()));
  auto value = lift_raw<T>(raw);
  if (!value) return std::unexpected(CallError(std::move(value.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*value);
  }
}

// The synchronous path's end for an operation that cannot.
template <class T, class Raw>
T sync_plain(const char* op, CallStatus& status, Raw raw) {
  check_plain(op, status);
  auto value = lift_raw<T>(raw);
  if (!value) fail_plain(op, CallError(std::move(value.error())));
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

}  // namespace ostravane_bindings::paths
