// The core object's constructor and its synchronous methods. Each runs on
// the caller's thread in the frame of frame.hpp; the operations themselves
// are the core object's (core/facade).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "callbacks.hpp"
#include "export.hpp"
#include "frame.hpp"
#include "objects.hpp"
#include "ostravane_core/core.hpp"

using namespace ostravane_cabi;
using ostravane_core::OstravaneCore;
using ostravane_ffi::FfiChatListener;
using ostravane_ffi::FfiDelegate;
using ostravane_ffi::FfiTokenStore;
using ostravane_ffi::FfiTransferSettings;

namespace {

using Core = Ref<OstravaneCore>;

// Runs the operation on the texts of the argument buffers and lowers its
// outcome (code 1 for a declared error).
template <class Ret, class Op, std::size_t... I>
Ret run(CallStatus* status, OstravaneCore& core, Op& op, Arg* args, std::index_sequence<I...>) {
  using Outcome = decltype(op(core, text(args[I])...));
  // A void outcome cannot be held in a variable, so this branch calls the operation and leaves the
  // status as it was.
  if constexpr (std::is_void_v<Outcome>) {
    op(core, text(args[I])...);
  } else {
    // The text() calls finish before op starts, so a buffer that breaks the invariants throws
    // first and the core is not reached.
    auto outcome = op(core, text(args[I])...);
    // An outcome with error() is treated as a std::expected and goes to result(), which writes
    // code 1 on failure. Anything else is a plain value.
    if constexpr (requires { outcome.error(); }) {
      return result<Ret>(status, std::move(outcome));
    } else {
      // The overload follows the outcome's type: a bool becomes 1 or 0, a std::uint64_t passes as
      // it is, a std::string gives its bare bytes, and other types are serialised.
      return lower(outcome);
    }
  }
}

// A method whose arguments are all strings: the object reference and every
// argument buffer are the call's from its start.
template <class Ret, class Op, class... Texts>
Ret method(EntryHandle ptr, CallStatus* status, Op op, Texts... texts) noexcept {
  return frame<Ret>(status, [&]() -> Ret {
    // Destruction runs backwards: the argument buffers go first and the object reference last,
    // also when the operation throws.
    Core core(ptr);
    // The extra kNoBuffer element keeps the array from having length zero when there are no texts.
    // The index sequence leaves it out: for two texts the array has three elements and run() reads
    // indices 0 and 1.
    Arg args[sizeof...(Texts) + 1]{Arg(texts)..., Arg(kNoBuffer)};
    return run<Ret>(status, *core, op, args, std::index_sequence_for<Texts...>{});
  });
}

}  // namespace

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_constructor_ostravanecore_new(
    ByteBuffer server_url, ByteBuffer data_dir, uint64_t tokens, uint64_t delegate,
    CallStatus* out_status) noexcept {
  return frame<uint64_t>(out_status, [&]() -> uint64_t {
    // All four guards come before the first text(), which can throw. Were a handle wrapped later,
    // a bad server_url would end the call with that handle never handed back.
    Arg url(server_url);
    Arg dir(data_dir);
    HostHandle<FfiTokenStore> token_store(tokens);
    HostHandle<FfiDelegate> events(delegate);
    const std::string_view url_text = text(url);
    const std::string_view dir_text = text(dir);
    // Both texts have been read by now. If the second lift throws, the store's shared_ptr lets go
    // of its proxy, and events still hands back its raw handle.
    auto store = token_store.lift();
    auto host = events.lift();
    auto core = OstravaneCore::make(url_text, dir_text, std::move(store), std::move(host));
    // Written out instead of going through result(), since success needs make_handle() and not
    // lower(). The 0 is a placeholder; code 1 in the status marks the failure.
    if (!core) {
      declared(out_status, core.error());
      return 0;
    }
    return make_handle(std::move(*core));
  });
}

