#pragma once
// ULIDs: 48 bits of milliseconds since 1970 followed by 80 random bits,
// written as 26 characters of Crockford's base-32 alphabet.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostravane_types::ulid {

inline constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::size_t kTextLength = 26;

// A new ULID in upper-case text form, for the current time.
std::string generate();
// The text form of the given time and 10 random bytes (for tests).
std::string encode(std::uint64_t unix_ms, const std::array<std::uint8_t, 10>& random);
// Whether `text` is 26 characters of the alphabet, in either letter case.
// The 128-bit range is not checked: a first character above '7' is accepted.
bool is_valid_text(std::string_view text);
// Fills `out` with bytes from the operating system's generator, buffered per
// thread.  Aborts if the system has no randomness to give.
void random_bytes(std::uint8_t* out, std::size_t n);

}  // namespace ostravane_types::ulid
