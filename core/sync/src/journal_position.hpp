#pragma once
// Journal positions are unsigned on the wire and stored as signed 64-bit
// numbers in the spaces table; these convert between the two.

#include <algorithm>
#include <cstdint>

namespace ostravane_sync::detail {

inline std::int64_t stored_seq(std::uint64_t seq) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(seq, INT64_MAX));
}

// A stored position read back; a negative one (never written by us) is 0.
inline std::uint64_t read_seq(std::int64_t stored) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(stored, 0));
}

}  // namespace ostravane_sync::detail
