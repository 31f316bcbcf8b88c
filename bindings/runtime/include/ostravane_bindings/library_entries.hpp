#pragma once
// The table of the core library's own exports (ostravane::bindings_library,
// which links libostravane_core.so). Only the entries the library builds are
// set; the rest stay null until the library offers them.

#include "ostravane_bindings/entries.hpp"

namespace ostravane_bindings {

const EntryTable& library_entries();

}  // namespace ostravane_bindings
