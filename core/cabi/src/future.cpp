// The CallFuture and the 48 future functions, made from the interface's
// list by macro.

#include "future.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <type_traits>
#include <utility>

#include "buffers.hpp"
#include "export.hpp"

namespace ostravane_cabi {

namespace {

// The result of a fault in the body: code 2 with its text.
Ready fault(std::exception_ptr failure) noexcept {
  // Rethrowing is how the text is got out of an exception_ptr. Something thrown that is not a
  // std::exception keeps the default text. Copying what() can itself throw, and this function is
  // noexcept, so that step has its own try.
  Ready ready;
  ready.code = CALL_UNEXPECTED_ERROR;
  std::string text = "Unknown panic!";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    try {
      text = e.what();
    } catch (...) {
    }
  } catch (...) {
  }
  try {
    ready.error = copy_buffer(std::string_view(text));
  } catch (...) {
    // With no memory for the text, the code is still 2 and the fault is still reported, with an
    // empty buffer.
    ready.error = empty_buffer();
  }
  return ready;
}

}  // namespace

// Each buffer is replaced once it is dealt with, so a second discard of the same result does not
// release it twice. A buffer that breach() reports on is dropped without a release.
void discard(Ready& ready) noexcept {
  if (auto* b = std::get_if<ByteBuffer>(&ready.value)) {
    if (!breach(*b)) release(*b);
    ready.value = std::monostate{};
  }
  if (!breach(ready.error)) release(ready.error);
  ready.error = kNoBuffer;
}

// A body that keeps a waker forms a cycle: the future owns the body, and the waker holds the
// future. Dropping the body, as poll, complete and free do, breaks it.
Waker::Waker(CallFuture* future) noexcept : future_(future) { future_->retain(); }
Waker::Waker(const Waker& other) noexcept : future_(other.future_) { future_->retain(); }
Waker& Waker::operator=(const Waker& other) noexcept {
  if (this != &other) {
    other.future_->retain();
    future_->release();
    future_ = other.future_;
  }
  return *this;
}
// This may be the last reference, when a waker outlives the handle, and then the future is deleted
// here.
Waker::~Waker() { future_->release(); }
void Waker::wake() const noexcept { future_->wake(); }

// refs_ starts at 1, and that one is the handle's reference. The deleter is a lambda written
// inside the class because the destructor is private, out of reach of the default deleter.
std::uint64_t CallFuture::make(std::unique_ptr<Body> body) {
  // Kept until the registry holds it: a failed entry frees it.
  auto drop = [](CallFuture* f) { delete f; };
  std::unique_ptr<CallFuture, decltype(drop)> future(new CallFuture(std::move(body)), drop);
  const std::uint64_t handle = enter_handle(HandleKind::Future, &future->refs_, future.get());
  future.release();
  return handle;
}

// The registry was given the address of refs_, so its Clone step raises the same count as
// retain(), but under the registry's lock, where the handle cannot be retired between lookup and
// increment.
CallFuture* CallFuture::held(EntryHandle handle) noexcept {
  return static_cast<CallFuture*>(
      step_handle(handle.value, HandleKind::Future, Step::Clone, handle.where).block);
}

// Retire takes the entry out but leaves the count alone; the member free() gives the handle's
// reference back at its end.
void CallFuture::free(EntryHandle handle) noexcept {
  static_cast<CallFuture*>(
      step_handle(handle.value, HandleKind::Future, Step::Retire, handle.where).block)
      ->free();
}

// Ready has no destructor that releases its buffers, so a result still held is discarded by hand.
CallFuture::~CallFuture() {
  if (result_) discard(*result_);
}

// Relaxed order is enough, as the caller already has a reference that keeps the future alive. The
// limit is 2^63 - 1, half the counter's range, so the process stops long before the count could
// wrap to 0.
void CallFuture::retain() noexcept {
  const auto before = refs_.fetch_add(1, std::memory_order_relaxed);
  if (before >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    std::fputs("ostravane: a future's reference count overflowed\n", stderr);
    std::abort();
  }
}

