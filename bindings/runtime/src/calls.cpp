/*
 * Turns the status left by a core call into success or a CallError. Every failing path that
 * returns also disposes of the error buffer, so callers must not free it afterwards.
 */
#include "ostravane_bindings/calls.hpp"

#include "ostravane_bindings/buffers.hpp"

namespace ostravane_bindings {

std::expected<void, CallError> checkCallStatus(CallStatus& status, ErrorLifter lifter) {
  switch (status.code) {
    case CALL_SUCCESS:
      return {};
    case CALL_ERROR: {
      // Without a lifter the bytes cannot be read, so they are given back unread.
      if (lifter == nullptr) {
        buffer::deallocate(status.errorBuf);
        return std::unexpected(InternalError(InternalError::Case::unexpectedCoreCallError));
      }
      // The lifter frees the buffer whether or not it lifts.
      auto error = lifter(status.errorBuf);
      // When the error itself does not lift, the caller gets the reason for that instead.
      if (!error) return std::unexpected(std::move(error.error()));
      return std::unexpected(std::move(*error));
    }
    case CALL_UNEXPECTED_ERROR: {
      // lift_text frees the buffer. An empty one is freed below and a fixed text stands in for the
      // message.
      if (status.errorBuf.len > 0) {
        return std::unexpected(InternalError::corePanic(lift_text(status.errorBuf)));
      }
      buffer::deallocate(status.errorBuf);
      return std::unexpected(InternalError::corePanic(std::string(kSilentPanic)));
    }
    case CALL_CANCELLED:
      fatal("Cancellation not supported yet");
    default:
      // A code nobody knows may still come with an error buffer.
      buffer::deallocate(status.errorBuf);
      return std::unexpected(InternalError(InternalError::Case::unexpectedCallStatusCode));
  }
}

}  // namespace ostravane_bindings
