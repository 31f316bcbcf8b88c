#pragma once
// Helpers shared by the operations of LocalDb.

#include <type_traits>
#include <utility>

#include "ostravane_localdb/local_db.hpp"

namespace ostravane_localdb::detail {

// An access-layer result as the core's Result, failures through db_err.
template <typename T>
Result<T> lift(sql::SqlResult<T> r) {
  if (!r) return std::unexpected(db_err(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// Drops the row count of a statement run for its effect.
inline Result<void> lift_done(sql::SqlResult<std::int64_t> r) {
  if (!r) return std::unexpected(db_err(r.error()));
  return {};
}

}  // namespace ostravane_localdb::detail
