/*
 * Computes BLAKE3 hashes and converts them to and from lower-case hexadecimal. Both hashing
 * functions first make sure the library's one-time feature lookup is done, then run init, update
 * and finalize on a local hasher. No other state is shared, so hashing can run on several threads.
 */
#include "ostravane_types/hash.hpp"

#include <blake3.h>

namespace ostravane_types::hash {

namespace {
constexpr char kHex[] = "0123456789abcdef";
// Capital letters give -1, so from_str accepts exactly the form that to_hex writes.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// BLAKE3 looks the processor's features up on its first use and keeps them
// in a plain global, so two first hashes at once race on it: one hash of
// nothing runs first, once, before any other.
void features_known() {
  // A static local is initialised once, and threads arriving meanwhile wait for it, so the lookup
  // has finished before any caller goes on. Later calls cost little more than a check.
  static const bool known = [] {
    blake3_hasher h;
    blake3_hasher_init(&h);
    std::uint8_t out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, out, sizeof out);
    return true;
  }();
  (void)known;
}
}  // namespace

ChunkHash ChunkHash::of(std::span<const std::uint8_t> data) {
  features_known();
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, data.data(), data.size());
  Bytes out;
  blake3_hasher_finalize(&h, out.data(), out.size());
  return ChunkHash(out);
}

// Hashes the two pieces as one run of bytes without first joining them. The boundary leaves no
// trace: "ab" with "c" gives the same hash as "a" with "bc".
ChunkHash ChunkHash::of(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
  features_known();
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, first.data(), first.size());
  blake3_hasher_update(&h, second.data(), second.size());
  Bytes out;
  blake3_hasher_finalize(&h, out.data(), out.size());
  return ChunkHash(out);
}

std::expected<ChunkHash, HashParseError> ChunkHash::from_str(std::string_view text) {
  // The length is checked first because the loop reads two characters for every byte without
  // looking for the end.
  if (text.size() != kSize * 2) return std::unexpected(HashParseError{std::string(text)});
  Bytes out;
  for (std::size_t i = 0; i < kSize; ++i) {
    int hi = hex_value(text[2 * i]);
    int lo = hex_value(text[2 * i + 1]);
    // The error carries the whole text, not just the pair that failed.
    if (hi < 0 || lo < 0) return std::unexpected(HashParseError{std::string(text)});
    out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return ChunkHash(out);
}

std::string ChunkHash::to_hex() const {
  std::string s(kSize * 2, '0');
  for (std::size_t i = 0; i < kSize; ++i) {
    // The high half comes first: the byte 0xAF is written "af".
    s[2 * i] = kHex[bytes_[i] >> 4];
    s[2 * i + 1] = kHex[bytes_[i] & 0xF];
  }
  return s;
}

// A shortened form for logs with the first 12 digits, which are 6 bytes. It cannot be parsed back.
std::string ChunkHash::debug() const { return "ChunkHash(" + to_hex().substr(0, 12) + ")"; }

std::ostream& operator<<(std::ostream& os, const ChunkHash& h) { return os << h.to_hex(); }
std::ostream& operator<<(std::ostream& os, const HashParseError& e) { return os << e.to_string(); }

}  // namespace ostravane_types::hash
