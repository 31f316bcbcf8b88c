#pragma once
// What a tool step's row shows, and the reader of a tool result's content.
// The functions are AskStep's (ask_records.hpp):
//
// - `AskStep::label(name, arguments, running, space_names)`: the row's
//   label while the step runs ("Searching “harbour”…") and once it has
//   ended ("Searched “harbour”"), from the tool's name and its arguments
//   (the step's summary, read as a JSON object; anything else gives the
//   labels without details). Localised texts (platform/text), with "%@"
//   for the query (its first 80 characters), the item, the space or the
//   tool.
// - `AskStep::call_text(name, arguments)`: the raw call line, the name and
//   the arguments (the name alone for "" and "{}").
// - `AskStep::elapsed_text(seconds)`: "%lld s" below a minute, else
//   "%lld min %lld s"; rounded half away from zero, negative and non-finite
//   intervals count as 0.
// - `AskStep::result_text(value)`: the text of a tool result's content: a
//   string, the "text" of an array of objects joined with LF, an object's
//   "message" or its "content" read again; empty for anything else.
// - The label's helpers: `string_argument` (a trimmed, non-empty string
//   member), `space_name` (from the table; an unknown id-shaped space has
//   none, another value is shown as it is) and `item_name` (the path's
//   last part).
//
// The labels, the call line and the elapsed time are for the views on the
// main thread; the result reader runs anywhere.

#include <nlohmann/json.hpp>

#include "ostravane_app/ask_records.hpp"
