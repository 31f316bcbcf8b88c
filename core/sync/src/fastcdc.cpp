#include "ostravane_sync/fastcdc.hpp"

#include "ostravane_types/manifest.hpp"

namespace ostravane_sync::fastcdc {

// Transfers refuse any chunk longer than the chunker makes.
static_assert(fastcdc::kMaxSize == ostravane_types::manifest::Manifest::kMaxChunkLen);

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

}  // namespace ostravane_sync::fastcdc
