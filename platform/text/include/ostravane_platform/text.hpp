#pragma once
// The host's texts: localised lookups over tables built into the executable,
// and byte counts written as a file manager writes them.
//
// A key is the English text, with "%lld" (signed), "%llu" (unsigned) and
// "%@" (text) where values go; `localized` fills them in order from its
// arguments. A key the current locale's table lacks gives the English.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace ostravane_platform {

// One value written into a localised text.
using TextArg = std::variant<std::int64_t, std::uint64_t, std::string_view>;

// The translation of `key` for the current locale, with the values filled in.
// Missing values leave their specifier empty; extra values are ignored.
std::string localized(std::string_view key, std::initializer_list<TextArg> args = {});

// The locale the lookups use: "en", "zh-Hans" (also "zh_CN", "zh-CN" and
// other Chinese forms). Empty goes back to the environment's (LC_ALL,
// LC_MESSAGES, LANG), which is read at the first lookup.
void set_text_locale(std::string_view locale);

// The locale in effect: "en" or "zh-Hans".
std::string text_locale();

// A byte count in decimal units (1 KB = 1,000 bytes): "Zero KB", "1 byte",
// "999 bytes", "12 KB", "1.5 MB", "2.34 GB". Negative counts carry a "-".
std::string format_byte_count(std::int64_t bytes);

}  // namespace ostravane_platform
