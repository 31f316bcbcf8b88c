#include "ostravane_bindings/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ostravane_bindings {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How many bytes of `b[i..n)` form one well-formed sequence; 0 when the
// bytes there are ill-formed, with `subpart` set to the length of the
// maximal ill-formed subpart (at least 1).
std::size_t well_formed_at(const unsigned char* b, std::size_t i, std::size_t n,
                           std::size_t& subpart) {
  const unsigned char first = b[i];
  if (first < 0x80) return 1;
  // The sequence's width, and the range its second byte must lie in (the
  // later ones are always 80..BF); the narrowed ranges rule out overlong
  // forms, surrogates and values past U+10FFFF.
  std::size_t width = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    width = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    width = 3;
    if (first == 0xE0) lo = 0xA0;
    if (first == 0xED) hi = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    width = 4;
    if (first == 0xF0) lo = 0x90;
    if (first == 0xF4) hi = 0x8F;
  }
  if (width == 0) {
    subpart = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k < width && i + k < n; ++k) {
    const unsigned char c = b[i + k];
    const bool fits = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!fits) break;
  }
  if (k == width) return width;
  subpart = k;
  return 0;
}

}  // namespace

void append_repaired(std::string& out, std::span<const unsigned char> bytes) {
  const unsigned char* b = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t run = 0;  // start of the well-formed run not yet copied
  std::size_t i = 0;
  while (i < n) {
    // ASCII in words of 8 bytes: the common case for names and ids.
    while (i + 8 <= n) {
      std::uint64_t word = 0;
      std::memcpy(&word, b + i, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    std::size_t subpart = 0;
    if (const std::size_t w = well_formed_at(b, i, n, subpart); w != 0) {
      i += w;
      continue;
    }
    out.append(reinterpret_cast<const char*>(b + run), i - run);
    out.append(kReplacement);
    i += subpart;
    run = i;
  }
  out.append(reinterpret_cast<const char*>(b + run), n - run);
}

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_repaired(out,
                  std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  return out;
}

}  // namespace ostravane_bindings
