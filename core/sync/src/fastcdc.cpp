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

namespace {

// The bits of the hash any mask tests: a byte's table entry is shifted out
// of them 48 steps later, so they depend on the last 48 bytes only.
constexpr std::size_t kReach = 48;
static_assert(((kMaskS | kMaskL) >> kReach) == 0 && ((kMaskSLs | kMaskLLs) >> (kReach + 1)) == 0);

// One stream of the search over [p, end): the first byte whose step clears
// the mask, or end with `hash` carried on.
const std::uint8_t* scan_one(const std::uint8_t* p, const std::uint8_t* end, std::uint64_t& hash,
                             std::uint64_t mask) {
  const std::uint64_t mask_ls = mask << 1;
  const std::uint8_t* const pairs_end = p + ((end - p) & ~std::ptrdiff_t{1});
  std::uint64_t h = hash;
  for (; p != pairs_end; p += 2) {
    h = (h << 2) + kGearLs[p[0]];
    if ((h & mask_ls) == 0) return p;
    h += kGear[p[1]];
    if ((h & mask) == 0) return p + 1;
  }
  if (p != end) {
    h = (h << 1) + kGear[*p];
    if ((h & mask) == 0) return p;
    ++p;
  }
  hash = h;
  return p;
}

}  // namespace

// Each step depends on the one before, so one stream waits on its own
// additions. A long stretch is searched as two halves at once: the second
// half's hash starts from its 48 bytes before, which gives the same tested
// bits as the whole run, and a cut in the first half wins over one in the
// second.
std::size_t scan(std::span<const std::uint8_t> bytes, std::uint64_t& hash, std::uint64_t mask) {
  const std::uint8_t* const first = bytes.data();
  const std::uint8_t* const end = first + bytes.size();
  if (bytes.size() < 1024) {
    return static_cast<std::size_t>(scan_one(first, end, hash, mask) - first);
  }
  const std::uint64_t mask_ls = mask << 1;
  const std::size_t pairs = bytes.size() / 4;
  const std::uint8_t* a = first;
  const std::uint8_t* b = first + 2 * pairs;
  std::uint64_t ha = hash;
  std::uint64_t hb = 0;
  for (const std::uint8_t* w = b - kReach; w != b; ++w) hb = (hb << 1) + kGear[*w];

  const std::uint8_t* const a_end = b;
  const std::uint8_t* b_hit = nullptr;
  for (; a != a_end; a += 2, b += 2) {
    ha = (ha << 2) + kGearLs[a[0]];
    hb = (hb << 2) + kGearLs[b[0]];
    if ((ha & mask_ls) == 0) return static_cast<std::size_t>(a - first);
    if ((hb & mask_ls) == 0) {
      b_hit = b;
      ha += kGear[a[1]];
      if ((ha & mask) == 0) return static_cast<std::size_t>(a + 1 - first);
      a += 2;
      break;
    }
    ha += kGear[a[1]];
    hb += kGear[b[1]];
    if ((ha & mask) == 0) return static_cast<std::size_t>(a + 1 - first);
    if ((hb & mask) == 0) {
      b_hit = b + 1;
      a += 2;
      break;
    }
  }
  if (b_hit) {
    // The first half's rest may still hold an earlier cut.
    const std::uint8_t* at = scan_one(a, a_end, ha, mask);
    return static_cast<std::size_t>((at != a_end ? at : b_hit) - first);
  }
  hash = hb;
  return static_cast<std::size_t>(scan_one(b, end, hash, mask) - first);
}

}  // namespace ostravane_sync::fastcdc
