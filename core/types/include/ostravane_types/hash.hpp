#pragma once
// ChunkHash: the 32-byte BLAKE3 digest that names chunks and manifests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace ostravane_types::hash {

struct HashParseError {
  std::string text;  // the rejected input, whole
  // "invalid chunk hash: {text}"
  std::string to_string() const { return "invalid chunk hash: " + text; }
  bool operator==(const HashParseError&) const = default;
};
std::ostream& operator<<(std::ostream& os, const HashParseError& e);

class ChunkHash {
 public:
  static constexpr std::size_t kSize = 32;
  using Bytes = std::array<std::uint8_t, kSize>;

  ChunkHash() = default;  // all zero bytes
  explicit ChunkHash(const Bytes& bytes) : bytes_(bytes) {}

  static ChunkHash of(std::span<const std::uint8_t> data);
  // The digest of `first` followed by `second`: bytes that wrap around the
  // end of a ring buffer, hashed where they lie.
  static ChunkHash of(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);
  static ChunkHash of(std::string_view data) {
    return of(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  }
  static std::expected<ChunkHash, HashParseError> from_str(std::string_view text);

  const Bytes& bytes() const { return bytes_; }
  // 64 lower-case hexadecimal digits.
  std::string to_hex() const;
  std::string to_string() const { return to_hex(); }
  // "ChunkHash(" + the first 12 digits + ")"
  std::string debug() const;

  bool operator==(const ChunkHash&) const = default;
  auto operator<=>(const ChunkHash&) const = default;

 private:
  Bytes bytes_{};
};

std::ostream& operator<<(std::ostream& os, const ChunkHash& h);

}  // namespace ostravane_types::hash

template <>
struct std::hash<ostravane_types::hash::ChunkHash> {
  std::size_t operator()(const ostravane_types::hash::ChunkHash& h) const noexcept {
    // The digest is uniformly distributed: its first bytes are a fine hash.
    std::size_t v;
    std::memcpy(&v, h.bytes().data(), sizeof v);
    return v;
  }
};
