#pragma once
// Content-defined cut points: FastCDC 2020 with a 2 MiB average, reading two
// bytes per step. Cut points depend only on the bytes, so the same content
// cuts the same way on every device and an edit moves only nearby cuts.
// These values are part of what names uploaded content: changing any of them
// changes the chunks of every file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ostravane_sync::fastcdc {

inline constexpr std::size_t kMinSize = 524'288;
inline constexpr std::size_t kAvgSize = 2'097'152;
inline constexpr std::size_t kMaxSize = 8'388'608;

// Normalisation level 1 around 2^21: 22 one-bits before the average, 20 after.
inline constexpr std::uint64_t kMaskS = 0x0000d93767537000;
inline constexpr std::uint64_t kMaskL = 0x0000d91747537000;
inline constexpr std::uint64_t kMaskSLs = kMaskS << 1;
inline constexpr std::uint64_t kMaskLLs = kMaskL << 1;
static_assert(kMaskSLs == 0x0001b26ecea6e000 && kMaskLLs == 0x0001b22e8ea6e000);

// The gear table (gear_table.cpp) and its twin with every entry shifted left
// by one bit.
extern const std::array<std::uint64_t, 256> kGear;
extern const std::array<std::uint64_t, 256> kGearLs;

// The length of the chunk that starts `window`. The window holds every byte
// still to be chunked up to kMaxSize; fewer only at the end of the content.
std::size_t cut(std::span<const std::uint8_t> window);

// The search of `cut` one stretch at a time, for content that arrives in
// pieces or wraps around a ring. Two steps of the search (a shifted-table
// step and a plain one) equal two single-byte steps `hash = (hash << 1) +
// kGear[byte]`, each tested against `mask`, so a stretch may start and end
// anywhere. Returns the index of the first byte whose step leaves
// `hash & mask` zero (the chunk ends just before it), or bytes.size() with
// `hash` carried on to the next stretch (its low 48 bits, the ones any mask
// tests, are those of the single-byte steps).
std::size_t scan(std::span<const std::uint8_t> bytes, std::uint64_t& hash, std::uint64_t mask);

}  // namespace ostravane_sync::fastcdc
