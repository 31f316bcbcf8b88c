#pragma once
// The future behind every asynchronous entry's handle.
//
// A CallFuture is one block with an atomic reference count, entered in the
// registry of handles (objects.hpp); its handle holds one reference. It
// guards a call body and the result slot with the call lock, and the
// continuation slot (empty, woken, cancelled, waiting) with a second lock.
// The host polls, is called back, completes once and frees once:
//
//   poll      the body is polled under the call lock with a waker bound to
//             this future; ready, the callback runs at once (READY), else
//             it is stored; a wake that came meanwhile answers MAYBE_READY
//   wake      (from whatever the body waits on) calls a stored callback
//             with MAYBE_READY, or notes the wake; it never polls and never
//             takes the call lock
//   cancel    the slot becomes cancelled for good; a stored callback is
//             answered READY; the body runs on
//   complete  takes the result (code 3 when there is none) and drops the
//             body
//   free      cancels, drops the body and any result not taken (its
//             buffers too), and gives back the handle's reference
//
// No callback is ever called with either lock held. Nothing the body does
// runs before the first poll: a future freed unpolled never starts.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "objects.hpp"
#include "ostravane_ffi.h"

namespace ostravane_cabi {

// A finished call: code 0 with the value, or code 1 or 2 with the error
// buffer.
struct Ready {
  using Value = std::variant<std::monostate, std::uint8_t, std::int8_t, std::uint16_t, std::int16_t,
                             std::uint32_t, std::int32_t, std::uint64_t, std::int64_t, float,
                             double, ByteBuffer>;
  std::int8_t code = CALL_SUCCESS;
  Value value;
  ByteBuffer error{0, 0, nullptr};
};

// Releases the buffers a result holds.
void discard(Ready& ready) noexcept;

class CallFuture;

// The body's way back to its future: holds a reference to it.
class Waker {
 public:
  explicit Waker(CallFuture* future) noexcept;
  Waker(const Waker& other) noexcept;
  Waker& operator=(const Waker& other) noexcept;
  ~Waker();

  void wake() const noexcept;

 private:
  CallFuture* future_;
};

// What a future polls. `poll` answers the finished result, or nothing while
// the call goes on (having arranged for `waker` to be woken). A throw is a
// fault in the body: code 2 with its text.
class Body {
 public:
  virtual ~Body() = default;
  virtual std::optional<Ready> poll(const Waker& waker) = 0;
};

class CallFuture {
 public:
  // A new future holding `body`, with the handle's reference.
  static std::uint64_t make(std::unique_ptr<Body> body);
  // The future of a live handle, with a reference of the caller's (given
  // back with release()); a handle that names no live future stops the
  // process (objects.hpp).
  static CallFuture* held(EntryHandle handle) noexcept;
  // Frees the future of a live handle: the handle leaves the registry first,
  // so that a second free of it stops the process instead of waiting on a
  // lock of freed memory.
  static void free(EntryHandle handle) noexcept;

  // Poll and complete run on a reference the caller holds (held()), which
  // keeps the future while a callback the host is given frees its handle.
  void poll(ContinuationCallback callback, std::uint64_t data) noexcept;
  void wake() noexcept;
  void cancel() noexcept;
  // The result, or nothing (cancelled, too early, or taken already).
  std::optional<Ready> complete() noexcept;

  void retain() noexcept;
  void release() noexcept;

 private:
  explicit CallFuture(std::unique_ptr<Body> body) : body_(std::move(body)) {}
  ~CallFuture();

  enum class Slot { Empty, Woken, Cancelled, Waiting };

  void store(ContinuationCallback callback, std::uint64_t data) noexcept;
  void free() noexcept;

  std::atomic<std::uint64_t> refs_{1};

  std::mutex call_lock_;
  std::unique_ptr<Body> body_;
  std::optional<Ready> result_;

  std::mutex continuation_lock_;
  Slot slot_ = Slot::Empty;
  ContinuationCallback callback_ = nullptr;
  std::uint64_t data_ = 0;
};

// The future functions of one completion kind.
template <class Ret>
Ret complete_future(EntryHandle handle, CallStatus* status) noexcept;

}  // namespace ostravane_cabi
