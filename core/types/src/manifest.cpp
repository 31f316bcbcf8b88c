/*
 * Serialises and hashes a list of chunks, checks that the list is consistent, and finds the chunks
 * covering a byte range. The hash is taken over canonical_bytes, so any change to that layout
 * changes every manifest's hash. locate relies on the ordering that validate checks but does not
 * check it itself.
 */
#include "ostravane_types/manifest.hpp"

#include <algorithm>
#include <unordered_set>

namespace ostravane_types::manifest {
namespace {
// Shifting puts the low byte first whatever the host's byte order: 0x01020304 is stored as 04 03
// 02 01.
template <typename T>
void put_le(std::vector<std::uint8_t>& out, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
}  // namespace

std::vector<std::uint8_t> Manifest::canonical_bytes() const {
  std::vector<std::uint8_t> out;
  out.reserve(algo.size() + 36 * chunks.size() + 40);
  for (char c : kMagic) out.push_back(static_cast<std::uint8_t>(c));
  out.push_back(0);
  out.insert(out.end(), algo.begin(), algo.end());
  out.push_back(0);
  put_le<std::uint64_t>(out, size);
  put_le<std::uint32_t>(out, static_cast<std::uint32_t>(chunks.size()));
  // Offsets are not written, so manifests differing only in offsets hash alike. In a validated
  // manifest they follow from the lengths.
  for (const auto& c : chunks) {
    out.insert(out.end(), c.hash.bytes().begin(), c.hash.bytes().end());
    put_le<std::uint32_t>(out, c.len);
  }
  return out;
}

ChunkHash Manifest::hash() const { return ChunkHash::of(canonical_bytes()); }

// Checks the upper bound only; a length of zero passes here and is refused by validate.
std::expected<void, std::string> check_chunk_len(const ChunkRef& chunk) {
  if (chunk.len <= Manifest::kMaxChunkLen) return {};
  return std::unexpected("chunk " + chunk.hash.to_hex() + " claims " + std::to_string(chunk.len) +
                         " bytes, more than the largest chunk (" +
                         std::to_string(Manifest::kMaxChunkLen) + " bytes)");
}

std::expected<void, std::string> Manifest::validate() const {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const auto& c = chunks[i];
    // sum is the end of the previous chunk, so chunks must start at 0 and leave no gap or overlap:
    // lengths 4 and 6 need offsets 0 and 4, and size 10. An empty list passes only with size 0.
    if (c.offset != sum) {
      return std::unexpected("chunk " + std::to_string(i) + ": offset " + std::to_string(c.offset) +
                             " expected " + std::to_string(sum));
    }
    if (c.len == 0) return std::unexpected("chunk " + std::to_string(i) + ": zero length");
    if (auto bounded = check_chunk_len(c); !bounded) {
      return std::unexpected("chunk " + std::to_string(i) + ": " + bounded.error());
    }
    sum += c.len;
  }
  if (sum != size) {
    return std::unexpected("chunk lengths add up to " + std::to_string(sum) + ", size is " +
                           std::to_string(size));
  }
  return {};
}

// The range is half-open and chunks come back whole, not trimmed to it. With chunks 0-4 and 4-10,
// the range 4 to 5 returns only the second.
std::vector<ChunkRef> Manifest::locate(std::uint64_t start, std::uint64_t end) const {
  std::vector<ChunkRef> out;
  if (start >= end) return out;
  // First chunk whose end lies above start.  The end is computed without
  // overflow: offset + len > start  <=>  len > start - offset (offset <= start).
  auto it = std::partition_point(chunks.begin(), chunks.end(), [&](const ChunkRef& c) {
    return c.offset <= start && std::uint64_t{c.len} <= start - c.offset;
  });
  if (it == chunks.end() || it->offset >= end) return out;
  out.reserve(4);
  for (; it != chunks.end() && it->offset < end; ++it) out.push_back(*it);
  return out;
}

std::vector<ChunkHash> Manifest::unique_hashes() const {
  std::vector<ChunkHash> out;
  std::unordered_set<ChunkHash> seen;
  for (const auto& c : chunks) {
    // insert reports true only for a hash's first appearance, so the order of first use is kept:
    // A, B, A gives A, B.
    if (seen.insert(c.hash).second) out.push_back(c.hash);
  }
  return out;
}

}  // namespace ostravane_types::manifest
