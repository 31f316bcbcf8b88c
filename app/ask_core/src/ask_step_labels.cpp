/*
 * Writes the texts shown for the steps of a chat answer: what a tool is doing or did, how long it
 * took, and what it returned. label() parses the JSON arguments, takes a space and an item name
 * from them, and picks a sentence by tool name in its running or ended form. Arguments that are
 * malformed, missing or blank lead to a more general sentence, not an error. The other functions
 * stand alone, and none keeps state.
 */
#include "ostravane_app/ask_step_labels.hpp"

#include <cmath>
#include <limits>

#include "ask_text.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app {

namespace {

using nlohmann::json;
using ostravane_platform::localized;

// Counted in user-perceived characters, not bytes.
constexpr std::size_t kQueryCharacters = 80;

// The shape of a space id: 2 to 8 lower-case letters, "_", 6 or more ASCII
// letters and digits.
bool space_id_shaped(std::string_view text) {
  // "ws_a1B2c3" fits, with two letters before the underscore and six characters after it.
  // "team_notes" does not, as "notes" has only five.
  const std::size_t underscore = text.find('_');
  if (underscore < 2 || underscore > 8 || underscore == std::string_view::npos) return false;
  for (std::size_t i = 0; i < underscore; ++i) {
    if (text[i] < 'a' || text[i] > 'z') return false;
  }
  const std::string_view rest = text.substr(underscore + 1);
  if (rest.size() < 6) return false;
  for (char c : rest) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

// The display name of a tool the labels do not know: the last "__" part of
// its name, "_" and "-" read as spaces.
std::string tool_display_name(std::string_view name) {
  // For "mcp__files__read_text" the start moves to 5 and then to 12, which leaves "read_text",
  // shown as "read text".
  std::size_t start = 0;
  for (std::size_t at = name.find("__"); at != std::string_view::npos;
       at = name.find("__", start)) {
    start = at + 2;
  }
  std::string shown(name.substr(start));
  for (char& c : shown) {
    if (c == '_' || c == '-') c = ' ';
  }
  return shown;
}

json arguments_object(std::string_view arguments) {
  // With exceptions off, malformed text parses to a discarded value, which is not an object, so
  // the callers get an empty object and find no arguments.
  json parsed = json::parse(arguments, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return json::object();
  return parsed;
}

// Both sentences receive the same values in the same order, so their placeholders have to match.
std::string running_or_ended(bool running, std::string_view running_key, std::string_view ended_key,
                             std::initializer_list<ostravane_platform::TextArg> args = {}) {
  return localized(running ? running_key : ended_key, args);
}

}  // namespace

// A missing key, a value that is not a string and a blank string all count as absent, so callers
// need only one check.
std::optional<std::string> AskStep::string_argument(std::string_view key, const json& arguments) {
  if (!arguments.is_object()) return std::nullopt;
  const auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  const std::string_view trimmed = ask_text::trim(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A known id gives its display name. An unknown value that looks like an id gives none, so that a
// raw id is not shown to the user; anything else is taken as a name already. This also hides a
// real name of that shape, such as "my_project", unless space_names has it as a key.
std::optional<std::string> AskStep::space_name(const json& arguments,
                                               const SpaceNames& space_names) {
  std::optional<std::string> space = string_argument("space", arguments);
  if (!space) return std::nullopt;
  if (const auto it = space_names.find(*space); it != space_names.end()) return it->second;
  if (space_id_shaped(*space)) return std::nullopt;
  return space;
}

// Trailing slashes go first, so "/a/b/" gives "b"; a path of slashes alone gives none.
std::optional<std::string> AskStep::item_name(const json& arguments) {
  const std::optional<std::string> path = string_argument("path", arguments);
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty()) return std::nullopt;
  const std::size_t slash = rest.rfind('/');
  return std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
}

std::string AskStep::label(std::string_view name, std::string_view arguments, bool running,
                           const SpaceNames& space_names) {
  const json args = arguments_object(arguments);
  const std::optional<std::string> space = space_name(args, space_names);
  const std::optional<std::string> item = item_name(args);
  // Stands in for a missing path, so that the sentences about one file always have a value to
  // insert.
  const auto file = [&] { return item ? *item : localized("a file"); };
  const auto pick = [&](std::string_view running_key, std::string_view ended_key,
                        std::initializer_list<ostravane_platform::TextArg> values = {}) {
    return running_or_ended(running, running_key, ended_key, values);
  };

  if (name == "search") {
    std::optional<std::string> q = string_argument("query", args);
    if (!q) return pick("Searching your files…", "Searched your files");
    // first_characters() returns none when the query is short enough, and then it stays whole.
    if (std::optional<std::string> cut = ask_text::first_characters(*q, kQueryCharacters)) q = cut;
    // The space is tested before the mode, so a search by meaning inside a named space reads like
    // a plain one.
    if (space) return pick("Searching “%@” in %@…", "Searched “%@” in %@", {*q, *space});
    if (string_argument("mode", args) == "meaning") {
      return pick("Searching by meaning for “%@”…", "Searched by meaning for “%@”", {*q});
    }
    return pick("Searching “%@”…", "Searched “%@”", {*q});
  }
  if (name == "list_spaces") return pick("Listing your spaces…", "Listed your spaces");
  if (name == "list_folder") {
    // The item is more exact than the space, so it wins when both are given.
    if (item) return pick("Listing %@…", "Listed %@", {*item});
    if (space) return pick("Listing %@…", "Listed %@", {*space});
    return pick("Listing a folder…", "Listed a folder");
  }
  if (name == "describe_file") {
    if (item) return pick("Looking at %@…", "Looked at %@", {*item});
    return pick("Looking at a file…", "Looked at a file");
  }
  if (name == "read_text") {
    if (item) return pick("Reading %@…", "Read %@", {*item});
    return pick("Reading a text file…", "Read a text file");
  }
  if (name == "get_sidecar") {
    const std::string f = file();
    // The namespace only matters once the step has ended; while it runs, one sentence serves them
    // all.
    if (running) return localized("Reading the details of %@…", {f});
    const std::optional<std::string> ns = string_argument("namespace", args);
    // A prefix test, so "transcript.en" is covered too; the namespaces below must match exactly.
    if (ns && ns->starts_with("transcript")) return localized("Read the transcript of %@", {f});
    if (ns == "user") return localized("Read the tags and notes of %@", {f});
    if (ns == "media") return localized("Read the media facts of %@", {f});
    if (ns == "ai.generation") return localized("Read the AI prompt of %@", {f});
    return localized("Read the details of %@", {f});
  }
  if (name == "list_versions") {
    return pick("Looking at the versions of %@…", "Looked at the versions of %@", {file()});
  }
  if (name == "compare_versions") {
    return pick("Comparing versions of %@…", "Compared versions of %@", {file()});
  }
  if (name == "list_comments") {
    return pick("Reading the comments on %@…", "Read the comments on %@", {file()});
  }
  if (name == "recent_activity") {
    if (space) {
      return pick("Looking at recent activity in %@…", "Looked at recent activity in %@", {*space});
    }
    return pick("Looking at recent activity…", "Looked at recent activity");
  }
  if (name == "recent_changes") {
    if (space) {
      return pick("Looking at recent changes in %@…", "Looked at recent changes in %@", {*space});
    }
    return pick("Looking at recent changes…", "Looked at recent changes");
  }
  if (name == "list_members") {
    if (space) return pick("Looking at who is in %@…", "Looked at who is in %@", {*space});
    return pick("Looking at who is in the space…", "Looked at who is in the space");
  }
  // The command itself is left out of the label; call_text() is what gives the raw arguments.
  if (name == "shell") return pick("Running a command…", "Ran a command");
  const std::string shown = tool_display_name(name);
  return pick("Using %@…", "Used %@", {shown});
}

std::string AskStep::call_text(std::string_view name, std::string_view arguments) {
  std::string text(name);
  // Only the exact text "{}" counts as no arguments; "{ }" is still appended.
  if (!arguments.empty() && arguments != "{}") {
    text += ' ';
    text += arguments;
  }
  return text;
}

std::string AskStep::elapsed_text(double seconds) {
  // A non-finite or negative interval counts as 0; a huge one stops at
  // what the integer holds.
  constexpr double kLongest = 9.0e18;
  std::int64_t whole = 0;
  if (std::isfinite(seconds) && seconds > 0) {
    // Rounding comes before the split into minutes, so 59.6 becomes 60 and shows as "1 min 0 s",
    // never as "60 s"; 125 shows as "2 min 5 s".
    whole = seconds >= kLongest ? static_cast<std::int64_t>(kLongest)
                                : static_cast<std::int64_t>(std::round(seconds));
  }
  if (whole < 60) return localized("%lld s", {whole});
  return localized("%lld min %lld s", {whole / 60, whole % 60});
}

// Finds the readable text in a tool's JSON result. An object's "message" string wins over its
// "content", so {"content":{"message":"x"}} gives "x". A bare string is returned as it is, and a
// list gives the texts of its elements. Other shapes give an empty string.
std::string AskStep::result_text(const std::optional<json>& value) {
  if (!value) return {};
  // An object's "content" is read again: a loop, so that deep nesting
  // costs no stack.
  const json* at = &*value;
  while (at->is_object()) {
    if (const auto message = at->find("message"); message != at->end() && message->is_string()) {
      return message->get<std::string>();
    }
    const auto content = at->find("content");
    if (content == at->end()) return {};
    at = &*content;
  }
  if (at->is_string()) return at->get<std::string>();
  if (at->is_array()) {
    std::string text;
    bool first = true;
    // Checked before any text is gathered: one element that is not an object empties the whole
    // result rather than leaving part of it.
    for (const json& element : *at) {
      if (!element.is_object()) return {};
    }
    for (const json& element : *at) {
      const auto t = element.find("text");
      // Objects without a text are skipped and add no line, so the texts "a" and "b" with an image
      // between them give "a", a line break and "b".
      if (t == element.end() || !t->is_string()) continue;
      // A flag and not text.empty(), so that an empty first text still gets its line break.
      if (!first) text += '\n';
      text += t->get_ref<const std::string&>();
      first = false;
    }
    return text;
  }
  return {};
}

}  // namespace ostravane_app
