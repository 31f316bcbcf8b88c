#pragma once
// What a failed answer reads as, and the one step that would fix it: sign
// Claude Code or Codex in again, or look at the provider keys. The code is
// stored with the answer ("signin:claude-code", "signin:codex", "keys"),
// so the button comes back with a conversation read from its file.

#include <optional>
#include <string>
#include <string_view>

#include "ostravane_app/ask_records.hpp"

namespace ostravane_app::AskRemedy {

enum class Kind { claude_code_sign_in, codex_sign_in, keys, none };

// The stored code of a kind; none for `none`.
std::optional<std::string> code(Kind kind);

struct Classified {
  std::string message;  // what the answer shows (localised)
  Kind kind = Kind::none;
};

// The first rule that holds: a refused key from an own-key source; a
// sign-in problem of Claude Code or Codex from that agent; a quota or "AI
// runs" text from any source; else the text unchanged.
Classified classify(std::string_view text, const AskSource& source);

struct Button {
  std::string title;               // localised, ending in "…"
  std::optional<AskSource> agent;  // the agent to sign in; none: the AI settings
  bool operator==(const Button&) const = default;
};

// The button under a failed answer, from its stored code (compared
// exactly); none for no code or an unknown one.
std::optional<Button> button(const AskMessage& message);

}  // namespace ostravane_app::AskRemedy
