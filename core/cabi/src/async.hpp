#pragma once
// The call body of the asynchronous entries.
//
//   return async_entry(ptr, [&] {
//     Arg space(space_id);                         // every buffer guarded first
//     auto id = str(space, "space_id");            // then lifted in declared order
//     return [id](OstravaneCore& core) mutable { return core.pull(std::move(id)); };
//   });
//
// The entry takes the core object's reference and runs the lift; the
// function it gives back is the operation's start, called at the first
// poll (nothing runs before). A lift that throws ends with a failed body:
// the core reference goes back at once and the first poll answers code 2
// "Failed to convert arg '{name}':\n{error}" (code 1 for an FfiError).
//
// At the first poll the start calls the core object's operation, which
// spawns the task; a watcher task awaits its join, stores the outcome under
// the watch's own lock, gives back the core reference and whatever the
// start holds (the cancel handle, the listener), then wakes the future.
// The body lowers the outcome when it is next polled. Dropping the body
// before that detaches the task: it runs on and its outcome is dropped.

#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "buffers.hpp"
#include "frame.hpp"
#include "future.hpp"
#include "objects.hpp"
#include "ostravane_core/cancel.hpp"
#include "ostravane_core/core.hpp"
#include "ostravane_core/frame.hpp"
#include "ostravane_ffi/error.hpp"

namespace ostravane_cabi {

using ostravane_core::Call;
using ostravane_core::OstravaneCore;
using ostravane_ffi::FfiError;

// A lift failure that is an FfiError of its own (code 1).
struct DeclaredLift {
  FfiError error;
};

// ---- Lifting -------------------------------------------------------------------

// A string argument, its bytes as they are (local paths, ids).
std::string str(const Arg& arg, const char* name);
// A string that goes into a request body: must be UTF-8, else Invalid.
std::string utf8(const Arg& arg, const char* name);
void require_utf8(std::string_view text, const char* name);
// A value read from its buffer.
template <class T>
T value(Arg& arg, const char* name) {
  try {
    return lift<T>(arg, name);
  } catch (const BufferFault& f) {
    throw LiftFailure{name, f.what()};
  }
}

// The optional FfiCancel argument. Lifted, it hands over the handle's
// reference; when it does not lift (a surplus byte after the handle), or is
// left unlifted because an earlier argument failed, a buffer that begins
// with a handle still gives that reference back, once.
class CancelArg {
 public:
  explicit CancelArg(ByteBuffer buffer,
                     std::source_location where = std::source_location::current()) noexcept
      : arg_(buffer), where_(where) {}
  ~CancelArg();
  CancelArg(const CancelArg&) = delete;
  CancelArg& operator=(const CancelArg&) = delete;

  std::shared_ptr<ostravane_core::FfiCancel> lift(const char* name);

 private:
  // The buffer read as an optional handle: the handle it begins with
  // (tag 1 and a non-zero handle), and why it is not exactly that value.
  struct Read {
    std::optional<std::uint64_t> handle;
    std::optional<std::string> error;
  };
  Read read() const;
  // Gives back the reference of the handle `read` found, once.
  void give_back(const Read& read) noexcept;

  Arg arg_;
  std::source_location where_;
  bool settled_ = false;  // lifted, or its reference given back
};

// ---- Lowering ------------------------------------------------------------------

template <class T>
Ready lower_outcome(ostravane_core::Outcome<T>& out) {
  Ready ready;
  if (!out) {
    ready.code = CALL_ERROR;
    ready.error = lower(out.error());
    return ready;
  }
  if constexpr (std::is_same_v<T, bool>) {
    ready.value = static_cast<std::int8_t>(*out ? 1 : 0);
  } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>) {
    ready.value = *out;
  } else if constexpr (std::is_same_v<T, std::string>) {
    ready.value = copy_buffer(std::string_view(*out));
  } else if constexpr (!std::is_void_v<T>) {
    ready.value = lower(*out);
  }
  return ready;
}

Ready declared_ready(const FfiError& error);

// ---- Bodies --------------------------------------------------------------------

// A lift that failed: answered at the first poll, nothing started.
class FailedBody final : public Body {
 public:
  explicit FailedBody(std::variant<LiftFailure, FfiError, std::string> failure)
      : failure_(std::move(failure)) {}
  std::optional<Ready> poll(const Waker&) override;

