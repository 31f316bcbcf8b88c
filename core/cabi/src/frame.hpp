#pragma once
// The frame every synchronous entry point runs in.
//
//   return frame<ByteBuffer>(out_status, [&] {
//     Core core(ptr);                  // the call's reference, given back at the end
//     Arg space(space_id);             // every argument buffer, owned from the start
//     return result<ByteBuffer>(out_status, (*core).active_now(text(space)));
//   });
//
// The guards are made first, before anything can fail, so that whatever
// ends the call releases every argument buffer, hands back every host
// callback handle and gives back the object reference. Arguments are then
// lifted in declared order; the first that fails ends the call with code 2
// "Failed to convert arg '{name}':\n{error}". A declared error is code 1
// with the lowered FfiError; any other fault code 2 with its text ("Unknown
// panic!" for a throw that is no std::exception). Success leaves the status
// untouched.

#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "buffers.hpp"
#include "ostravane_ffi.h"
#include "ostravane_ffi/error.hpp"
#include "ostravane_ffi/records.hpp"
#include "ostravane_ffi/wire.hpp"

namespace ostravane_cabi {

// An argument that could not be read.
struct LiftFailure {
  const char* arg;
  std::string message;
};

// An argument buffer, owned by the call from its start.
class Arg {
 public:
  explicit Arg(ByteBuffer buffer) noexcept : buffer_(buffer) {}
  ~Arg() { drop(); }
  Arg(const Arg&) = delete;
  Arg& operator=(const Arg&) = delete;

  // The bytes, after the invariants are checked (a breach is a fault).
  std::span<const std::uint8_t> bytes() const {
    if (auto bad = breach(buffer_)) throw BufferFault(std::string(*bad));
    return {buffer_.data, static_cast<std::size_t>(buffer_.len)};
  }
  // Releases the storage now (a buffer that breaks the invariants is left).
  void drop() noexcept {
    if (!breach(buffer_)) release(buffer_);
    buffer_ = kNoBuffer;
  }

 private:
  ByteBuffer buffer_;
};

// A string argument: a view of its buffer's bytes, which the Arg keeps until
// the call ends. The bytes are taken as they are.
inline std::string_view text(const Arg& arg) {
  auto b = arg.bytes();
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// A value read from its buffer, which must hold exactly one; the buffer is
// released either way.
template <class T>
T lift(Arg& arg, const char* name) {
  auto value = ostravane_ffi::wire::lift<T>(arg.bytes());
  arg.drop();
  if (!value) throw LiftFailure{name, std::move(value.error().message)};
  return std::move(*value);
}

inline bool boolean(std::int8_t v, const char* name) {
  if (v == 0 || v == 1) return v == 1;
  throw LiftFailure{name, "unexpected byte for Boolean"};
}

// ---- Lowering ----------------------------------------------------------------

inline std::uint64_t lower(std::uint64_t v) { return v; }
inline std::int8_t lower(bool v) { return v ? 1 : 0; }
// A string result: its bare bytes.
inline ByteBuffer lower(const std::string& v) { return copy_buffer(std::string_view(v)); }

// A buffer whose storage is allocated at a value's encoded size and written
// once, in place, by the writer over it.
class ResultBuffer {
 public:
  explicit ResultBuffer(std::size_t size);
  ~ResultBuffer() { release(buffer_); }
  ResultBuffer(const ResultBuffer&) = delete;
  ResultBuffer& operator=(const ResultBuffer&) = delete;

  ostravane_ffi::wire::Writer& writer() { return writer_; }
  // The buffer, holding what was written; a value the writer could not
  // write (too long, or larger than its size said) is a fault.
  ByteBuffer finish() &&;

 private:
  ByteBuffer buffer_;
  ostravane_ffi::wire::Writer writer_;
};

// Any other result in its serialised form; a value too long to write is a
// fault.
template <class T>
ByteBuffer lower(const T& v) {
  ResultBuffer out(ostravane_ffi::wire::encoded_size(v));
  ostravane_ffi::wire::write(out.writer(), v);
  return std::move(out).finish();
}

// Code 1 with the lowered error.
void declared(CallStatus* status, const ostravane_ffi::FfiError& error);

template <class Ret>
Ret zero() noexcept {
  if constexpr (std::is_same_v<Ret, ByteBuffer>) {
    return kNoBuffer;
  } else if constexpr (!std::is_void_v<Ret>) {
    return Ret{};
  }
}

// The result of an operation with a declared error.
template <class Ret, class T>
Ret result(CallStatus* status, std::expected<T, ostravane_ffi::FfiError>&& outcome) {
  if (!outcome) {
    declared(status, outcome.error());
    return zero<Ret>();
  }
  if constexpr (!std::is_void_v<T>) return lower(*outcome);
}

// Code 2 for a fault: the text of a std::exception, else the fixed text.
void unexpected(CallStatus* status, std::exception_ptr fault) noexcept;

// A fault met where nothing can be thrown (a destructor giving a host
// handle back without a table) while a synchronous call runs on this
// thread: the call's frame reports it as code 2, unless the call failed
// already. Answers false when no frame runs on this thread.
bool note_frame_fault(const char* text) noexcept;

// The frame's record of such a fault, one per frame (a host slot may call
// an entry from inside another).
class FrameScope {
 public:
  FrameScope() noexcept;
  ~FrameScope();
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;
  // Code 2 with the fault noted during a call that succeeded; answers
  // whether it wrote one.
  bool report(CallStatus* status) noexcept;

 private:
  const char* outer_;
};

inline void drop_result(ByteBuffer& b) noexcept {
  if (!breach(b)) release(b);
}
template <class Ret>
void drop_result(Ret&) noexcept {}

template <class Ret, class Body>
Ret frame(CallStatus* status, Body&& body) noexcept {
  FrameScope scope;
  try {
    if constexpr (std::is_void_v<Ret>) {
      std::forward<Body>(body)();
      scope.report(status);
      return;
    } else {
      Ret out = std::forward<Body>(body)();
      if (scope.report(status)) {
        drop_result(out);
        return zero<Ret>();
      }
      return out;
    }
  } catch (const LiftFailure& f) {
    try {
      fail(status, CALL_UNEXPECTED_ERROR,
           "Failed to convert arg '" + std::string(f.arg) + "':\n" + f.message);
    } catch (...) {
      status->code = CALL_UNEXPECTED_ERROR;
    }
  } catch (...) {
    unexpected(status, std::current_exception());
  }
  return zero<Ret>();
}

}  // namespace ostravane_cabi
