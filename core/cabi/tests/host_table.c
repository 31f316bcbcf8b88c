/* A host written in C: its table of checksum functions made from the
 * interface's list, so that the header is compiled as plain C and the
 * values are read through C calls. */

#include <stddef.h>
#include <stdint.h>

#include "ostravane_ffi.h"

typedef uint16_t (*checksum_fn)(void);

#define HOST_TABLE_CHECKSUM(suffix, result, params) ostravane_ffi_checksum_##suffix,

static const checksum_fn checksums[] = {OSTRAVANE_FFI_BUILT_CHECKED(HOST_TABLE_CHECKSUM)};

size_t cabi_test_c_checksum_count(void) { return sizeof checksums / sizeof checksums[0]; }

uint16_t cabi_test_c_checksum(size_t i) { return checksums[i](); }

uint32_t cabi_test_c_contract_version(void) { return ostravane_ffi_contract_version(); }

/* Every entry declared once more, from the lists themselves: a written-out
 * prototype (ostravane_ffi_prototypes.h) whose types differ from its row is
 * a conflicting declaration, and this file does not compile. */
#define HOST_TABLE_REDECLARE_CHECKED(suffix, result, params) \
  result ostravane_ffi_fn_##suffix params;                   \
  uint16_t ostravane_ffi_checksum_##suffix(void);
#define HOST_TABLE_REDECLARE(name, result, params) result name params;
OSTRAVANE_FFI_BUILT_CHECKED(HOST_TABLE_REDECLARE_CHECKED)
OSTRAVANE_FFI_BUILT_UNCHECKED(HOST_TABLE_REDECLARE)
