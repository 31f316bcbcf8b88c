#pragma once
// A sidecar document laid out as a card of fields: its title by namespace,
// and its JSON object as (label, value) rows. Pure functions, any thread.

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostravane_app::SidecarCard {

// Documents nested deeper than this are shown as unreadable (their raw
// text), so that no sidecar from the service can exhaust the stack.
inline constexpr int kMaxDepth = 64;

// Titles by namespace; a namespace not listed is its own title.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> titles = {{
    {"ai.generation", "How it was made"},
    {"ai.tags", "AI tags"},
    {"ai.transcript", "Transcript"},
    {"user", "Tags and rating"},
}};

// The keys whose fields come first, in this order.
inline constexpr std::array<std::string_view, 9> key_order = {
    "tool", "model", "prompt", "negative_prompt", "seed", "parameters", "tags", "rating", "note"};

std::string title(std::string_view namespace_);

using Row = std::pair<std::string, std::string>;

// The card's rows. A text that does not read as JSON, whose top level is
// not an object, or that nests deeper than kMaxDepth, is one row: an empty
// label and the text itself. Otherwise one row per key: the keys of
// key_order first in that order, the others ascending; "_" in a label
// shows as a space.
std::vector<Row> rows(std::string_view json);

// A value's text: a string as it is, an array's elements' texts joined by
// ", ", a number in its shortest form (a whole number without a fraction),
// booleans "1" and "0", null "—", an object as JSON indented by two spaces
// with its keys ascending and " : " after each key. `value` nests no
// deeper than kMaxDepth (rows checks the whole document first).
std::string display(const nlohmann::json& value);

}  // namespace ostravane_app::SidecarCard
