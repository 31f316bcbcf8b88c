// The cancel guard's coin.

#include "ostravane_core/guard.hpp"

#include <random>

namespace ostravane_core::detail {

std::size_t coin() {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return static_cast<std::size_t>((engine() >> 8) & 1u);
}

}  // namespace ostravane_core::detail
