/*
 * Turns the error text of a failed answer into a message the person can act on, and into a short
 * code for the button that goes with it. classify chooses the text and the Kind from the error and
 * the source it came from, code gives that Kind its string, and button reads such a string back
 * from a message to get a title and, for a sign-in, the source. Both directions use the same three
 * constants, so a changed constant stops matching remedies written with the old one.
 */
#include "ostravane_app_ask/ask_remedy.hpp"

#include <algorithm>
#include <cctype>

#include "ostravane_app/ask_provider.hpp"
#include "ostravane_platform/text.hpp"

namespace ostravane_app::AskRemedy {
namespace {

constexpr const char* kKeysMessage = "Your API key was refused. Check it in Settings › AI Apps.";
constexpr const char* kClaudeCodeMessage =
    "Claude Code isn't signed in on this Mac, or its sign-in has expired. Sign in again, then "
    "try once more.";
constexpr const char* kCodexMessage =
    "Codex's sign-in on this Mac has expired or was revoked. Sign in again, then try once more.";
constexpr const char* kRunsMessage =
    "You've used this month's AI runs on your plan. Use your own key or a tool on this Mac, or "
    "upgrade on the web.";
constexpr const char* kClaudeCodeCode = "signin:claude-code";
constexpr const char* kCodexCode = "signin:codex";
constexpr const char* kKeysCode = "keys";

std::string lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values, which the bytes of non-ASCII UTF-8 can be in a
  // signed char, hence the unsigned parameter.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::optional<std::string> code(Kind kind) {
  switch (kind) {
    case Kind::claude_code_sign_in:
      return kClaudeCodeCode;
    case Kind::codex_sign_in:
      return kCodexCode;
    case Kind::keys:
      return kKeysCode;
    case Kind::none:
      break;
  }
  return std::nullopt;
}

// The source decides which test is tried, so a sign-in phrase from an own-key source falls through
// to the quota check and may come back unchanged.
Classified classify(std::string_view text, const AskSource& source) {
  using K = AskSource::Kind;
  const K kind = source.kind();
  const bool own_key = kind == K::anthropic || kind == K::openai || kind == K::openrouter;
  if (own_key && AskEngine::looks_like_refused_key(text)) {
    return {ostravane_platform::localized(kKeysMessage), Kind::keys};
  }
  if (kind == K::claude_code && AskEngine::looks_like_sign_in_problem(text)) {
    return {ostravane_platform::localized(kClaudeCodeMessage), Kind::claude_code_sign_in};
  }
  if (kind == K::codex && AskEngine::looks_like_sign_in_problem(text)) {
    return {ostravane_platform::localized(kCodexMessage), Kind::codex_sign_in};
  }
  // The lowered copy serves the search alone: "Quota exceeded" matches, while an unmatched text is
  // returned with its own case.
  const std::string lowered = lower(text);
  if (lowered.find("quota") != std::string::npos || lowered.find("ai runs") != std::string::npos) {
    return {ostravane_platform::localized(kRunsMessage), Kind::none};
  }
  return {std::string(text), Kind::none};
}

std::optional<Button> button(const AskMessage& message) {
  if (!message.remedy) return std::nullopt;
  const std::string& c = *message.remedy;
  if (c == kClaudeCodeCode) {
    return Button{ostravane_platform::localized("Sign In to Claude Code…"),
                  AskSource::claude_code()};
  }
  if (c == kCodexCode) {
    return Button{ostravane_platform::localized("Sign In to Codex…"), AskSource::codex()};
  }
  // The empty agent is what makes run_remedy open the settings instead of signing in.
  if (c == kKeysCode) return Button{ostravane_platform::localized("Open AI Settings…"), {}};
  return std::nullopt;
}

}  // namespace ostravane_app::AskRemedy
