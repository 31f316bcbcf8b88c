#pragma once
// The call wrapper: every call into the core goes through it.
//
//   auto n = coreCall([&](CallStatus* st) { return entries().fn_...(..., st); });
//   CallResult<ByteBuffer> r = coreCallWithError(&Converter<FfiError>::lift,
//       [&](CallStatus* st) { return entries().fn_...(..., st); });
//
// The wrapper consults the interface check, prepares a fresh status (code 0,
// an all-zero error buffer), calls, and checks the status. A call that
// declares no error (`coreCall`) stops the process on any failure; one that
// declares `FfiError` returns it, or the interface's own error, as a value.
// When the code is not 0 the raw result is dropped, neither lifted nor freed.

#include <expected>
#include <type_traits>
#include <utility>

#include "ostravane_bindings/entries.hpp"
#include "ostravane_bindings/errors.hpp"
#include "ostravane_ffi.h"

namespace ostravane_bindings {

// Lifts a call's error buffer into the error it declares.
using ErrorLifter = std::expected<FfiError, InternalError> (*)(ByteBuffer);

// The panic text when the core fails without a message.
inline constexpr std::string_view kSilentPanic = "The core failed without giving a message";

inline CallStatus fresh_status() { return CallStatus{CALL_SUCCESS, ByteBuffer{0, 0, nullptr}}; }

// By code: 0 succeeds; 1 lifts the error buffer with `lifter` (its own
// error when the buffer does not lift), or is `unexpectedCoreCallError`
// without one; 2 is `corePanic` with the core's message or kSilentPanic;
// 3 stops the process ("Cancellation not supported yet"); any other code is
// `unexpectedCallStatusCode`. Every error buffer but code 3's is freed.
std::expected<void, CallError> checkCallStatus(CallStatus& status, ErrorLifter lifter);

// A call whose operation declares no error: returns the raw result; any
// failure stops the process with its description.
template <class F>
auto coreCall(F&& call) -> std::invoke_result_t<F, CallStatus*> {
  using R = std::invoke_result_t<F, CallStatus*>;
  ensure_interface_checked();
  CallStatus status = fresh_status();
  if constexpr (std::is_void_v<R>) {
    std::forward<F>(call)(&status);
    if (auto ok = checkCallStatus(status, nullptr); !ok) fatal(describe(ok.error()));
  } else {
    R result = std::forward<F>(call)(&status);
    if (auto ok = checkCallStatus(status, nullptr); !ok) fatal(describe(ok.error()));
    return result;
  }
}

// A call whose operation declares an error, lifted with `lifter`.
template <class F>
auto coreCallWithError(ErrorLifter lifter, F&& call)
    -> CallResult<std::invoke_result_t<F, CallStatus*>> {
  using R = std::invoke_result_t<F, CallStatus*>;
  ensure_interface_checked();
  CallStatus status = fresh_status();
  if constexpr (std::is_void_v<R>) {
    std::forward<F>(call)(&status);
    return checkCallStatus(status, lifter);
  } else {
    R result = std::forward<F>(call)(&status);
    if (auto ok = checkCallStatus(status, lifter); !ok)
      return std::unexpected(std::move(ok.error()));
    return result;
  }
}

}  // namespace ostravane_bindings