OSTRAVANE_FFI_EXPORT ByteBuffer ostravane_ffi_fn_method_ostravanecore_active_now(
    uint64_t ptr, ByteBuffer space_id, CallStatus* out_status) noexcept {
  // The lambda's space_id is the text view made in run(). The ByteBuffer of the same name is
  // passed after the lambda and becomes an Arg.
  return method<ByteBuffer>(
      ptr, out_status,
      [](OstravaneCore& core, std::string_view space_id) { return core.active_now(space_id); },
      space_id);
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_anchor(
    uint64_t ptr, ByteBuffer space_id, CallStatus* out_status) noexcept {
  // A failed call returns 0 as well, so the host must look at the status before it takes 0 for an
  // anchor.
  return method<uint64_t>(
      ptr, out_status,
      [](OstravaneCore& core, std::string_view space_id) { return core.anchor(space_id); },
      space_id);
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_cache_limit_bytes(
    uint64_t ptr, CallStatus* out_status) noexcept {
  // With no texts the index sequence is empty, and the operation gets the core alone.
  return method<uint64_t>(ptr, out_status,
                          [](OstravaneCore& core) { return core.cache_limit_bytes(); });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_cache_usage_bytes(
    uint64_t ptr, CallStatus* out_status) noexcept {
  return method<uint64_t>(ptr, out_status,
                          [](OstravaneCore& core) { return core.cache_usage_bytes(); });
}

OSTRAVANE_FFI_EXPORT ByteBuffer ostravane_ffi_fn_method_ostravanecore_changes_since(
    uint64_t ptr, ByteBuffer space_id, uint64_t anchor, ByteBuffer presence_anchor,
    CallStatus* out_status) noexcept {
  // Written out because presence_anchor is a serialised optional and not bare text; method() would
  // hand its raw bytes to the core as a string.
  return frame<ByteBuffer>(out_status, [&] {
    Core core(ptr);
    Arg space(space_id);
    // Owned before space_id is read, so a fault there still releases this buffer.
    Arg presence(presence_anchor);
    const auto space_text = text(space);
    // lift() releases its buffer at once, which the copied number allows. space_text is a view, so
    // its Arg has to live through the call below.
    auto presence_value = lift<std::optional<std::uint64_t>>(presence, "presence_anchor");
    return result<ByteBuffer>(out_status, core->changes_since(space_text, anchor, presence_value));
  });
}

OSTRAVANE_FFI_EXPORT ByteBuffer
ostravane_ffi_fn_method_ostravanecore_current_user(uint64_t ptr, CallStatus* out_status) noexcept {
  return method<ByteBuffer>(ptr, out_status,
                            [](OstravaneCore& core) { return core.current_user(); });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_enforce_cache_limit(
    uint64_t ptr, CallStatus* out_status) noexcept {
  return method<uint64_t>(ptr, out_status,
                          [](OstravaneCore& core) { return core.enforce_cache_limit(); });
}

OSTRAVANE_FFI_EXPORT ByteBuffer ostravane_ffi_fn_method_ostravanecore_index_changes(
    uint64_t ptr, ByteBuffer index, uint32_t limit, CallStatus* out_status) noexcept {
  // method() wraps each extra argument in an Arg, so the body captures the plain integer limit
  // here instead.
  return frame<ByteBuffer>(out_status, [&] {
    Core core(ptr);
    Arg name(index);
    return result<ByteBuffer>(out_status, core->index_changes(text(name), limit));
  });
}

OSTRAVANE_FFI_EXPORT void ostravane_ffi_fn_method_ostravanecore_index_done(
    uint64_t ptr, ByteBuffer index, ByteBuffer space_id, ByteBuffer cursor,
    CallStatus* out_status) noexcept {
  // The lambda must return the outcome: otherwise run() would see void and a declared error would
  // be lost. The three buffers must follow the lambda's parameter order, since a swap would still
  // compile.
  method<void>(
      ptr, out_status,
      [](OstravaneCore& core, std::string_view index, std::string_view space_id,
         std::string_view cursor) { return core.index_done(index, space_id, cursor); },
      index, space_id, cursor);
}

OSTRAVANE_FFI_EXPORT void ostravane_ffi_fn_method_ostravanecore_index_reset(
    uint64_t ptr, ByteBuffer index, CallStatus* out_status) noexcept {
  method<void>(
      ptr, out_status,
      [](OstravaneCore& core, std::string_view index) { return core.index_reset(index); }, index);
}

OSTRAVANE_FFI_EXPORT ByteBuffer ostravane_ffi_fn_method_ostravanecore_item(
    uint64_t ptr, ByteBuffer node_id, CallStatus* out_status) noexcept {
  return method<ByteBuffer>(
      ptr, out_status,
      [](OstravaneCore& core, std::string_view node_id) { return core.item(node_id); }, node_id);
}

OSTRAVANE_FFI_EXPORT ByteBuffer ostravane_ffi_fn_method_ostravanecore_list_children(
    uint64_t ptr, ByteBuffer space_id, ByteBuffer parent_id, CallStatus* out_status) noexcept {
  return method<ByteBuffer>(
      ptr, out_status,
      [](OstravaneCore& core, std::string_view space_id, std::string_view parent_id) {
        return core.list_children(space_id, parent_id);
      },
      space_id, parent_id);
}

OSTRAVANE_FFI_EXPORT void ostravane_ffi_fn_method_ostravanecore_logout(
    uint64_t ptr, CallStatus* out_status) noexcept {
  method<void>(ptr, out_status, [](OstravaneCore& core) { return core.logout(); });
}

OSTRAVANE_FFI_EXPORT int8_t ostravane_ffi_fn_method_ostravanecore_pause_transfer(
    uint64_t ptr, ByteBuffer id, CallStatus* out_status) noexcept {
  // lower() turns a bool outcome into 1 or 0. A failed call also returns 0, so 0 means false only
  // when the status reports success.
  return method<int8_t>(
      ptr, out_status,
      [](OstravaneCore& core, std::string_view id) { return core.pause_transfer(id); }, id);
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_presence_anchor(
    uint64_t ptr, CallStatus* out_status) noexcept {
  return method<uint64_t>(ptr, out_status,
                          [](OstravaneCore& core) { return core.presence_anchor(); });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_prune_staged_uploads(
    uint64_t ptr, ByteBuffer dir, CallStatus* out_status) noexcept {
  return method<uint64_t>(
      ptr, out_status,
      [](OstravaneCore& core, std::string_view dir) { return core.prune_staged_uploads(dir); },
      dir);
}

OSTRAVANE_FFI_EXPORT ByteBuffer ostravane_ffi_fn_method_ostravanecore_resolve_path(
    uint64_t ptr, ByteBuffer space_id, ByteBuffer path, CallStatus* out_status) noexcept {
  return method<ByteBuffer>(
      ptr, out_status,
      [](OstravaneCore& core, std::string_view space_id, std::string_view path) {
        return core.resolve_path(space_id, path);
      },
      space_id, path);
}

OSTRAVANE_FFI_EXPORT ByteBuffer ostravane_ffi_fn_method_ostravanecore_search_local(
    uint64_t ptr, ByteBuffer query, ByteBuffer space_id, ByteBuffer kind, uint32_t limit,
    CallStatus* out_status) noexcept {
  // query is bare text, while space_id and kind are serialised optionals, so an absent value stays
  // different from an empty string.
  return frame<ByteBuffer>(out_status, [&] {
    Core core(ptr);
    Arg words(query);
    Arg space(space_id);
    Arg of_kind(kind);
    const auto query_text = text(words);
    // The lifts run in declared order: when both space_id and kind are malformed, the status names
    // space_id. Each string owns its characters, since lift() has released the buffer by the time
    // it returns.
    auto space_value = lift<std::optional<std::string>>(space, "space_id");
    auto kind_value = lift<std::optional<std::string>>(of_kind, "kind");
    return result<ByteBuffer>(out_status, core->search_local(query_text, std::move(space_value),
                                                             std::move(kind_value), limit));
  });
}

OSTRAVANE_FFI_EXPORT uint64_t ostravane_ffi_fn_method_ostravanecore_set_cache_limit(
    uint64_t ptr, ByteBuffer bytes, CallStatus* out_status) noexcept {
  return frame<uint64_t>(out_status, [&] {
    Core core(ptr);
    Arg limit(bytes);
    // An absent value arrives as std::nullopt, which stays distinct from a limit of 0.
    auto value = lift<std::optional<std::uint64_t>>(limit, "bytes");
    return result<uint64_t>(out_status, core->set_cache_limit(value));
  });
}

OSTRAVANE_FFI_EXPORT void ostravane_ffi_fn_method_ostravanecore_set_share_presence(
    uint64_t ptr, int8_t on, CallStatus* out_status) noexcept {
  frame<void>(out_status, [&] {
    Core core(ptr);
    // Just 0 and 1 pass. A 2 ends the call with code 2 and a text that names 'on' and says
    // "unexpected byte for Boolean"; the core method is not called, and the reference is still
    // given back.
    const bool value = boolean(on, "on");
    // Success has nothing to return; result() is here to write a declared error to the status.
    result<void>(out_status, core->set_share_presence(value));
  });
}

OSTRAVANE_FFI_EXPORT void ostravane_ffi_fn_method_ostravanecore_set_transfer_settings(
    uint64_t ptr, ByteBuffer settings, CallStatus* out_status) noexcept {
  frame<void>(out_status, [&] {
    Core core(ptr);
    Arg record(settings);
    // The buffer must hold exactly one record, so bytes left over after it fail the call before
    // the core's settings are touched.
    auto value = lift<FfiTransferSettings>(record, "settings");
    result<void>(out_status, core->set_transfer_settings(value));
  });
}

OSTRAVANE_FFI_EXPORT int8_t ostravane_ffi_fn_method_ostravanecore_share_presence(
    uint64_t ptr, CallStatus* out_status) noexcept {
  return method<int8_t>(ptr, out_status, [](OstravaneCore& core) { return core.share_presence(); });
}

OSTRAVANE_FFI_EXPORT ByteBuffer
ostravane_ffi_fn_method_ostravanecore_spaces(uint64_t ptr, CallStatus* out_status) noexcept {
  // On success the storage passes to the host. If a fault was noted during the call, frame()
  // releases the buffer itself and returns kNoBuffer with code 2.
  return method<ByteBuffer>(ptr, out_status, [](OstravaneCore& core) { return core.spaces(); });
}

OSTRAVANE_FFI_EXPORT void ostravane_ffi_fn_method_ostravanecore_start_realtime(
    uint64_t ptr, CallStatus* out_status) noexcept {
  // An entry called from inside a host callback on this thread gets a frame of its own, so its
  // noted fault does not mix with the outer call's.
  method<void>(ptr, out_status, [](OstravaneCore& core) { return core.start_realtime(); });
}

OSTRAVANE_FFI_EXPORT void ostravane_ffi_fn_method_ostravanecore_stop_realtime(
    uint64_t ptr, CallStatus* out_status) noexcept {
  method<void>(ptr, out_status, [](OstravaneCore& core) { return core.stop_realtime(); });
}

OSTRAVANE_FFI_EXPORT ByteBuffer
ostravane_ffi_fn_method_ostravanecore_sync_status(uint64_t ptr, CallStatus* out_status) noexcept {
  return method<ByteBuffer>(ptr, out_status,
                            [](OstravaneCore& core) { return core.sync_status(); });
}

OSTRAVANE_FFI_EXPORT ByteBuffer ostravane_ffi_fn_method_ostravanecore_take_stopped_upload(
    uint64_t ptr, ByteBuffer content_path, CallStatus* out_status) noexcept {
  return method<ByteBuffer>(
      ptr, out_status,
      [](OstravaneCore& core, std::string_view content_path) {
        // The view points into the call's Arg and dies with it, so the core must copy the path if
        // it keeps it.
        return core.take_stopped_upload(content_path);
      },
      content_path);
}

OSTRAVANE_FFI_EXPORT ByteBuffer ostravane_ffi_fn_method_ostravanecore_transfer_settings(
    uint64_t ptr, CallStatus* out_status) noexcept {
  return method<ByteBuffer>(ptr, out_status,
                            [](OstravaneCore& core) { return core.transfer_settings(); });
}

OSTRAVANE_FFI_EXPORT ByteBuffer
ostravane_ffi_fn_method_ostravanecore_transfers(uint64_t ptr, CallStatus* out_status) noexcept {
  // A serialised result is measured by encoded_size() first and then written in one pass; if it
  // does not fit, the call ends with code 2.
  return method<ByteBuffer>(ptr, out_status, [](OstravaneCore& core) { return core.transfers(); });
}

OSTRAVANE_FFI_EXPORT ByteBuffer ostravane_ffi_fn_method_ostravanecore_upload_state_for_path(
    uint64_t ptr, ByteBuffer content_path, CallStatus* out_status) noexcept {
  // On failure the return is kNoBuffer and carries no state; the host learns the outcome from the
  // status alone.
  return method<ByteBuffer>(
      ptr, out_status,
      [](OstravaneCore& core, std::string_view content_path) {
        return core.upload_state_for_path(content_path);
      },
      content_path);
}
