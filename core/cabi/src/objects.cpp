// Clone and free of the core object and the cancel object, and the cancel
// object's constructor and methods.

#include "objects.hpp"

#include "export.hpp"
#include "frame.hpp"
#include "ostravane_core/cancel.hpp"
#include "ostravane_core/core.hpp"

namespace ostravane_cabi {

void last_release(ostravane_core::OstravaneCore& core) noexcept { core.stop_realtime(); }

}  // namespace ostravane_cabi

using namespace ostravane_cabi;
using ostravane_core::FfiCancel;
using ostravane_core::OstravaneCore;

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

OSTRAVANE_FFI_EXPORT uint64_t
ostravane_ffi_fn_constructor_fficancel_new(CallStatus* out_status) noexcept {
  return frame<uint64_t>(out_status, [] { return make_handle(FfiCancel::make()); });
}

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
    return lower(self->is_cancelled());
  });
}
