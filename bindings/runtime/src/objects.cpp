/*
 * Ties an object that lives in the core to a C++ wrapper holding its 64-bit handle. The wrapper
 * keeps its own handle until the destructor gives it back, and the methods pass the core a fresh
 * clone from cloneHandle instead. Calls look up their table entry with required_entry first and
 * then run inside coreCall, which supplies the CallStatus. The converters below carry such handles
 * through byte buffers, with a tag in front where the object may be absent.
 */
#include "ostravane_bindings/objects.hpp"

#include "ostravane_bindings/calls.hpp"
#include "ostravane_bindings/converters.hpp"

namespace ostravane_bindings {
CoreObject::~CoreObject() {
  // Zero stands for no handle, so there is nothing to give back and the core is not called.
  if (handle_ == 0) return;
  auto* const entry = required_entry(entries_->free, std::string("the free of ") + entries_->name);
  coreCall([&](CallStatus* status) { entry(handle_, status); });
}

std::uint64_t CoreObject::cloneHandle() const {
  if (handle_ == 0) fatal(std::string("cloning a ") + entries_->name + " that has no handle");
  auto* const entry =
      required_entry(entries_->clone, std::string("the clone of ") + entries_->name);
  return coreCall([&](CallStatus* status) { return entry(handle_, status); });
}

const ObjectEntries FfiCancel::kEntries{"FfiCancel", &EntryTable::ostravane_ffi_fn_clone_fficancel,
                                        &EntryTable::ostravane_ffi_fn_free_fficancel};

FfiCancel::FfiCancel() : CoreObject(kEntries, construct()) {}

std::uint64_t FfiCancel::construct() {
  // Runs while the base class argument is being computed, so the interface check comes before the
  // first use of a constructor entry.
  ensure_interface_checked();
  auto* const entry =
      required_entry(&EntryTable::fn_constructor_fficancel_new, "the FfiCancel constructor");
  return coreCall([&](CallStatus* status) { return entry(status); });
}

std::shared_ptr<FfiCancel> FfiCancel::adopt(std::uint64_t handle) {
  return std::shared_ptr<FfiCancel>(new FfiCancel(Adopt{}, handle));
}

void FfiCancel::cancel() {
  auto* const entry = required_entry(&EntryTable::fn_method_fficancel_cancel, "FfiCancel.cancel");
  // The clone is made after the entry lookup, so nothing stands between obtaining it and passing
  // it on. It is not freed here.
  const std::uint64_t clone = cloneHandle();
  coreCall([&](CallStatus* status) { entry(clone, status); });
}

bool FfiCancel::isCancelled() {
  auto* const entry =
      required_entry(&EntryTable::fn_method_fficancel_is_cancelled, "FfiCancel.isCancelled");
  const std::uint64_t clone = cloneHandle();
  return coreCall([&](CallStatus* status) { return entry(clone, status); }) != 0;
}

bool FfiConverterTypeFfiCancel::read(ByteReader& r, std::shared_ptr<FfiCancel>& v) {
  std::uint64_t handle = 0;
  if (!r.readInt(handle)) return false;
  v = lift(handle);
  return true;
}

void FfiConverterTypeFfiCancel::write(ostravane_ffi::wire::Writer& w, const FfiCancel& cancel) {
  w.u64(lower(cancel));
}

bool FfiConverterOptionTypeFfiCancel::read(ByteReader& r, std::shared_ptr<FfiCancel>& v) {
  bool present = false;
  if (!detail::read_tag(r, present)) return false;
  if (present) return FfiConverterTypeFfiCancel::read(r, v);
  // Absent is a valid value, not a failure: whatever v held is dropped and the read succeeds.
  v.reset();
  return true;
}

void FfiConverterOptionTypeFfiCancel::write(ostravane_ffi::wire::Writer& w,
                                            const FfiCancel* cancel) {
  if (cancel == nullptr) {
    w.tag(false);
    return;
  }
  w.tag(true);
  FfiConverterTypeFfiCancel::write(w, *cancel);
}

std::expected<std::shared_ptr<FfiCancel>, InternalError> FfiConverterOptionTypeFfiCancel::lift(
    ByteBuffer b) {
  return detail::lift_read(b, std::shared_ptr<FfiCancel>(), &read);
}

ByteBuffer FfiConverterOptionTypeFfiCancel::lower(const FfiCancel* cancel) {
  ostravane_ffi::wire::Writer w;
  write(w, cancel);
  return buffer::from_writer(std::move(w));
}

}  // namespace ostravane_bindings
