#pragma once
// The texts of the transfer list (detail lines, speeds, time left), the
// application that asked for a file, the bandwidth-limit choices, and the
// chunk-cache size choices. Texts go through the host's localised tables.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "ostravane_ffi/records.hpp"

namespace ostravane_kit {

namespace TransferFormat {

// Bytes per second, 0 meaning no limit.
inline constexpr std::array<std::uint64_t, 8> kLimitChoices{
    0, 1'000'000, 2'000'000, 5'000'000, 10'000'000, 25'000'000, 50'000'000, 100'000'000};

// The formatted byte count and "/s".
std::string speed(std::uint64_t bytes_per_sec);
// The time left: "a few seconds left", "12 s left", "2 min left", "1 h left",
// "1 h 1 min left" (localised).
std::string remaining(std::uint64_t seconds);
// The transfer's one-line detail (localised).
std::string detail(const ostravane_ffi::FfiTransfer& transfer);
// The application an executable belongs to: the innermost enclosing ".app"
// folder's name without the extension, else the executable's own name.
std::optional<std::string> app_name(const std::optional<std::filesystem::path>& executable);
// The label of a limit: "No limit" for 0, else the speed.
std::string limit(std::uint64_t bytes_per_sec);

}  // namespace TransferFormat

namespace CacheSizes {

inline constexpr std::array<std::uint64_t, 6> kChoicesGB{5, 10, 20, 50, 100, 200};

// That many gibibytes in bytes (the number shifted left by 30 bits).
constexpr std::uint64_t gb(std::uint64_t gigabytes) { return gigabytes << 30; }
// The formatted byte count, the value capped at the largest signed 64-bit one.
std::string format(std::uint64_t bytes);

}  // namespace CacheSizes

}  // namespace ostravane_kit
