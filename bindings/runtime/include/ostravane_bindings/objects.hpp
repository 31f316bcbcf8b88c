#pragma once
// Core objects the host holds: each instance owns one reference, its handle.
//
// `CoreObject` is the base of every such class (`FfiCancel` here, the host
// class of the core, the wrappers over the core's callback objects). It
// clones its handle for each call, since every entry consumes the handle it
// is given, and frees its own once when it ends. An instance made from
// `NoHandle` holds 0 and frees nothing.
//
//   auto cancel = std::make_shared<FfiCancel>();        // a new one in the core
//   auto adopted = FfiCancel::adopt(handle);            // takes over `handle`
//   ByteBuffer arg = FfiConverterOptionTypeFfiCancel::lower(cancel.get());
//
// Calls that declare no error (clone, free, the constructor, `cancel`,
// `isCancelled`) stop the process on any failure, as the call wrapper does.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "ostravane_bindings/buffers.hpp"
#include "ostravane_bindings/entries.hpp"
#include "ostravane_bindings/errors.hpp"
#include "ostravane_ffi.h"
#include "ostravane_ffi/wire.hpp"

namespace ostravane_bindings {

// The marker of an instance with no core object behind it.
struct NoHandle {};

// Which entries clone and free one kind of core object.
struct ObjectEntries {
  const char* name;  // for messages: "FfiCancel"
  std::uint64_t (*EntryTable::*clone)(std::uint64_t, CallStatus*);
  void (*EntryTable::*free)(std::uint64_t, CallStatus*);
};

// The core object's clone and free, for the host class of the core.
inline const ObjectEntries kOstravaneCoreEntries{"OstravaneCore",
                                                 &EntryTable::ostravane_ffi_fn_clone_ostravanecore,
                                                 &EntryTable::ostravane_ffi_fn_free_ostravanecore};

class CoreObject {
 public:
  CoreObject(const CoreObject&) = delete;
  CoreObject& operator=(const CoreObject&) = delete;
  virtual ~CoreObject();

  // The handle this instance owns (0 for one made from NoHandle). Pass
  // `cloneHandle()` to calls, never this.
  std::uint64_t handle() const { return handle_; }
  // A second reference to the same core object, for one call.
  std::uint64_t cloneHandle() const;

 protected:
  // Adopts `handle`: no clone is made, and the instance frees it once.
  CoreObject(const ObjectEntries& entries, std::uint64_t handle) noexcept
      : entries_(&entries), handle_(handle) {}
  CoreObject(const ObjectEntries& entries, NoHandle) noexcept : entries_(&entries), handle_(0) {}

 private:
  const ObjectEntries* entries_;
  std::uint64_t handle_;
};

// The core's cancel object: handed to the operations that can be stopped
// early (materialize, materializeForApp, fetchPartial, aiChat); cancelling
// it ends them with `Other` "cancelled".
class FfiCancelProtocol {
 public:
  virtual ~FfiCancelProtocol() = default;
  virtual void cancel() = 0;
  virtual bool isCancelled() = 0;
};

class FfiCancel : public CoreObject, public FfiCancelProtocol {
 public:
  static const ObjectEntries kEntries;

  // A fresh cancel object in the core.
  FfiCancel();
  explicit FfiCancel(NoHandle) noexcept : CoreObject(kEntries, NoHandle{}) {}
  // Takes over `handle`.
  static std::shared_ptr<FfiCancel> adopt(std::uint64_t handle);

  void cancel() override;
  bool isCancelled() override;

 private:
  struct Adopt {};
  FfiCancel(Adopt, std::uint64_t handle) noexcept : CoreObject(kEntries, handle) {}
  // Calls the core's constructor.
  static std::uint64_t construct();
};

// A core object as a handle: lift adopts, lower clones.
struct FfiConverterTypeFfiCancel {
  static std::shared_ptr<FfiCancel> lift(std::uint64_t handle) { return FfiCancel::adopt(handle); }
  static std::uint64_t lower(const FfiCancel& cancel) { return cancel.cloneHandle(); }
  static bool read(ByteReader& r, std::shared_ptr<FfiCancel>& v);
  static void write(ostravane_ffi::wire::Writer& w, const FfiCancel& cancel);
};
inline std::shared_ptr<FfiCancel> FfiConverterTypeFfiCancel_lift(std::uint64_t handle) {
  return FfiConverterTypeFfiCancel::lift(handle);
}
inline std::uint64_t FfiConverterTypeFfiCancel_lower(const FfiCancel& cancel) {
  return FfiConverterTypeFfiCancel::lower(cancel);
}

// An optional cancel object in a buffer: the tag byte 0 for none, or 1 and a
// fresh clone of its handle. Null is none.
struct FfiConverterOptionTypeFfiCancel {
  static bool read(ByteReader& r, std::shared_ptr<FfiCancel>& v);
  static void write(ostravane_ffi::wire::Writer& w, const FfiCancel* cancel);
  static std::expected<std::shared_ptr<FfiCancel>, InternalError> lift(ByteBuffer b);
  static ByteBuffer lower(const FfiCancel* cancel);
};

}  // namespace ostravane_bindings
