/*
 * Holds the process-wide pointer to the core's entry table, and the exit taken when the bindings
 * cannot go on.
 */
#include "ostravane_bindings/entries.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace ostravane_bindings {
namespace {

std::atomic<const EntryTable*> g_entries{nullptr};

}  // namespace

const EntryTable& entries() {
  const EntryTable* t = g_entries.load(std::memory_order_acquire);
  if (t == nullptr) fatal("the core's entry table was never installed");
  return *t;
}

// Returns the table used before, so a caller can put it back. Only the pointer is kept, so the
// table must outlive its use.
const EntryTable* use_entries(const EntryTable* table) {
  return g_entries.exchange(table, std::memory_order_acq_rel);
}

void fatal(std::string_view text) {
  // A string_view need not end in a null byte, hence the explicit length.
  std::fprintf(stderr, "ostravane: fatal: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace ostravane_bindings