// The acquire and release order makes what other holders did before their own release visible to
// the thread that deletes. The caller must not touch the future afterwards.
void CallFuture::release() noexcept {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void CallFuture::poll(ContinuationCallback callback, std::uint64_t data) noexcept {
  bool cancelled = false;
  {
    std::lock_guard lock(continuation_lock_);
    cancelled = slot_ == Slot::Cancelled;
  }
  // A cancelled future is not polled again. The host is told READY so that it goes on to complete,
  // which answers with a stored result or with the cancelled code.
  if (cancelled) {
    callback(data, FUTURE_POLL_READY);
    return;
  }
  bool ready = false;
  std::unique_ptr<Body> finished;
  {
    std::lock_guard lock(call_lock_);
    // With a result waiting, or the body already dropped by complete or free, there is nothing to
    // poll and the answer is ready.
    if (!result_ && body_) {
      std::optional<Ready> out;
      try {
        // The body may wake this waker before its poll returns: wake() takes just the continuation
        // lock, so it does not deadlock here. The slot turns Woken, and store() below then answers
        // MAYBE_READY at once.
        out = body_->poll(Waker(this));
      } catch (...) {
        out = fault(std::current_exception());
      }
      if (out) {
        finished = std::move(body_);
        result_ = std::move(out);
        ready = true;
      }
    } else {
      ready = true;
    }
    // The body goes while the lock is held: a complete or free that follows
    // finds neither it nor anything it held.
    finished.reset();
  }
  if (ready) {
    // Called after the lock's scope ends, since the host may call complete from inside the
    // callback, and that takes call_lock_, which is not recursive.
    callback(data, FUTURE_POLL_READY);
  } else {
    store(callback, data);
  }
}

// Settles what happened between the body's poll and now. The callback is picked under the lock and
// called after it, with MAYBE_READY unless the slot is cancelled.
void CallFuture::store(ContinuationCallback callback, std::uint64_t data) noexcept {
  ContinuationCallback call = nullptr;
  std::uint64_t call_data = 0;
  std::int8_t code = FUTURE_POLL_MAYBE_READY;
  {
    std::lock_guard lock(continuation_lock_);
    switch (slot_) {
      case Slot::Empty:
        slot_ = Slot::Waiting;
        callback_ = callback;
        data_ = data;
        return;
      // A wake came before there was a callback to call. It is used up here; storing the callback
      // instead would lose that wake and could leave the host waiting for good.
      case Slot::Woken:
        slot_ = Slot::Empty;
        call = callback;
        call_data = data;
        break;
      // A cancel arrived after poll's first check. The slot stays cancelled.
      case Slot::Cancelled:
        call = callback;
        call_data = data;
        code = FUTURE_POLL_READY;
        break;
      // A second poll came while an earlier callback was stored. The earlier one is answered now
      // and the new one takes its place, so neither is forgotten.
      case Slot::Waiting:
        call = callback_;
        call_data = data_;
        callback_ = callback;
        data_ = data;
        break;
    }
  }
  call(call_data, code);
}

void CallFuture::wake() noexcept {
  ContinuationCallback call = nullptr;
  std::uint64_t call_data = 0;
  {
    std::lock_guard lock(continuation_lock_);
    switch (slot_) {
      case Slot::Waiting:
        // Emptied before the call, so a second wake cannot call the same callback again.
        slot_ = Slot::Empty;
        call = callback_;
        call_data = data_;
        callback_ = nullptr;
        break;
      // The wake is kept for the next store(). Three wakes in a row leave one Woken, and so one
      // MAYBE_READY.
      case Slot::Empty:
        slot_ = Slot::Woken;
        return;
      case Slot::Woken:
      case Slot::Cancelled:
        return;
    }
  }
  call(call_data, FUTURE_POLL_MAYBE_READY);
}

// A second cancel finds no callback to answer. A result already stored is kept: complete() does
// not look at the slot.
void CallFuture::cancel() noexcept {
  ContinuationCallback call = nullptr;
  std::uint64_t call_data = 0;
  {
    std::lock_guard lock(continuation_lock_);
    if (slot_ == Slot::Waiting) {
      call = callback_;
      call_data = data_;
      callback_ = nullptr;
    }
    slot_ = Slot::Cancelled;
  }
  if (call != nullptr) call(call_data, FUTURE_POLL_READY);
}

std::optional<Ready> CallFuture::complete() noexcept {
  std::optional<Ready> out;
  {
    std::lock_guard lock(call_lock_);
    // Exchanged rather than moved: a moved-from optional still has a value, and a second complete
    // would hand out the same buffers again.
    out = std::exchange(result_, std::nullopt);
    body_.reset();
  }
  return out;
}

// Cancelling first answers a stored callback and makes a poll still under way end in READY. The
// call lock then waits for that poll. The handle's reference goes last, so wakers dropped with the
// body cannot delete the future while its mutex is locked.
void CallFuture::free() noexcept {
  cancel();
  {
    std::lock_guard lock(call_lock_);
    body_.reset();
    if (result_) discard(*result_);
    result_.reset();
  }
  release();
}

template <class Ret>
Ret complete_future(EntryHandle handle, CallStatus* status) noexcept {
  CallFuture* future = CallFuture::held(handle);
  auto out = future->complete();
  // The result is a local by now, so it outlives the future if this was the last reference.
  future->release();
  if (!out) {
    status->code = CALL_CANCELLED;
    status->errorBuf = empty_buffer();
    if constexpr (std::is_same_v<Ret, ByteBuffer>) {
      return kNoBuffer;
    } else if constexpr (!std::is_void_v<Ret>) {
      return Ret{};
    } else {
      return;
    }
  }
  // The error buffer passes to the caller through the status. Clearing it in the result first
  // keeps discard() from releasing what the caller now owns.
  if (out->code != CALL_SUCCESS) {
    status->code = out->code;
    status->errorBuf = out->error;
    out->error = kNoBuffer;
    discard(*out);
  } else if constexpr (!std::is_void_v<Ret>) {
    // The value is copied out and its slot cleared, so a returned buffer has one owner. A success
    // writes nothing to status.
    if (auto* value = std::get_if<Ret>(&out->value)) {
      Ret v = *value;
      out->value = std::monostate{};
      return v;
    }
    // A completion of another kind than the operation's: nothing to give.
    discard(*out);
  } else {
    discard(*out);
  }
  if constexpr (std::is_same_v<Ret, ByteBuffer>) {
    return kNoBuffer;
  } else if constexpr (!std::is_void_v<Ret>) {
    return Ret{};
  }
}

}  // namespace ostravane_cabi

