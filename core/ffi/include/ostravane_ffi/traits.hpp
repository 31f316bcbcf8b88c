#pragma once
// What kind of value a type is, for code that walks the interface's values
// by their type: an optional value, a list, a record (one with a
// `wire_fields` description, records.hpp).

#include <optional>
#include <type_traits>
#include <vector>

namespace ostravane_ffi {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
concept Record = requires {
  wire_fields(static_cast<const T*>(nullptr));
};

}  // namespace ostravane_ffi
