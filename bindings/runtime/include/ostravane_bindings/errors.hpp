#pragma once
// The host's errors. Errors are values: what a call can fail with comes back
// as `std::expected<T, CallError>`.
//
// `InternalError` is a failure of the interface machinery itself (bytes that
// do not read as the value they should be, a status code nobody defined); it
// is never sent to the core. `FfiError` is the one error the core declares
// (ostravane_ffi/error.hpp), read by the host's rules (converters.hpp).

#include <expected>
#include <ostream>
#include <string>
#include <variant>

#include "ostravane_ffi/error.hpp"

namespace ostravane_bindings {

using ostravane_ffi::FfiError;

class InternalError {
 public:
  enum class Case {
    bufferOverflow,            // a read would pass the end of the buffer
    incompleteData,            // a lift left bytes unread
    unexpectedOptionalTag,     // an optional's tag byte is neither 0 nor 1
    unexpectedEnumCase,        // an enumeration index names no case
    unexpectedNullPointer,     // kept for completeness: no path raises it
    unexpectedCallStatusCode,  // a call status code above 3
    unexpectedCoreCallError,   // code 1 on a call that declares no error
    unexpectedStaleHandle,     // a handle map does not hold the handle asked for
    corePanic,                 // code 2: the core failed, with its message
  };

  InternalError(Case c) : case_(c) {}  // NOLINT(google-explicit-constructor)
  static InternalError corePanic(std::string message) {
    InternalError e(Case::corePanic);
    e.message_ = std::move(message);
    return e;
  }

  Case kind() const { return case_; }
  // The core's message for corePanic, empty otherwise.
  const std::string& message() const { return message_; }
  // What the error reports: a fixed text per case, the message itself for
  // corePanic.
  std::string description() const;
  // The case's own name ("unexpectedStaleHandle"): what a callback slot
  // reports to the core.
  const char* name() const;

  bool operator==(const InternalError&) const = default;

 private:
  Case case_;
  std::string message_;
};

std::ostream& operator<<(std::ostream& os, const InternalError& e);

// What a call into the core can fail with: the core's declared error, or the
// interface's own.
using CallError = std::variant<FfiError, InternalError>;
std::string describe(const CallError& e);
std::ostream& operator<<(std::ostream& os, const CallError& e);

template <class T>
using CallResult = std::expected<T, CallError>;

}  // namespace ostravane_bindings
