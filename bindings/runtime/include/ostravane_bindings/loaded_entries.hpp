#pragma once
// The table of the core library's exports, with the library loaded when it
// is first asked for instead of at the program's start
// (ostravane::bindings_loaded, which does not link libostravane_core.so): a
// program that may never need the core starts without loading it and the
// libraries it brings, or loads it on a thread of its own while it starts.
// The library is looked for as the program's own libraries are (its run
// path, then the system's).

#include <expected>
#include <string>

#include "ostravane_bindings/entries.hpp"

namespace ostravane_bindings {

inline constexpr const char* kCoreLibrary = "libostravane_core.so";

// Loads the library once (later calls answer the first call's outcome,
// from any thread); the table of its exports, or why it could not be
// loaded. Entries it does not export stay null, as in library_entries().
std::expected<const EntryTable*, std::string> loaded_library_entries();

}  // namespace ostravane_bindings
