#pragma once
// How the parts of a line are written: text values quoted with escapes,
// other values in display form, and no byte that could break the line or
// drive a terminal (control characters are escaped, bytes that are not
// UTF-8 become U+FFFD).

#include "ostravane_log/log.hpp"

#include <string>
#include <string_view>

namespace ostravane_log::detail {

// `text` with control characters escaped ("\n", "\t", "\u{1b}", ...); when
// `quoted`, also '"' and '\', between double quotes.
void append_escaped(std::string& out, std::string_view text, bool quoted);

// A space, then `name=value`, for each field.
void append_fields(std::string& out, Fields fields);

// `bytes` as UTF-8 text, each byte that is not part of a UTF-8 character
// replaced by U+FFFD.
std::string utf8_text(std::string_view bytes);

}  // namespace ostravane_log::detail
