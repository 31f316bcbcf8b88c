#pragma once
// Core-made objects behind handles: a heap block with an atomic count
// around a shared reference to the object. A clone adds one to the count and
// gives the same handle; a free, or the end of a method call, takes one; the
// last takes the block down. A count that would overflow stops the process.
//
// A handle is a number the registry hands out (even, never 0, never used
// twice in a process), not the block's address: a block freed and its memory
// given to the next object leaves the old handle naming nothing. Every live
// handle is in the registry with its kind (the object's type, or a future)
// and its block, from the block's making until its last release. An entry
// looks the handle it is given up there and reaches the block only through
// what the registry answers. A count is raised, or lowered from a handle, only
// under the registry's lock; a reference an entry holds is given back without
// it, the lock taken only by the last, to take the handle out. A count at 0
// is a handle on its way out, as dead as one gone. A handle freed already, one never made (0, an
// odd number, a guess) or one of another kind stops the process with a line naming the entry,
// instead of reading freed or foreign memory.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <source_location>
#include <string_view>
#include <utility>

namespace ostravane_core {
class OstravaneCore;
class FfiCancel;
}  // namespace ostravane_core
namespace ostravane_ffi {
class FfiDelegate;
class FfiTokenStore;
class FfiChatListener;
}  // namespace ostravane_ffi

namespace ostravane_cabi {

enum class HandleKind : std::uint8_t { Core, Cancel, Delegate, TokenStore, ChatListener, Future };

template <class T>
struct KindOf;
template <>
struct KindOf<ostravane_core::OstravaneCore> {
  static constexpr HandleKind kind = HandleKind::Core;
};
template <>
struct KindOf<ostravane_core::FfiCancel> {
  static constexpr HandleKind kind = HandleKind::Cancel;
};
template <>
struct KindOf<ostravane_ffi::FfiDelegate> {
  static constexpr HandleKind kind = HandleKind::Delegate;
};
template <>
struct KindOf<ostravane_ffi::FfiTokenStore> {
  static constexpr HandleKind kind = HandleKind::TokenStore;
};
template <>
struct KindOf<ostravane_ffi::FfiChatListener> {
  static constexpr HandleKind kind = HandleKind::ChatListener;
};

// The entry point a handle was handed to, named in the line that stops the
// process when the handle is misused. Made from a plain handle where the
// entry receives it, so that the location is the entry's.
struct EntryHandle {
  EntryHandle(std::uint64_t value,
              std::source_location where = std::source_location::current()) noexcept
      : value(value), where(where) {}
  std::uint64_t value;
  std::source_location where;
};

// The entry's name out of a location inside it ("ostravane_ffi_fn_free_fficancel").
std::string_view entry_name(const std::source_location& where) noexcept;

// What an entry does to a handle's count, under the registry's lock, once
// the handle is known to be live and of the kind wanted.
enum class Step {
  Check,          // nothing: the caller holds a reference already
  Clone,          // one more reference
  Release,        // one fewer; the last takes the handle out of the registry
  Retire,         // the handle's own reference ends (a future's free): out of the registry
  ReleaseIfLive,  // Release, but a handle that is not live is left alone
};

// Enters `block` with its count (which holds the handle's reference) and
// answers its new handle.
std::uint64_t enter_handle(HandleKind kind, std::atomic<std::uint64_t>* count, void* block);

// What a step found: the handle's block (null only for ReleaseIfLive on a
// handle that is not live), and whether the handle left the registry (the
// caller then takes the block down).
struct Stepped {
  void* block;
  bool gone;
};
// Looks `handle` up and takes `step`. A handle that is not live, or not of
// `kind`, stops the process with a line naming `where`'s entry.
Stepped step_handle(std::uint64_t handle, HandleKind kind, Step step,
                    const std::source_location& where) noexcept;

// Takes a handle whose count reached 0 out of the registry.
void forget_handle(std::uint64_t handle) noexcept;

// Handles live now, of every kind; tests read it to see that a call left
// no reference behind.
std::size_t live_handles() noexcept;

template <class T>
struct Holder {
  std::atomic<std::uint64_t> count{1};
  std::shared_ptr<T> object;
};

// Called on the last release, before the block goes: the core object's
// realtime loop is stopped (it would otherwise run on with nobody able to
// stop it); other objects need nothing.
void last_release(ostravane_core::OstravaneCore& core) noexcept;
template <class T>
void last_release(T&) noexcept {}

template <class T>
std::uint64_t make_handle(std::shared_ptr<T> object) {
  auto block = std::make_unique<Holder<T>>();
  block->object = std::move(object);
  const auto handle = enter_handle(KindOf<T>::kind, &block->count, block.get());
  block.release();
  return handle;
}

// The block of a live T's handle (the caller holds a reference).
template <class T>
Holder<T>* check_handle(EntryHandle handle) noexcept {
  return static_cast<Holder<T>*>(
      step_handle(handle.value, KindOf<T>::kind, Step::Check, handle.where).block);
}

// The block of a live T's handle; tests read its count.
template <class T>
Holder<T>* block_of(EntryHandle handle) noexcept {
  return check_handle<T>(handle);
}

template <class T>
void take_down(Holder<T>* block) noexcept {
  if (block->object) last_release(*block->object);
  delete block;
}

// Gives back a reference the caller holds to `block`, the block of `handle`.
template <class T>
void release_held(std::uint64_t handle, Holder<T>* block) noexcept {
  if (block->count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  forget_handle(handle);
  take_down(block);
}

template <class T>
void clone_handle(EntryHandle handle) noexcept {
  step_handle(handle.value, KindOf<T>::kind, Step::Clone, handle.where);
}

template <class T>
void release_handle(EntryHandle handle) noexcept {
  const Stepped s = step_handle(handle.value, KindOf<T>::kind, Step::Release, handle.where);
  if (s.gone) take_down(static_cast<Holder<T>*>(s.block));
}

// Release for a handle read from bytes that may not name one: a handle that
// is not a live T is left alone.
template <class T>
void release_live_handle(std::uint64_t handle) noexcept {
  const Stepped s =
      step_handle(handle, KindOf<T>::kind, Step::ReleaseIfLive, std::source_location::current());
  if (s.gone) take_down(static_cast<Holder<T>*>(s.block));
}

// The object behind a handle whose reference the caller takes over (an
// argument): a shared reference to it, the handle's reference given back.
template <class T>
std::shared_ptr<T> take_object(EntryHandle handle) noexcept {
  Holder<T>* block = check_handle<T>(handle);
  auto object = block->object;
  release_held(handle.value, block);
  return object;
}

// The reference a method call took over with its handle, given back when
// the call ends. The handle is checked when the call takes it.
template <class T>
class Ref {
 public:
  explicit Ref(EntryHandle handle) noexcept
      : handle_(handle.value), where_(handle.where), block_(check_handle<T>(handle)) {}
  ~Ref() {
    if (handle_ != 0) release_held(handle_, block_);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  // An asynchronous call moves the reference into its future.
  Ref(Ref&& other) noexcept
      : handle_(std::exchange(other.handle_, 0)), where_(other.where_), block_(other.block_) {}
  Ref& operator=(Ref&&) = delete;

  T& operator*() const noexcept { return *block_->object; }
  T* operator->() const noexcept { return block_->object.get(); }

 private:
  std::uint64_t handle_;
  std::source_location where_;
  Holder<T>* block_;
};

}  // namespace ostravane_cabi
