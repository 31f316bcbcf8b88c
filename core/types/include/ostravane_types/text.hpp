#pragma once
// Bytes from outside (file names, a reply's text) made into text to show.

#include <string>
#include <string_view>

namespace ostravane_types {

// `bytes` with each maximal ill-formed subpart replaced by one U+FFFD: the
// longest start of a well-formed sequence that is cut short or broken
// becomes one replacement, and a byte that cannot start one (a stray
// continuation byte, C0, C1, F5..FF) becomes one on its own. Overlong
// forms, surrogates and sequences above U+10FFFF are broken at the byte
// that makes them so. Well-formed text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// The same, appended to `out`.
void append_utf8_lossy(std::string& out, std::string_view bytes);

}  // namespace ostravane_types
