/*
 * Fills an entry table from a core library opened at run time. The work is done once, and every
 * later call returns the same table or the same error, so a failed load is not tried again.
 */
#include "ostravane_bindings/loaded_entries.hpp"

#include <dlfcn.h>

#include <mutex>

namespace ostravane_bindings {

std::expected<const EntryTable*, std::string> loaded_library_entries() {
  static std::once_flag once;
  static EntryTable table;
  static std::string error;
  std::call_once(once, [] {
    // Kept for the program's life, as a linked library would be.
    void* library = ::dlopen(kCoreLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      // dlerror clears its message when read, so it is called once, and it may return null.
      const char* why = ::dlerror();
      error = why ? why : "the core library cannot be loaded";
      return;
    }
    // A missing symbol comes back as null and is stored as such; it stops neither the loading nor
    // the other entries.
    const auto entry = [library](const char* name) { return ::dlsym(library, name); };
// dlsym returns an untyped address, so unlike direct linking nothing here compares the signatures;
// check_interface does so later through the checksums.
#define OSTRAVANE_BINDINGS_CHECKED(suffix, result, params)                                    \
  table.fn_##suffix = reinterpret_cast<result(*) params>(entry("ostravane_ffi_fn_" #suffix)); \
  table.checksum_##suffix =                                                                   \
      reinterpret_cast<uint16_t (*)(void)>(entry("ostravane_ffi_checksum_" #suffix));
#define OSTRAVANE_BINDINGS_PLAIN(name, result, params) \
  table.name = reinterpret_cast<result(*) params>(entry(#name));
    OSTRAVANE_FFI_BUILT_CHECKED(OSTRAVANE_BINDINGS_CHECKED)
    OSTRAVANE_FFI_BUILT_UNCHECKED(OSTRAVANE_BINDINGS_PLAIN)
#undef OSTRAVANE_BINDINGS_CHECKED
#undef OSTRAVANE_BINDINGS_PLAIN
  });
  if (!error.empty()) return std::unexpected(error);
  return &table;
}

}  // namespace ostravane_bindings
