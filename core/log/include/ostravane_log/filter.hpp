#pragma once
// The log's filter: comma-separated directives, each a level ("info"), a
// target ("ostravane_sync", every level) or a target and a level
// ("ostravane_sync=debug"). A directive's target matches that module path
// and those below it ("ostravane_sync::engine", not "ostravane_syncx"). An
// event is written when the most specific directive matching its target
// (the longest target; a bare level is the least specific; among equal ones
// the last) lets its level through. No directive matching: not written, so
// an empty filter writes nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostravane_log/log.hpp"

namespace ostravane_log {

class Filter {
 public:
  // The filter the text says; nullopt when a piece is not a directive.
  // Empty pieces are skipped and blanks around a piece ignored; levels are
  // "trace", "debug", "info", "warn", "error" and "off", in any case.
  static std::optional<Filter> parse(std::string_view text);

  // The filter a process logs with: "info" when the text is absent or
  // holds a piece that is not a directive.
  static Filter from_setting(std::optional<std::string_view> text);

  bool enabled(Level level, std::string_view target) const noexcept;

  // The most verbose level any directive lets through; nullopt: none.
  std::optional<Level> most_verbose() const noexcept;

 private:
  struct Directive {
    std::string target;  // empty: every target
    int threshold;       // the most verbose level let through, as a Level value; 5: off
  };
  std::vector<Directive> directives_;  // least specific first
};

}  // namespace ostravane_log
