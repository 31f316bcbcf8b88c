// Calling a callback object through the core, whoever implements it: the
// ten method entries in the synchronous frame, and clone and free of the
// holders of the core's own implementations (even handles). The receiver is
// lifted as any callback handle (a host handle becomes a proxy, an even one
// names a holder) and is consumed by the call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "callbacks.hpp"
#include "export.hpp"
#include "frame.hpp"
#include "objects.hpp"
#include "ostravane_ffi/callbacks.hpp"
#include "ostravane_ffi/records.hpp"

using namespace ostravane_cabi;
using ostravane_ffi::FfiChatListener;
using ostravane_ffi::FfiDelegate;
using ostravane_ffi::FfiSupersede;
using ostravane_ffi::FfiTokenStore;

// The handle is wrapped before the arguments, so that if a later step throws before the lift is
// done, the destructor of `self` still gives it back. A host handle such as 7 is odd and becomes a
// proxy, which copies both texts into new buffers for the host's `on_event` slot. C++ leaves the
// order of the two `text` calls open, so neither may depend on the other.
OSTRAVANE_FFI_EXPORT void ostravane_ffi_fn_method_ffichatlistener_on_event(
    uint64_t handle, ByteBuffer name, ByteBuffer data, CallStatus* out_status) noexcept {
  frame<void>(out_status, [&] {
    HostHandle<FfiChatListener> self(handle);
    Arg name_arg(name), data_arg(data);
    auto object = self.lift();
    object->on_event(text(name_arg), text(data_arg));
  });
}

// `object` is declared last and so destroyed first, while `space` still exists. For a host handle
// this makes two calls into the host: the `space_changed` slot, then `free` when the proxy goes.
OSTRAVANE_FFI_EXPORT void ostravane_ffi_fn_method_ffidelegate_space_changed(
    uint64_t handle, ByteBuffer space_id, CallStatus* out_status) noexcept {
  frame<void>(out_status, [&] {
    HostHandle<FfiDelegate> self(handle);
    Arg space(space_id);
    auto object = self.lift();
    object->space_changed(text(space));
  });
}

// The receiver is lifted before the record is decoded. If decoding throws, the handle already
// belongs to `object`, and `self` leaves it alone; a proxy then gives it back as it is destroyed,
// so it goes back once.
OSTRAVANE_FFI_EXPORT void ostravane_ffi_fn_method_ffidelegate_content_superseded(
    uint64_t handle, ByteBuffer info, CallStatus* out_status) noexcept {
  frame<void>(out_status, [&] {
    HostHandle<FfiDelegate> self(handle);
    Arg info_arg(info);
    auto object = self.lift();
    auto record = lift<FfiSupersede>(info_arg, "info");
    object->content_superseded(record);
  });
}

// `done` and `total` are plain integers that pass through unchanged; only `node_id` needs an owner
// here.
OSTRAVANE_FFI_EXPORT void ostravane_ffi_fn_method_ffidelegate_transfer_progress(
    uint64_t handle, ByteBuffer node_id, uint64_t done, uint64_t total,
    CallStatus* out_status) noexcept {
  frame<void>(out_status, [&] {
    HostHandle<FfiDelegate> self(handle);
    Arg node(node_id);
    auto object = self.lift();
    object->transfer_progress(text(node), done, total);
  });
}

// With no arguments to decode, the lifted object can be a temporary; this frame's reference to it
// ends with the statement.
OSTRAVANE_FFI_EXPORT void ostravane_ffi_fn_method_ffidelegate_signed_out(
    uint64_t handle, CallStatus* out_status) noexcept {
  frame<void>(out_status, [&] {
    HostHandle<FfiDelegate> self(handle);
    self.lift()->signed_out();
  });
}

// A host slot that leaves a status other than success makes the proxy throw `CallbackFault` out of
// this lambda. Unwinding destroys the proxy, so the handle is given back on that path too.
OSTRAVANE_FFI_EXPORT void ostravane_ffi_fn_method_ffidelegate_spaces_changed(
    uint64_t handle, CallStatus* out_status) noexcept {
  frame<void>(out_status, [&] {
    HostHandle<FfiDelegate> self(handle);
    self.lift()->spaces_changed();
  });
}

// Both ids are wrapped before the lift, the first step that can fail over the receiver, so neither
// is left without an owner.
OSTRAVANE_FFI_EXPORT void ostravane_ffi_fn_method_ffidelegate_presence_changed(
    uint64_t handle, ByteBuffer space_id, ByteBuffer node_id, CallStatus* out_status) noexcept {
  frame<void>(out_status, [&] {
    HostHandle<FfiDelegate> self(handle);
    Arg space(space_id), node(node_id);
    auto object = self.lift();
    object->presence_changed(text(space), text(node));
  });
}

// For an even handle no callback table is involved: the object taken from the holder is called
// directly.
OSTRAVANE_FFI_EXPORT void ostravane_ffi_fn_method_ffidelegate_shelf_changed(
    uint64_t handle, ByteBuffer space_id, CallStatus* out_status) noexcept {
  frame<void>(out_status, [&] {
    HostHandle<FfiDelegate> self(handle);
    Arg space(space_id);
    auto object = self.lift();
    object->shelf_changed(text(space));
  });
}

// The temporary receiver lives until the full expression ends, so it outlasts `lower`. With a host
// receiver the value is decoded from the host's buffer, which the proxy releases, and then encoded
// again into the one returned here.
OSTRAVANE_FFI_EXPORT ByteBuffer
ostravane_ffi_fn_method_ffitokenstore_load(uint64_t handle, CallStatus* out_status) noexcept {
  return frame<ByteBuffer>(out_status, [&] {
    HostHandle<FfiTokenStore> self(handle);
    return lower(self.lift()->load());
  });
}

// `view` points into `saved`, which must therefore outlive the call. An absent value stays
// `nullopt` and does not turn into empty text: a stored "" gives a view of length 0.
OSTRAVANE_FFI_EXPORT void ostravane_ffi_fn_method_ffitokenstore_save(
    uint64_t handle, ByteBuffer value, CallStatus* out_status) noexcept {
  frame<void>(out_status, [&] {
    HostHandle<FfiTokenStore> self(handle);
    Arg value_arg(value);
    auto object = self.lift();
    auto saved = lift<std::optional<std::string>>(value_arg, "value");
    std::optional<std::string_view> view;
    if (saved) view = *saved;
    object->save(view);
  });
}

// `object` is pasted into the exported symbol names, while `Interface` picks the type the handle
// is treated as, so the two must match. The clone has the same number as the original, and the
// status is never written.
#define OSTRAVANE_CABI_HOLDER_ENTRIES(object, Interface)                                \
  OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_clone_##object(uint64_t handle,        \
                                                                CallStatus*) noexcept { \
    clone_handle<Interface>(handle);                                                    \
    return handle;                                                                      \
  }                                                                                     \
  OSTRAVANE_FFI_EXPORT void ostravane_ffi_fn_free_##object(uint64_t handle,             \
                                                           CallStatus*) noexcept {      \
    release_handle<Interface>(handle);                                                  \
  }

// Each line defines one clone and one free function, and needs no semicolon because the macro ends
// with a function body.
OSTRAVANE_CABI_HOLDER_ENTRIES(ffichatlistener, FfiChatListener)
OSTRAVANE_CABI_HOLDER_ENTRIES(ffidelegate, FfiDelegate)
OSTRAVANE_CABI_HOLDER_ENTRIES(ffitokenstore, FfiTokenStore)
