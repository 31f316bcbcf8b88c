#pragma once
// The one-time interface check, and the interface's two top-level functions.
//
// Before its first call into the core, the host checks once per process
// that the library was built from the same interface: the contract version,
// then one checksum per entry point; when both match it registers its three
// callback tables. Every call into the core consults the result first
// (`ensure_interface_checked`, entries.hpp) and stops the process when the
// check failed, so a host built against another interface stops before its
// first real call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostravane_bindings/entries.hpp"
#include "ostravane_ffi/checksum.hpp"

namespace ostravane_bindings {

enum class InterfaceCheckResult : std::uint8_t {
  passed = 0,                   // the tables are registered
  contractVersionMismatch = 1,  // no checksum read, nothing registered
  checksumMismatch = 2,         // nothing registered
};

inline constexpr std::uint32_t kExpectedContractVersion = OSTRAVANE_FFI_CONTRACT_VERSION;

// The checksum of an entry point as the host expects it: the fold the core
// builds its checksum functions with, over the same signature text.
constexpr std::uint16_t expected_checksum(std::string_view signature) {
  return ostravane_ffi::signature_checksum(signature);
}
#define OSTRAVANE_BINDINGS_SIGNATURE(suffix, result, params) \
  OSTRAVANE_FFI_SIGNATURE(suffix, result, params)

// The check's steps over `table`, run now: the contract version, the 127
// checksums in their order (the free functions, FfiCancel's methods, the
// chat listener's, the delegate's and the token store's in slot order, the
// core object's methods by name, the main group before the teamwork group,
// the two constructors last), stopping at the first mismatch, then the
// registration of the chat listener's, the delegate's and the token store's
// tables. The consultation runs it once per process; tests call it over
// tables of their own.
InterfaceCheckResult check_interface(const EntryTable& table);

// Runs the check if it has not run in this process (over the installed
// table; other threads wait for it), then stops the process unless it
// passed.
void ensureOstravaneFfiInitialized();

// Starts the core's log `<dir>/<name>.log` with `filter` (the core's
// default, "info", when absent) at the first call of the process; later
// calls start nothing new. Returns the log file's path. Never fails: any
// failure stops the process.
std::string startLogging(std::string_view dir, std::string_view name,
                         const std::optional<std::string>& filter);

// A time code ("1:05") as milliseconds; nothing for a text that is no time
// code. Never fails: any failure stops the process.
std::optional<std::uint64_t> parseTimecode(std::string_view text);

}  // namespace ostravane_bindings
