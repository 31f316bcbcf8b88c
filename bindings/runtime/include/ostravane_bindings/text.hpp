#pragma once
// Text from the core made safe to hold: the host's own UTF-8 decoder.

#include <span>
#include <string>
#include <string_view>

namespace ostravane_bindings {

// `bytes` as well-formed UTF-8: each maximal ill-formed subpart becomes one
// U+FFFD (EF BF BD). A byte that cannot start a sequence (a stray
// continuation byte, C0, C1, F5..FF) is one subpart on its own; a sequence
// that starts well and breaks (cut short, or an overlong form, a surrogate or
// a value above U+10FFFF given away by its second byte) is one subpart up
// to the byte that breaks it, which is then looked at afresh. Well-formed
// text comes back unchanged.
std::string repair_utf8(std::string_view bytes);

// The same, appended to `out`.
void append_repaired(std::string& out, std::span<const unsigned char> bytes);

}  // namespace ostravane_bindings
