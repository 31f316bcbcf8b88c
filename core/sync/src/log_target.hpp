// The log target of the engine's own messages.
#pragma once

#include <string_view>

namespace ostravane_sync::detail {

inline constexpr std::string_view kEngineTarget = "ostravane_sync::engine";

}  // namespace ostravane_sync::detail
