#pragma once
// The built-in translation tables, keyed by the English text.

#include <string_view>
#include <unordered_map>

namespace ostravane_platform::text_tables {

// Simplified Chinese.
const std::unordered_map<std::string_view, std::string_view>& zh_hans();
// The few keys that are not their own English text.
const std::unordered_map<std::string_view, std::string_view>& en();

}  // namespace ostravane_platform::text_tables
