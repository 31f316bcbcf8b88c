#pragma once
// The checksum of an entry point (the fold both sides share,
// ostravane_ffi/checksum.hpp) and the contract version this library is built
// for.

#include <cstdint>

#include "ostravane_ffi/checksum.hpp"

namespace ostravane_cabi {

inline constexpr std::uint32_t kContractVersion = 31;

using ostravane_ffi::signature_checksum;

}  // namespace ostravane_cabi

// The text folded for one entry of the list.
#define OSTRAVANE_CABI_SIGNATURE(suffix, result, params) \
  OSTRAVANE_FFI_SIGNATURE(suffix, result, params)
