// The registry of live handles; clone and free of the core object and the
// cancel object, and the cancel object's constructor and methods.

#include "objects.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "export.hpp"
#include "frame.hpp"
#include "ostravane_core/cancel.hpp"
#include "ostravane_core/core.hpp"

namespace ostravane_cabi {

namespace {

// The article is part of the name because misused() sets it straight into a sentence. The last
// return is for a value outside the enum; a new kind needs its own case.
const char* kind_name(HandleKind kind) {
  switch (kind) {
    case HandleKind::Core:
      return "an OstravaneCore";
    case HandleKind::Cancel:
      return "an FfiCancel";
    case HandleKind::Delegate:
      return "an FfiDelegate";
    case HandleKind::TokenStore:
      return "an FfiTokenStore";
    case HandleKind::ChatListener:
      return "an FfiChatListener";
    case HandleKind::Future:
      return "a future";
  }
  return "object";
}

// Both pointers are borrowed, and count lies inside the block itself. The entry must therefore
// leave the registry before the block is deleted, or a lookup would read freed memory.
struct Live {
  HandleKind kind;
  std::atomic<std::uint64_t>* count;
  void* block;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, Live> live;
  // The last handle handed out, halved. It starts high, so that a small
  // number, or a value a host made up, names no live handle by chance.
  std::uint64_t last = std::uint64_t{1} << 32;
};

Registry& registry() {
  // Never destroyed: workers of the core may release handles while the
  // process exits.
  static auto* r = new Registry;
  return *r;
}

// A null found means no live handle; otherwise it is the entry of the wrong kind. step_handle
// calls this with the registry locked, so nothing here may take that lock.
[[noreturn]] void misused(std::uint64_t handle, HandleKind wanted, const Live* found,
                          const std::source_location& where) noexcept {
  const std::string_view entry = entry_name(where);
  if (found != nullptr) {
    std::fprintf(stderr, "ostravane: %.*s was given the handle of %s, not of %s (0x%" PRIx64 ")\n",
                 static_cast<int>(entry.size()), entry.data(), kind_name(found->kind),
                 kind_name(wanted), handle);
  } else {
    std::fprintf(stderr,
                 "ostravane: %.*s was given a handle that names no live object (0x%" PRIx64
                 "): %s freed already, or never made\n",
                 static_cast<int>(entry.size()), entry.data(), handle, kind_name(wanted));
  }
  std::abort();
}

}  // namespace

// A compiler may give the whole signature as the function's name. From "void
// ostravane_ffi_fn_free_fficancel(uint64_t)" the scan starts at the prefix and stops at the
// parenthesis. Without the prefix the full name is returned.
std::string_view entry_name(const std::source_location& where) noexcept {
  const char* name = where.function_name();
  const char* start = std::strstr(name, "ostravane_ffi_");
  if (start == nullptr) return name;
  const char* end = start;
  while ((*end >= 'a' && *end <= 'z') || (*end >= '0' && *end <= '9') || *end == '_') ++end;
  return {start, static_cast<std::size_t>(end - start)};
}

// The count must already be 1 or more, as step_handle takes 0 for dead.
std::uint64_t enter_handle(HandleKind kind, std::atomic<std::uint64_t>* count, void* block) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // The first handle is (4294967296 + 1) * 2 = 8589934594, the next 8589934596. The counter moves
  // on after the insertion, so an insertion that throws uses up no number.
  const std::uint64_t handle = (r.last + 1) << 1;
  r.live.emplace(handle, Live{kind, count, block});
  ++r.last;
  return handle;
}

// release_held calls this between the count reaching 0 and the block's deletion. A handle that is
// not there is ignored.
void forget_handle(std::uint64_t handle) noexcept {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.live.erase(handle);
}

// Includes a handle whose count has reached 0 but which forget_handle has not yet taken out.
std::size_t live_handles() noexcept {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.live.size();
}

