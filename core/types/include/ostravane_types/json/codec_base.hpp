/*
 * Stops the build for types without a codec and gives the shared path for values carried as JSON
 * strings. The two read_string_as overloads take the string from text or from a parsed value, then
 * hand it to a parse function, which fills out or reports failure through the reader it is given.
 */
#pragma once
// The codec protocol (see codec.hpp) and the helpers every kind of codec shares.

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostravane_types/json/describe.hpp"
#include "ostravane_types/json/reader.hpp"
#include "ostravane_types/json/writer.hpp"

namespace ostravane_types::json {

template <class T>
struct Codec {
  // The condition depends on T, so it fails only when this template is chosen for a type, not when
  // the header is included.
  static_assert(sizeof(T) == 0,
                "no JSON codec for this type: describe it with json_record or json_enum");
};

namespace detail {

// A string value handed to `parse(reader, text, out)`.
template <class T, class R, class Parse>
bool read_string_as(R& r, std::optional<T>& out, std::string_view expected, Parse parse) {
  const int c = r.peek();
  if (c == '"') {
    std::string_view s;
    if (!r.string(s)) return false;
    // s is only a view, so parse must copy what it keeps.
    return parse(r, s, out);
  }
  if (c == -1) return r.fail_eof_value();
  return r.invalid_type(expected);
}

template <class T, class Parse>
bool read_string_as(ValueReader& r, const nlohmann::json& v, std::optional<T>& out,
                    std::string_view expected, Parse parse) {
  if (!v.is_string()) return r.invalid_type(v, expected);
  return parse(r, std::string_view(v.get_ref<const std::string&>()), out);
}

}  // namespace detail

}  // namespace ostravane_types::json
