// The access pattern of a reader and the read-ahead it drives: reading is
// sequential once a run reaches 4 MiB, random after three seeks within 2 s
// while runs stay short; the window beyond the read doubles while reading
// stays sequential (to 64 MiB), is held to four times the measured speed,
// and falls back to 4 MiB when reading turns random.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "ostravane_sync/reader.hpp"

namespace ostravane_sync {

namespace {

// A read that starts up to this far past the last end, or steps back and ends within this distance
// of it, still belongs to the same run.
constexpr std::uint64_t kNear = 1'048'576;
constexpr auto kSeekMemory = std::chrono::seconds(2);
constexpr std::size_t kSeeksForRandom = 3;
constexpr std::uint64_t kWindowStart = 4'194'304;
constexpr std::uint64_t kWindowMax = 67'108'864;
constexpr std::uint64_t kSpeedFloor = 2'097'152;
constexpr std::uint64_t kTail = 1'048'576;
constexpr std::uint64_t kTailFrom = 16'777'216;

// NaN, zero and negatives fail v > 0 and give 0. The literal rounds to 2^64 as a double, so values
// too large for the cast are caught before it.
std::uint64_t saturating(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

}  // namespace

// Takes a half-open range that must not be empty or reversed, since end - start is unsigned;
// read_range returns before this call when start >= end.
Observation ContentReader::observe(std::uint64_t start, std::uint64_t end) {
  const auto now = rt_->clock().now();
  std::lock_guard lock(pattern_mu_);
  auto& p = pattern_;
  const bool first = !p.observed;
  p.observed = true;
  // The first read has no earlier end to be compared with, so it opens a run and is not counted as
  // a seek.
  const bool fresh = p.total == 0 && p.run == 0 && p.seeks.empty();
  const std::uint64_t len = end - start;
  const ReadMode old_mode = p.mode;
  const std::uint64_t last = p.last_end;
  std::uint64_t new_last = end;

  if (fresh) {
    p.run = len;
  } else if (last <= start && start <= last + kNear) {
    // Adds from the last end, so a skipped gap counts too: with last at 10 MiB, a read of 10.5 to
    // 11 MiB lengthens the run by 1 MiB.
    p.run += end - last;
  } else if (start < last && end > (last < kNear ? 0 : last - kNear) && end <= last + kNear) {
    // A step back adds only bytes beyond the last end, and the position never moves backwards:
    // with last at 8 MiB, reading 7.5 to 7.75 MiB changes neither.
    if (end > last) p.run += end - last;
    new_last = std::max(last, end);
  } else {
    p.run = len;
    p.seeks.push_back(now);
  }
  while (!p.seeks.empty() && now - p.seeks.front() > kSeekMemory) p.seeks.pop_front();
  p.last_end = new_last;
  p.total += len;

  if (p.seeks.size() >= kSeeksForRandom) {
    p.mode = p.run < p.threshold ? ReadMode::Random : ReadMode::Sequential;
  } else if (p.run >= p.threshold) {
    p.mode = ReadMode::Sequential;
  } else if (old_mode != ReadMode::Random) {
    // Random is left as it is here: once the seeks have aged out, only a run that reaches the
    // threshold ends it.
    p.mode = ReadMode::Unknown;
  }

  // The index of the chunk holding the read's last byte.
  const auto& chunks = manifest_->chunks;
  // Relies on chunks sorted by offset. The comparison is strict, so a read ending exactly on a
  // chunk's end stays with that chunk.
  const auto c = static_cast<std::uint64_t>(
      std::partition_point(chunks.begin(), chunks.end(),
                           [&](const ChunkRef& r) { return r.offset + r.len < end; }) -
      chunks.begin());

  if (p.mode == ReadMode::Sequential) {
    // Doubles only when the read reaches a later chunk, so many small reads inside one chunk do
    // not inflate the window.
    if (c > p.last_chunk) p.window = std::min(2 * p.window, kWindowMax);
  } else if (p.mode == ReadMode::Random) {
    p.window = kWindowStart;
  }
  if (auto speed = pool_->throughput()) {
    // The cap is stored, so later doubling starts from the lowered value. At 256 KiB measured,
    // four times is 1 MiB and the 2 MiB floor applies.
    p.window =
        std::min(p.window, std::max(saturating(4.0 * static_cast<double>(*speed)), kSpeedFloor));
  }
  p.last_chunk = c;

  return Observation{p.window, p.last_end, p.mode, first,
                     old_mode != ReadMode::Random && p.mode == ReadMode::Random};
}

AccessPattern ContentReader::pattern() const {
  std::lock_guard lock(pattern_mu_);
  return pattern_;
}

void ContentReader::schedule_ahead(const Observation& o) {
  const std::uint64_t size = manifest_->size;
  std::vector<ChunkRef> list;
  // The first read of a file of 16 MiB or more also brings in its last 1 MiB, whatever the mode.
  if (size >= kTailFrom && o.first) list = manifest_->locate(size - kTail, size);
  if (o.mode == ReadMode::Sequential) {
    const std::uint64_t to =
        o.window > size - std::min(size, o.last_end) ? size : o.last_end + o.window;
    for (auto& c : manifest_->locate(o.last_end, to)) list.push_back(c);
  }
  for (const auto& c : list) {
    if (cache_->has(c.hash) || hot_has(c.hash)) continue;
    // Read-ahead does not wait for the flight, so it gives its waiter back; cancel_ahead spares
    // flights that still have one.
    fetch(c, true)->release_waiter();
  }
}

// Touches only flights that are neither promoted nor waited for. Cancelled ones stay in the map
// here; the loop does not erase them.
void ContentReader::cancel_ahead() {
  std::lock_guard lock(flights_mu_);
  for (auto& [hash, flight] : flights_) {
    if (!flight->promoted() && flight->waiters() == 0 && !flight->token().is_cancelled()) {
      flight->token().cancel();
    }
  }
}

}  // namespace ostravane_sync
