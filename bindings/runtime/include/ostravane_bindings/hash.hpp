#pragma once
// Hashing the records and the core's error, so that they can key the host's
// hashed containers. Equal values hash alike.
//
// A value is fed into a seeded hasher field by field in wire order: a text
// as its length and bytes, an integer at its own width, a flag as one byte,
// a float or double as its bit pattern with -0 fed as +0, an optional as a
// byte 0 or a byte 1 and the value, a sequence as its count (a machine word)
// and its items, a nested record in its own order. Hash values are for
// in-process tables only: the seed is drawn once per process.
//
//   std::unordered_set<FfiNode, Hash> seen;

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "ostravane_bindings/converters.hpp"
#include "ostravane_ffi/error.hpp"

namespace ostravane_bindings {

class Hasher {
 public:
  // The process's seed.
  Hasher();
  explicit Hasher(std::uint64_t seed) : state_(seed ^ kOffset) {}

  void bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
      state_ ^= p[i];
      state_ *= kPrime;
    }
  }
  template <class I>
  requires std::is_integral_v<I>
  void integer(I v) { bytes(&v, sizeof v); }
  std::uint64_t finish() const;

 private:
  static constexpr std::uint64_t kOffset = 0xcbf29ce484222325ULL;
  static constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  std::uint64_t state_;
};

void feed(Hasher& h, const FfiError& e);

template <class T>
void feed(Hasher& h, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    h.integer(static_cast<std::uint8_t>(v ? 1 : 0));
  } else if constexpr (std::is_integral_v<T>) {
    h.integer(v);
  } else if constexpr (std::is_same_v<T, float>) {
    h.integer(std::bit_cast<std::uint32_t>(v == 0.0F ? 0.0F : v));
  } else if constexpr (std::is_same_v<T, double>) {
    h.integer(std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    h.integer(v.size());
    h.bytes(v.data(), v.size());
  } else if constexpr (detail::IsOptional<T>::value) {
    h.integer(static_cast<std::uint8_t>(v ? 1 : 0));
    if (v) feed(h, *v);
  } else if constexpr (detail::IsVector<T>::value) {
    h.integer(v.size());
    for (const auto& item : v) feed(h, item);
  } else {
    static_assert(Record<T>, "no hash feed for this type");
    [&]<auto... F>(ostravane_ffi::wire::Fields<F...>) { (feed(h, v.*F), ...); }
    (wire_fields(static_cast<const T*>(nullptr)));
  }
}

template <class T>
std::size_t hash_value(const T& v) {
  Hasher h;
  feed(h, v);
  return static_cast<std::size_t>(h.finish());
}

// For hashed containers: std::unordered_map<FfiUser, int, Hash>.
struct Hash {
  template <class T>
  std::size_t operator()(const T& v) const {
    return hash_value(v);
  }
};

}  // namespace ostravane_bindings