// Lookup, checks and count change happen under one lock, so no other entry can retire the handle
// in between. The block is taken down by the caller, after the lock is given back.
Stepped step_handle(std::uint64_t handle, HandleKind kind, Step step,
                    const std::source_location& where) noexcept {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.live.find(handle);
  // A count at 0 is a last reference given back whose handle is not yet out.
  if (it != r.live.end() && it->second.count->load(std::memory_order_acquire) == 0)
    it = r.live.end();
  // Tested before the two checks that stop the process, so a dead handle or one of another kind is
  // passed over quietly.
  if (step == Step::ReleaseIfLive && (it == r.live.end() || it->second.kind != kind))
    return {nullptr, false};
  if (it == r.live.end()) misused(handle, kind, nullptr, where);
  if (it->second.kind != kind) misused(handle, kind, &it->second, where);
  void* const block = it->second.block;
  switch (step) {
    case Step::Check:
      return {block, false};
    case Step::Clone: {
      // release_held lowers the count without the lock, so it can reach 0 even after the test
      // above. A plain increment would turn that 0 back into 1 on a block about to be deleted; the
      // loop raises a count only while it is not 0.
      std::atomic<std::uint64_t>& count = *it->second.count;
      auto before = count.load(std::memory_order_relaxed);
      do {
        if (before == 0) misused(handle, kind, nullptr, where);
        if (before >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          std::fputs("ostravane: an object's reference count overflowed\n", stderr);
          std::abort();
        }
      } while (!count.compare_exchange_weak(before, before + 1, std::memory_order_relaxed));
      return {block, false};
    }
    case Step::Release:
    case Step::ReleaseIfLive: {
      // A holder's release may run at the same time, without the lock.
      std::atomic<std::uint64_t>& count = *it->second.count;
      auto before = count.load(std::memory_order_relaxed);
      do {
        if (before == 0) {
          if (step == Step::ReleaseIfLive) return {nullptr, false};
          misused(handle, kind, nullptr, where);
        }
      } while (!count.compare_exchange_weak(before, before - 1, std::memory_order_acq_rel,
                                            std::memory_order_relaxed));
      // From 3 to 2 the handle stays live. From 1 to 0 it leaves the registry here, and gone tells
      // the caller to delete the block.
      if (before != 1) return {block, false};
      r.live.erase(it);
      return {block, true};
    }
    // The count is left as it is: other holders may remain, and the caller gives back the handle's
    // reference itself.
    case Step::Retire:
      r.live.erase(it);
      return {block, true};
  }
  return {block, false};
}

// For the core object this overload wins over the empty template of the same name, and take_down
// calls it while the block still holds the object.
void last_release(ostravane_core::OstravaneCore& core) noexcept { core.stop_realtime(); }

}  // namespace ostravane_cabi

using namespace ostravane_cabi;
using ostravane_core::FfiCancel;
using ostravane_core::OstravaneCore;

// The same number comes back, now standing for one more reference, so it must be freed once more.
// Misuse stops the process, so the status is not used.
OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_clone_ostravanecore(uint64_t handle,
                                                                   CallStatus*) noexcept {
  clone_handle<OstravaneCore>(handle);
  return handle;
}

OSTRAVANE_FFI_EXPORT void ostravane_ffi_fn_free_ostravanecore(uint64_t handle,
                                                              CallStatus*) noexcept {
  release_handle<OstravaneCore>(handle);
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_clone_fficancel(uint64_t handle,
                                                               CallStatus*) noexcept {
  clone_handle<FfiCancel>(handle);
  return handle;
}

OSTRAVANE_FFI_EXPORT void ostravane_ffi_fn_free_fficancel(uint64_t handle, CallStatus*) noexcept {
  release_handle<FfiCancel>(handle);
}

// The new handle carries one reference, which the caller owes back through a free or a method
// call.
OSTRAVANE_FFI_EXPORT uint64_t
ostravane_ffi_fn_constructor_fficancel_new(CallStatus* out_status) noexcept {
  return frame<uint64_t>(out_status, [] { return make_handle(FfiCancel::make()); });
}

// The call uses up one reference of the handle. A host that wants to keep it clones first: 1
// becomes 2, and Ref's destructor brings it back to 1. Without the clone the handle would be dead
// afterwards.
OSTRAVANE_FFI_EXPORT void ostravane_ffi_fn_method_fficancel_cancel(
    uint64_t handle, CallStatus* out_status) noexcept {
  frame<void>(out_status, [&] {
    Ref<FfiCancel> self(handle);
    self->cancel();
  });
}

OSTRAVANE_FFI_EXPORT int8_t
ostravane_ffi_fn_method_fficancel_is_cancelled(uint64_t handle, CallStatus* out_status) noexcept {
  return frame<int8_t>(out_status, [&] {
    Ref<FfiCancel> self(handle);
    // The answer is computed before Ref is destroyed, so the object is still there even when this
    // call holds the last reference.
    return lower(self->is_cancelled());
  });
}
