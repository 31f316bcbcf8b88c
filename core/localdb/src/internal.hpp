#pragma once
// Helpers shared by the table views.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ostravane_localdb/sqlite.hpp"
#include "ostravane_types/error.hpp"
#include "ostravane_types/json.hpp"

namespace ostravane_localdb::detail {

using ostravane_types::Result;

// An access-layer result as the core's Result.
template <typename T>
Result<T> to_result(sql::SqlResult<T> r) {
  if (!r) return std::unexpected(sql::to_core_error(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// A statement run for its effect; the number of rows it changed is dropped.
inline Result<void> run(sql::Connection& conn, std::string_view text,
                        std::initializer_list<sql::Param> params = {}) {
  auto r = conn.execute(text, params);
  if (!r) return std::unexpected(sql::to_core_error(r.error()));
  return {};
}

// Enum columns hold the texts of the enum's description, the same texts as
// in JSON: json::enum_text(value) is what is stored.

// An enum column read strictly: a text that names no value fails the row.
template <ostravane_types::json::DescribedEnum E>
E read_enum(sql::RowReader& r) {
  return r.parsed<E>(
      [](std::string_view t) { return ostravane_types::json::enum_from_text<E>(t); });
}

// An enum column read leniently: a text that names no value reads as
// `fallback`.
template <ostravane_types::json::DescribedEnum E>
E read_enum(sql::RowReader& r, E fallback) {
  return ostravane_types::json::enum_from_text<E>(r.text()).value_or(fallback);
}

}  // namespace ostravane_localdb::detail
