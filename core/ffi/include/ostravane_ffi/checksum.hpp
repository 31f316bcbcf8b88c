#pragma once
// The 16-bit checksum of an entry point of the C interface: a fold of its
// signature text as the interface's list spells it (ostravane_ffi.h). The
// core builds its checksum functions with it and the host its expected
// values, so a changed signature changes both.

#include <cstdint>
#include <string_view>

namespace ostravane_ffi {

// FNV-1a over the bytes, its two halves folded together.
constexpr std::uint16_t signature_checksum(std::string_view signature) {
  std::uint32_t h = 2166136261u;
  for (char c : signature) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return static_cast<std::uint16_t>((h >> 16) ^ (h & 0xFFFFu));
}

}  // namespace ostravane_ffi

// The text folded for one entry of the list.
#define OSTRAVANE_FFI_SIGNATURE(suffix, result, params) #suffix " " #result " " #params
