#pragma once
// Callback objects: the host's implementations of the core's callback
// interfaces (ostravane_ffi/callbacks.hpp), lent to the core by odd handle,
// and the wrappers over the core's own implementations (even handles).
//
//   std::uint64_t h = FfiConverterTypeFfiDelegate::lower(delegate);  // for a call
//   auto d = FfiConverterTypeFfiDelegate::lift(h);                   // back again
//
// Lowering a wrapper gives a clone of its core handle; lowering anything
// else stores it in its interface's map. Lifting an even handle makes a
// wrapper that adopts it; lifting an odd one takes the object out of the
// map (the handle is spent).
//
// The core calls the host's objects through three tables of slots
// (`callbackTableFfiDelegate()` and so on), registered by the interface
// check. A slot finds its object in the map, lifts the arguments and calls
// the object after the map's lock is released. It reports a handle the map
// does not hold, or an argument that does not lift, as code 2 with the
// error's name, and gives every argument buffer back; a host object that
// throws is code 2 with the exception's text, which never crosses into the
// core. No slot logs an argument: tokens pass through `load` and `save`.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ostravane_bindings/buffers.hpp"
#include "ostravane_bindings/errors.hpp"
#include "ostravane_bindings/handle_map.hpp"
#include "ostravane_bindings/objects.hpp"
#include "ostravane_ffi.h"
#include "ostravane_ffi/callbacks.hpp"
#include "ostravane_ffi/wire.hpp"

namespace ostravane_bindings {

using ostravane_ffi::FfiChatListener;
using ostravane_ffi::FfiDelegate;
using ostravane_ffi::FfiSupersede;
using ostravane_ffi::FfiTokenStore;

// The maps of host objects lent to the core, one per interface, made on
// first use and kept until the process ends.
template <class Interface>
HandleMap<Interface>& callbackHandleMap();
template <>
HandleMap<FfiDelegate>& callbackHandleMap<FfiDelegate>();
template <>
HandleMap<FfiTokenStore>& callbackHandleMap<FfiTokenStore>();
template <>
HandleMap<FfiChatListener>& callbackHandleMap<FfiChatListener>();

// The tables the core calls the host's objects through: made once, never
// freed or changed.
const CallbackTableFfiDelegate& callbackTableFfiDelegate();
const CallbackTableFfiTokenStore& callbackTableFfiTokenStore();
const CallbackTableFfiChatListener& callbackTableFfiChatListener();

// A callback object the core implements (an even handle), held as the
// host holds any core object and called through its method entries.
template <class Self, class Interface>
class CoreCallbackObject : public CoreObject, public Interface {
 public:
  // Marks the adopting constructor, which `adopt` calls.
  struct Adopted {
    std::uint64_t handle;
  };
  explicit CoreCallbackObject(NoHandle) noexcept : CoreObject(Self::kEntries, NoHandle{}) {}
  explicit CoreCallbackObject(Adopted a) noexcept : CoreObject(Self::kEntries, a.handle) {}
  // Takes over `handle`: no clone is made.
  static std::shared_ptr<Self> adopt(std::uint64_t handle) {
    return std::make_shared<Self>(Adopted{handle});
  }
};

class FfiDelegateImpl final : public CoreCallbackObject<FfiDelegateImpl, FfiDelegate> {
 public:
  static const ObjectEntries kEntries;
  using CoreCallbackObject::CoreCallbackObject;

  void space_changed(std::string_view space_id) override;
  void content_superseded(const FfiSupersede& info) override;
  void transfer_progress(std::string_view node_id, std::uint64_t done,
                         std::uint64_t total) override;
  void signed_out() override;
  void spaces_changed() override;
  void presence_changed(std::string_view space_id, std::string_view node_id) override;
  void shelf_changed(std::string_view space_id) override;
};

class FfiTokenStoreImpl final : public CoreCallbackObject<FfiTokenStoreImpl, FfiTokenStore> {
 public:
  static const ObjectEntries kEntries;
  using CoreCallbackObject::CoreCallbackObject;

  std::optional<std::string> load() override;
  void save(std::optional<std::string_view> value) override;
};

class FfiChatListenerImpl final : public CoreCallbackObject<FfiChatListenerImpl, FfiChatListener> {
 public:
  static const ObjectEntries kEntries;
  using CoreCallbackObject::CoreCallbackObject;

  void on_event(std::string_view name, std::string_view data) override;
};

// The converter of one callback interface.
template <class Interface, class Impl>
struct CallbackConverter {
  using Ref = std::shared_ptr<Interface>;

  static std::expected<Ref, InternalError> lift(std::uint64_t handle) {
    if (handle % 2 == 0) return Ref(Impl::adopt(handle));
    return callbackHandleMap<Interface>().remove(handle);
  }
  static std::uint64_t lower(const Ref& obj) {
    if (obj == nullptr) fatal("a null callback object cannot be lent to the core");
    if (const auto* wrapper = dynamic_cast<const Impl*>(obj.get())) return wrapper->cloneHandle();
    return callbackHandleMap<Interface>().insert(obj);
  }
  static bool read(ByteReader& r, Ref& v) {
    std::uint64_t handle = 0;
    if (!r.readInt(handle)) return false;
    auto lifted = lift(handle);
    if (!lifted) return r.fail(lifted.error().kind());
    v = std::move(*lifted);
    return true;
  }
  static void write(ostravane_ffi::wire::Writer& w, const Ref& obj) { w.u64(lower(obj)); }
};

using FfiConverterTypeFfiDelegate = CallbackConverter<FfiDelegate, FfiDelegateImpl>;
using FfiConverterTypeFfiTokenStore = CallbackConverter<FfiTokenStore, FfiTokenStoreImpl>;
using FfiConverterTypeFfiChatListener = CallbackConverter<FfiChatListener, FfiChatListenerImpl>;

inline auto FfiConverterTypeFfiDelegate_lift(std::uint64_t handle) {
  return FfiConverterTypeFfiDelegate::lift(handle);
}
inline std::uint64_t FfiConverterTypeFfiDelegate_lower(const std::shared_ptr<FfiDelegate>& obj) {
  return FfiConverterTypeFfiDelegate::lower(obj);
}
inline auto FfiConverterTypeFfiTokenStore_lift(std::uint64_t handle) {
  return FfiConverterTypeFfiTokenStore::lift(handle);
}
inline std::uint64_t FfiConverterTypeFfiTokenStore_lower(
    const std::shared_ptr<FfiTokenStore>& obj) {
  return FfiConverterTypeFfiTokenStore::lower(obj);
}
inline auto FfiConverterTypeFfiChatListener_lift(std::uint64_t handle) {
  return FfiConverterTypeFfiChatListener::lift(handle);
}
inline std::uint64_t FfiConverterTypeFfiChatListener_lower(
    const std::shared_ptr<FfiChatListener>& obj) {
  return FfiConverterTypeFfiChatListener::lower(obj);
}

}  // namespace ostravane_bindings
