/*
 * Carries callbacks in both directions. When the core calls a host object, it goes through a
 * callback table to a slot function, which finds the object in its interface's handle map, lifts
 * the arguments and reports failures through the CallStatus. When the host calls an object that
 * lives in the core, the Impl classes lower the arguments and go through call_method. Each
 * argument buffer from the core must be freed exactly once: by the lift on the normal path, or by
 * method_slot when the handle is stale.
 */
#include "ostravane_bindings/callbacks.hpp"

#include <cstdio>
#include <exception>
#include <initializer_list>

#include "ostravane_bindings/calls.hpp"
#include "ostravane_bindings/converters.hpp"

namespace ostravane_bindings {

// Each map is made on first use and never destroyed, so a callback that arrives while statics are
// being torn down still finds it.
template <>
HandleMap<FfiDelegate>& callbackHandleMap<FfiDelegate>() {
  static auto* map = new HandleMap<FfiDelegate>();
  return *map;
}
template <>
HandleMap<FfiTokenStore>& callbackHandleMap<FfiTokenStore>() {
  static auto* map = new HandleMap<FfiTokenStore>();
  return *map;
}
template <>
HandleMap<FfiChatListener>& callbackHandleMap<FfiChatListener>() {
  static auto* map = new HandleMap<FfiChatListener>();
  return *map;
}

namespace {

// Null unless specialised: an interface added here needs its own name below, since the slots build
// their messages from it.
template <class Interface>
constexpr const char* kInterfaceName = nullptr;
template <>
constexpr const char* kInterfaceName<FfiDelegate> = "FfiDelegate";
template <>
constexpr const char* kInterfaceName<FfiTokenStore> = "FfiTokenStore";
template <>
constexpr const char* kInterfaceName<FfiChatListener> = "FfiChatListener";

// Code 2 with `text` for the core.
void fail(CallStatus* status, std::string_view text) {
  // Any earlier code and buffer in the status are overwritten without a free, so this is for a
  // status that holds no buffer yet.
  status->code = CALL_UNEXPECTED_ERROR;
  status->errorBuf =
      buffer::from({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// A missing handle is only reported: there is nothing left to free, and the slot has no status
// through which to tell the core.
template <class Interface>
void free_slot(std::uint64_t handle) noexcept {
  auto removed = callbackHandleMap<Interface>().remove(handle);
  if (!removed) {
    std::printf("%s: the handle %llu was missing when it was to be freed\n",
                kInterfaceName<Interface>, static_cast<unsigned long long>(handle));
    std::fflush(stdout);
  }
  // The map's reference goes here, with no lock held.
}

// Unlike free_slot this ends the process on a missing handle, because the core expects a usable
// handle back and the slot has no status to carry an error.
template <class Interface>
std::uint64_t clone_slot(std::uint64_t handle) noexcept {
  auto cloned = callbackHandleMap<Interface>().clone(handle);
  if (!cloned) {
    fatal(std::string(kInterfaceName<Interface>) + ": the handle " + std::to_string(handle) +
          " was missing when it was to be cloned");
  }
  return *cloned;
}

// A method slot: the object under `handle`, then `body(object)`, which
// lifts the arguments and calls it. A stale handle gives every argument
// buffer back unread; whatever the host object throws stays here.
template <class Interface, class Body>
void method_slot(std::uint64_t handle, CallStatus* status, std::initializer_list<ByteBuffer> args,
                 Body&& body) noexcept {
  auto object = callbackHandleMap<Interface>().get(handle);
  if (!object) {
    // The body, which would have freed these by lifting them, does not run on this path.
    for (const ByteBuffer& b : args) buffer::deallocate(b);
    fail(status, object.error().name());
    return;
  }
  // No exception may leave: the function is noexcept, so one that escaped would terminate the
  // process. Both handlers turn it into code 2 for the core.
  try {
    std::forward<Body>(body)(**object);
  } catch (const std::exception& e) {
    fail(status, e.what());
  } catch (...) {
    fail(status, "a callback object threw something that is no exception");
  }
}

// A lifted record or optional, or code 2 with the lift's error name.
template <class T>
std::optional<T> lift_arg(ByteBuffer b, CallStatus* status) {
  // An empty result means the status is already filled in, so the caller just skips the call to
  // the host object.
  auto v = Converter<T>::lift(b);  // frees the buffer either way
  if (!v) {
    fail(status, v.error().name());
    return std::nullopt;
  }
  return std::move(*v);
}

void space_changed(std::uint64_t handle, ByteBuffer space_id, void*, CallStatus* status) noexcept {
  // The braced list must name every buffer the slot receives, and the body must lift each of them.
  // One left out of the list leaks on a stale handle, one not lifted leaks on a live one.
  method_slot<FfiDelegate>(handle, status, {space_id},
                           [&](FfiDelegate& d) { d.space_changed(lift_text(space_id)); });
}
void content_superseded(std::uint64_t handle, ByteBuffer info, void*, CallStatus* status) noexcept {
  method_slot<FfiDelegate>(handle, status, {info}, [&](FfiDelegate& d) {
    if (auto v = lift_arg<FfiSupersede>(info, status)) d.content_superseded(*v);
  });
}
void transfer_progress(std::uint64_t handle, ByteBuffer node_id, std::uint64_t done,
                       std::uint64_t total, void*, CallStatus* status) noexcept {
  method_slot<FfiDelegate>(handle, status, {node_id}, [&](FfiDelegate& d) {
    d.transfer_progress(lift_text(node_id), done, total);
  });
}
void signed_out(std::uint64_t handle, void*, CallStatus* status) noexcept {
  method_slot<FfiDelegate>(handle, status, {}, [](FfiDelegate& d) { d.signed_out(); });
}
void spaces_changed(std::uint64_t handle, void*, CallStatus* status) noexcept {
  method_slot<FfiDelegate>(handle, status, {}, [](FfiDelegate& d) { d.spaces_changed(); });
}
void presence_changed(std::uint64_t handle, ByteBuffer space_id, ByteBuffer node_id, void*,
                      CallStatus* status) noexcept {
  method_slot<FfiDelegate>(handle, status, {space_id, node_id}, [&](FfiDelegate& d) {
    // Both texts are lifted in statements of their own, which fixes their order; the order in
    // which call arguments are evaluated is unspecified.
    std::string space = lift_text(space_id);
    std::string node = lift_text(node_id);
    d.presence_changed(space, node);
  });
}
void shelf_changed(std::uint64_t handle, ByteBuffer space_id, void*, CallStatus* status) noexcept {
  method_slot<FfiDelegate>(handle, status, {space_id},
                           [&](FfiDelegate& d) { d.shelf_changed(lift_text(space_id)); });
}

// `out_return` is written only after the host object has answered. If the handle is stale or load
// throws, it stays untouched and the status alone tells the core.
void load(std::uint64_t handle, ByteBuffer* out_return, CallStatus* status) noexcept {
  method_slot<FfiTokenStore>(handle, status, {}, [&](FfiTokenStore& s) {
    std::optional<std::string> value = s.load();
    *out_return = Converter<std::optional<std::string>>::lower(value);
  });
}
void save(std::uint64_t handle, ByteBuffer value, void*, CallStatus* status) noexcept {
  method_slot<FfiTokenStore>(handle, status, {value}, [&](FfiTokenStore& s) {
    // Two optionals are nested here: the outer one says whether the lift worked, the inner one is
    // the value. A lifted "no value" therefore still reaches save, as an empty optional, while a
    // failed lift does not.
    if (auto v = lift_arg<std::optional<std::string>>(value, status)) s.save(*v);
  });
}

void on_event(std::uint64_t handle, ByteBuffer name, ByteBuffer data, void*,
              CallStatus* status) noexcept {
  // As in presence_changed, each text is lifted, and its buffer freed, before the listener runs,
  // so the listener sees only host strings.
  method_slot<FfiChatListener>(handle, status, {name, data}, [&](FfiChatListener& l) {
    std::string n = lift_text(name);
    std::string d = lift_text(data);
    l.on_event(n, d);
  });
}

// Calls a method entry of a core callback object with a clone of `self`.
template <class Entry, class... Args>
auto call_method(const CoreObject& self, Entry EntryTable::*member, std::string_view what,
                 Args... args) {
  // The check comes first, so that no method entry is called on a core that disagrees about the
  // interface.
  ensure_interface_checked();
  auto* const entry = required_entry(member, what);
  // The call is given a handle of its own, so that `self` keeps the one it holds for later calls.
  // It is cloned only once the entry is known to exist.
  const std::uint64_t clone = self.cloneHandle();
  return coreCall([&](CallStatus* status) { return entry(clone, args..., status); });
}

}  // namespace

const CallbackTableFfiDelegate& callbackTableFfiDelegate() {
  // The order must follow the fields of the struct. The compiler cannot catch every swap:
  // space_changed, content_superseded and shelf_changed share one signature, and so do signed_out
  // and spaces_changed. The table is never destroyed because the core keeps its address.
  static const auto* table = new CallbackTableFfiDelegate{
      &free_slot<FfiDelegate>, &clone_slot<FfiDelegate>, &space_changed,
      &content_superseded,     &transfer_progress,       &signed_out,
      &spaces_changed,         &presence_changed,        &shelf_changed};
  return *table;
}

const CallbackTableFfiTokenStore& callbackTableFfiTokenStore() {
  // Positional like the delegate's table: free and clone first, then the methods.
  static const auto* table = new CallbackTableFfiTokenStore{
      &free_slot<FfiTokenStore>, &clone_slot<FfiTokenStore>, &load, &save};
  return *table;
}

const CallbackTableFfiChatListener& callbackTableFfiChatListener() {
  static const auto* table = new CallbackTableFfiChatListener{
      &free_slot<FfiChatListener>, &clone_slot<FfiChatListener>, &on_event};
  return *table;
}

// These are pointers to members and not function addresses, so they can be set up before an entry
// table is installed and are resolved against a table later.
const ObjectEntries FfiDelegateImpl::kEntries{"FfiDelegate",
                                              &EntryTable::ostravane_ffi_fn_clone_ffidelegate,
                                              &EntryTable::ostravane_ffi_fn_free_ffidelegate};
const ObjectEntries FfiTokenStoreImpl::kEntries{"FfiTokenStore",
                                                &EntryTable::ostravane_ffi_fn_clone_ffitokenstore,
                                                &EntryTable::ostravane_ffi_fn_free_ffitokenstore};
const ObjectEntries FfiChatListenerImpl::kEntries{
    "FfiChatListener", &EntryTable::ostravane_ffi_fn_clone_ffichatlistener,
    &EntryTable::ostravane_ffi_fn_free_ffichatlistener};

// The lowered buffer is handed over with the call and is not freed here; the same holds for the
// other methods below.
void FfiDelegateImpl::space_changed(std::string_view space_id) {
  call_method(*this, &EntryTable::fn_method_ffidelegate_space_changed, "space_changed",
              lower_text(space_id));
}
void FfiDelegateImpl::content_superseded(const FfiSupersede& info) {
  call_method(*this, &EntryTable::fn_method_ffidelegate_content_superseded, "content_superseded",
              Converter<FfiSupersede>::lower(info));
}
void FfiDelegateImpl::transfer_progress(std::string_view node_id, std::uint64_t done,
                                        std::uint64_t total) {
  call_method(*this, &EntryTable::fn_method_ffidelegate_transfer_progress, "transfer_progress",
              lower_text(node_id), done, total);
}
void FfiDelegateImpl::signed_out() {
  call_method(*this, &EntryTable::fn_method_ffidelegate_signed_out, "signed_out");
}
void FfiDelegateImpl::spaces_changed() {
  call_method(*this, &EntryTable::fn_method_ffidelegate_spaces_changed, "spaces_changed");
}
void FfiDelegateImpl::presence_changed(std::string_view space_id, std::string_view node_id) {
  // Lowered ahead of the call so that the first buffer is always made before the second.
  const ByteBuffer space = lower_text(space_id);
  call_method(*this, &EntryTable::fn_method_ffidelegate_presence_changed, "presence_changed", space,
              lower_text(node_id));
}
void FfiDelegateImpl::shelf_changed(std::string_view space_id) {
  call_method(*this, &EntryTable::fn_method_ffidelegate_shelf_changed, "shelf_changed",
              lower_text(space_id));
}

std::optional<std::string> FfiTokenStoreImpl::load() {
  const ByteBuffer result = call_method(*this, &EntryTable::fn_method_ffitokenstore_load, "load");
  // The lift frees the result buffer whether or not it succeeds. load can only return a value or
  // none, so bytes that do not lift end the process instead of passing for "no token".
  auto value = Converter<std::optional<std::string>>::lift(result);
  if (!value) fatal(value.error().description());
  return std::move(*value);
}
void FfiTokenStoreImpl::save(std::optional<std::string_view> value) {
  // The converter takes an owning string, so the view is copied first. An absent value stays
  // absent, while an empty view becomes a present, empty string.
  std::optional<std::string> owned;
  if (value) owned.emplace(*value);
  call_method(*this, &EntryTable::fn_method_ffitokenstore_save, "save",
              Converter<std::optional<std::string>>::lower(owned));
}

void FfiChatListenerImpl::on_event(std::string_view name, std::string_view data) {
  const ByteBuffer n = lower_text(name);
  call_method(*this, &EntryTable::fn_method_ffichatlistener_on_event, "on_event", n,
              lower_text(data));
}

}  // namespace ostravane_bindings
