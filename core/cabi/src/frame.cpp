#include "frame.hpp"

#include <stdexcept>

namespace ostravane_cabi {

ByteBuffer lower_bytes(ostravane_ffi::Lowered lowered) {
  if (!lowered) throw std::runtime_error(lowered.error().message);
  return copy_buffer(std::span<const std::uint8_t>(*lowered));
}

void declared(CallStatus* status, const ostravane_ffi::FfiError& error) {
  ByteBuffer buffer = lower_bytes(error.lower());
  status->code = CALL_ERROR;
  status->errorBuf = buffer;
}

void unexpected(CallStatus* status, std::exception_ptr fault) noexcept {
  try {
    try {
      std::rethrow_exception(std::move(fault));
    } catch (const std::exception& e) {
      fail(status, CALL_UNEXPECTED_ERROR, e.what());
    }
  } catch (...) {
    fail(status, CALL_UNEXPECTED_ERROR, "Unknown panic!");
  }
}

}  // namespace ostravane_cabi
