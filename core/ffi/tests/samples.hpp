#pragma once
// Sample records for the tests and the fuzz loop, made from the records'
// own descriptions so that a new field is covered without a new line here.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "ostravane_ffi/records.hpp"
#include "ostravane_ffi/traits.hpp"
#include "ostravane_testing/wire_bytes.hpp"

namespace ostravane_ffi::testing {

using ostravane_testing::add;
using ostravane_testing::be32;
using ostravane_testing::be64;
using ostravane_testing::text;

// Gives every field a value of its own: optional values present, two items
// in every list, integers near the top of their range (negative for signed
// ones), texts with non-ASCII letters.
class Filler {
 public:
  template <class M>
  void fill(M& m) {
    ++n_;
    if constexpr (std::is_same_v<M, bool>) {
      m = n_ % 2 == 1;
    } else if constexpr (std::is_same_v<M, std::string>) {
      m = "f" + std::to_string(n_) + " Zoë ✓";
    } else if constexpr (std::is_integral_v<M>) {
      m = static_cast<M>(~std::uint64_t{0} - n_);
    } else if constexpr (std::is_floating_point_v<M>) {
      m = static_cast<M>(n_) + static_cast<M>(0.25);
    } else if constexpr (IsOptional<M>::value) {
      fill(m.emplace());
    } else if constexpr (IsVector<M>::value) {
      m.resize(2);
      for (auto& item : m) fill(item);
    } else {
      fill_fields(m, wire_fields(static_cast<const M*>(nullptr)));
    }
  }

 private:
  template <class T, auto... F>
  void fill_fields(T& v, wire::Fields<F...>) {
    (fill(v.*F), ...);
  }
  std::uint64_t n_ = 0;
};

// Every optional value absent, down through lists and nested records.
template <class M>
void thin(M& m) {
  if constexpr (IsOptional<M>::value) {
    m.reset();
  } else if constexpr (IsVector<M>::value) {
    for (auto& item : m) thin(item);
  } else if constexpr (Record<M>) {
    [&]<auto... F>(wire::Fields<F...>) { (thin(m.*F), ...); }
    (wire_fields(&m));
  }
}

template <class T>
T full() {
  T v{};
  Filler().fill(v);
  return v;
}

template <class T>
T thinned() {
  T v = full<T>();
  thin(v);
  return v;
}

}  // namespace ostravane_ffi::testing
