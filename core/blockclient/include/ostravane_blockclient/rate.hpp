#pragma once
// Transfer rate caps as people write them: "10K", "1.5M", "2g", " 500 ".

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostravane_blockclient {

// The environment's caps, read once when a block client is built.
inline constexpr const char* kUploadLimitEnv = "OSTRAVANE_UPLOAD_LIMIT";
inline constexpr const char* kDownloadLimitEnv = "OSTRAVANE_DOWNLOAD_LIMIT";

// Bytes per second from text: white space (Unicode) trimmed at both ends;
// an optional last letter K, M or G in either case (binary multiples); the
// rest, trimmed again, a decimal number (sign, digits, fraction, exponent,
// or the words inf, infinity and nan) that must be above 0. The product is
// cut to a whole count, saturating at the largest 64-bit value; "0.5" gives
// 0, which pacers read as no cap. Anything else gives nothing.
std::optional<std::uint64_t> parse_rate(std::string_view text);

// The rate of an environment variable: 0 (no cap) when it is unset or
// parse_rate refuses it.
std::uint64_t rate_from_env(const char* name);

}  // namespace ostravane_blockclient
