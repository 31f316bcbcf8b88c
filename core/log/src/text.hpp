#pragma once
// How the parts of a line are written: text values quoted with escapes,
// other values in display form, and no character that could break the line,
// drive a terminal or hide (those are escaped, as are bytes that are not
// UTF-8).

#include <string>
#include <string_view>

#include <spdlog/common.h>

#include "ostravane_log/log.hpp"

namespace ostravane_log::detail {

// Where a line is put together; its appends are inline copies.
using Buffer = spdlog::memory_buf_t;

inline void put(Buffer& out, std::string_view text) {
  out.append(text.data(), text.data() + text.size());
}

// `text` with control and invisible characters escaped ("\n", "\t",
// "\u{1b}", "\u{202e}"), bytes that are not UTF-8 as "\xff"; when `quoted`,
// also '"' and '\', between double quotes.
void append_escaped(Buffer& out, std::string_view text, bool quoted);

// A space, then `name=value`, for each field.
void append_fields(Buffer& out, Fields fields);

// `bytes` as UTF-8 text, each byte that is not part of a UTF-8 character
// replaced by U+FFFD.
std::string utf8_text(std::string_view bytes);

}  // namespace ostravane_log::detail
