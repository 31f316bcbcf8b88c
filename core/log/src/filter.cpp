/*
 * Turns the filter text into a list of directives ordered by target length, and answers from that
 * list whether an event is written. The text is cut at commas, each piece is classed by
 * threshold_of and is_target, and the list is sorted once at the end; enabled then walks it
 * backwards. Thresholds are ints on the scale of Level, where smaller is more verbose, so letting
 * a level through is one comparison.
 */
#include "ostravane_log/filter.hpp"

#include <algorithm>
#include <array>

namespace ostravane_log {
namespace {

// One above error, so that level >= threshold fails for every Level.
constexpr int off = static_cast<int>(Level::error) + 1;

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The threshold a level name stands for, in any case; nullopt for any other word.
std::optional<int> threshold_of(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, int>, 6> names{{
      {"trace", static_cast<int>(Level::trace)},
      {"debug", static_cast<int>(Level::debug)},
      {"info", static_cast<int>(Level::info)},
      {"warn", static_cast<int>(Level::warn)},
      {"error", static_cast<int>(Level::error)},
      {"off", off},
  }};
  for (auto [name, threshold] : names) {
    if (std::ranges::equal(word, name, [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        }))
      return threshold;
  }
  return std::nullopt;
}

// A module path: names of letters, digits and '_' joined by "::".
bool is_target(std::string_view s) {
  if (s.empty()) return false;
  for (;;) {
    // At the last name end is npos and substr takes the rest. "a::" leaves an empty name for the
    // next round and is refused.
    auto end = s.find("::");
    auto name = s.substr(0, end);
    if (name.empty()) return false;
    for (char c : name) {
      bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if (!ok) return false;
    }
    if (end == std::string_view::npos) return true;
    s.remove_prefix(end + 2);
  }
}

bool target_matches(std::string_view directive, std::string_view target) {
  if (directive.empty()) return true;
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  while (true) {
    auto comma = text.find(',');
    auto piece = trim(text.substr(0, comma));
    if (!piece.empty()) {
      auto eq = piece.find('=');
      if (eq == std::string_view::npos) {
        // Level names are tried first, so a bare "debug" is a level and not a module; "debug=info"
        // does name a module.
        if (auto threshold = threshold_of(piece)) {
          filter.directives_.push_back({{}, *threshold});
        } else if (is_target(piece)) {
          filter.directives_.push_back({std::string(piece), static_cast<int>(Level::trace)});
        } else {
          return std::nullopt;
        }
      } else {
        auto target = trim(piece.substr(0, eq));
        auto threshold = threshold_of(trim(piece.substr(eq + 1)));
        // A second '=' fails here too: "a=b=info" leaves "b=info" as the level word.
        if (!is_target(target) || !threshold) return std::nullopt;
        filter.directives_.push_back({std::string(target), *threshold});
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Stable, so equal targets keep their text order and the later one is met first from the back.
  std::ranges::stable_sort(filter.directives_, {},
                           [](const Directive& d) { return d.target.size(); });
  return filter;
}

Filter Filter::from_setting(std::optional<std::string_view> text) {
  if (text) {
    if (auto filter = parse(*text)) return std::move(*filter);
  }
  return *parse("info");
}

[[gnu::hot]] bool Filter::enabled(Level level, std::string_view target) const noexcept {
  // The first match decides even when it refuses: under "info,a=off" an error event of a::b stops
  // at threshold 5 and never reaches info.
  for (auto it = directives_.rbegin(); it != directives_.rend(); ++it) {
    if (target_matches(it->target, target)) return static_cast<int>(level) >= it->threshold;
  }
  return false;
}

std::optional<Level> Filter::most_verbose() const noexcept {
  // An empty list and one of only "off" both stay at this value, which has no Level to be cast to.
  int most = off;
  for (const auto& d : directives_) most = std::min(most, d.threshold);
  if (most == off) return std::nullopt;
  return static_cast<Level>(most);
}

}  // namespace ostravane_log
