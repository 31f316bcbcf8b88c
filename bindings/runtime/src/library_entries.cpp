/*
 * Fills an entry table with the addresses of core functions linked into the program, so a missing
 * function shows up when linking.
 */
#include "ostravane_bindings/library_entries.hpp"

namespace ostravane_bindings {
namespace {

EntryTable make_library_entries() {
  EntryTable t;
// Plain assignments without casts: a signature that differs from the member's does not compile.
#define OSTRAVANE_BINDINGS_CHECKED(suffix, result, params) \
  t.fn_##suffix = &ostravane_ffi_fn_##suffix;              \
  t.checksum_##suffix = &ostravane_ffi_checksum_##suffix;
#define OSTRAVANE_BINDINGS_PLAIN(name, result, params) t.name = &name;
  OSTRAVANE_FFI_BUILT_CHECKED(OSTRAVANE_BINDINGS_CHECKED)
  OSTRAVANE_FFI_BUILT_UNCHECKED(OSTRAVANE_BINDINGS_PLAIN)
#undef OSTRAVANE_BINDINGS_CHECKED
#undef OSTRAVANE_BINDINGS_PLAIN
  return t;
}

}  // namespace

const EntryTable& library_entries() {
  // Built on first use; the address stays the same afterwards.
  static const EntryTable table = make_library_entries();
  return table;
}

}  // namespace ostravane_bindings
