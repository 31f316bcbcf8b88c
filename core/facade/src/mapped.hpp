#pragma once
// An engine result as an operation's: the core error through FfiError::from.

#include <type_traits>
#include <utility>

#include "ostravane_core/parse.hpp"
#include "ostravane_ffi/error.hpp"
#include "ostravane_types/error.hpp"

namespace ostravane_core::detail {

template <class T>
Outcome<T> mapped(ostravane_types::Result<T> r) {
  if (!r) return std::unexpected(ostravane_ffi::FfiError::from(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace ostravane_core::detail
