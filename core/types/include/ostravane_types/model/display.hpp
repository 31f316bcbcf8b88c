#pragma once
// The texts a person reads, made from the model's records.  English and
// fixed; none is localised.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ostravane_types::model {

// A byte count for people: "1023 B" below 1024, else one decimal (an exact
// tie to the even digit) of KB, MB, GB or TB, stepping to the next unit
// only when the quotient reaches 1024 ("1048575" is "1024.0 KB"; TB is
// never stepped past).
std::string human_bytes(std::uint64_t n);

// "{used} of {limit}", or "{used} (unlimited)" without a limit.
std::string used_of_limit(std::string_view used, const std::optional<std::string>& limit);

// A JSON value for people: null is "–" (U+2013), a string its content
// without quotes, anything else its compact JSON text.
std::string value_text(const nlohmann::json& v);

}  // namespace ostravane_types::model
