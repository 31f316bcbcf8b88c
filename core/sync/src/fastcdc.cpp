#include "ostravane_sync/fastcdc.hpp"

namespace ostravane_sync::fastcdc {

std::size_t cut(std::span<const std::uint8_t> window) {
  const std::size_t n = window.size();
  if (n <= kMinSize) return n;
  const std::size_t limit = n > kMaxSize ? kMaxSize : n;
  const std::size_t center = n < kAvgSize ? n : kAvgSize;
  const std::uint8_t* b = window.data();
  std::uint64_t hash = 0;
  std::size_t i = kMinSize / 2;
  // Stricter mask before the average size, looser after it; the shifted
  // table and mask test the first byte of each pair, the plain ones the
  // second.
  for (; i < center / 2; ++i) {
    const std::size_t a = 2 * i;
    hash = (hash << 2) + kGearLs[b[a]];
    if ((hash & kMaskSLs) == 0) return a;
    hash += kGear[b[a + 1]];
    if ((hash & kMaskS) == 0) return a + 1;
  }
  for (; i < limit / 2; ++i) {
    const std::size_t a = 2 * i;
    hash = (hash << 2) + kGearLs[b[a]];
    if ((hash & kMaskLLs) == 0) return a;
    hash += kGear[b[a + 1]];
    if ((hash & kMaskL) == 0) return a + 1;
  }
  return limit;
}

std::size_t scan(std::span<const std::uint8_t> bytes, std::uint64_t& hash, std::uint64_t mask) {
  const std::uint64_t mask_ls = mask << 1;
  const std::uint8_t* const first = bytes.data();
  const std::uint8_t* p = first;
  const std::uint8_t* const pairs_end = first + (bytes.size() & ~std::size_t{1});
  std::uint64_t h = hash;
  while (p != pairs_end) {
    h = (h << 2) + kGearLs[p[0]];
    if ((h & mask_ls) == 0) return static_cast<std::size_t>(p - first);
    h += kGear[p[1]];
    if ((h & mask) == 0) return static_cast<std::size_t>(p - first) + 1;
    p += 2;
  }
  if (p != first + bytes.size()) {
    h = (h << 1) + kGear[*p];
    if ((h & mask) == 0) return bytes.size() - 1;
  }
  hash = h;
  return bytes.size();
}

}  // namespace ostravane_sync::fastcdc
