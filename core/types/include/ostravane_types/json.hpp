#pragma once
// The model's JSON layer: typed reading and writing of every record the
// client exchanges with the service.
//
//   json::read<NodeInfo>(body)        a whole body: the record, then only
//                                     space, tab, line feed or carriage return
//   json::read_value<Presence>(value) from an already parsed value, under
//                                     the same nesting budget as text
//   json::to_text(incoming)           compact text, keys in declaration order
//   json::to_value(request)           a nlohmann::json object (keys sorted),
//                                     sent as json::dump(value)
//   json::parse(text) / json::dump(v) free JSON values, by the same rules
//
// Reading errors name the problem and, for text, the line and column
// ("missing field `name` at line 1 column 42"); error.to_core_error() gives
// the InvalidRequest error "json: ..." for components that convert JSON errors
// themselves.  Writing never fails.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ostravane_types/json/codec.hpp"
#include "ostravane_types/json/error.hpp"
#include "ostravane_types/json/tagged.hpp"

namespace ostravane_types::json {

template <class T>
ReadResult<T> read(std::string_view text) {
  TextReader r(text);
  std::optional<T> out;
  if (!Codec<T>::read(r, out) || !r.finish()) return std::unexpected(r.error());
  return std::move(*out);
}

template <class T>
ReadResult<T> read_value(const nlohmann::json& value) {
  ValueReader r;
  std::optional<T> out;
  if (!Codec<T>::read(r, value, out)) return std::unexpected(r.error());
  return std::move(*out);
}

template <class T>
std::string to_text(const T& value) {
  std::string out;
  TextWriter w(out);
  Codec<T>::write(w, value);
  return out;
}

template <class T>
nlohmann::json to_value(const T& value) {
  return Codec<T>::to_value(value);
}

// A free JSON value from text, under the same rules as records (nesting
// budget, strict strings and numbers, only whitespace after the value).
inline ReadResult<nlohmann::json> parse(std::string_view text) {
  return read<nlohmann::json>(text);
}

// Compact text of a value, object keys in ascending byte order.  Unlike
// nlohmann::json::dump it never throws.
inline std::string dump(const nlohmann::json& value) { return to_text(value); }

// InvalidRequest "json: text of `{key}` is not valid UTF-8" for the first
// field (innermost key) whose text is not UTF-8.  For records built from
// outside input before they are written.
template <class T>
Result<void> check_text(const T& value) {
  std::string bad;
  if (Codec<T>::valid_text(value, bad)) return {};
  return std::unexpected(CoreError::from_json_error("text of `" + bad + "` is not valid UTF-8"));
}

// An enum value's text ("viewer"; "other" for an open enum's catch-all).
template <DescribedEnum E>
constexpr std::string_view enum_text(E e) {
  return Codec<E>::text_of(e).value_or(std::string_view());
}
// The enum value a text names; any other text gives an open enum's
// catch-all, or nothing for a closed enum.
template <DescribedEnum E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
  return Codec<E>::from_text(text);
}

}  // namespace ostravane_types::json
