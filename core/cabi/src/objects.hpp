#pragma once
// Core-made objects behind handles: a heap block with an atomic count
// around a shared reference to the object; the handle is the block's
// address (even, never 0). A clone adds one to the count and gives the same
// handle; a free, or the end of a method call, takes one; the last takes the
// block down. A count that would overflow stops the process.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>

namespace ostravane_core {
class OstravaneCore;
}

namespace ostravane_cabi {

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
  auto* block = new Holder<T>{};
  block->object = std::move(object);
  return reinterpret_cast<std::uintptr_t>(block);
}

template <class T>
Holder<T>* block_of(std::uint64_t handle) noexcept {
  return reinterpret_cast<Holder<T>*>(static_cast<std::uintptr_t>(handle));
}

template <class T>
void clone_handle(std::uint64_t handle) noexcept {
  const auto before = block_of<T>(handle)->count.fetch_add(1, std::memory_order_relaxed);
  if (before >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    std::fputs("ostravane: an object's reference count overflowed\n", stderr);
    std::abort();
  }
}

template <class T>
void release_handle(std::uint64_t handle) noexcept {
  Holder<T>* block = block_of<T>(handle);
  if (block->count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (block->object) last_release(*block->object);
  delete block;
}

// The reference a method call took over with its handle, given back when
// the call ends.
template <class T>
class Ref {
 public:
  explicit Ref(std::uint64_t handle) noexcept : handle_(handle) {}
  ~Ref() {
    if (handle_ != 0) release_handle<T>(handle_);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  // An asynchronous call moves the reference into its future.
  Ref(Ref&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}
  Ref& operator=(Ref&&) = delete;

  T& operator*() const noexcept { return *block_of<T>(handle_)->object; }
  T* operator->() const noexcept { return block_of<T>(handle_)->object.get(); }

 private:
  std::uint64_t handle_;
};

}  // namespace ostravane_cabi
