/*
 * Makes sure, once per process, that core and host agree on the interface before they work
 * together. The contract version is compared first, then each method's checksum, and only then
 * does the core receive the three callback tables. The outcome is kept in g_result, so later
 * callers of ensure_interface_checked need one atomic read; any outcome but a pass ends the
 * process. The free functions at the end run this check before they look up their entries.
 */
#include "ostravane_bindings/check.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ostravane_bindings/buffers.hpp"
#include "ostravane_bindings/callbacks.hpp"
#include "ostravane_bindings/calls.hpp"
#include "ostravane_bindings/converters.hpp"

namespace ostravane_bindings {
namespace {

// `checksum` is a pointer to a member of EntryTable that is itself a function pointer, so one list
// serves whichever table is being checked.
struct ChecksumEntry {
  std::string_view suffix;
  std::uint16_t (*EntryTable::*checksum)(void);
  std::uint16_t expected;
};

// The name, the table's member and the expected checksum all come from the same arguments, so they
// cannot drift apart. The trailing comma lets the expanded lists follow one another directly.
#define OSTRAVANE_BINDINGS_CHECKSUM_ENTRY(suffix, result, params) \
  ChecksumEntry{#suffix, &EntryTable::checksum_##suffix,          \
                expected_checksum(OSTRAVANE_BINDINGS_SIGNATURE(suffix, result, params))},

// The core object's methods of its teamwork group, checked after the rest.
constexpr std::string_view kTeamwork[] = {"actions_for",    "add_comment",        "apply_fork",
                                          "comments",       "connected_apps",     "create_fork",
                                          "disconnect_app", "fork_changes",       "forks",
                                          "get_run",        "pipelines",          "resolve_comment",
                                          "run_action",     "set_pipeline_active"};

// Drops 21 characters without looking at them, so it may be given only names of the core object's
// methods: "method_ostravanecore_forks" leaves "forks", which is in the list.
bool is_teamwork(std::string_view suffix) {
  constexpr std::string_view kPrefix = "method_ostravanecore_";
  suffix.remove_prefix(kPrefix.size());
  return std::ranges::find(kTeamwork, suffix) != std::end(kTeamwork);
}

// The checksum entries in the order they are compared.
std::vector<ChecksumEntry> checksum_order() {
  // A mismatch gives the same result wherever it stands; the order decides only which checksum
  // functions have run by then.
  std::vector<ChecksumEntry> order{
      OSTRAVANE_FFI_FUNCS(OSTRAVANE_BINDINGS_CHECKSUM_ENTRY)
          OSTRAVANE_FFI_CANCEL_METHODS(OSTRAVANE_BINDINGS_CHECKSUM_ENTRY)
              OSTRAVANE_FFI_CALLBACK_METHODS(OSTRAVANE_BINDINGS_CHECKSUM_ENTRY)};
  std::vector<ChecksumEntry> core{
      OSTRAVANE_FFI_CORE_SYNC_METHODS(OSTRAVANE_BINDINGS_CHECKSUM_ENTRY)
          OSTRAVANE_FFI_CORE_ASYNC_METHODS(OSTRAVANE_BINDINGS_CHECKSUM_ENTRY)};
  std::ranges::sort(core, {}, &ChecksumEntry::suffix);
  // The teamwork group moves to the end. A stable partition is needed to keep the sorted order
  // inside both groups.
  std::ranges::stable_partition(core, [](const auto& e) { return !is_teamwork(e.suffix); });
  order.insert(order.end(), core.begin(), core.end());
  // Constructors last: the cancel object's, then the core object's.
  std::vector<ChecksumEntry> constructors{
      OSTRAVANE_FFI_CONSTRUCTORS(OSTRAVANE_BINDINGS_CHECKSUM_ENTRY)};
  std::ranges::sort(constructors, {}, &ChecksumEntry::suffix);
  order.insert(order.end(), constructors.begin(), constructors.end());
  return order;
}

#undef OSTRAVANE_BINDINGS_CHECKSUM_ENTRY

// Unset until the first consultation, then the check's result for good.
constexpr std::uint8_t kUnset = 0xFF;
// Stored with release and loaded with acquire, so a thread that reads "passed" also sees
// everything the check did before, the registration of the callback tables included.
std::atomic<std::uint8_t> g_result{kUnset};
std::once_flag g_once;

}  // namespace

// A null version entry counts as a mismatch, just as a null checksum entry does below.
InterfaceCheckResult check_interface(const EntryTable& table) {
  if (table.ostravane_ffi_contract_version == nullptr ||
      table.ostravane_ffi_contract_version() != kExpectedContractVersion) {
    return InterfaceCheckResult::contractVersionMismatch;
  }
  // Built once and reused for any table, since the entries hold members and not functions.
  static const std::vector<ChecksumEntry> order = checksum_order();
  for (const ChecksumEntry& e : order) {
    auto* const checksum = table.*e.checksum;
    if (checksum == nullptr || checksum() != e.expected) {
      return InterfaceCheckResult::checksumMismatch;
    }
  }
  // The core keeps the pointers for the life of the process.
  if (table.ostravane_ffi_fn_init_callback_vtable_ffichatlistener == nullptr ||
      table.ostravane_ffi_fn_init_callback_vtable_ffidelegate == nullptr ||
      table.ostravane_ffi_fn_init_callback_vtable_ffitokenstore == nullptr) {
    fatal("the entry table has no callback table registration");
  }
  // Registered only after all comparisons have held, because from here on the core can call into
  // the host through these signatures.
  table.ostravane_ffi_fn_init_callback_vtable_ffichatlistener(&callbackTableFfiChatListener());
  table.ostravane_ffi_fn_init_callback_vtable_ffidelegate(&callbackTableFfiDelegate());
  table.ostravane_ffi_fn_init_callback_vtable_ffitokenstore(&callbackTableFfiTokenStore());
  return InterfaceCheckResult::passed;
}

void ensure_interface_checked() {
  std::uint8_t result = g_result.load(std::memory_order_acquire);
  if (result == static_cast<std::uint8_t>(InterfaceCheckResult::passed)) return;
  if (result == kUnset) {
    // Threads that arrive together wait here until one of them has finished the check, then read
    // its result below. Nothing run inside may call ensure_interface_checked again: a nested
    // call_once on the same flag would deadlock.
    std::call_once(g_once, [] {
      g_result.store(static_cast<std::uint8_t>(check_interface(entries())),
                     std::memory_order_release);
    });
    result = g_result.load(std::memory_order_acquire);
  }
  switch (static_cast<InterfaceCheckResult>(result)) {
    case InterfaceCheckResult::passed:
      return;
    case InterfaceCheckResult::contractVersionMismatch:
      fatal(
          "The interface contract versions of the core library and its host differ: clean the "
          "project and rebuild it");
    case InterfaceCheckResult::checksumMismatch:
      fatal(
          "An interface checksum of the core library differs from its host's: clean the project "
          "and rebuild it");
  }
  // Reached only by a value outside the enum, so that the function never returns without a pass.
  fatal("the interface check gave no result");
}

void ensureOstravaneFfiInitialized() { ensure_interface_checked(); }

std::string startLogging(std::string_view dir, std::string_view name,
                         const std::optional<std::string>& filter) {
  ensure_interface_checked();
  auto* const entry = required_entry(&EntryTable::fn_func_start_logging, "start_logging");
  // The three buffers go to the core with the call and are not freed here; lift_text frees the one
  // that comes back.
  const ByteBuffer d = lower_text(dir);
  const ByteBuffer n = lower_text(name);
  const ByteBuffer f = Converter<std::optional<std::string>>::lower(filter);
  return lift_text(coreCall([&](CallStatus* status) { return entry(d, n, f, status); }));
}

std::optional<std::uint64_t> parseTimecode(std::string_view text) {
  ensure_interface_checked();
  auto* const entry = required_entry(&EntryTable::fn_func_parse_timecode, "parse_timecode");
  const ByteBuffer t = lower_text(text);
  // The lift can fail, which is fatal, or succeed with an empty optional, which is passed on as
  // "no value".
  auto value = Converter<std::optional<std::uint64_t>>::lift(
      coreCall([&](CallStatus* status) { return entry(t, status); }));
  if (!value) fatal(value.error().description());
  return *value;
}

}  // namespace ostravane_bindings