 private:
  std::variant<LiftFailure, FfiError, std::string> failure_;
};

template <class C>
struct CallOf;
template <class T>
struct CallOf<Call<T>> {
  using value = T;
  static Call<T>* get(Call<T>& c) { return &c; }
  static const FfiError* error(Call<T>&) { return nullptr; }
};
template <class T>
struct CallOf<std::expected<Call<T>, FfiError>> {
  using value = T;
  static Call<T>* get(std::expected<Call<T>, FfiError>& c) { return c ? &*c : nullptr; }
  static const FfiError* error(std::expected<Call<T>, FfiError>& c) {
    return c ? nullptr : &c.error();
  }
};

// What the body and the watcher share: the outcome, the waker to wake, and
// what goes back when the task ends (the core reference; the start, with
// the cancel handle or the listener it holds).
template <class T>
struct Watch {
  std::mutex mutex;
  std::optional<ostravane_core::Outcome<T>> outcome;
  std::optional<Waker> waker;
  std::optional<Ref<OstravaneCore>> core;
  std::shared_ptr<void> start;

  void finish(ostravane_core::Outcome<T> out) {
    std::optional<Waker> to_wake;
    std::shared_ptr<void> held;
    std::optional<Ref<OstravaneCore>> ref;
    {
      std::lock_guard lock(mutex);
      outcome.emplace(std::move(out));
      to_wake.swap(waker);
      held.swap(start);
      if (core) {
        ref.emplace(std::move(*core));
        core.reset();
      }
    }
    held.reset();
    ref.reset();
    if (to_wake) to_wake->wake();
  }
};

template <class T>
boost::asio::awaitable<void> watch_call(std::shared_ptr<Watch<T>> watch, Call<T> call) {
  std::optional<ostravane_core::Outcome<T>> out;
  try {
    out.emplace(co_await call.join());
  } catch (...) {
    out.emplace(std::unexpected(ostravane_core::detail::task_cancelled(call.number())));
  }
  watch->finish(std::move(*out));
}

template <class T, class Start>
class OpBody final : public Body {
 public:
  OpBody(Ref<OstravaneCore> core, Start start) {
    core_.emplace(std::move(core));
    start_.emplace(std::move(start));
  }

  std::optional<Ready> poll(const Waker& waker) override {
    if (!watch_) {
      OstravaneCore& core = **core_;
      auto started = (*start_)(core);
      using Of = CallOf<decltype(started)>;
      if (const FfiError* refused = Of::error(started)) {
        Ready ready = declared_ready(*refused);
        core_.reset();
        start_.reset();
        return ready;
      }
      watch_ = std::make_shared<Watch<T>>();
      watch_->waker.emplace(waker);
      watch_->core.emplace(std::move(*core_));
      watch_->start = std::make_shared<Start>(std::move(*start_));
      core_.reset();
      start_.reset();
      core.runtime().spawn(watch_call<T>(watch_, std::move(*Of::get(started))));
    }
    std::optional<ostravane_core::Outcome<T>> out;
    {
      std::lock_guard lock(watch_->mutex);
      if (!watch_->outcome) {
        watch_->waker.emplace(waker);
        return std::nullopt;
      }
      out = std::move(watch_->outcome);
      watch_->outcome.reset();
    }
    watch_.reset();
    return lower_outcome<T>(*out);
  }

 private:
  std::optional<Ref<OstravaneCore>> core_;
  std::optional<Start> start_;
  std::shared_ptr<Watch<T>> watch_;
};

std::uint64_t failed_future(std::exception_ptr failure) noexcept;

// An asynchronous entry: the core reference taken, the arguments lifted by
// `lift`, which returns the start. Never fails: every call gives a future.
template <class Lift>
std::uint64_t async_entry(EntryHandle ptr, Lift&& lift) noexcept {
  std::optional<Ref<OstravaneCore>> core;
  core.emplace(ptr);
  try {
    auto start = std::forward<Lift>(lift)();
    using Start = decltype(start);
    using Of = CallOf<std::invoke_result_t<Start&, OstravaneCore&>>;
    return CallFuture::make(
        std::make_unique<OpBody<typename Of::value, Start>>(std::move(*core), std::move(start)));
  } catch (...) {
    core.reset();
    return failed_future(std::current_exception());
  }
}

}  // namespace ostravane_cabi
