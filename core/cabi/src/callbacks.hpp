#pragma once
// The host's callback objects inside the core.
//
// The host registers one table of C functions per interface, once per
// process. A host handle (odd) lifted for an interface becomes a proxy that
// implements it by calling the registered table, and gives the handle back
// through the table's `free` when the core drops its last reference to it
// (on whichever thread does). An even handle names a holder of an object
// the core implements itself (objects.hpp).
//
// A host method's status is read so: 0 succeeded; 1 is a declared error,
// which no interface here has (CallbackFault "Callback interface method
// returned unexpected error"); anything else is CallbackFault "Callback
// interface failure: " and the host's text. The adaptors pass the fault on
// unchanged.

#include <cstdint>
#include <memory>

#include "objects.hpp"
#include "ostravane_ffi.h"
#include "ostravane_ffi/callbacks.hpp"

namespace ostravane_cabi {

// A callback handle the call took over: lifted into the interface value,
// or, if the call ends first, handed back as it is.
template <class Interface>
class HostHandle {
 public:
  explicit HostHandle(EntryHandle handle) noexcept : handle_(handle) {}
  ~HostHandle();
  HostHandle(const HostHandle&) = delete;
  HostHandle& operator=(const HostHandle&) = delete;

  std::shared_ptr<Interface> lift();

 private:
  EntryHandle handle_;
  bool lifted_ = false;
};

extern template class HostHandle<ostravane_ffi::FfiTokenStore>;
extern template class HostHandle<ostravane_ffi::FfiDelegate>;
extern template class HostHandle<ostravane_ffi::FfiChatListener>;

}  // namespace ostravane_cabi
