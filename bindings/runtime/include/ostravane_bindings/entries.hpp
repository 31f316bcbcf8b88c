#pragma once
// The host reaches the core only through a table of entry pointers.
//
// `EntryTable` holds one pointer per entry point of the C interface, made
// from the header's signature list, so a signature cannot drift between the
// two sides. The host's start installs the table of the library's exports
// (`library_entries()`, ostravane::bindings_library); tests install a table
// of their own and drive the host without the library.
//
//   ScopedEntries use(fake_table);              // tests
//   use_entries(&library_entries());            // the host's start

#include <string>
#include <string_view>

#include "ostravane_ffi.h"

namespace ostravane_bindings {

// One member per entry point: `fn_<suffix>` and `checksum_<suffix>` for the
// operations with a checksum, the entry's own name for the rest
// (`ostravane_ffi_bytebuffer_free`). An entry a table leaves null is one it
// does not offer.
struct EntryTable {
#define OSTRAVANE_BINDINGS_CHECKED(suffix, result, params) \
  result(*fn_##suffix) params = nullptr;                   \
  uint16_t (*checksum_##suffix)(void) = nullptr;
#define OSTRAVANE_BINDINGS_PLAIN(name, result, params) result(*name) params = nullptr;
  OSTRAVANE_FFI_CORE_SYNC_METHODS(OSTRAVANE_BINDINGS_CHECKED)
  OSTRAVANE_FFI_CORE_ASYNC_METHODS(OSTRAVANE_BINDINGS_CHECKED)
  OSTRAVANE_FFI_CANCEL_METHODS(OSTRAVANE_BINDINGS_CHECKED)
  OSTRAVANE_FFI_CONSTRUCTORS(OSTRAVANE_BINDINGS_CHECKED)
  OSTRAVANE_FFI_FUNCS(OSTRAVANE_BINDINGS_CHECKED)
  OSTRAVANE_FFI_CALLBACK_METHODS(OSTRAVANE_BINDINGS_CHECKED)
  OSTRAVANE_FFI_OBJECT_ENTRIES(OSTRAVANE_BINDINGS_PLAIN)
  OSTRAVANE_FFI_CALLBACK_OBJECT_ENTRIES(OSTRAVANE_BINDINGS_PLAIN)
  OSTRAVANE_FFI_VTABLE_ENTRIES(OSTRAVANE_BINDINGS_PLAIN)
  OSTRAVANE_FFI_BUFFER_ENTRIES(OSTRAVANE_BINDINGS_PLAIN)
  OSTRAVANE_FFI_CONTRACT_ENTRIES(OSTRAVANE_BINDINGS_PLAIN)
  OSTRAVANE_FFI_FUTURE_ENTRIES(OSTRAVANE_BINDINGS_PLAIN)
#undef OSTRAVANE_BINDINGS_CHECKED
#undef OSTRAVANE_BINDINGS_PLAIN
};

// The table every call goes through. Stops the process when none was
// installed: a host that calls the core before its start is a bug.
const EntryTable& entries();

// Installs `table` (kept by pointer; it must outlive its use) and returns the
// one it replaces, which may be null.
const EntryTable* use_entries(const EntryTable* table);

// Installs a table for one scope and puts the previous one back after it.
class ScopedEntries {
 public:
  explicit ScopedEntries(const EntryTable& table) : previous_(use_entries(&table)) {}
  ~ScopedEntries() { use_entries(previous_); }
  ScopedEntries(const ScopedEntries&) = delete;
  ScopedEntries& operator=(const ScopedEntries&) = delete;

 private:
  const EntryTable* previous_;
};

// The first step of every call into the core: consult the one-time check
// that both ends were built from the same interface (check.hpp), running it
// at the first call of the process, and stop the process with its message
// when it failed. After the first call it reads one cached byte.
void ensure_interface_checked();

// The process stops: `text` goes to standard error and the process aborts.
// For the failures no caller can recover from (a buffer call the core
// refused, a failure in a call that declares no error).
[[noreturn]] void fatal(std::string_view text);

// One entry of the installed table; a table without it stops the process
// with `what` (the entry's name) in the message.
template <class Entry>
Entry required_entry(Entry EntryTable::*member, std::string_view what) {
  Entry entry = entries().*member;
  if (entry == nullptr) fatal(std::string("the entry table has no ") + std::string(what));
  return entry;
}

}  // namespace ostravane_bindings
