#pragma once
// The shape of one UTF-8 sequence, shared by the core's check of the texts
// it reads and the host's repair of the texts it reads.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ostravane_ffi::utf8 {

struct Sequence {
  // The sequence's width by its lead byte: 1 to 4, 0 for a byte that starts
  // nothing (a continuation byte, C0, C1, F5..FF).
  std::size_t width = 0;
  // How many of its bytes are right: `width` when it is well-formed,
  // otherwise the bytes taken before the one that broke it or before the end.
  std::size_t good = 0;
  // It is right so far but the bytes end inside it.
  bool cut_short = false;

  bool well_formed() const { return width != 0 && good == width; }
};

// How many of the `n` bytes at `b` can be passed over as ASCII, taken in
// words of 8 (the few ASCII bytes before a non-ASCII one in its word are
// left to the caller's byte-by-byte look).
inline std::size_t ascii_words(const unsigned char* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, b + i, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  return i;
}

// The sequence that starts at `b[0]` of the `n` bytes (n >= 1). The second
// byte's narrowed range rules out overlong forms, surrogates and values past
// U+10FFFF; the later bytes are always 80..BF.
inline Sequence sequence_at(const unsigned char* b, std::size_t n) {
  const unsigned char first = b[0];
  if (first < 0x80) return {1, 1, false};
  Sequence s;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    s.width = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    s.width = 3;
    if (first == 0xE0) lo = 0xA0;
    if (first == 0xED) hi = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    s.width = 4;
    if (first == 0xF0) lo = 0x90;
    if (first == 0xF4) hi = 0x8F;
  }
  if (s.width == 0) return s;
  s.good = 1;
  for (; s.good < s.width; ++s.good) {
    if (s.good >= n) {
      s.cut_short = true;
      break;
    }
    const unsigned char c = b[s.good];
    const bool fits = s.good == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!fits) break;
  }
  return s;
}

}  // namespace ostravane_ffi::utf8
