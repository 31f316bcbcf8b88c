// The contract version and one checksum function per method, constructor
// and free function built here.

#include "checksum.hpp"
#include "export.hpp"
#include "ostravane_ffi.h"

// The build stops here when the public C header and checksum.hpp disagree on the version, so the
// number reported at run time is the one in the header.
static_assert(OSTRAVANE_FFI_CONTRACT_VERSION == ostravane_cabi::kContractVersion);

// The fold runs at compile time, so a call just returns a stored constant. Pasting the suffix
// gives each list entry a symbol of its own.
#define OSTRAVANE_CABI_CHECKSUM_FN(suffix, result, params)                                    \
  OSTRAVANE_FFI_EXPORT uint16_t ostravane_ffi_checksum_##suffix(void) noexcept {              \
    static constexpr uint16_t value =                                                         \
        ostravane_cabi::signature_checksum(OSTRAVANE_CABI_SIGNATURE(suffix, result, params)); \
    return value;                                                                             \
  }

OSTRAVANE_FFI_BUILT_CHECKED(OSTRAVANE_CABI_CHECKSUM_FN)

OSTRAVANE_FFI_EXPORT uint32_t ostravane_ffi_contract_version(void) noexcept {
  return ostravane_cabi::kContractVersion;
}
