/*
 * Fills result buffers and turns faults into a call status. A thread-local note carries a fault
 * out of code that cannot throw. FrameScope sets the outer frame's note aside, starts with none,
 * lets report() write its own as code 2, and restores the outer one on exit.
 */
#include "frame.hpp"

#include <stdexcept>

namespace ostravane_cabi {

ResultBuffer::ResultBuffer(std::size_t size)
    : buffer_(new_buffer(size)),
      writer_(std::span<std::uint8_t>(buffer_.data, static_cast<std::size_t>(buffer_.capacity))) {}

ByteBuffer ResultBuffer::finish() && {
  auto written = std::move(writer_).finish_in_place();
  if (!written) throw std::runtime_error(written.error().message);
  ByteBuffer out = buffer_;
  out.len = *written;
  // Ownership has moved to the caller; without this the destructor would release the same storage.
  buffer_ = kNoBuffer;
  return out;
}

namespace {

// The fault noted in the innermost frame of this thread (null: none), and
// how many frames run on it.
thread_local const char* t_fault = nullptr;
thread_local int t_depth = 0;

}  // namespace

bool note_frame_fault(const char* text) noexcept {
  if (t_depth == 0) return false;
  // The first fault of a frame is kept; later ones are dropped.
  if (t_fault == nullptr) t_fault = text;
  return true;
}

FrameScope::FrameScope() noexcept : outer_(t_fault) {
  t_fault = nullptr;
  ++t_depth;
}

FrameScope::~FrameScope() {
  --t_depth;
  t_fault = outer_;
}

bool FrameScope::report(CallStatus* status) noexcept {
  const char* text = std::exchange(t_fault, nullptr);
  if (text == nullptr || status->code != CALL_SUCCESS) return false;
  fail(status, CALL_UNEXPECTED_ERROR, text);
  return true;
}

void declared(CallStatus* status, const ostravane_ffi::FfiError& error) {
  // Lowered before the status changes, so a throw here cannot leave code 1 without its buffer.
  ByteBuffer buffer = lower(error);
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
