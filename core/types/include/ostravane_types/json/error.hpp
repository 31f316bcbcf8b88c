#pragma once
// The JSON layer's error: what went wrong and, for text, where.

#include <cstddef>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include "ostravane_types/error.hpp"

namespace ostravane_types::json {

struct Error {
  std::string message;  // "missing field `name`", "trailing characters", ...
  // 1-based line and the column within it (0 before the line's first byte);
  // both 0 when the error was found in a parsed value rather than in text.
  std::size_t line = 0;
  std::size_t column = 0;

  // The message, followed by " at line {} column {}" when there is a line.
  std::string to_string() const;
  // The core error for a JSON error a component converts itself:
  // InvalidRequest with "json: {to_string()}".
  CoreError to_core_error() const { return CoreError::from_json_error(to_string()); }
  bool operator==(const Error&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Error& e);

template <class T>
using ReadResult = std::expected<T, Error>;

// Text that enters the core from outside (the user interface, the host) and
// may end up in a JSON body: refused with InvalidRequest
// "json: {what} is not valid UTF-8" unless it is valid UTF-8.
Result<void> require_utf8(std::string_view text, std::string_view what);
// Whether `text` is valid UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool is_utf8(std::string_view text);

}  // namespace ostravane_types::json