using namespace ostravane_cabi;

// For u8 this makes ostravane_ffi_future_poll_u8 and its cancel, complete and free. The kind
// matters to complete alone. The handle turns into an EntryHandle inside the generated function,
// so a misuse names that entry.
#define OSTRAVANE_CABI_FUTURE_KIND(kind, Ret)                                                      \
  OSTRAVANE_FFI_EXPORT void ostravane_ffi_future_poll_##kind(                                      \
      uint64_t handle, ContinuationCallback callback, uint64_t callback_data) noexcept {           \
    CallFuture* future = CallFuture::held(handle);                                                 \
    future->poll(callback, callback_data);                                                         \
    future->release();                                                                             \
  }                                                                                                \
  OSTRAVANE_FFI_EXPORT void ostravane_ffi_future_cancel_##kind(uint64_t handle) noexcept {         \
    CallFuture* future = CallFuture::held(handle);                                                 \
    future->cancel();                                                                              \
    future->release();                                                                             \
  }                                                                                                \
  OSTRAVANE_FFI_EXPORT Ret ostravane_ffi_future_complete_##kind(uint64_t handle,                   \
                                                                CallStatus* out_status) noexcept { \
    return complete_future<Ret>(handle, out_status);                                               \
  }                                                                                                \
  OSTRAVANE_FFI_EXPORT void ostravane_ffi_future_free_##kind(uint64_t handle) noexcept {           \
    CallFuture::free(handle);                                                                      \
  }

// Each Ret must be void or one of the alternatives of Ready::Value, or std::get_if will not
// compile. A new kind needs both.
OSTRAVANE_CABI_FUTURE_KIND(u8, uint8_t)
OSTRAVANE_CABI_FUTURE_KIND(i8, int8_t)
OSTRAVANE_CABI_FUTURE_KIND(u16, uint16_t)
OSTRAVANE_CABI_FUTURE_KIND(i16, int16_t)
OSTRAVANE_CABI_FUTURE_KIND(u32, uint32_t)
OSTRAVANE_CABI_FUTURE_KIND(i32, int32_t)
OSTRAVANE_CABI_FUTURE_KIND(u64, uint64_t)
OSTRAVANE_CABI_FUTURE_KIND(i64, int64_t)
OSTRAVANE_CABI_FUTURE_KIND(f32, float)
OSTRAVANE_CABI_FUTURE_KIND(f64, double)
OSTRAVANE_CABI_FUTURE_KIND(bytebuffer, ByteBuffer)
OSTRAVANE_CABI_FUTURE_KIND(void, void)
