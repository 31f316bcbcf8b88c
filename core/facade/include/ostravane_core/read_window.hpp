#pragma once
// The window a partial read fetches and writes: from the requested offset
// rounded down to the alignment, at least the requested bytes that exist
// and 1 MiB, grown over the chunks that follow on this machine without a
// gap up to 16 MiB from its start, and its end rounded up to the
// alignment. Every sum saturates: a host's offset or length near 2^64 gives
// a window clamped to the version's size, never a wrapped one.

#include <cstdint>
#include <limits>

namespace ostravane_core {

inline constexpr std::uint64_t kWindowMinimum = 1'048'576;  // 1 MiB
inline constexpr std::uint64_t kWindowGrowth = 16'777'216;  // 16 MiB

struct ReadWindow {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const ReadWindow&) const = default;
};

// a + b, or the largest value when the sum does not fit.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// `local_end(from, limit)`: the end of the chunks from `from` on that are
// here without a fetch, neither below `from` nor above `limit`
// (ContentReader::local_end); asked only when the window can still grow.
template <class LocalEnd>
ReadWindow read_window(std::uint64_t offset, std::uint64_t length, std::uint64_t alignment,
                       std::uint64_t size, LocalEnd&& local_end) {
  const std::uint64_t a = alignment == 0 ? 1 : alignment;
  const std::uint64_t o = offset < size ? offset : size;
  const std::uint64_t start = o - o % a;
  std::uint64_t end = saturating_add(o, length);
  if (end > size) end = size;
  const std::uint64_t least = saturating_add(start, kWindowMinimum);
  if (end < least) end = least;
  if (end > size) end = size;
  const std::uint64_t limit = saturating_add(start, kWindowGrowth);
  if (end < limit && end < size) {
    const std::uint64_t here = local_end(end, limit);
    if (here > end) end = here < limit ? here : limit;
  }
  if (const std::uint64_t over = end % a; over != 0) end = saturating_add(end, a - over);
  if (end > size) end = size;
  return {start, end};
}

}  // namespace ostravane_core
